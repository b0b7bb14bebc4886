// The hand-off after an unlock: once the device has announced its normal identifier
// ("prelogin_host") and the technician has sent credentials, a connection that then drops without
// a terminal outcome moves the session window to that identifier 1500 ms later, once.
// A rejected unlock disarms it; the session coming back before the delay cancels it. Timers are injected so that tests drive them.

export const HANDOFF_DELAY_MS = 1500;

export class UnlockHandoff {
  constructor({ onHandoff, setTimeout: set = globalThis.setTimeout, clearTimeout: clear = globalThis.clearTimeout }) {
    this.onHandoff = onHandoff;
    this.set = set;
    this.clear = clear;
    this.targetId = null;
    this.armed = false;
    this.ended = false;
    this.done = false;
    this.timer = null;
  }

  /** "prelogin_host": the identifier the device answers under once the session is open. */
  preloginHost(normalClientId) {
    if (typeof normalClientId === 'string' && normalClientId !== '') this.targetId = normalClientId;
  }

  /** The technician sent credentials; arms only after the identifier is known. */
  credentialSent() {
    if (this.targetId !== null && !this.done) this.armed = true;
  }

  /** "unlock-credential-ack": a rejection disarms. */
  ack(ok) {
    if (ok !== true) this.disarm();
  }

  /** The session reached a terminal outcome: it is not handed off. */
  terminal() {
    this.ended = true;
    this.disarm();
  }

  connectionState(state) {
    if (state === 'connected') {
      this.cancel();
      return;
    }
    if ((state !== 'disconnected' && state !== 'failed') || !this.armed || this.ended || this.done || this.timer !== null) return;
    this.timer = this.set(() => {
      this.timer = null;
      if (!this.armed || this.ended || this.done) return;
      this.done = true;
      this.armed = false;
      this.onHandoff?.(this.targetId);
    }, HANDOFF_DELAY_MS);
  }

  disarm() {
    this.armed = false;
    this.cancel();
  }

  cancel() {
    if (this.timer === null) return;
    this.clear(this.timer);
    this.timer = null;
  }
}
