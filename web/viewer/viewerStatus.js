// The words of a session's connection: the phase the status shows, derived from the client's
// state and what it told the viewer on the way (waiting for the device, the person deciding, an
// approval pending, a reconnection), and the outcome that ends a session, each refusal code and
// termination reason with a text of its own.

/** The phases the status names, in the order a session meets them. */
export const PHASES = [
  'connecting', 'waitingForDevice', 'deciding', 'approvalPending', 'connected', 'reconnecting', 'failed', 'disconnected',
];

/** The language-table key of each phase's words (all take the device's `name`). */
export const PHASE_TEXT = {
  connecting: 'session.connectingTo',
  waitingForDevice: 'session.statusWaitingForDevice',
  deciding: 'session.awaitingConsentTitle',
  approvalPending: 'session.approvalPendingTitle',
  connected: 'session.connectedTo',
  reconnecting: 'session.statusReconnecting',
  failed: 'session.statusFailed',
  disconnected: 'session.statusDisconnected',
};

/**
 * The phase of `state` ("connecting", "connected", "failed", "disconnected"), given what the
 * viewer knows: `approvalPending`, `deciding` (no answer after the grace time), `reconnecting`
 * (the client's reconnection is under way), `everConnected` and `deviceOnline` (the service
 * said the device is online).
 */
export function connectionPhase({
  state, approvalPending = false, deciding = false, reconnecting = false, everConnected = false, deviceOnline = false,
}) {
  if (state === 'connected' || state === 'failed' || state === 'disconnected') return state;
  if (approvalPending) return 'approvalPending';
  if (reconnecting && everConnected) return 'reconnecting';
  if (reconnecting && !deviceOnline) return 'waitingForDevice';
  if (deciding) return 'deciding';
  return 'connecting';
}

const kRefusals = {
  declined: ['session.refusedTitle', 'session.refusedBody'],
  timeout: ['session.refusedExpiredTitle', 'session.refusedExpiredBody'],
  auth_required: ['session.refusedAuthRequiredTitle', 'session.refusedAuthRequiredBody'],
};

// Codes of "connection:error" that end the request: the service refused, not the person.
const kErrorCodes = {
  session_limit_reached: ['session.sessionLimitTitle', 'session.sessionLimitBody'],
  guest_token_required: ['session.guestTokenRequiredTitle', 'session.guestTokenRequiredBody'],
  guest_denied: ['session.guestDeniedTitle', 'session.guestDeniedBody'],
  guest_cannot_view: ['session.guestCannotViewTitle', 'session.guestCannotViewBody'],
  email_not_verified: ['session.emailNotVerifiedTitle', 'session.emailNotVerifiedBody'],
  solicitation_rate_limited: ['session.solicitationLimitedTitle', 'session.solicitationLimitedLater'],
};

const kTerminations = {
  unattended_revoked: ['session.accessRevokedTitle', 'session.accessRevokedBody'],
};

const kHostEnds = {
  session_ended_by_host: ['session.endedByHostTitle', 'session.endedByHostBody'],
  'host:sharing-stopped': ['session.endedByHostTitle', 'session.hostSharingStopped'],
  jit_expired: ['session.jitExpiredTitle', 'session.jitExpiredBody'],
};

/**
 * The outcome shown over the picture: {title, body, values} (keys and their values) for
 * `kind` "refused" (the person's reason), "error" (the service's code), "approval" ("rejected" or
 * "expired"), "terminated" (the service's reason) or "host" (the device's message type).
 */
export function outcomeText(kind, value) {
  let pair = null;
  let values = {};
  if (kind === 'refused') pair = kRefusals[value] ?? kRefusals.declined;
  else if (kind === 'error') {
    pair = kErrorCodes[value] ?? ['session.serviceRefusedTitle', 'session.serviceRefusedBody'];
    values = { code: String(value ?? '—') };
  } else if (kind === 'approval') {
    pair = value === 'expired'
      ? ['session.approvalExpiredTitle', 'session.approvalExpiredBody']
      : ['session.approvalDeniedTitle', 'session.approvalDeniedBody'];
  } else if (kind === 'terminated') {
    pair = kTerminations[value] ?? ['session.terminatedTitle', 'session.terminatedBody'];
    values = { reason: String(value ?? '—') };
  } else if (kind === 'host') pair = kHostEnds[value] ?? kHostEnds.session_ended_by_host;
  if (pair === null) return null;
  return { kind, value: value ?? null, title: pair[0], body: pair[1], values };
}

// Why a connection ended without an outcome of its own, as the client tells it with the state.
const kEndReasons = {
  unreachable: 'session.unreachableBody',
  lost: 'session.lostBody',
  network: 'session.networkFailedBody',
  noVideo: 'session.noVideoGivenUpBody',
  service: 'session.serviceRefusedBody',
};

// The ends that take a title of their own in place of the phase's: a device never reached (no
// device has the ID, or it is not online) was never connected to, and retrying the same ID
// at once cannot help.
const kEndTitles = {
  unreachable: 'home.notifyErrNotFound',
};

/**
 * The words of an ended connection, {reason, title (null: the phase's own), body, values, retry},
 * for what the client told (`why`: {reason, detail}); null when it told nothing the viewer names.
 * `name` is the device's.
 */
export function endReasonText(why, name) {
  const body = kEndReasons[why?.reason];
  if (body === undefined) return null;
  const title = kEndTitles[why.reason] ?? null;
  return { reason: why.reason, title, body, values: { name, code: String(why.detail ?? '—') }, retry: title === null };
}

/** Every code and reason the viewer names, by kind (for the tables and their tests). */
export const OUTCOME_VALUES = {
  refused: Object.keys(kRefusals),
  error: Object.keys(kErrorCodes),
  approval: ['rejected', 'expired'],
  terminated: Object.keys(kTerminations),
  host: Object.keys(kHostEnds),
};

/** The reasons of an ended connection that the viewer names. */
export const END_REASONS = Object.keys(kEndReasons);
