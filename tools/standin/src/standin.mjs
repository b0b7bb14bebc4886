// The stand-in: API routes, the signaling namespace and the test routes on one loopback HTTP
// server, and a STUN responder on a loopback UDP port.
import { createServer } from 'node:http';
import { Server } from 'socket.io';
import { makeApiRoutes } from './api_routes.mjs';
import { EventLog } from './event_log.mjs';
import { GuestSessions } from './guest_sessions.mjs';
import { sendJson } from './http_util.mjs';
import { makeIdentify } from './identities.mjs';
import { attachSignaling } from './signaling.mjs';
import { startStunServer } from './stun_server.mjs';
import { makeTestRoutes } from './test_routes.mjs';

function hostForUrl(host) {
  return host.includes(':') ? `[${host}]` : host;
}

async function listen(httpServer, port, host) {
  await new Promise((resolve, reject) => {
    httpServer.once('error', reject);
    httpServer.listen(port, host, resolve);
  });
  return `http://${hostForUrl(host)}:${httpServer.address().port}`;
}

export async function startStandin(settings) {
  const log = new EventLog(settings.logFile);
  const sessions = new GuestSessions(settings.guestTtlSeconds);
  const identify = makeIdentify(sessions, settings.technicianToken, settings.technicianEmail);
  const stun = await startStunServer(settings.host, settings.stunPort, log);

  let url = null;
  let releaseChanges = {};
  const release = {
    current: () => ({ ...settings.release, url: settings.release.url ?? `${url}/releases`, ...releaseChanges }),
    set: (changes) => {
      releaseChanges = { ...releaseChanges, ...changes };
    },
  };

  const machines = new Map(); // client ID → name, for GET /machines
  let handleApi;
  let handleTestRoute;
  // socket.io, attached below, answers its own path (/socket.io/, including the client bundle)
  // and hands every other request to this handler.
  const httpServer = createServer(async (req, res) => {
    const requestUrl = new URL(req.url, url);
    try {
      if (await handleTestRoute(req, res, requestUrl)) return;
      if (await handleApi(req, res, requestUrl)) return;
      sendJson(res, 404, { error: 'not found' });
      log.add({ kind: 'http', method: req.method, path: requestUrl.pathname, status: 404 });
    } catch (error) {
      if (!res.headersSent) sendJson(res, 500, { error: String(error?.message ?? error) });
      log.add({ kind: 'http', method: req.method, path: requestUrl.pathname, status: 500, error: String(error?.stack ?? error) });
    }
  });
  const io = new Server(httpServer, { transports: ['websocket'] });
  const signaling = attachSignaling(io, { sessions, identify, organization: settings.organization, log });
  handleApi = makeApiRoutes({ settings, sessions, identify, release, machines, stunUrl: stun.url, log });
  handleTestRoute = makeTestRoutes({ signaling, identify, release, machines, log });
  url = await listen(httpServer, settings.port, settings.host);

  return {
    url,
    stunUrl: stun.url,
    technicianToken: settings.technicianToken,
    log,
    async close() {
      await new Promise((resolve) => io.close(resolve));
      await stun.close();
    },
  };
}
