// The messages of the "hid" data channel between a technician's viewer and the host page, one
// entry a type: which way it travels (to the host, to the viewer, or both) and, for what the host
// receives, `read`: the message's members checked and turned into the fields its handler gets, or
// null when the message is dropped. Plain data and pure functions, shared by the host's peer
// (which reads), its engine (which relays and sends) and their tests.
//
// Flags of a message to the host:
//   posture        the peer keeps it as the viewer's posture; taken in every mode
//   viewOnly       taken from a view-only viewer too
//   filesClipboard dropped while the viewer's files and clipboard are blocked (also when sent)
//   answer         the type of the message the handler's result goes back in, to the requester
// Flags of a message to the viewer:
//   replayed       the last one sent is replayed, in this order, to a channel that opens later
//   warnUnsent     a failed send is logged

export const TO_HOST = 'to-host';
export const TO_VIEWER = 'to-viewer';
export const BOTH_WAYS = 'both';

export const PERM_LEVELS = new Set(['full', 'no_files_clipboard']);
export const MANUAL_LEVELS = new Set(['auto', 'high', 'medium', 'low']);

const isBoolean = (value) => typeof value === 'boolean';
const isText = (value) => typeof value === 'string';
const switchOf = (m) => (isBoolean(m.on) ? { on: m.on } : null);
const levelIn = (levels) => (m) => (levels.has(m.level) ? { level: m.level } : null);
const request = (m) => (isText(m.requestId) ? { requestId: m.requestId } : null);

export const HID_MESSAGES = {
  // ---- to the host ----
  view_only: { direction: TO_HOST, posture: true, read: switchOf },
  perm_level: { direction: TO_HOST, posture: true, read: levelIn(PERM_LEVELS) },
  mic_state: { direction: TO_HOST, posture: true, read: switchOf },
  quality_hud: { direction: TO_HOST, posture: true, read: switchOf },
  quality_manual: { direction: TO_HOST, posture: true, read: levelIn(MANUAL_LEVELS) },
  watermark: {
    direction: TO_HOST,
    viewOnly: true,
    read: (m) => ({ identity: m.required === true && isText(m.identity) ? m.identity : null }),
  },
  // The input events: the message itself, its kind read by the input chain.
  hid: { direction: TO_HOST, answer: 'approve_uac_result', read: (m) => m },
  reboot: { direction: TO_HOST, read: (m) => (isBoolean(m.safeMode) ? { safeMode: m.safeMode } : null) },
  list_displays: { direction: TO_HOST, read: () => ({}) },
  select_display: {
    direction: TO_HOST,
    read: (m) => (typeof m.displayId === 'number' ? { displayId: m.displayId } : null),
  },
  collect_telemetry: { direction: TO_HOST, answer: 'telemetry_result', read: request },
  collect_inventory: { direction: TO_HOST, answer: 'inventory_report', read: request },
  run_approved_script: {
    direction: TO_HOST,
    answer: 'run_script_result',
    read: (m) => (isText(m.requestId) ? { requestId: m.requestId, shell: m.shell ?? '', script: m.script ?? '' } : null),
  },
  install_app: {
    direction: TO_HOST,
    answer: 'install_app_result',
    read: ({ requestId, source, packageId, sha256, mode }) =>
      isText(requestId) ? { requestId, source, packageId, sha256, mode } : null,
  },
  live_stats: { direction: TO_HOST, read: switchOf },

  // ---- both ways ----
  chat: { direction: BOTH_WAYS, viewOnly: true, read: (m) => (m.text !== undefined ? { text: m.text } : null) },
  clipboard: { direction: BOTH_WAYS, filesClipboard: true, read: (m) => (m.text !== undefined ? { text: m.text } : null) },

  // ---- to the viewer (the replayed ones in replay order) ----
  host_version: { direction: TO_VIEWER },
  screen_info: { direction: TO_VIEWER, replayed: true },
  secure_active: { direction: TO_VIEWER, replayed: true },
  input_secure: { direction: TO_VIEWER, replayed: true },
  text_focus: { direction: TO_VIEWER, replayed: true },
  displays: { direction: TO_VIEWER, replayed: true },
  // The viewer asks for it; the host tells every viewer its state, with an error code when refused.
  black_screen: { direction: BOTH_WAYS, replayed: true, read: switchOf },
  posture_state: { direction: TO_VIEWER },
  reboot_capable: { direction: TO_VIEWER },
  host_auto_login: { direction: TO_VIEWER },
  session_locked: { direction: TO_VIEWER },
  session_ended_by_host: { direction: TO_VIEWER, warnUnsent: true },
  jit_warning: { direction: TO_VIEWER, warnUnsent: true },
  jit_expired: { direction: TO_VIEWER, warnUnsent: true },
  live_stats_snapshot: { direction: TO_VIEWER },
  quality_snapshot: { direction: TO_VIEWER },
  telemetry_result: { direction: TO_VIEWER },
  inventory_report: { direction: TO_VIEWER },
  run_script_result: { direction: TO_VIEWER },
  install_app_result: { direction: TO_VIEWER },
  approve_uac_result: { direction: TO_VIEWER },
};

/** The replayed types, in replay order. */
export const REPLAYED_TYPES = Object.keys(HID_MESSAGES).filter((type) => HID_MESSAGES[type].replayed);

function entryOf(type) {
  return typeof type === 'string' && Object.hasOwn(HID_MESSAGES, type) ? HID_MESSAGES[type] : null;
}

/**
 * A message the host received, parsed from JSON (an object): { type, entry, fields } when its type
 * travels to the host and its members are valid, else null.
 */
export function readHidMessage(message) {
  const entry = entryOf(message.type);
  if (!entry || entry.direction === TO_VIEWER) return null;
  const fields = entry.read(message);
  return fields ? { type: message.type, entry, fields } : null;
}

/** The catalogue's entry of a type the host sends; throws for any other type (a fault of the page). */
export function sentHidEntry(type) {
  const entry = entryOf(type);
  if (!entry || entry.direction === TO_HOST) throw new Error(`"${type}" n'est pas un message de l'hôte sur "hid"`);
  return entry;
}
