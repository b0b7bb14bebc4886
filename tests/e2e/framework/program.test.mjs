// The real program under the X display the suite runs on (xvfb-run), with an EWMH window manager
// (openbox) for the window states: its three windows built hidden with their sizes, the main
// window shown on the embedded page with its content-security policy, the page talking to native
// commands, and a second launch that exits 0 and raises the main window.
//
// The pages are observed through the loopback DevTools port that only test builds open
// (TLP_TEST_DEVTOOLS_PORT).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';

const kProgram = resolve(import.meta.dirname, '../../../build/dev/src/tessaline-fieldassist');

function freePort() {
  return new Promise((ok) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

async function until(what, check, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The X window whose title matches `title` (a text, or a pattern for a title the page sets by
// command, as the chat page does) and whether it is mapped ("IsViewable" / "IsUnMapped").
function findWindow(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  for (const line of tree.split('\n')) {
    const m = /^\s*(0x[0-9a-f]+) "([^"]*)"/.exec(line);
    if (m && (typeof title === 'string' ? m[2] === title : title.test(m[2]))) return m[1];
  }
  return undefined;
}

function mapState(title) {
  const id = findWindow(title);
  if (!id) return undefined;
  return /Map State: (\w+)/.exec(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }))[1];
}

const kChatTitle = /^Velmora Lite — (?!Code de sécurité)/;

let home, env, program, browser, openbox, devtoolsPort;

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'tlp-framework-e2e-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  const port = await freePort();
  devtoolsPort = port;
  env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TLP_MACHINE_DATA_DIR: join(home, 'machine'),
    TLP_TEST_DEVTOOLS_PORT: String(port),
  };
  openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  program = spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  browser = await until('the DevTools port', () => chromium.connectOverCDP(`http://127.0.0.1:${port}`));
});

after(async () => {
  // Ending the browser ends the program's windows; the program itself is then stopped.
  const session = await browser.newBrowserCDPSession().catch(() => null);
  await session?.send('Browser.close').catch(() => {});
  await until('the browser gone', () =>
    fetch(`http://127.0.0.1:${devtoolsPort}/json/version`).then(() => false, () => true)).catch(() => {});
  program.kill('SIGKILL');
  openbox.kill();
  // The browser processes of this test's profile (its own process group) end with the browser;
  // any left over are ended by id before the profile is removed.
  const leftovers = () => {
    try {
      return execFileSync('pgrep', ['-f', `--user-data-dir=${join(home, 'data')}`], { encoding: 'utf8' })
        .split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };
  await until('the browser processes gone', () => leftovers().length === 0, 5000).catch(() => {
    for (const pid of leftovers()) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  });
  // The browser may still be writing its profile for a moment.
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

function page(path) {
  return until(`the page ${path}`, async () =>
    browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === `http://app.localhost/${path}`));
}

async function bounds(p) {
  const cdp = await p.context().newCDPSession(p);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  const { bounds } = await cdp.send('Browser.getWindowBounds', { windowId });
  await cdp.detach();
  return bounds;
}

test('three windows are built; only main is shown, on the embedded page', async () => {
  const main = await page('index.html');
  const chat = await page('chat.html');
  const safety = await page('safety.html');
  await until('main shown', () => mapState('Velmora Lite') === 'IsViewable');
  // The pages set titles of their own; the windows keep those of their definitions.
  await until('chat hidden under its title', () => mapState(kChatTitle) === 'IsUnMapped');
  await until('safety hidden under its title', () => mapState('Velmora Lite — Code de sécurité') === 'IsUnMapped');
  const size = (b) => `${b.width}x${b.height}`;
  assert.equal(size(await bounds(chat)), '380x560');
  assert.equal(size(await bounds(safety)), '420x360');
  const mainBounds = await bounds(main);
  assert.ok(mainBounds.width >= 800 && mainBounds.height >= 600, size(mainBounds));
  const csp = await main.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
  assert.match(csp, /script-src 'self'/);
  assert.match(csp, /connect-src [^;]*http:\/\/ipc\.localhost/);
});

test('the page talks to native commands through the bridge', async () => {
  const main = await page('index.html');
  await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
  const call = (name, args) =>
    main.evaluate(([n, a]) => window.__TLP_IPC__.invoke(n, a).then((v) => ({ ok: v }), (e) => ({ error: e })), [name, args]);
  assert.deepEqual(await call('get_status', {}), { ok: 'offline' });
  assert.deepEqual(await call('no_such_command', {}), { error: 'Command no_such_command not found' });
  assert.deepEqual(await call('plugin:event|listen', {}), { error: 'Command plugin:event|listen not allowed by ACL' });
  assert.deepEqual(await call('set_active_viewers', {}), { error: 'command set_active_viewers missing required key count' });
});

test('a second launch exits 0 and raises the main window', async () => {
  const main = await page('index.html');
  await main.evaluate(() => window.__TLP_IPC__.invoke('hide_main_window', {}));
  await until('main hidden', () => mapState('Velmora Lite') === 'IsUnMapped');
  const second = spawn(kProgram, [], { env, stdio: 'ignore' });
  const code = await new Promise((ok) => second.on('exit', ok));
  assert.equal(code, 0);
  await until('main shown again', () => mapState('Velmora Lite') === 'IsViewable');
  assert.equal(await main.evaluate(() => window.__TLP_IPC__.invoke('main_window_is_visible', {})), true);
});

// The window of a title; a page may show its own title for a moment before ours is set back.
function windowId(title) {
  return until(`the window "${title}"`, () => findWindow(title));
}

async function xprop(title, property) {
  return execFileSync('xprop', ['-id', await windowId(title), property], { encoding: 'utf8' });
}

test('window-manager states: minimised, focused, kept on top, minimum sizes', async () => {
  const main = await page('index.html');
  const call = (name, args = {}) => main.evaluate(([n, a]) => window.__TLP_IPC__.invoke(n, a), [name, args]);
  await call('show_window');
  await call('minimize_main_window');
  await until('main minimised', async () => (await call('main_window_is_visible')) === false);
  await call('show_window');
  await until('main restored', async () => (await call('main_window_is_visible')) === true);
  const mainId = await windowId('Velmora Lite');
  await until('main focused', () =>
    parseInt(/window id # (0x[0-9a-f]+)/.exec(execFileSync('xprop', ['-root', '_NET_ACTIVE_WINDOW'], { encoding: 'utf8' }))[1], 16) ===
    parseInt(mainId, 16));
  // A withdrawn window has no states: chat and safety keep on top once shown.
  await call('open_chat_window');
  await call('open_safety_window');
  await until('chat above', async () => /_NET_WM_STATE_ABOVE/.test(await xprop(kChatTitle, '_NET_WM_STATE')));
  await until('safety above', async () =>
    /_NET_WM_STATE_ABOVE/.test(await xprop('Velmora Lite — Code de sécurité', '_NET_WM_STATE')));
  assert.doesNotMatch(await xprop('Velmora Lite', '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
  assert.match(await xprop('Velmora Lite', 'WM_NORMAL_HINTS'), /minimum size: 800 by 600/);
  assert.match(await xprop(kChatTitle, 'WM_NORMAL_HINTS'), /minimum size: 320 by 420/);
  assert.match(await xprop('Velmora Lite — Code de sécurité', 'WM_NORMAL_HINTS'), /minimum size: 320 by 240/);
});

test('pages reach servers on loopback', async () => {
  const http = await import('node:http');
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('pong');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  try {
    const main = await page('index.html');
    const { port } = server.address();
    const got = await main.evaluate((u) => fetch(u).then((r) => r.text(), (e) => String(e)), `http://127.0.0.1:${port}/ping`);
    assert.equal(got, 'pong');
  } finally {
    server.close();
  }
});
