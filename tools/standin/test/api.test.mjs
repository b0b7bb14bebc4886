import assert from 'node:assert/strict';
import stun from '@msimerson/stun';
import { after, before, describe, test } from 'node:test';
import { nextEvent, withStandin } from './helpers.mjs';

describe('API routes', () => {
  let env;
  before(async () => {
    env = await withStandin(['--guest-ttl', '600']);
  });
  after(() => env.close());

  test('a guest session has a nine-digit ID, a six-character code, a token and an expiry', async () => {
    const { status, body } = await env.api('POST', '/guest/sessions', { origin: 'http://app.localhost' });
    assert.equal(status, 201);
    assert.match(body.clientId, /^\d{9}$/);
    assert.match(body.code, /^[A-Z0-9]{6}$/);
    assert.ok(body.hostToken.length >= 20);
    assert.equal(body.expiresIn, 600);
    assert.ok(Math.abs(new Date(body.expiresAt).getTime() - Date.now() - 600_000) < 5000);
  });

  test('CORS answers only the allowed page origin', async () => {
    const preflight = (origin) => env.api('OPTIONS', '/guest/sessions/turn-credentials', {
      origin, headers: { 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization' },
    });
    const allowed = await preflight('http://app.localhost');
    assert.equal(allowed.status, 204);
    assert.equal(allowed.headers.get('access-control-allow-origin'), 'http://app.localhost');
    assert.match(allowed.headers.get('access-control-allow-headers'), /Authorization/);
    const other = await preflight('http://evil.localhost');
    assert.equal(other.status, 403);
    assert.equal(other.headers.get('access-control-allow-origin'), null);
    const reply = await env.api('GET', '/releases/latest?platform=desktop&variant=portable', { origin: 'http://evil.localhost' });
    assert.equal(reply.headers.get('access-control-allow-origin'), null);
  });

  test('credentials routes take only their own bearer token', async () => {
    const { body: session } = await env.api('POST', '/guest/sessions');
    const technicianToken = env.standin.technicianToken;
    const cases = [
      ['POST', '/guest/sessions/turn-credentials', session.hostToken, 200],
      ['POST', '/guest/sessions/turn-credentials', technicianToken, 401],
      ['POST', '/guest/sessions/turn-credentials', undefined, 401],
      ['POST', '/turn/config', technicianToken, 200],
      ['POST', '/turn/config', session.hostToken, 401],
    ];
    for (const [method, path, token, want] of cases) {
      const { status, body } = await env.api(method, path, { token });
      assert.equal(status, want, `${path} ${token === undefined ? 'without token' : ''}`);
      if (status === 200) {
        assert.equal(body.urls, env.standin.stunUrl);
        assert.equal(typeof body.username, 'string');
        assert.equal(typeof body.credential, 'string');
      }
    }
  });

  test('revoking a guest session ends its token and its code', async () => {
    const { session, socket: host } = await env.guestHost();
    assert.equal((await env.api('DELETE', '/guest/sessions/self', { token: session.hostToken })).status, 204);
    assert.equal((await env.api('DELETE', '/guest/sessions/self', { token: session.hostToken })).status, 401);
    assert.equal((await env.api('POST', '/guest/sessions/turn-credentials', { token: session.hostToken })).status, 401);
    const technician = await env.technician('v-late');
    technician.emit('connection:request', { hostId: 'v-late', clientId: session.clientId, sdp: 'o', guestToken: session.code });
    assert.equal((await nextEvent(technician, 'connection:error')).code, 'guest_denied');
    assert.ok(!host.received.some((e) => e.event === 'connection:request'));
  });

  test('branding and the latest release', async () => {
    const branding = await env.api('GET', '/organizations/org-standin/branding-public');
    assert.equal(branding.status, 200);
    assert.match(branding.body.logo, /^data:image\/png;base64,/);
    assert.equal((await env.api('GET', '/organizations/other/branding-public')).status, 404);

    await env.admin('release', { latest: '1.80.0', minimum: '1.73.0' });
    const release = await env.api('GET', '/releases/latest?platform=desktop&variant=portable');
    assert.deepEqual({ ...release.body, url: undefined }, { platform: 'desktop', variant: 'portable', latest: '1.80.0', minimum: '1.73.0', url: undefined });
    assert.equal((await env.api('GET', '/releases/latest?platform=mobile&variant=portable')).status, 404);
  });

  test('the log records requests without the tokens', async () => {
    const { session } = await env.guestHost();
    const { status, body } = await env.api('GET', '/__log');
    assert.equal(status, 200);
    const text = JSON.stringify(body);
    assert.ok(!text.includes(session.hostToken));
    assert.ok(!text.includes(env.standin.technicianToken));
    const created = body.find((e) => e.path === '/guest/sessions' && e.reply?.clientId === session.clientId);
    assert.equal(created.reply.code, session.code);
    const handshake = body.find((e) => e.event === 'handshake' && e.auth?.clientId === session.clientId);
    assert.deepEqual(handshake.auth, { role: 'host', clientId: session.clientId });
    assert.equal((await env.api('GET', '/__log', { origin: 'http://app.localhost' })).status, 403);
  });

  test('the assistant proposes repairs by id, writes summaries and records the scripts it ran', async () => {
    const token = env.standin.technicianToken;
    const ask = (text) => env.api('POST', '/ai/diagnose', { token, body: { targetId: '1', messages: [{ role: 'user', text }] } });
    assert.deepEqual((await ask('Les sites web ne répondent pas')).body.proposals, ['flushDns', 'restartDnsClient']);
    assert.deepEqual((await ask('bonjour')).body.proposals, []);
    assert.equal((await env.api('POST', '/ai/diagnose', { body: { messages: [] } })).status, 401);
    assert.equal((await env.api('POST', '/ai/diagnose', { token, body: { messages: 'x' } })).status, 400);

    const summary = await env.api('POST', '/ai/session-summary', { token, body: { targetId: '42', actions: [{ kind: 'script', name: 'DNS', exit: 0 }] } });
    assert.equal(summary.body.summary, '# Session 42\n\n- script DNS (code 0)');

    const run = { targetId: '1', scriptId: 'flushDns', shell: 'sh', script: 'resolvectl flush-caches', exitCode: 0 };
    assert.equal((await env.api('POST', '/audit-logs/script-executed', { token, body: run })).status, 201);
    assert.equal((await env.api('POST', '/audit-logs/script-executed', { token, body: { scriptId: 1 } })).status, 400);
    const { body: log } = await env.api('GET', '/__log');
    assert.deepEqual(log.find((e) => e.path === '/audit-logs/script-executed' && e.status === 201).request, run);
  });
});

test('the STUN responder answers a binding request with the sender address', async () => {
  const env = await withStandin();
  try {
    const response = await stun.request(env.standin.stunUrl.replace(/^stun:/, ''));
    const mapped = response.getXorAddress();
    assert.equal(mapped.address, '127.0.0.1');
    assert.ok(mapped.port > 0);
  } finally {
    await env.close();
  }
});
