// The technician's instance of scripts/technician: starts the program with a DevTools port of its
// own and its main window left hidden (its own ID and code would be read for the person's), signs
// in and opens "session-1" through the main page, says what it waits for on the way (with the
// seconds since it started) and when the session window is connected to the person's program.
// Then it follows the session window: it says what the window says of the connection, and when the
// session ends (the technician hung up or closed the window) it ends the instance and itself.
// What it waits for has one limit altogether, TLP_TECHNICIAN_WAIT_S (180 s); past it the instance
// is ended and the script fails.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { createRequire } from 'node:module';

const [id, code, program, home, token] = process.argv.slice(2);
const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const started = Date.now();
const limitS = Number(process.env.TLP_TECHNICIAN_WAIT_S || 180);
const deadline = started + limitS * 1000;
const elapsed = () => `${((Date.now() - started) / 1000).toFixed(1)} s`;
const say = (text) => console.log(`technician: ${text}`);
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// A free port: read while the probe server still holds it, then given back.
const port = await new Promise((resolve) => {
  const s = createServer().listen(0, '127.0.0.1', () => {
    const { port: free } = s.address();
    s.close(() => resolve(free));
  });
});
const child = spawn(program, [], {
  stdio: 'inherit',
  env: {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TLP_MACHINE_DATA_DIR: join(home, 'machine'),
    TLP_EVENT_PREFIX: `tlp-technician-${process.pid}-`,
    TLP_TEST_DEVTOOLS_PORT: String(port),
    TLP_TEST_MAIN_HIDDEN: '1',
    // Both programs run on this machine: their connection uses loopback addresses.
    TLP_TEST_BROWSER_SWITCHES: '--allow-loopback-in-peer-connection',
  },
});
process.on('SIGINT', () => child.kill('SIGTERM'));
process.on('SIGTERM', () => child.kill('SIGTERM'));
child.on('exit', (status, signal) => {
  say(`the technician's instance ended (${signal ?? `exit code ${status}`}) after ${elapsed()}`);
  process.exit(status ?? 1);
});

// Ends the instance, then this script with `status`.
function endInstance(status) {
  child.removeAllListeners('exit');
  child.once('exit', () => process.exit(status));
  child.kill('SIGTERM');
  setTimeout(() => child.kill('SIGKILL'), 10000).unref();
}

// Ends the instance and fails with `text`.
function giveUp(text) {
  console.error(`technician: ${text}`);
  endInstance(1);
}

// Waits for `what` until `check` answers a true value, which it returns; says so while it waits.
// `last`, when given, tells what the last try met, for the failure.
async function waitFor(what, check, last = () => '') {
  say(`waiting for ${what} (${elapsed()})`);
  // A try may itself take long (a call the program answers once its windows are built).
  const still = setInterval(() => say(`still waiting for ${what} (${elapsed()})`), 10000);
  try {
    for (;;) {
      const value = await Promise.resolve().then(check).catch(() => undefined);
      if (value) {
        say(`${what}: there after ${elapsed()}`);
        return value;
      }
      if (Date.now() > deadline) {
        giveUp(`no ${what} within ${limitS} s (TLP_TECHNICIAN_WAIT_S)${last()}`);
        return new Promise(() => {});
      }
      await pause(250);
    }
  } finally {
    clearInterval(still);
  }
}

const pages = (browser) => browser.contexts().flatMap((c) => c.pages());

const browser = await waitFor('the browser of the technician instance', () =>
  chromium.connectOverCDP(`http://127.0.0.1:${port}`));
// Playwright accepts a page's unload question itself unless its connection listens, and then a
// close click on the session window would close it before the program could ask the technician:
// the questions are left to the program.
for (const context of browser.contexts()) context.on('dialog', () => {});
const main = await waitFor('its main window\'s page', async () => {
  const p = pages(browser).find((q) => q.url() === 'http://app.localhost/index.html');
  return p && (await p.evaluate(() => typeof window.__TLP_IPC__?.invoke === 'function')) && p;
});
await main.evaluate((accessToken) => localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken })), token);
// The session windows are built after the main window: until then the call is refused.
let refusal = '';
const slot = await waitFor('its session windows', async () => {
  const opened = await main.evaluate(({ targetId, unattendedToken }) => window.__TLP_IPC__.invoke('session_window_open', {
    targetId, unattendedToken, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  }).then((s) => ({ slot: s }), (error) => ({ error: String(error) })), { targetId: id, unattendedToken: code });
  refusal = opened.error ?? '';
  return opened.slot;
}, () => `; session_window_open answered: ${refusal}`);
const viewer = await waitFor(`the page of ${slot}`, async () => {
  for (const p of pages(browser)) {
    if (p.url().endsWith('/session.html') && (await p.evaluate(() => window.__TLP_IPC__?.label)) === slot) return p;
  }
  return undefined;
});
await waitFor(`the person's program (ID ${id})`, () =>
  viewer.evaluate(() => document.querySelector('.viewer-status')?.dataset.status === 'connected'));
say(`connected: ${slot} on ${id} after ${elapsed()} (pid ${child.pid}); hanging up or closing the session window ends this instance, as Ctrl+C does`);

// What the session window shows, as text: its connection's status, and the outcome that ended it.
const looks = (label) => viewer.evaluate(async (slotLabel) => {
  const ipc = window.__TLP_IPC__;
  const [claim, visible] = await Promise.all([
    ipc.invoke('session_window_claim', { slot: slotLabel }), ipc.invoke('session_window_is_visible', { slot: slotLabel })]);
  const text = (e) => e?.textContent.replace(/\s+/g, ' ').trim() ?? '';
  const card = document.querySelector('.viewer-outcome-card');
  return {
    open: claim !== null && visible === true,
    status: text(document.querySelector('.viewer-status')),
    outcome: card ? [...card.querySelectorAll('h2, p')].map(text).filter(Boolean).join(' — ') : '',
  };
}, label);
// The session goes on while its slot is claimed and its window shown; the page answers every
// 0.5 s (a page that cannot answer ten times in a row, or that closed, counts as gone).
let last = { status: '', outcome: '' };
for (let unanswered = 0; unanswered < 10 && !viewer.isClosed();) {
  await pause(500);
  const seen = await looks(slot).catch(() => null);
  if (!seen) {
    unanswered += 1;
    continue;
  }
  unanswered = 0;
  if (!seen.open) break;
  if (seen.status !== last.status && last.status !== '') say(`the session window says: ${seen.status} (${elapsed()})`);
  if (seen.outcome !== '' && seen.outcome !== last.outcome) say(`the session window shows: ${seen.outcome}`);
  last = seen;
}
say(`session ended after ${elapsed()}: ${slot} was hung up or closed; ending the technician's instance`);
say('to connect again: scripts/technician ID CODE, with the ID and code the person\'s program shows');
// Disconnects only; the instance is ended right after.
await browser.close().catch(() => {});
endInstance(0);
