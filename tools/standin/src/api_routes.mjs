// The API server's routes that the host pages and the technician use, with CORS answers for the
// allowed page origins.
import { randomBytes } from 'node:crypto';
import { describeIdentity } from './identities.mjs';
import { assistantReply, sessionSummary } from './assistant.mjs';
import { bearerToken, HttpError, isPlainObject, readJson, sendJson } from './http_util.mjs';

// A 1×1 PNG, so that the branding record carries a logo the pages accept.
const kLogo =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

export function makeApiRoutes({ settings, sessions, identify, release, machines, stunUrl, log }) {
  function corsHeaders(req) {
    const origin = req.headers.origin;
    return settings.allowedOrigins.includes(origin) ? { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' } : { Vary: 'Origin' };
  }

  function turnCredentials() {
    return {
      urls: settings.turnUrl ?? stunUrl,
      username: `${Math.floor(Date.now() / 1000) + 3600}:standin`,
      credential: randomBytes(16).toString('base64url'),
    };
  }

  function requireRole(req, role) {
    const identity = identify(bearerToken(req));
    if (!identity || identity.role !== role) throw new HttpError(401, 'unauthorized');
    return identity;
  }

  const routes = [
    ['POST', /^\/guest\/sessions$/, () => {
      const session = sessions.create();
      return { status: 201, body: sessions.reply(session) };
    }],
    ['POST', /^\/guest\/sessions\/turn-credentials$/, (req) => {
      requireRole(req, 'host');
      return { status: 200, body: turnCredentials() };
    }],
    ['DELETE', /^\/guest\/sessions\/self$/, (req) => {
      sessions.revoke(requireRole(req, 'host').session);
      return { status: 204 };
    }],
    ['GET', /^\/organizations\/([^/]+)\/branding-public$/, (req, match) => {
      const org = settings.organization;
      if (decodeURIComponent(match[1]) !== org.id) throw new HttpError(404, 'unknown organization');
      return { status: 200, body: { name: org.name, logo: kLogo, colorPrimary: org.colorPrimary } };
    }],
    ['GET', /^\/releases\/latest$/, (req, match, url) => {
      const variant = url.searchParams.get('variant');
      if (url.searchParams.get('platform') !== 'desktop' || !variant) throw new HttpError(404, 'no such release');
      return { status: 200, body: { platform: 'desktop', variant, ...release.current() } };
    }],
    // The technician's device list: the names a test set, by client ID.
    ['GET', /^\/machines$/, (req) => {
      requireRole(req, 'technician');
      return { status: 200, body: { data: [...machines.entries()].map(([clientId, name]) => ({ clientId, name })) } };
    }],
    ['POST', /^\/turn\/config$/, (req) => {
      requireRole(req, 'technician');
      return { status: 200, body: turnCredentials() };
    }],
    // The technician's assistant: proposes built-in repairs by their ids.
    ['POST', /^\/ai\/diagnose$/, async (req) => {
      requireRole(req, 'technician');
      const body = await readJson(req);
      if (!Array.isArray(body.messages)) throw new HttpError(400, 'messages: list required');
      return { status: 200, body: assistantReply(body.messages) };
    }],
    ['POST', /^\/ai\/session-summary$/, async (req) => {
      requireRole(req, 'technician');
      const body = await readJson(req);
      if (!Array.isArray(body.actions)) throw new HttpError(400, 'actions: list required');
      return { status: 200, body: { summary: sessionSummary(String(body.targetId ?? ''), body.actions) } };
    }],
    // A script the assistant ran, kept in the event log for the tests.
    ['POST', /^\/audit-logs\/script-executed$/, async (req) => {
      requireRole(req, 'technician');
      const body = await readJson(req);
      if (!isPlainObject(body) || typeof body.scriptId !== 'string' || typeof body.script !== 'string') {
        throw new HttpError(400, 'scriptId and script: text required');
      }
      return { status: 201, body: { recorded: true }, request: body };
    }],
  ];

  // Answers the request when it is an API route (or its preflight) and returns true; false leaves
  // it to the next handler.
  return async function handleApi(req, res, url) {
    const matching = routes.filter(([, pattern]) => pattern.test(url.pathname));
    if (matching.length === 0) return false;
    const cors = corsHeaders(req);
    const entry = { kind: 'http', method: req.method, path: url.pathname, query: url.search, origin: req.headers.origin ?? null };
    if (req.method === 'OPTIONS') {
      const allowed = 'Access-Control-Allow-Origin' in cors;
      sendJson(res, allowed ? 204 : 403, undefined, allowed ? {
        ...cors,
        'Access-Control-Allow-Methods': matching.map(([method]) => method).join(', '),
        'Access-Control-Allow-Headers': 'Authorization, Content-Type',
        'Access-Control-Max-Age': '600',
      } : cors);
      log.add({ ...entry, status: allowed ? 204 : 403 });
      return true;
    }
    const route = matching.find(([method]) => method === req.method);
    entry.auth = describeIdentity(identify(bearerToken(req)), bearerToken(req));
    let reply;
    try {
      if (!route) throw new HttpError(405, 'method not allowed');
      reply = await route[2](req, route[1].exec(url.pathname), url);
    } catch (error) {
      if (!(error instanceof HttpError)) throw error;
      reply = { status: error.status, body: { error: error.message } };
    }
    sendJson(res, reply.status, reply.body, cors);
    log.add({ ...entry, status: reply.status, ...(reply.request ? { request: reply.request } : {}), ...(reply.body ? { reply: reply.body } : {}) });
    return true;
  };
}
