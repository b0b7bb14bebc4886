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
import { startProgram, until, invoke, hostLog, kProgram, windowBounds as bounds } from '../support/program.mjs';
import { findWindow, mapState, windowId, xprop } from '../support/xwindows.mjs';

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

// The chat window is only ever hidden by its close button: its page (and the conversation in it)
// stays the same one for the whole run.
test('closing the chat window hides it, every time', async () => {
  const main = await page('index.html');
  const chat = await page('chat.html');
  await chat.evaluate(() => { window.__samePage = true; });
  // A link the page could not follow leaves nothing behind that would let a close through.
  await chat.evaluate(() => { location.href = 'https://example.invalid/'; });
  for (let i = 0; i < 12; i++) {
    assert.deepEqual(await invoke(main, 'open_chat_window'), { ok: null });
    await until('chat shown', () => mapState(kChatTitle) === 'IsViewable');
    execFileSync('wmctrl', ['-i', '-c', await windowId(kChatTitle)]);
    await until('chat hidden', () => mapState(kChatTitle) === 'IsUnMapped');
  }
  assert.equal(await chat.evaluate(() => window.__samePage), true);
});

// The browser can send a window elsewhere without asking the page (a history step, a document
// with no network request): the window goes back to its own page, which a reload then reloads.
test('a window sent off the application comes back to its page', async () => {
  const main = await page('index.html');
  const cdp = await main.context().newCDPSession(main);
  try {
    const onItsPage = () => main.url() === 'http://app.localhost/index.html' &&
      main.evaluate(() => document.readyState === 'complete' && !!window.__TLP_IPC__).catch(() => false);
    await cdp.send('Page.navigate', { url: 'about:blank' });
    await until('main back on its page', onItsPage);
    await main.evaluate(() => { window.__before = 1; });
    await cdp.send('Page.reload');
    await until('main reloaded', async () => (await onItsPage()) && (await main.evaluate(() => window.__before === undefined)));
  } finally {
    await cdp.detach();
  }
});

// A window the browser closed by itself is built again by the command that shows it, while the
// pages' other calls go on being answered.
test('the chat window, closed by the browser, is built again to be shown', async () => {
  const main = await page('index.html');
  await (await page('chat.html')).close();
  await until('the close logged', () => /INFO .*fenêtre chat fermée par le navigateur/.test(hostLog(run.home)));
  const opened = invoke(main, 'open_chat_window');
  assert.deepEqual(await invoke(main, 'get_status', {}), { ok: 'offline' });
  assert.deepEqual(await opened, { ok: null });
  await until('chat shown', () => mapState(kChatTitle) === 'IsViewable');
  // Built at start-up, and once more.
  assert.equal(hostLog(run.home).match(/fenêtre chat construite en \d+ ms/g).length, 2);
  const chat = await page('chat.html');
  assert.equal(await chat.evaluate(() => typeof window.__TLP_IPC__), 'object');
});
