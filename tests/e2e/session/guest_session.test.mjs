// The guest session on the real program, under the X display the suite runs on (xvfb-run), with
// the loopback stand-in on the ports the test build's pages are built for (scripts/build): the
// main window shows the ID and code the stand-in issued, the host registers on the signaling
// stand-in with its capabilities, answers the pings, stays off after a server kick, and the stop
// button deletes the guest session.
//
// The pages are observed through the loopback DevTools port that only test builds open
// (TLP_TEST_DEVTOOLS_PORT); the pages speak English (LANG=C.UTF-8).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startProgram, until, kProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';

// The addresses scripts/build gives the test build's pages.
const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kCaps = ['host.screen', 'host.input', 'host.files', 'host.clipboard', 'host.terminal', 'host.procmgr', 'host.svc_startup'];

let standin, program, guest;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { LANG: 'C.UTF-8', LANGUAGE: '' },
    // The program's own output stays in the test's output.
    launch: (env) => spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'inherit'] }),
  });
  const issued = await standin.waitForLog((e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  guest = issued.reply;
});

after(async () => {
  await program?.stop();
  await standin?.stop();
});

const mainPage = () => program.page('index.html');

const registrations = async () =>
  (await standin.log()).filter((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'client:register');

test('the main window shows the ID and code the stand-in issued', async () => {
  const main = await mainPage();
  const id = `${guest.clientId.slice(0, 3)} ${guest.clientId.slice(3, 6)} ${guest.clientId.slice(6)}`;
  const code = guest.code.length === 6 ? `${guest.code.slice(0, 3)}-${guest.code.slice(3)}` : guest.code;
  await until('the ID on screen', async () => (await main.textContent('[data-testid=guest-id]')) === id);
  assert.equal(await main.textContent('[data-testid=guest-code]'), code);
  assert.match(await main.textContent('.guest-countdown'), /^Expires in \d+ h \d+ min$/);
});

test('the host registers on the signaling stand-in with its capabilities', async () => {
  // The host connects once its engine is set up after the ID shows: seconds on a loaded machine.
  const handshake = await standin.waitForLog((e) => e.kind === 'signal' && e.event === 'handshake', 30000);
  assert.match(JSON.stringify(handshake.auth), /host/);
  const register = await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'client:register', 30000);
  assert.deepEqual(register.payload, { clientId: guest.clientId, platform: 'linux', agent: 'tlp-desktop/1.72.159', caps: kCaps });
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered');
  const main = await mainPage();
  await until('the host online', async () => (await main.textContent('.guest-status')).includes('Waiting for the technician'));
});

test('the host pings every 20 s and gets its pong', async () => {
  const ping = await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'ping' && e.from === guest.clientId, 30000);
  assert.ok(ping);
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'pong' && e.to === guest.clientId);
});

// A navigation out of the application is refused before the page unloads: the host engine,
// which the page ends on unload, stays connected and registered.
test('navigations out of the application leave the host registered and the page ours', async () => {
  const main = await mainPage();
  await until('the host online', async () => (await main.textContent('.guest-status')).includes('Waiting for the technician'));
  const seen = (await standin.log()).length;
  await main.evaluate(() => { window.__samePage = true; });
  for (const target of ['https://example.invalid/', 'about:blank', 'data:text/html,elsewhere']) {
    await main.evaluate((t) => { location.href = t; }, target);
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(main.url(), 'http://app.localhost/index.html', target);
  }
  assert.equal(await main.evaluate(() => window.__samePage), true);
  const since = (await standin.log()).slice(seen);
  assert.deepEqual(since.filter((e) => e.kind === 'signal' && e.event === 'disconnect'), []);
  assert.ok((await main.textContent('.guest-status')).includes('Waiting for the technician'));
});

test('after a server kick the guest host stays off the signaling server', async () => {
  // The kick reaches the host only while it is registered, and a registration of a reconnection
  // under way would land after it: the host's last registration must postdate its last drop.
  await until('the host registered', async () => {
    const log = await standin.log();
    const at = (match) => log.findLastIndex((e) => e.kind === 'signal' && match(e));
    return at((e) => e.dir === 'out' && e.event === 'client:registered' && e.to === guest.clientId) >
      at((e) => e.dir === 'in' && e.event === 'disconnect' && e.from === guest.clientId);
  });
  await standin.admin('kick', { clientId: guest.clientId });
  const kick = await standin.waitForLog((e) => e.kind === 'signal' && e.event === 'kick' && e.to === guest.clientId);
  const main = await mainPage();
  await until('the host offline', async () => (await main.textContent('.guest-status')).includes('Loading'));
  // Longer than the watchdog's 15 s without an attempt and the first kick delays.
  await new Promise((r) => setTimeout(r, 25000));
  assert.deepEqual((await registrations()).filter((e) => e.seq > kick.seq), []);
  assert.ok((await main.textContent('.guest-status')).includes('Loading'));
});

test('the stop button deletes the guest session', async () => {
  const main = await mainPage();
  await main.getByRole('button', { name: 'End Velmora Lite' }).click();
  const revoke = await standin.waitForLog((e) => e.kind === 'http' && e.method === 'DELETE' && e.path === '/guest/sessions/self');
  assert.equal(revoke.status, 204);
  await until('the ended screen', async () => (await main.textContent('.guest-ended')).includes('Support session ended'));
});
