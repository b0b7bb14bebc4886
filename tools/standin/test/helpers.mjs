// Helpers of the stand-in's tests: a stand-in on a free loopback port and socket.io clients.
import { EventEmitter, once } from 'node:events';
import { io } from 'socket.io-client';
import { parseSettings } from '../src/settings.mjs';
import { startStandin } from '../src/standin.mjs';

export async function withStandin(extraArgs = []) {
  const standin = await startStandin(parseSettings(['--port', '0', '--stun-port', '0', ...extraArgs]));
  const sockets = [];
  return {
    standin,
    url: standin.url,
    async api(method, path, { token, origin, body, headers = {} } = {}) {
      const response = await fetch(`${standin.url}${path}`, {
        method,
        headers: {
          ...(token ? { Authorization: `Bearer ${token}` } : {}),
          ...(origin ? { Origin: origin } : {}),
          ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}),
          ...headers,
        },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      return { status: response.status, headers: response.headers, body: text ? JSON.parse(text) : null };
    },
    admin(action, body) {
      return this.api('POST', `/__admin/${action}`, { body });
    },
    // A connected socket on /signaling that records every event it receives.
    async connect(token) {
      const socket = io(`${standin.url}/signaling`, { transports: ['websocket'], auth: token ? { token } : {}, reconnection: false });
      sockets.push(socket);
      record(socket);
      const [outcome] = await Promise.race([once(socket, 'connect').then(() => ['connect']), once(socket, 'connect_error')]);
      if (outcome !== 'connect') throw outcome;
      return socket;
    },
    async register(token, clientId) {
      const socket = await this.connect(token);
      socket.emit('client:register', { clientId, platform: 'windows' });
      const [reply] = await once(socket, 'client:registered');
      if (reply.clientId !== clientId) throw new Error(`registered as ${reply.clientId}`);
      return socket;
    },
    async guestHost() {
      const { body: session } = await this.api('POST', '/guest/sessions', { origin: 'http://app.localhost' });
      const socket = await this.register(session.hostToken, session.clientId);
      return { session, socket };
    },
    technician(clientId = 'v-test-tech') {
      return this.register(standin.technicianToken, clientId);
    },
    async close() {
      for (const socket of sockets) socket.disconnect();
      await standin.close();
    },
  };
}

// Keeps every event the socket receives (its disconnection included) in `socket.received`, so
// that a test can wait for an event that may already have arrived.
function record(socket) {
  socket.received = [];
  socket.arrivals = new EventEmitter();
  const keep = (event, payload) => {
    socket.received.push({ event, payload, taken: false });
    socket.arrivals.emit('event');
  };
  socket.onAny(keep);
  socket.on('disconnect', (reason) => keep('disconnect', reason));
}

// The payload of the first not yet taken `event` received by `socket`, waiting at most `ms` for it.
export async function nextEvent(socket, event, ms = 2000) {
  const deadline = AbortSignal.timeout(ms);
  for (;;) {
    const entry = socket.received.find((e) => e.event === event && !e.taken);
    if (entry) {
      entry.taken = true;
      return entry.payload;
    }
    await once(socket.arrivals, 'event', { signal: deadline }).catch((error) => {
      throw error.name === 'AbortError' ? new Error(`no ${event} within ${ms} ms`) : error;
    });
  }
}

// Resolves after the stand-in has handled everything `socket` sent so far: a ping is answered in order.
export async function settled(socket) {
  socket.emit('ping');
  await nextEvent(socket, 'pong');
}
