// What the session page knows of its slot, and how one poll of the native side changes it. Pure
// functions: the page (SessionSlotPage.jsx) holds the state and runs the polls.

import { mergeState } from '../lib/sameState.js';

/** The state of a page that has not polled yet. */
export function initialSlotState() {
  return {
    claim: null,
    endedGenerations: new Set(),
    visible: false,
    mountedGeneration: null,
    emptyBefore: false,
    handoff: null,
  };
}

function isClaim(value) {
  return value !== null && typeof value === 'object' && typeof value.targetId === 'string'
    && typeof value.generation === 'number';
}

/**
 * Applies one poll: `claim` is the reply of `session_window_claim` (null for a free slot),
 * `visible` whether the window is visible. Returns the new state and whether the page must hang up
 * its live connections (the second free poll in a row, or later).
 */
export function applySlotPoll(state, claim, visible) {
  const next = { ...state, visible: visible === true };
  let hangUp = false;
  if (claim === null || claim === undefined) {
    hangUp = state.emptyBefore;
    next.emptyBefore = true;
    next.claim = null;
  } else if (isClaim(claim)) {
    next.emptyBefore = false;
    const known = state.endedGenerations.has(claim.generation)
      || (state.claim !== null && state.claim.generation === claim.generation);
    if (!known) next.claim = claim;
  }
  if (next.claim !== null && next.visible && next.mountedGeneration !== next.claim.generation) {
    next.mountedGeneration = next.claim.generation;
  }
  if (next.handoff !== null && (next.claim === null || next.claim.generation !== next.handoff.generation)) {
    next.handoff = null;
  }
  // A poll that changed nothing gives back the same state, so the page does not render again.
  return { state: mergeState(state, next), hangUp };
}

/** The technician ended the session in this window: its generation is never adopted again. */
export function endLocally(state) {
  const endedGenerations = new Set(state.endedGenerations);
  if (state.claim !== null) endedGenerations.add(state.claim.generation);
  return { ...state, endedGenerations, claim: null, handoff: null };
}

/** The session continues with `targetId` within the current claim's generation. */
export function handOff(state, targetId) {
  if (state.claim === null) return state;
  return { ...state, handoff: { targetId, generation: state.claim.generation } };
}

/** The identifier the page currently works on, or null. */
export function currentTarget(state) {
  if (state.claim === null) return null;
  return state.handoff !== null ? state.handoff.targetId : state.claim.targetId;
}

/**
 * The viewer's properties drawn from the claim and the hand-off, with its identity key, or null
 * while no viewer may be shown.
 */
export function viewerSpec(state) {
  const { claim, handoff } = state;
  if (claim === null || claim.generation !== state.mountedGeneration) return null;
  const spec = handoff !== null
    ? { remoteClientId: handoff.targetId, unattendedToken: null, tokenKind: 'unattended', waitForOnline: true, toolsOnly: false }
    : {
        remoteClientId: claim.targetId,
        unattendedToken: claim.unattendedToken ?? null,
        tokenKind: claim.tokenKind === 'guest' ? 'guest' : 'unattended',
        waitForOnline: claim.waitForOnline === true,
        toolsOnly: claim.toolsOnly === true,
      };
  const key = `${claim.generation}:${spec.remoteClientId}:${spec.waitForOnline ? 'h' : 'n'}:${spec.toolsOnly ? 't' : 'v'}`;
  return { ...spec, key };
}

/** The device names of a `/machines` reply: `clientId` to `name`, else `hostname`. */
export function machineNames(reply) {
  const names = {};
  const list = reply && Array.isArray(reply.data) ? reply.data : [];
  for (const entry of list) {
    if (!entry || typeof entry.clientId !== 'string') continue;
    const name = typeof entry.name === 'string' && entry.name !== '' ? entry.name
      : typeof entry.hostname === 'string' && entry.hostname !== '' ? entry.hostname : null;
    if (name !== null) names[entry.clientId] = name;
  }
  return names;
}
