// The listeners of an object that others watch: added and removed while it notifies them.

export class ListenerSet {
  constructor() {
    this.listeners = new Set();
  }

  /** Adds `listener`; returns the function that removes it. */
  subscribe(listener) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Calls every listener present when the call began. */
  notify(...args) {
    for (const listener of [...this.listeners]) listener(...args);
  }
}
