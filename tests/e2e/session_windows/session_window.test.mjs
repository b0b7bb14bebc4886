// A technician's session in a session window: instance B opens "session-1" on instance A's ID and
// guest code, through the stand-in. Each instance runs on an X server of its own with openbox, in
// its own home and machine folder, with its own event prefix.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { until, invoke, hostLog, scaled } from '../support/program.mjs';
import { sessionPage as findSessionPage, startSessionPair } from '../support/session_window.mjs';
import { searchWindows, xTool } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let pair, standin, xb, a, b, guest;

before(async () => {
  pair = await startSessionPair(kStandinArgs);
  ({ standin, xb, a, b, guest } = pair);
});

after(() => pair?.stop());

const sessionPage = (label) => findSessionPage(b, label);

// Asks the window manager of B's display to close the window titled `title`, as its close button does.
function closeWindow(title) {
  const env = { ...process.env, DISPLAY: xb.display };
  const [id] = searchWindows(['--name', `^${title}$`], env);
  execFileSync('wmctrl', ['-i', '-c', id], { env });
}

const titles = (display) => xTool('xwininfo', ['-root', '-tree'], { ...process.env, DISPLAY: display });
const visible = async (label) => (await invoke(await b.page('index.html'), 'session_window_is_visible', { slot: label })).ok;

test('B holds a session with A in session-1', async () => {
  const main = await b.page('index.html');
  await main.evaluate((token) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token })), standin.technicianToken);
  const opened = await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  });
  assert.deepEqual(opened, { ok: 'session-1' });
  await until('session-1 titled with the device name', () => titles(xb.display).includes('"Velmora — Session Poste de Léa"'));
  assert.equal(await visible('session-1'), true);
  const register = await standin.waitForLog((e) => e.kind === 'signal' && e.event === 'client:register' && e.payload?.clientId?.startsWith('v-'));
  assert.equal(register.payload.platform, 'linux');
  const request = await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'connection:request', 20000);
  assert.equal(request.payload.clientId, guest.clientId);
  assert.match(request.payload.guestToken, /^<redacted, 6 chars>$/, 'the code travels (the log never shows it)');
  const page = await sessionPage('session-1');
  await until('connected with the host version', async () => {
    const [status, version] = await page.evaluate(() => {
      const el = document.querySelector('.viewer-status');
      return [el?.dataset.status, el?.dataset.hostVersion];
    });
    return status === 'connected' && /^\d+\.\d+/.test(version);
  }, 30000);
});

test('a foreign connection:request gets no answer', async () => {
  const register = await standin.waitForLog((e) => e.kind === 'signal' && e.event === 'client:register' && e.payload?.clientId?.startsWith('v-'));
  const viewerId = register.payload.clientId;
  const seen = (await standin.log()).length;
  await standin.admin('emit', { clientId: viewerId, event: 'connection:request', payload: { hostId: '999999999', sdp: 'v=0\r\n' } });
  await new Promise((r) => setTimeout(r, scaled(1500)));
  const since = (await standin.log()).slice(seen);
  assert.deepEqual(since.filter((e) => e.dir === 'in' && e.event === 'connection:response' && e.from === viewerId), []);
});

test('closing session-1 hangs up at once and ends the session', async () => {
  const main = await b.page('index.html');
  const seen = (await standin.log()).length;
  closeWindow('Velmora — Session Poste de Léa');
  await until('session-1 hidden', async () => (await visible('session-1')) === false, 5000);
  assert.match(hostLog(b.home), /\[5\.170\] session-1 : fenêtre fermée \(X\) → session raccrochée, slot libéré/);
  await until('session:end at the stand-in', async () => (await standin.log()).slice(seen).some((e) => e.dir === 'in' && e.event === 'session:end'), 10000);
  assert.deepEqual(await invoke(main, 'session_windows_active_count'), { ok: 0 });
  const aMain = await a.page('index.html');
  await until("A's main window back", async () => (await invoke(aMain, 'main_window_is_visible')).ok === true, 10000);
});

// Whether B's window manager shows a window titled `title`: asked of the X server, not of the
// program, whose replies can lag by seconds while the session page decodes video on a busy machine.
function shownOnB(title) {
  return searchWindows(['--onlyvisible', '--name', `^${title}$`], { ...process.env, DISPLAY: xb.display }).length > 0;
}

test('with the guard set and nobody taking the click, the window closes about 3 s later', async () => {
  const main = await b.page('index.html');
  assert.deepEqual(await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  }), { ok: 'session-1' });
  assert.deepEqual(await invoke(main, 'session_window_set_close_guard', { slot: 'session-1', guarded: true }), { ok: false });
  await until('session-1 shown again', () => visible('session-1'), 5000);
  await until('session-1 titled', () => titles(xb.display).includes('"Velmora — Session Poste de Léa"'));
  const logged = hostLog(b.home).length;
  const clicked = Date.now();
  closeWindow('Velmora — Session Poste de Léa');
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(shownOnB('Velmora — Session Poste de Léa'), true, `hidden within 1 s; the program logged:\n${hostLog(b.home).slice(logged)}`);
  await until('session-1 hidden', async () => (await visible('session-1')) === false, 6000);
  assert.ok(Date.now() - clicked >= 2500);
  const since = hostLog(b.home).slice(logged);
  assert.match(since, /WARN .*\[5\.170\] session-1 : X sans relève du JS depuis 3 s → fermeture d'office/);
  assert.doesNotMatch(since, /session-1 : fenêtre fermée \(X\)/, 'the click was held, not taken as a plain close');
});

test("the person's stop tells the technician at once that the session ended", async () => {
  const main = await b.page('index.html');
  const seen = (await standin.log()).length;
  assert.deepEqual(await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  }), { ok: 'session-1' });
  const page = await sessionPage('session-1');
  // The window comes back from hiding with the last session's page, whose status can still read
  // "connected" for a moment: this session is connected once A has answered its request.
  await until("A's answer to this request", async () => (await standin.log()).slice(seen)
    .some((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'connection:response'), 30000);
  await page.waitForSelector('.viewer-status[data-status="connected"]', { timeout: 30000 });
  const aMain = await a.page('index.html');
  await aMain.click('.guest-stop');
  const stopped = Date.now();
  const outcome = await page.waitForSelector('.viewer-outcome[data-outcome="host"][data-value="session_ended_by_host"]', { timeout: 10000 });
  const shownAfter = Date.now() - stopped;
  assert.match(await outcome.innerText(), /The person at the computer ended the session\./);
  assert.ok(shownAfter < 2000, `the outcome came ${shownAfter} ms after the stop`);
  assert.equal(await page.$('.viewer-status[data-status="reconnecting"]'), null);
});

test('an ID that no device holds ends at once, saying so and why, without Retry', async () => {
  const main = await b.page('index.html');
  const { ok: slot } = await invoke(main, 'session_window_open', {
    targetId: '987654321', unattendedToken: 'AB39KF', tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  });
  const page = await sessionPage(slot);
  const why = await page.waitForSelector('.viewer-outcome [data-reason="unreachable"]', { timeout: scaled(15000) });
  assert.equal(await why.innerText(),
    '987654321 is not online, or no device has this ID. Check the ID and that the program is open on the device.');
  // Never connected to: it is not "disconnected", and retrying the same ID cannot help.
  assert.equal(await page.innerText('.viewer-outcome h2'), 'Device not found.');
  assert.equal(await page.$('.viewer-outcome .viewer-retry'), null);
  // The service's refusal of the request, arriving after the device was reported offline, does
  // not start the session over.
  await page.waitForTimeout(6000);
  assert.equal(await page.$('.viewer-status[data-status="connecting"]'), null);
});
