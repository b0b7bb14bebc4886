// Start-up on a busy machine, as the person meets it: the main page's calls are answered while the
// program still builds its other windows, a bulk call of that page holds neither those calls nor
// the windows built after it, and every window comes with its own title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { startProgram, until, hostLog } from '../support/program.mjs';
import { findWindow, mapState, searchWindows, xTool } from '../support/xwindows.mjs';

// Every core kept busy for as long as the test runs, as a parallel build does.
function loadEveryCore() {
  const spinners = Array.from({ length: availableParallelism() }, () =>
    spawn(process.execPath, ['-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => spinners.forEach((s) => s.kill('SIGKILL'));
}

// The windows start-up builds after the main one, and the title each has once its page is there
// (the chat page sets its own, in the page's language).
const kLaterWindows = [
  ['chat', /^Velmora Lite — (?!Messagerie$)\S/],
  ['safety', /^Velmora Lite — Code de sécurité$/],
  ['session-1', /^Velmora — Session$/],
  ['session-2', /^Velmora — Session$/],
  ['session-3', /^Velmora — Session$/],
  ['session-4', /^Velmora — Session$/],
];
const kBulkBytes = 16 * 1024 * 1024;

const built = (home, label) => hostLog(home).includes(`fenêtre ${label} construite`);
// How long the later windows took to build, one after another, by the program's own account.
const buildingMs = (home) =>
  kLaterWindows.reduce((sum, [label]) =>
    sum + Number(new RegExp(`fenêtre ${label} construite en (\\d+) ms`).exec(hostLog(home))[1]), 0);

test('the main page is answered while the other windows are built, a bulk call included', async () => {
  const p = await startProgram({ quietNetwork: true });
  // From the browser's start on: the windows are built under the load.
  const unload = loadEveryCore();
  try {
    const main = await p.page('index.html');
    await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
    const last = kLaterWindows.at(-1)[0];
    assert.ok(!built(p.home, last), 'every window was built before the main page could call');

    // In the page: small calls one after another until told to stop; after the third, a bulk
    // call of raw bytes (made ready beforehand, so that the page's own copying does not count).
    const probing = main.evaluate(async (bulkBytes) => {
      const bulk = new Uint8Array(bulkBytes).fill(7);
      const calls = [];
      const outcome = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error }));
      let bulkCall = null;
      window.__e2eStop = false;
      while (!window.__e2eStop) {
        const start = performance.now();
        const reply = await outcome(window.__TLP_IPC__.invoke('get_status', {}));
        calls.push({ start, end: performance.now(), reply });
        if (calls.length === 3) {
          const began = performance.now();
          bulkCall = outcome(window.__TLP_IPC__.invoke('e2e_bulk_bytes', bulk))
            .then((reply) => ({ began, end: performance.now(), reply }));
        }
        await new Promise((ok) => setTimeout(ok, 20));
      }
      return { calls, bulk: await bulkCall };
    }, kBulkBytes);
    // Read below; a page that goes meanwhile fails the test there.
    probing.catch(() => {});

    await until('every window built', () => kLaterWindows.every(([label]) => built(p.home, label)), 180000);
    await main.evaluate(() => { window.__e2eStop = true; });
    const { calls, bulk } = await probing;

    assert.deepEqual(bulk.reply, { error: 'Command e2e_bulk_bytes not found' });
    assert.ok(calls.every((c) => c.reply.ok === 'offline'), JSON.stringify(calls.map((c) => c.reply)));
    // The calls that did not travel behind the bulk one on the page's connection. A call held
    // until the windows are built waits about as long as they take; one served beside their
    // building waits for the machine alone (its share of the CPU, which the windows' pages take
    // their part of as they load), which is far less whatever the load.
    const clear = calls.filter((c) => c.end < bulk.began || c.start > bulk.end);
    const waits = clear.map((c) => Math.round(c.end - c.start)).sort((a, b) => a - b);
    const building = buildingMs(p.home);
    const figures = `${clear.length} calls, waits (ms) ${waits.join(' ')}; the windows took ${building} ms; ` +
      `bulk call of ${kBulkBytes >> 20} MiB answered in ${Math.round(bulk.end - bulk.began)} ms`;
    console.log(`main-page calls during start-up: ${figures}`);
    assert.ok(clear.length >= 5, figures);
    assert.ok(waits.at(-1) < building / 4, figures);

    // Every later window is there, with its own title rather than the browser's.
    for (const [label, title] of kLaterWindows) {
      await until(`the title of ${label}`, () => findWindow(title), 20000);
    }
    assert.equal(searchWindows(['--name', '^Velmora — Session$'], p.env).length, 4);
  } finally {
    unload();
    await p.stop();
  }
});

// While the later windows are built, the person goes on: the main window in use keeps the focus,
// so does another program's window, and the main window minimised stays minimised. A window being
// built takes the focus for a moment, when the browser maps it, until it is hidden; the focus then
// goes back to where the person put it. Each round gives the main window the focus, then gives it
// to the other program, minimises the main window or leaves it there, and waits for the focus to
// settle where the person left it.
test('the windows built at start-up leave the focus and a minimised main window where the person put them', async () => {
  const p = await startProgram({ quietNetwork: true });
  const unload = loadEveryCore();
  const other = spawn('xmessage', ['-title', 'tlp-other-program', 'another program'], { env: p.env, stdio: 'ignore' });
  try {
    const otherId = await until('the other program', () => searchWindows(['--name', '^tlp-other-program$'], p.env)[0]);
    const mainId = await until('the main window', () => findWindow('Velmora Lite'));
    // The main window is shown once, by start-up itself, when its page has loaded.
    await until('the main window shown', () => hostLog(p.home).includes('show_main_window'));
    const last = kLaterWindows.at(-1)[0];
    const activeName = () => xTool('xdotool', ['getactivewindow', 'getwindowname'], p.env).trim();
    const active = () => String(Number(xTool('xdotool', ['getactivewindow'], p.env).trim()));
    const lost = [];
    let rounds = 0;
    for (; !built(p.home, last); rounds++) {
      xTool('xdotool', ['windowactivate', '--sync', mainId], p.env);
      await new Promise((r) => setTimeout(r, 300));
      const step = ['other', 'minimise', 'keep'][rounds % 3];
      if (step === 'minimise') {
        xTool('xdotool', ['windowminimize', '--sync', mainId], p.env);
        await new Promise((r) => setTimeout(r, 1500));
        if (mapState('Velmora Lite') === 'IsViewable') lost.push(`round ${rounds}: the minimised main window came back`);
        continue;
      }
      if (step === 'other') xTool('xdotool', ['windowactivate', '--sync', otherId], p.env);
      const expected = String(Number(step === 'other' ? otherId : mainId));
      // Long enough for the window being built to be found and hidden, whatever the load.
      const settled = await until(`round ${rounds}`, () => active() === expected, 10000).then(() => true, () => false);
      if (!settled) lost.push(`round ${rounds}: ${step}: the focus stayed on ${activeName()}`);
    }
    assert.ok(rounds >= 1);
    assert.deepEqual(lost, []);
  } finally {
    other.kill();
    unload();
    await p.stop();
  }
});
