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
import { startProgram, until, invoke, kProgram, windowBounds as bounds } from '../support/program.mjs';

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

let run, env, page;

before(async () => {
  run = await startProgram();
  ({ env, page } = run);
});

after(() => run?.stop());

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

test('the shown main window holds the page alone, without a browser bar', async () => {
  const main = await page('index.html');
  await until('main shown', () => mapState('Velmora Lite') === 'IsViewable');
  const geometry = execFileSync('xwininfo', ['-id', findWindow('Velmora Lite')], { encoding: 'utf8' });
  const x = { width: Number(/Width: (\d+)/.exec(geometry)[1]), height: Number(/Height: (\d+)/.exec(geometry)[1]) };
  // The window manager draws the title bar outside this X window; any bar of the browser's own
  // ("unsupported command-line flag", ...) would take its height from the page.
  const viewport = await main.evaluate(() => ({
    width: Math.round(window.innerWidth * devicePixelRatio),
    height: Math.round(window.innerHeight * devicePixelRatio),
  }));
  assert.deepEqual(viewport, x);
});

test('the page talks to native commands through the bridge', async () => {
  const main = await page('index.html');
  const call = (name, args) => invoke(main, name, args);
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
