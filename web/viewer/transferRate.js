// The speed of a running transfer and the time it has left, from its progress over the last few
// seconds (a pause or a settled transfer starts afresh).

export const RATE_WINDOW_MS = 4000;
// Less progress time than this gives no speed yet: one event's worth would be noise.
const kMinSpanMs = 500;

export class TransferRate {
  constructor() {
    this.samples = [];
  }

  /** One progress point: `bytes` transferred at `now` (ms). */
  note(now, bytes) {
    const last = this.samples.at(-1);
    if (last && bytes < last.bytes) this.samples = [];
    this.samples.push({ now, bytes });
    // Keep the newest point older than the window, so the span covers the whole window.
    while (this.samples.length > 2 && this.samples[1].now <= now - RATE_WINDOW_MS) this.samples.shift();
  }

  reset() {
    this.samples = [];
  }

  /** Bytes per second over the window, or null before enough progress. */
  get bytesPerSecond() {
    if (this.samples.length < 2) return null;
    const first = this.samples[0];
    const last = this.samples.at(-1);
    const span = last.now - first.now;
    if (span < kMinSpanMs) return null;
    return ((last.bytes - first.bytes) * 1000) / span;
  }

  /** Seconds left for `total` bytes at the current speed, or null when unknown. */
  secondsLeft(total) {
    const speed = this.bytesPerSecond;
    const done = this.samples.at(-1)?.bytes ?? 0;
    if (speed === null || speed <= 0 || !(total > done)) return null;
    return Math.ceil((total - done) / speed);
  }
}
