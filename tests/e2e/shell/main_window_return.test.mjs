// The person's main window comes back where the person is, on an X server of the test's own under
// openbox (four desktops; its wheel over the desktop switches them): minimised while a technician
// watches the screen, it shows again when the technician leaves, on the desktop the person is on
// by then, inside the screen, within a second of the program's raise; and so when the person
// minimised it and a second launch raises it. While minimised it stays so when the screen capture
// shows it (a showing, not a restore). Its showing is timed by the window watch, as the X
// server's notices come.
//
// The test build's pages are built for the stand-in on 127.0.0.1:47800 (STUN 47801).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { exitCode, hostLog, kProgram, scaled, until } from '../support/program.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician } from '../technician/technician.mjs';
import { xTool } from '../support/xwindows.mjs';
import {
  currentDesktop, guestOf, onOwnScreen, raisedAt, standing, standsBack, watchMainWindow,
} from '../support/main_window.mjs';

// How the desktop changes while the window is minimised.
const kDesktopChanges = [
  { name: 'xdotool set_desktop 1', change: (env) => xTool('xdotool', ['set_desktop', '1'], env) },
  // Over the bare desktop, away from the centred window's place; openbox's wheel binding.
  { name: 'the wheel over the desktop', change: (env) => xTool('xdotool', ['mousemove', '8', '8', 'click', '5'], env) },
];

// Once the program raised the main window (logged after `logged` characters of its log), it shows
// on desktop `desktop` within a second (the watch's first showing after `since`), inside the screen, and stands so: shown, not minimised.
async function assertBack({ program, env, id }, watch, { logged, since, sinceWhat, desktop, what }) {
  const raised = await until('the raise logged', () => raisedAt(program.home, logged), 30000);
  const back = await watch.backAfter(since, 'the main window whole on the screen again', 30000);
  console.log(`# ${what}: the main window showed ${back.at - raised} ms after the program's raise, ${back.at - since} ms after ${sinceWhat}`);
  const log = () => hostLog(program.home).slice(logged);
  assert.ok(back.at - raised <= scaled(1000), `the main window showed ${back.at - raised} ms after the raise; the program logged:\n${log()}`);
  const stood = await until('the main window standing back', () => {
    const s = standing(id, env);
    return standsBack(s) && s;
  }, 10000).catch(() => standing(id, env));
  assert.ok(standsBack(stood) && stood.desktop === desktop, `the main window stands ${JSON.stringify(stood)}; the program logged:\n${log()}`);
  return back.at - raised;
}

for (const { name, change } of kDesktopChanges) {
  test(`the technician leaves after the desktop changed (${name}): the main window shows on the person's desktop, inside the screen`, async () => {
    await onOwnScreen(async (run) => {
      const { standin, program, env, id } = run;
      const guest = await guestOf(standin);
      const watch = await watchMainWindow(env, id);
      const technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
      let technician = null;
      try {
        technician = await Technician.open(technicianBrowser, standin);
        await technician.connect({ id: guest.clientId, code: guest.code });
        await technician.waitForConnected(30000);
        await until('the main window minimised', () => standing(id, env).state === 'Iconic');
        // The screen capture shows the main window (show only) as it asks for the screen: a window
        // minimised stays so.
        const main = await program.page('index.html');
        const captured = Date.now();
        await main.evaluate(() => window.__TLP_IPC__.invoke('set_host_capture_window', { active: true }));
        const shownAgain = await watch.backAfter(captured, 'a showing', 1000).catch(() => null);
        assert.equal(shownAgain, null, 'the capture\'s showing brought the minimised main window back');
        assert.equal(standing(id, env).state, 'Iconic');
        change(env);
        await until('desktop 1', () => currentDesktop(env) === 1, 5000);
        const logged = hostLog(program.home).length;
        const left = Date.now();
        await technician.close();
        technician = null;
        const raised = await until('the raise logged', () => raisedAt(program.home, logged), 30000);
        console.log(`# ${name}: the program raised the main window ${raised - left} ms after the technician left`);
        await assertBack(run, watch, { logged, since: left, sinceWhat: 'the technician left', desktop: 1, what: name });
      } finally {
        await technician?.close().catch(() => {});
        await technicianBrowser.close().catch(() => {});
        await watch.stop();
      }
    });
  });
}

test('the person minimised the main window and changed the desktop: a second launch raises it there', async () => {
  await onOwnScreen(async (run) => {
    const { program, env, id } = run;
    const watch = await watchMainWindow(env, id);
    try {
      xTool('xdotool', ['windowminimize', '--sync', id], env);
      await until('the main window minimised', () => standing(id, env).state === 'Iconic');
      xTool('xdotool', ['set_desktop', '2'], env);
      await until('desktop 2', () => currentDesktop(env) === 2, 5000);
      const logged = hostLog(program.home).length;
      const launched = Date.now();
      const second = spawn(kProgram, [], { env: program.env, stdio: 'ignore' });
      assert.equal(await exitCode(second, 30000), 0);
      await assertBack(run, watch, { logged, since: launched, sinceWhat: 'the second launch', desktop: 2, what: 'second launch' });
    } finally {
      await watch.stop();
    }
  });
});
