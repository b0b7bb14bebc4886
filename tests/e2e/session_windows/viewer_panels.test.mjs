// The tool panels of a session window against a real host: instance B opens "session-1" on
// instance A (each on an X server of its own) and works on A through the files panel, the
// terminal and the process manager.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { until, invoke, hostLog, scaled } from '../support/program.mjs';
import { openConnectedViewer, startSessionPair } from '../support/session_window.mjs';
import { searchWindows } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kTitle = 'Velmora — Session Poste de Léa';
const MiB = 1024 * 1024;

let pair, xb, a, b, page;

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

before(async () => {
  pair = await startSessionPair(kStandinArgs);
  ({ xb, a, b } = pair);
  writeFileSync(join(b.home, 'up.bin'), randomBytes(3 * MiB + 12345));
  writeFileSync(join(b.home, 'large.bin'), randomBytes(400 * MiB));
  writeFileSync(join(a.home, 'fetched.bin'), randomBytes(400 * MiB));
  mkdirSync(join(b.home, 'back'));
  // The tools only: the panels need no picture, and a viewer that decodes none in time under load
  // starts the connection over.
  page = await openConnectedViewer(b, pair.standin, pair.guest, { toolsOnly: true });
});

after(async () => {
  await pair?.stop();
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
  const [id] = searchWindows(['--name', `^${title}$`], env);
  execFileSync('wmctrl', ['-i', '-c', id], { env });
}

const sent = async (name) => Number(await transfer(name).locator('progress').getAttribute('value'));
const logCount = (line) => hostLog(b.home).split(line).length - 1;

// Clicks B's close button while the transfer of `name` moves: the program, having seen its bytes
// move, asks the technician itself; the window and the transfer outlive the program's 3 s for an
// untaken click, and after "stay" the transfer still moves and nothing is forced. The transfer is
// then cancelled.
async function closeDuringMovingTransfer(name) {
  const asking = 'session-1 : X pendant un transfert en cours → confirmation demandée';
  const staying = 'session-1 : X pendant un transfert → le technicien reste';
  const [asked, stayed] = [logCount(asking), logCount(staying)];
  await until(`${name} running`, async () => (await status(name)) === 'active', 20000);
  await page.waitForSelector('.viewer-screen[data-close-guard="true"]', { timeout: scaled(20000) });
  const started = await sent(name);
  await until(`${name} moving`, async () => (await sent(name)) > started, 20000);
  // The close button is clicked while the transfer's bytes are in flight.
  closeWindow(kTitle);
  const clicked = await sent(name);
  await page.waitForSelector('.viewer-close-confirm', { timeout: scaled(10000) });
  // The program saw the transfer moving and asked the technician itself.
  await until('the program asking', async () => logCount(asking) === asked + 1, 10000);
  const main = await b.page('index.html');
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
  // Past the program's 3 s for an untaken click, the window is still there and the transfer moves.
  await new Promise((r) => setTimeout(r, 4000));
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
  assert.equal(await status(name), 'active');
  await until(`${name} still moving`, async () => (await sent(name)) > clicked, 20000);
  await page.click('.viewer-close-confirm [data-action="stay"]');
  await page.waitForSelector('.viewer-close-confirm', { state: 'detached', timeout: scaled(10000) });
  await until('the answer taken by the program', async () => logCount(staying) === stayed + 1, 10000);
  assert.doesNotMatch(hostLog(b.home), /session-1 : X sans relève du JS/);
  const answered = await sent(name);
  await until(`${name} moving after the answer`, async () => (await sent(name)) > answered, 20000);
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
  await page.click('.files-transfer-actions [data-action="cancel"]');
  await until(`${name} cancelled`, async () => (await status(name)) === 'cancelled', 20000);
  assert.equal((await invoke(main, 'session_window_is_visible', { slot: 'session-1' })).ok, true);
}

test('a close click during a moving large upload asks to confirm, keeps the window and the upload past the program’s 3 s, and the upload goes on after the answer', async () => {
  await pane('local').locator('[data-action="up"]').click();
  await until("B's home again", async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === b.home);
  await pane('local').getByRole('checkbox', { name: 'large.bin' }).check();
  await pane('local').locator('[data-action="transfer"]').click();
  await closeDuringMovingTransfer('large.bin');
  assert.ok(!existsSync(join(a.home, 'large.bin')) || statSync(join(a.home, 'large.bin')).size < 400 * MiB);
});

// A download passes none of the page's calls: its bytes go to the program's loopback intake.
test('a close click during a moving large download asks to confirm, keeps the window and the download past the program’s 3 s, and the download goes on after the answer', async () => {
  // Listed since the pane's first listing (a refresh here would clear the box once it answers).
  await pane('remote').getByRole('checkbox', { name: 'fetched.bin' }).check();
  await pane('remote').locator('[data-action="transfer"]').click();
  await closeDuringMovingTransfer('fetched.bin');
  assert.ok(!existsSync(join(b.home, 'fetched.bin')) || statSync(join(b.home, 'fetched.bin')).size < 400 * MiB);
});

test("the terminal shows an echo's output and the shell's exit code", async () => {
  await openPanel('terminal');
  await page.waitForSelector('.terminal-box .xterm-rows');
  const text = () => page.textContent('.terminal-box .xterm-rows');
  // The shell's prompt shows that the terminal is open at both ends (the host holds the keys sent
  // until its open is answered): the probe is typed once.
  await until("the shell's prompt", async () => (await text()).trim() !== '', 30000);
  await page.focus('.terminal-box .xterm-helper-textarea');
  await page.keyboard.type('echo panel-$((40+2))\n');
  await until('the echo', async () => (await text()).includes('panel-42'), 30000);
  await page.keyboard.type('exit 3\n');
  await page.waitForSelector('.terminal-ended[data-exit-code="3"]', { timeout: scaled(15000) });
});

test("the process list holds A's program", async () => {
  await openPanel('procs');
  const row = page.locator(`.procs-list tr[data-pid="${a.program.pid}"]`);
  await until("A's program listed", async () => (await row.count()) === 1, 30000);
  assert.match(await row.getAttribute('data-name'), /^tessaline-field/);
});
