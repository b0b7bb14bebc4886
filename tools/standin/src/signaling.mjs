// The signaling namespace /signaling: registration, liveness, and the routing of a technician's
// connection request, the host's answer and both sides' ICE candidates. The server stamps who
// sent what: a client can only speak as the ID it registered, and only to a client it is linked
// with through a request that the stand-in admitted; a request carries the e-mail of the
// technician's authenticated login, never one the technician wrote.
import { describeIdentity } from './identities.mjs';
import { isPlainObject } from './http_util.mjs';

const kNotFound = 'Client not found or offline';
const kMaxClientIdLength = 64;

export function attachSignaling(io, { sessions, identify, organization, log }) {
  const nsp = io.of('/signaling');
  const registered = new Map(); // client ID → socket
  const links = new Map(); // client ID → Set of client IDs it may exchange with
  const watchers = new Map(); // client ID → Set of sockets subscribed to its presence

  function announce(clientId, online) {
    for (const watcher of watchers.get(clientId) ?? []) send(watcher, online ? 'client:online' : 'client:offline', { clientId });
  }

  function unwatchAll(socket) {
    for (const set of watchers.values()) set.delete(socket);
  }

  function send(socket, event, payload) {
    log.add({ kind: 'signal', dir: 'out', to: socket.data.clientId ?? null, socket: socket.id, event, payload: payload ?? null });
    if (payload === undefined) socket.emit(event);
    else socket.emit(event, payload);
  }

  function drop(socket, event, reason) {
    log.add({ kind: 'signal', dir: 'dropped', from: socket.data.clientId ?? null, socket: socket.id, event, reason });
  }

  function link(a, b) {
    for (const [from, to] of [[a, b], [b, a]]) {
      if (!links.has(from)) links.set(from, new Set());
      links.get(from).add(to);
    }
  }

  function unlink(a, b) {
    links.get(a)?.delete(b);
    links.get(b)?.delete(a);
  }

  function forget(clientId) {
    for (const other of links.get(clientId) ?? []) links.get(other)?.delete(clientId);
    links.delete(clientId);
    registered.delete(clientId);
  }

  // Why a registered client may not send `event` to `targetId`, or null when it may.
  function refusal(socket, targetId) {
    const from = socket.data.clientId;
    if (!from) return 'sender not registered';
    if (typeof targetId !== 'string' || !registered.has(targetId)) return 'target not registered';
    if (!links.get(from)?.has(targetId)) return 'no admitted request links sender and target';
    return null;
  }

  // The socket of `targetId` when the sender may reach it; otherwise the event is logged as dropped.
  function linkedTarget(socket, event, targetId) {
    const reason = refusal(socket, targetId);
    if (reason === null) return registered.get(targetId);
    drop(socket, event, reason);
    return null;
  }

  nsp.use((socket, next) => {
    const token = socket.handshake.auth?.token;
    const identity = identify(token);
    log.add({ kind: 'signal', dir: 'in', socket: socket.id, event: 'handshake', auth: describeIdentity(identity, token) });
    if (!identity) return next(new Error('unauthorized'));
    socket.data.identity = identity;
    socket.data.clientId = null;
    return next();
  });

  nsp.on('connection', (socket) => {
    const { identity } = socket.data;
    socket.onAny((event, payload) => {
      log.add({ kind: 'signal', dir: 'in', from: socket.data.clientId, socket: socket.id, event, payload: payload ?? null });
    });

    socket.on('client:register', (payload) => {
      const clientId = isPlainObject(payload) ? payload.clientId : undefined;
      if (typeof clientId !== 'string' || clientId === '' || clientId.length > kMaxClientIdLength) {
        return send(socket, 'error', { code: 'invalid_client_id' });
      }
      const owned = identity.role === 'host' ? clientId !== identity.clientId : sessions.byClientId(clientId) !== null;
      if (owned) return send(socket, 'error', { code: 'host_id_owned' });
      const previous = registered.get(clientId);
      if (previous && previous !== socket) previous.data.clientId = null;
      if (socket.data.clientId && socket.data.clientId !== clientId) forget(socket.data.clientId);
      socket.data.clientId = clientId;
      registered.set(clientId, socket);
      send(socket, 'client:registered', { clientId });
      return announce(clientId, true);
    });

    socket.on('ping', () => send(socket, 'pong'));

    // Presence: a subscriber hears when the client registers or leaves, and at once whether it is
    // online now.
    socket.on('presence:subscribe', (payload) => {
      const clientId = isPlainObject(payload) ? payload.clientId : undefined;
      if (typeof clientId !== 'string' || clientId === '') return drop(socket, 'presence:subscribe', 'malformed');
      if (!watchers.has(clientId)) watchers.set(clientId, new Set());
      watchers.get(clientId).add(socket);
      return send(socket, registered.has(clientId) ? 'client:online' : 'client:offline', { clientId });
    });
    socket.on('presence:unsubscribe', (payload) => {
      const clientId = isPlainObject(payload) ? payload.clientId : undefined;
      if (typeof clientId === 'string') watchers.get(clientId)?.delete(socket);
    });

    socket.on('connection:request', (payload) => {
      const from = socket.data.clientId;
      if (identity.role !== 'technician') return drop(socket, 'connection:request', 'only a technician may ask for a session');
      if (!from) return send(socket, 'connection:error', { error: 'Client not registered', code: 'not_registered' });
      if (!isPlainObject(payload) || typeof payload.sdp !== 'string') {
        return send(socket, 'connection:error', { error: 'Malformed connection request', code: 'bad_request' });
      }
      const session = sessions.byClientId(payload.clientId);
      const host = session ? registered.get(session.clientId) : undefined;
      if (!host) return send(socket, 'connection:error', { error: kNotFound });
      if (typeof payload.guestToken !== 'string' || payload.guestToken === '') {
        return send(socket, 'connection:error', { error: 'A guest code is required', code: 'guest_token_required' });
      }
      if (!sessions.admits(session, payload.guestToken)) {
        return send(socket, 'connection:error', { error: 'Invalid or expired guest code', code: 'guest_denied' });
      }
      link(from, session.clientId);
      const request = { hostId: from, viewerId: from, guest: true, mode: payload.mode, sdp: payload.sdp, brandingOrgId: organization.id };
      if (typeof identity.email === 'string') request.requesterEmail = identity.email;
      if (payload.toolsOnly === true) request.toolsOnly = true;
      return send(host, 'connection:request', request);
    });

    socket.on('connection:response', (payload) => {
      if (identity.role !== 'host') return drop(socket, 'connection:response', 'only a host answers a request');
      if (!isPlainObject(payload)) return drop(socket, 'connection:response', 'malformed');
      const target = linkedTarget(socket, 'connection:response', payload.hostId);
      if (!target) return undefined;
      const response = { accepted: payload.accepted === true, hostId: payload.hostId, clientId: socket.data.clientId, viewerId: payload.viewerId };
      if (typeof payload.reason === 'string') response.reason = payload.reason;
      if (!response.accepted) unlink(socket.data.clientId, payload.hostId);
      return send(target, 'connection:response', response);
    });

    socket.on('sdp:answer', (payload) => {
      if (identity.role !== 'host') return drop(socket, 'sdp:answer', 'only a host answers an offer');
      if (!isPlainObject(payload) || typeof payload.sdp !== 'string') return drop(socket, 'sdp:answer', 'malformed');
      const target = linkedTarget(socket, 'sdp:answer', payload.hostId);
      return target ? send(target, 'sdp:answer', { sdp: payload.sdp, fromId: socket.data.clientId }) : undefined;
    });

    socket.on('ice:candidate', (payload) => {
      if (!isPlainObject(payload) || payload.candidate === undefined) return drop(socket, 'ice:candidate', 'malformed');
      const target = linkedTarget(socket, 'ice:candidate', payload.targetId);
      return target ? send(target, 'ice:candidate', { candidate: payload.candidate, fromId: socket.data.clientId }) : undefined;
    });

    // A wake the host did not send: to the technicians signed in with the e-mail it names.
    socket.on('machine:wake:refused', (payload) => {
      if (identity.role !== 'host') return drop(socket, 'machine:wake:refused', 'only a host refuses a wake');
      if (!isPlainObject(payload) || typeof payload.requesterEmail !== 'string') return drop(socket, 'machine:wake:refused', 'malformed');
      for (const target of registered.values()) {
        const { role, email } = target.data.identity;
        if (role === 'technician' && email === payload.requesterEmail) {
          send(target, 'machine:wake:refused', { targetMachineId: payload.targetMachineId ?? null, error: payload.error ?? null });
        }
      }
      return undefined;
    });

    socket.on('disconnect', (reason) => {
      log.add({ kind: 'signal', dir: 'in', from: socket.data.clientId, socket: socket.id, event: 'disconnect', reason });
      unwatchAll(socket);
      if (socket.data.clientId && registered.get(socket.data.clientId) === socket) {
        const clientId = socket.data.clientId;
        forget(clientId);
        announce(clientId, false);
      }
    });
  });

  return {
    // Server-side actions of the tests; each answers false when the client is not registered.
    kick(clientId) {
      const socket = registered.get(clientId);
      if (!socket) return false;
      log.add({ kind: 'signal', dir: 'out', to: clientId, socket: socket.id, event: 'kick' });
      socket.disconnect(true);
      return true;
    },
    emitTo(clientId, event, payload) {
      const socket = registered.get(clientId);
      if (!socket) return false;
      send(socket, event, payload);
      return true;
    },
  };
}
