// A technician's chat lines on their way to the program's chat queue: one call at a time for each
// technician, in order, named for that technician, the next starting no sooner than
// CHAT_LINE_SPACING_MS after the last; at most CHAT_WAITING_LIMIT lines wait, the oldest dropped
// past that (the chat window keeps only the newest as many anyway), so that a technician who sends
// faster than that holds only its own lines and costs a bounded number of calls a second.
// Runs on the page's event loop; `dispose` drops what waits.

export const CHAT_WAITING_LIMIT = 100;
export const CHAT_LINE_SPACING_MS = 50;

function pause(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class ChatRelay {
  /** `relay(viewerId, text)`: the call of one line, a promise; its failure drops that line. */
  constructor(relay) {
    this.relay = relay;
    this.queues = new Map(); // viewerId → the lines waiting while one of its lines is relayed
    this.disposed = false;
  }

  send(viewerId, text) {
    if (this.disposed) return;
    const waiting = this.queues.get(viewerId);
    if (waiting) {
      waiting.push(text);
      if (waiting.length > CHAT_WAITING_LIMIT) waiting.shift();
      return;
    }
    this.queues.set(viewerId, []);
    this.pump(viewerId, text);
  }

  dispose() {
    this.disposed = true;
    this.queues.clear();
  }

  async pump(viewerId, text) {
    const waiting = this.queues.get(viewerId);
    for (let line = text; line !== undefined && !this.disposed; line = waiting.shift()) {
      const started = Date.now();
      try {
        await this.relay(viewerId, line);
      } catch {
        // a line the program refused is lost, as it would be past the limit
      }
      const rest = started + CHAT_LINE_SPACING_MS - Date.now();
      if (rest > 0) await pause(rest);
    }
    if (this.queues.get(viewerId) === waiting) this.queues.delete(viewerId);
  }
}
