// One piece of work of a kind at a time, for requests that a later one makes moot (a state to set,
// a list to send again, a clipboard to fill): a request that comes while one runs waits, and a
// newer one takes its place, so that however fast they come, one runs and at most one waits.
// With a spacing, a run also starts no sooner than `spacingMs` after the last one started (the
// request waits meanwhile, a newer one taking its place), so that requests that come faster than
// that cost at most one run per spacing however quickly each run ends.
// Runs on the page's event loop; `cancel` drops what waits.

export class Coalesced {
  /** `spacingMs`: the least time between two starts; `now`: milliseconds (injected for tests). */
  constructor({ spacingMs = 0, now = () => Date.now() } = {}) {
    this.spacingMs = spacingMs;
    this.now = now;
    this.running = false;
    this.waiting = null;
    this.timer = null;
    this.lastStart = null;
  }

  /** Whether a request runs or waits for its start. */
  get busy() {
    return this.running || this.timer !== null;
  }

  /**
   * Runs `work` (a function, possibly async, that handles its own errors) now, or once the running
   * request ends and the spacing allows, unless a newer request replaces it meanwhile.
   */
  run(work) {
    if (this.busy) {
      this.waiting = work;
      return;
    }
    const wait = this.lastStart === null ? 0 : this.lastStart + this.spacingMs - this.now();
    if (wait <= 0) {
      this.start(work);
      return;
    }
    this.waiting = work;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.startWaiting();
    }, wait);
  }

  /** Drops the waiting request (the running one ends as it will). */
  cancel() {
    clearTimeout(this.timer);
    this.timer = null;
    this.waiting = null;
  }

  startWaiting() {
    const next = this.waiting;
    this.waiting = null;
    if (next) this.run(next);
  }

  async start(work) {
    this.running = true;
    this.lastStart = this.now();
    try {
      await work();
    } finally {
      this.running = false;
      this.startWaiting();
    }
  }
}
