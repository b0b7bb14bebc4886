// A technician's chat lines on their way to the program's chat queue: one call at a time for each
// technician, in order, named for that technician; at most CHAT_WAITING_LIMIT lines wait, the
// oldest dropped past that (the chat window keeps only the newest as many anyway), so that a
// technician who sends faster than the program takes them holds only its own lines.
// Runs on the page's event loop.

export const CHAT_WAITING_LIMIT = 100;

export class ChatRelay {
  /** `relay(viewerId, text)`: the call of one line, a promise; its failure drops that line. */
  constructor(relay) {
    this.relay = relay;
    this.queues = new Map(); // viewerId → the lines waiting while one of its lines is relayed
  }

  send(viewerId, text) {
    const waiting = this.queues.get(viewerId);
    if (waiting) {
      waiting.push(text);
      if (waiting.length > CHAT_WAITING_LIMIT) waiting.shift();
      return;
    }
    this.queues.set(viewerId, []);
    this.pump(viewerId, text);
  }

  async pump(viewerId, text) {
    for (let line = text; line !== undefined; line = this.queues.get(viewerId).shift()) {
      try {
        await this.relay(viewerId, line);
      } catch {
        // a line the program refused is lost, as it would be past the limit
      }
    }
    this.queues.delete(viewerId);
  }
}
