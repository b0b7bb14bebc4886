// A socket.io client socket in memory: the test plays the server's side through `fire` and
// `serverConnect`, and reads what the host emitted.

class FakeManager {
  constructor() {
    this.handlers = new Map();
    this._readyState = 'closed';
    this._reconnecting = false;
  }
  on(event, fn) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), fn]);
  }
  fire(event, ...args) {
    for (const fn of this.handlers.get(event) ?? []) fn(...args);
  }
}

export class FakeSocket {
  constructor(url, options) {
    this.url = url;
    this.options = options;
    this.handlers = new Map();
    this.emitted = [];
    this.connected = false;
    this.active = true;
    this.id = 'sock-1';
    this.io = new FakeManager();
    this.connectCalls = 0;
    this.disconnectCalls = 0;
    this.autoPong = false; // answer every ping, as a live server does
  }
  on(event, fn) {
    this.handlers.set(event, [...(this.handlers.get(event) ?? []), fn]);
  }
  /** With no event, as socket.io's: every handler goes. */
  off() {
    this.handlers.clear();
  }
  emit(event, payload) {
    this.emitted.push(payload === undefined ? [event] : [event, payload]);
    if (event === 'ping' && this.autoPong && this.connected) this.fire('pong');
  }
  fire(event, ...args) {
    for (const fn of this.handlers.get(event) ?? []) fn(...args);
  }
  serverConnect() {
    this.connected = true;
    this.active = true;
    this.fire('connect');
  }
  /** The server or the network ends the link with `reason`. */
  drop(reason) {
    this.connected = false;
    if (reason === 'io server disconnect') this.active = false;
    this.fire('disconnect', reason);
  }
  connect() {
    this.connectCalls += 1;
    this.active = true;
  }
  disconnect() {
    this.disconnectCalls += 1;
    this.active = false;
    if (this.connected) {
      this.connected = false;
      this.fire('disconnect', 'io client disconnect');
    }
  }
  sent(event) {
    return this.emitted.filter(([e]) => e === event);
  }
}

/** A socket.io `io` that hands out FakeSockets and keeps them. */
export function fakeIo() {
  const sockets = [];
  const io = (url, options) => {
    const s = new FakeSocket(url, options);
    sockets.push(s);
    return s;
  };
  io.sockets = sockets;
  return io;
}

/** A bridge `invoke` that records calls and answers null (or what `answers[command]` gives). */
export function recordingInvoke(answers = {}) {
  const calls = [];
  const invoke = (command, args) => {
    calls.push([command, args]);
    const answer = answers[command];
    return typeof answer === 'function' ? answer(args) : Promise.resolve(answer ?? null);
  };
  invoke.calls = calls;
  invoke.of = (command) => calls.filter(([c]) => c === command).map(([, a]) => a);
  invoke.logs = () => invoke.of('log_frontend').map((a) => a.message);
  return invoke;
}
