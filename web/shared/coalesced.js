// One piece of work of a kind at a time, for requests that a later one makes moot (a state to set,
// a list to send again, a clipboard to fill): a request that comes while one runs waits, and a
// newer one takes its place, so that however fast they come, one runs and at most one waits.
// Runs on the page's event loop.

export class Coalesced {
  constructor() {
    this.running = false;
    this.waiting = null;
  }

  /** Whether a request runs (one may also wait). */
  get busy() {
    return this.running;
  }

  /**
   * Runs `work` (a function, possibly async, that handles its own errors) now, or once the running
   * request ends unless a newer request replaces it meanwhile.
   */
  run(work) {
    if (this.running) {
      this.waiting = work;
      return;
    }
    this.start(work);
  }

  async start(work) {
    this.running = true;
    try {
      await work();
    } finally {
      this.running = false;
      const next = this.waiting;
      this.waiting = null;
      if (next) this.start(next);
    }
  }
}
