// What the person sees of the program's windows, on X servers of the test's own under openbox, at
// two screen sizes: from the launch until the person's ID shows and for 10 s after, the only window
// of the program's browser that shows on the screen, even for a moment or by a corner, is the main
// window, inside the screen (the browser's first window, the chat and safety windows are built
// hidden, held out of the window manager's reach from their birth; a window manager pulls a window
// parked out of every monitor back onto the screen). Then a technician connects: the main window,
// raised while they are connected and put back when they hang up, lies inside its screen. Each
// of these is a subtest of its own, so each counts whatever the others found.
//
// With TLP_TEST_NO_WINDOW_HOLD=1 (a test build's switch) the program holds no window: this test
// then fails, which hidden_windows_unheld.test.mjs checks.
//
// The test build's pages are built for the stand-in on 127.0.0.1:47800 (STUN 47801).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';
import { startStandin } from '../support/standin.mjs';
import { startWindowWatch } from '../support/window_watch.mjs';
import { browserProcesses, forgetNamedEvents, hostLog, invoke, until } from '../support/program.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician } from '../technician/technician.mjs';
import { screenStanding, searchWindows } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kMainTitle = 'Velmora Lite';
// After the ID shows, the other windows are still being built for a while.
const kWatchAfterIdMs = 10_000;

const kShownText = 'a window built hidden showed';
const kNoHoldText = 'the window hold did not start';

// The program on a screen of `size` of its own, with a stand-in of its own, watched from before
// its launch; `then` runs once its ID has shown and the watch is over.
async function onOwnScreen(t, size, then) {
  const standin = await startStandin(kStandinArgs);
  const x = await startXvfb([], { size });
  const env = { ...process.env, DISPLAY: x.display };
  const watch = await startWindowWatch(env);
  const prefix = `tlp-e2e-hidden-${process.pid}-${size}-`;
  let program = null;
  try {
    program = await startProgramOnDisplay(x, prefix);
    const browserPid = await until('the browser process', () => browserProcesses(program.program.pid).browser);
    const main = await program.page('index.html');
    await until('the ID on screen', async () => /\d/.test(await main.textContent('[data-testid=guest-id]')));
    await new Promise((r) => setTimeout(r, kWatchAfterIdMs));
    await watch.sync();
    const [width, height] = size.split('x').map(Number);
    const browserWindows = watch.shown.filter((w) => w.pid === browserPid);
    // The main window by its X window, not its title: the browser's first window bears the same.
    const mainId = await until('the main window shown', () =>
      searchWindows(['--onlyvisible', '--name', `^${kMainTitle}$`], env)[0]);
    const isMain = (w) => w.client === `0x${Number(mainId).toString(16)}`;
    await t.test('the window hold started', () => {
      // Its window, never mapped, is on the display while the program runs.
      assert.equal(searchWindows(['--name', '^tlp-window-hold$'], env).length, 1,
        `${kNoHoldText} at ${size}: ${hostLog(program.home).split('\n').filter((l) => /fenêtres/.test(l)).join('\n')}`);
    });
    await t.test('no window built hidden showed', () => {
      assert.deepEqual(browserWindows.filter((w) => !isMain(w)), [], `${kShownText} at ${size}`);
    });
    await t.test('the main window showed, inside the screen', () => {
      const mains = browserWindows.filter(isMain);
      assert.ok(mains.length >= 1, `the main window never showed at ${size}`);
      for (const w of mains) {
        assert.ok(w.x >= 0 && w.y >= 0 && w.x + w.width <= width && w.y + w.height <= height,
          `the main window showed outside the ${size} screen: ${JSON.stringify(w)}`);
      }
    });
    await t.test('nothing showed whose owner was gone before it could be asked', () => {
      assert.deepEqual(watch.shown.filter((w) => w.pid === 0 && !w.override), []);
    });
    if (then) await then({ standin, program, main, env, screen: { width, height } });
  } finally {
    await watch.stop();
    await program?.stop();
    forgetNamedEvents(prefix);
    await x.stop();
    await standin.stop();
  }
}

// The main window's frame lies inside the screen.
async function assertMainInside(env, screen, when) {
  const id = await until('the main window shown', () =>
    searchWindows(['--onlyvisible', '--name', `^${kMainTitle}$`], env)[0]);
  const { rect } = screenStanding(id, env);
  assert.ok(rect.x >= 0 && rect.y >= 0 && rect.x + rect.width <= screen.width && rect.y + rect.height <= screen.height,
    `the main window ${when} lies outside the ${screen.width}x${screen.height} screen: ${JSON.stringify(rect)}`);
}

test('at 1280x800, no window built hidden shows at start-up, not even a corner', async (t) => {
  await onOwnScreen(t, '1280x800');
});

test('at 1920x1080, the same; and the main window comes back inside the screen during and after a session', async (t) => {
  await onOwnScreen(t, '1920x1080', async ({ standin, program, main, env, screen }) => {
    const issued = await standin.waitForLog(
      (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
    await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
    await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 30000);
    const technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
    let technician = null;
    try {
      technician = await Technician.open(technicianBrowser, standin);
      await technician.connect({ id: issued.reply.clientId, code: issued.reply.code });
      await technician.waitForConnected(30000);
      await until('main minimised', () => searchWindows(['--onlyvisible', '--name', `^${kMainTitle}$`], env).length === 0);
      // Raised while the technician is connected, as a second launch does.
      assert.deepEqual(await invoke(main, 'show_window'), { ok: null });
      await assertMainInside(env, screen, 'raised during the session');
      assert.deepEqual(await invoke(main, 'minimize_main_window'), { ok: null });
      await until('main minimised again', () => searchWindows(['--onlyvisible', '--name', `^${kMainTitle}$`], env).length === 0);
      await technician.close();
      technician = null;
      await assertMainInside(env, screen, 'after the hang-up');
    } finally {
      await technician?.close().catch(() => {});
      await technicianBrowser.close().catch(() => {});
    }
  });
});
