// The access-grant window of each technician on the page side: a warning 30 s before the end, the
// end itself (the peer is marked revoked, told, and closed after a short grace), and the native
// grant kept armed with the window that lasts longest. The native gates refuse every privileged
// or input command once that window is over, so nothing slips through before the peer closes.

import { clearLongTimeout, setLongTimeout } from '../lib/longTimeout.js';

export const JIT_WARNING_MS = 30000;
export const JIT_GRACE_MS = 1500;

/**
 * Whole minutes of the grant, at least 1: its whole length when the service said when it was
 * opened, otherwise what is left of it.
 */
export function allocatedMinutes(grant, now) {
  const opened = grant.openedAtMs;
  let d = Number.isFinite(opened) && opened > 0 ? grant.expiresAtMs - opened : 0;
  if (!(d > 0)) d = grant.expiresAtMs - now;
  return Math.max(1, Math.round(d / 60000));
}

/** The grant a connection request carries, or null when it carries none. */
export function grantOfRequest(request) {
  if (typeof request?.jitExpiresAtMs !== 'number' || !(request.jitExpiresAtMs > 0)) return null;
  const grant = {
    expiresAtMs: request.jitExpiresAtMs,
    sessionId: typeof request.jitSessionId === 'string' ? request.jitSessionId : '',
    proof: typeof request.jitProof === 'string' ? request.jitProof : '',
  };
  if (typeof request.jitOpenedAtMs === 'number' && request.jitOpenedAtMs > 0) {
    grant.openedAtMs = request.jitOpenedAtMs;
  }
  return grant;
}

export class JitWindows {
  /**
   * `invoke` reaches the native commands; `peerOf(viewerId)` gives the viewer's current peer
   * ({ jitRevoked, send(type, fields) of "hid", close() }) or nothing.
   */
  constructor({ invoke, peerOf }) {
    this.invoke = invoke;
    this.peerOf = peerOf;
    this.pendingJit = new Map();
    this.activeJit = new Map();
  }

  /** Keeps the grant of a connection request until the viewer is admitted. */
  noteRequest(viewerId, request) {
    const grant = grantOfRequest(request);
    if (grant) this.pendingJit.set(viewerId, grant);
  }

  /** The pending grant of an admitted viewer, taken out of the pending map. */
  takePending(viewerId) {
    const grant = this.pendingJit.get(viewerId);
    this.pendingJit.delete(viewerId);
    return grant;
  }

  start(viewerId, grant) {
    this.clearTimers(viewerId);
    const now = Date.now();
    const r = grant.expiresAtMs - now;
    const entry = { ...grant, allocatedMinutes: allocatedMinutes(grant, now), warnTimer: null, endTimer: null };
    this.activeJit.set(viewerId, entry);
    this.rearm();
    if (r <= 0) {
      this.close(viewerId);
      return;
    }
    // A grant may last longer than one browser timer can wait.
    if (r - JIT_WARNING_MS > 0) {
      entry.warnTimer = setLongTimeout(() => {
        entry.warnTimer = null;
        this.peerOf(viewerId)?.send('jit_warning', { remainingMs: JIT_WARNING_MS, allocatedMinutes: entry.allocatedMinutes });
      }, r - JIT_WARNING_MS);
    }
    entry.endTimer = setLongTimeout(() => {
      entry.endTimer = null;
      this.close(viewerId);
    }, r);
  }

  clearTimers(viewerId) {
    const entry = this.activeJit.get(viewerId);
    if (!entry) return;
    clearLongTimeout(entry.warnTimer);
    clearLongTimeout(entry.endTimer);
    entry.warnTimer = null;
    entry.endTimer = null;
  }

  async close(viewerId) {
    const entry = this.activeJit.get(viewerId);
    this.clearTimers(viewerId);
    this.activeJit.delete(viewerId);
    const peer = this.peerOf(viewerId);
    if (peer) {
      peer.jitRevoked = true;
      peer.send('jit_expired', { allocatedMinutes: entry ? entry.allocatedMinutes : 0 });
    }
    await new Promise((resolve) => setTimeout(resolve, JIT_GRACE_MS));
    // The viewer may have reconnected meanwhile: the peer closed is the one current now.
    const current = this.peerOf(viewerId);
    if (current) {
      current.jitRevoked = true;
      try {
        current.close();
      } catch {
        // a peer that fails to close is gone anyway
      }
    }
    this.rearm();
  }

  /** Arms the native grant with the window that ends last, or clears it when none is left. */
  rearm() {
    let latest = null;
    for (const entry of this.activeJit.values()) {
      if (!latest || entry.expiresAtMs > latest.expiresAtMs) latest = entry;
    }
    const args = latest
      ? { expiresAtMs: latest.expiresAtMs, sessionId: latest.sessionId, proof: latest.proof }
      : { expiresAtMs: 0, sessionId: '', proof: '' };
    Promise.resolve()
      .then(() => this.invoke('jit_arm', args))
      .catch((error) => console.warn('[MVHost] jit_arm échoué:', error));
  }

  /** A peer closed for good: its window goes and the grant follows the others. */
  forget(viewerId) {
    if (!this.activeJit.has(viewerId)) return;
    this.clearTimers(viewerId);
    this.activeJit.delete(viewerId);
    this.rearm();
  }

  /** The last technician left or the engine stops: every window goes and the grant is cleared. */
  clearAll() {
    for (const viewerId of this.activeJit.keys()) this.clearTimers(viewerId);
    this.pendingJit.clear();
    this.activeJit.clear();
    Promise.resolve()
      .then(() => this.invoke('jit_disarm'))
      .catch(() => {});
  }
}
