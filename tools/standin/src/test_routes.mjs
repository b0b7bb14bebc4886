// Routes for tests and the run script: GET /__log (everything the stand-in saw) and
// POST /__admin/<action> (server-side actions). They answer only loopback callers that are not
// web pages: a request carrying an Origin header is refused, so no page can drive them.
import { isLoopbackHost } from './settings.mjs';
import { HttpError, isPlainObject, readJson, sendJson } from './http_util.mjs';

function clientIdOf(body) {
  if (typeof body.clientId !== 'string' || body.clientId === '') throw new HttpError(400, 'clientId: text required');
  return body.clientId;
}

function textList(value, name) {
  if (value === undefined) return undefined;
  if (!Array.isArray(value)) throw new HttpError(400, `${name}: array required`);
  return value;
}

export function makeTestRoutes({ signaling, identify, release, machines, log }) {
  const actions = {
    // Disconnects the client's socket from the server side ("io server disconnect").
    kick: (body) => signaling.kick(clientIdOf(body)),
    revoke: (body) => signaling.emitTo(clientIdOf(body), 'session:revoked'),
    terminate: (body) => {
      if (body.reason !== undefined && typeof body.reason !== 'string') throw new HttpError(400, 'reason: text required');
      return signaling.emitTo(clientIdOf(body), 'session:terminated', body.reason === undefined ? {} : { reason: body.reason });
    },
    // A technician's wake, stamped as the server stamps it with that technician's login
    // (`requesterEmail`, optional).
    wake: (body) => {
      const payload = { macs: textList(body.macs, 'macs'), ips: textList(body.ips, 'ips'), targetMachineId: body.targetMachineId };
      if (body.requesterEmail !== undefined) {
        if (typeof body.requesterEmail !== 'string') throw new HttpError(400, 'requesterEmail: text required');
        payload.requesterEmail = body.requesterEmail;
      }
      return signaling.emitTo(clientIdOf(body), 'machine:wake', payload);
    },
    // Signs another technician in: {token, email}; the token then authenticates that e-mail.
    technician: (body) => {
      for (const key of ['token', 'email']) {
        if (typeof body[key] !== 'string' || body[key] === '') throw new HttpError(400, `${key}: text required`);
      }
      identify.addTechnician(body.token, body.email);
      return true;
    },
    // Sends any event to a registered client, as the server would.
    emit: (body) => {
      if (typeof body.event !== 'string' || body.event === '') throw new HttpError(400, 'event: text required');
      return signaling.emitTo(clientIdOf(body), body.event, body.payload);
    },
    // Names the devices of GET /machines: {names: {clientId: name}} (replaces the list).
    machines: (body) => {
      if (!isPlainObject(body.names) || Object.values(body.names).some((n) => typeof n !== 'string')) {
        throw new HttpError(400, 'names: object of texts required');
      }
      machines.clear();
      for (const [clientId, name] of Object.entries(body.names)) machines.set(clientId, name);
      return true;
    },
    // Replaces the answer of /releases/latest (latest, minimum, url; each optional).
    release: (body) => {
      for (const key of ['latest', 'minimum', 'url']) {
        if (body[key] !== undefined && typeof body[key] !== 'string') throw new HttpError(400, `${key}: text required`);
      }
      release.set(body);
      return true;
    },
  };

  return async function handleTestRoute(req, res, url) {
    const isLog = url.pathname === '/__log';
    const action = /^\/__admin\/([a-z]+)$/.exec(url.pathname)?.[1];
    if (!isLog && action === undefined) return false;
    try {
      const caller = req.socket.remoteAddress?.replace(/^::ffff:/, '') ?? '';
      if (!isLoopbackHost(caller) || req.headers.origin !== undefined) throw new HttpError(403, 'test routes answer local tools only');
      if (isLog) {
        if (req.method !== 'GET') throw new HttpError(405, 'method not allowed');
        const after = Number(url.searchParams.get('after') ?? 0);
        if (!Number.isInteger(after) || after < 0) throw new HttpError(400, 'after: whole number required');
        sendJson(res, 200, log.since(after));
        return true;
      }
      if (req.method !== 'POST') throw new HttpError(405, 'method not allowed');
      if (!Object.hasOwn(actions, action)) throw new HttpError(404, `unknown action: ${action}`);
      const body = await readJson(req);
      if (!isPlainObject(body)) throw new HttpError(400, 'request body must be a JSON object');
      log.add({ kind: 'admin', action, body });
      if (!actions[action](body)) throw new HttpError(404, 'client not registered');
      sendJson(res, 200, { ok: true });
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      sendJson(res, error.status, { error: error.message });
    }
    return true;
  };
}
