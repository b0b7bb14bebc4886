// The tool panels of a session window against a real host: instance B opens "session-1" on
// instance A (each on an X server of its own) and works on A through the files panel, the
// terminal and the process manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { until, invoke } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kTitle = 'Velmora — Session Poste de Léa';
const MiB = 1024 * 1024;

let standin, xa, xb, a, b, guest, page;

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

before(async () => {
  standin = await startStandin(kStandinArgs);
  [xa, xb] = await Promise.all([startXvfb(), startXvfb()]);
  a = await startProgramOnDisplay(xa, 'tlp-e2e-a');
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  guest = issued.reply;
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered' && e.to === guest.clientId, 20000);
  b = await startProgramOnDisplay(xb, 'tlp-e2e-b');
  await standin.admin('machines', { names: { [guest.clientId]: 'Poste de Léa' } });
  writeFileSync(join(b.home, 'up.bin'), randomBytes(3 * MiB + 12345));
  writeFileSync(join(b.home, 'large.bin'), randomBytes(400 * MiB));
  mkdirSync(join(b.home, 'back'));

  const main = await b.page('index.html');
  // The main page may still be loading again after its first start: the token is stored once it stays.
  await until('the technician token stored', () => main.evaluate((token) => {
    localStorage.setItem('tlp_account_session', JSON.stringify({ accessToken: token }));
    return true;
  }, standin.technicianToken));
  // The session windows exist a moment after the main page.
  await until('session-1 opened', async () => (await invoke(main, 'session_window_open', {
    targetId: guest.clientId, unattendedToken: guest.code, tokenKind: 'guest', toolsOnly: false, waitForOnline: false,
  })).ok === 'session-1', 30000);
  page = await until('the page of session-1', async () => {
    for (const p of b.browser.contexts().flatMap((c) => c.pages())) {
      if (p.url().endsWith('/session.html') && (await p.evaluate(() => window.__TLP_IPC__?.label)) === 'session-1') return p;
    }
    return undefined;
  });
  await until('connected', async () => (await page.getAttribute('.viewer-status', 'data-status')) === 'connected', 30000);
});

after(async () => {
  await b?.stop();
  await a?.stop();
  await xa?.stop();
  await xb?.stop();
  await standin?.stop();
});

const openPanel = (id) => page.click(`button[data-panel="${id}"]`);
const pane = (side) => page.locator(`.files-pane[data-side="${side}"]`);
const transfer = (name) => page.locator('.files-transfer', { hasText: name }).last();
const status = async (name) => (await transfer(name).count()) > 0 ? transfer(name).getAttribute('data-status') : null;

test('a file sent from B to A and fetched back keeps its SHA-256', async () => {
  const t0 = Date.now();
  const mark = (what) => process.env.PANELS_TIMING && console.log(`# ${what} at ${Date.now() - t0} ms`);
  await openPanel('files');
  await until("A's home in the remote pane", async () => (await pane('remote').locator('.files-path').getAttribute('data-path')) === a.home);
  await until("B's home in the local pane", async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === b.home);
  mark('panes listed');
  await pane('local').getByRole('checkbox', { name: 'up.bin' }).check();
  await pane('local').locator('[data-action="transfer"]').click();
  await until('upload completed', async () => (await status('up.bin')) === 'completed', 60000);
  mark('uploaded');
  assert.equal(sha256(join(a.home, 'up.bin')), sha256(join(b.home, 'up.bin')));

  await pane('local').locator('button.files-folder', { hasText: 'back' }).click();
  await until('the local pane in back', async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === join(b.home, 'back'));
  await pane('remote').locator('[data-action="refresh"]').click();
  await pane('remote').getByRole('checkbox', { name: 'up.bin' }).check();
  await pane('remote').locator('[data-action="transfer"]').click();
  await until('download completed', async () => existsSync(join(b.home, 'back', 'up.bin')) &&
    (await page.locator('.files-transfer[data-direction="download"][data-status="completed"]').count()) === 1, 60000);
  mark('downloaded');
  assert.equal(sha256(join(b.home, 'back', 'up.bin')), sha256(join(b.home, 'up.bin')));
});

// Asks B's window manager to close the window titled `title`, as its close button does.
function closeWindow(title) {
  const env = { ...process.env, DISPLAY: xb.display };
  const id = execFileSync('xdotool', ['search', '--name', `^${title}$`], { encoding: 'utf8', env }).trim().split('\n')[0];
  execFileSync('wmctrl', ['-i', '-c', id], { env });
}

test('a close click during a large transfer asks to confirm and leaves the window open', async () => {
  await pane('local').locator('[data-action="up"]').click();
  await until("B's home again", async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === b.home);
  await pane('local').getByRole('checkbox', { name: 'large.bin' }).check();
  await pane('local').locator('[data-action="transfer"]').click();
  await until('the large upload running', async () => (await status('large.bin')) === 'active', 20000);
  await page.waitForSelector('.viewer-screen[data-close-guard="true"]', { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 1000)); // the native side has the guard and the page polls for clicks
  closeWindow(kTitle);
  await page.waitForSelector('.viewer-close-confirm', { timeout: 10000 });
  const main = await b.page('index.html');
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
  await page.click('.viewer-close-confirm [data-action="stay"]');
  await page.click('.files-transfer-actions [data-action="cancel"]');
  await until('the large upload cancelled', async () => (await status('large.bin')) === 'cancelled', 20000);
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
  assert.ok(!existsSync(join(a.home, 'large.bin')) || statSync(join(a.home, 'large.bin')).size < 400 * MiB);
});

test("the terminal shows an echo's output and the shell's exit code", async () => {
  await openPanel('terminal');
  await page.waitForSelector('.terminal-box .xterm-rows');
  const text = () => page.textContent('.terminal-box .xterm-rows');
  // The host drops input until its shell is open: the probe is typed again until it has run.
  await until('the echo', async () => {
    if ((await text()).includes('panel-42')) return true;
    await page.focus('.terminal-box .xterm-helper-textarea');
    await page.keyboard.type('echo panel-$((40+2))\n');
    return false;
  }, 30000);
  await page.keyboard.type('exit 3\n');
  await page.waitForSelector('.terminal-ended[data-exit-code="3"]', { timeout: 15000 });
});

test("the process list holds A's program", async () => {
  await openPanel('procs');
  const row = page.locator(`.procs-list tr[data-pid="${a.program.pid}"]`);
  await until("A's program listed", async () => (await row.count()) === 1, 30000);
  assert.match(await row.getAttribute('data-name'), /^tessaline-field/);
});
