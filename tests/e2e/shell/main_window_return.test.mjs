// The person's main window comes back where the person is, on an X server of the test's own under
// openbox (four desktops; its wheel over the desktop switches them): minimised while a technician
// watches the screen, it shows again when the technician leaves, on the desktop the person is on
// by then, inside the screen, within a second of the program's raise; and so when the person
// minimised it and a second launch raises it.
//
// The test build's pages are built for the stand-in on 127.0.0.1:47800 (STUN 47801).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { exitCode, hostLog, kProgram, scaled, until } from '../support/program.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician } from '../technician/technician.mjs';
import { xTool } from '../support/xwindows.mjs';
import { currentDesktop, guestOf, onOwnScreen, raisedAt, standing, timeBack } from '../support/main_window.mjs';

// How the desktop changes while the window is minimised.
const kDesktopChanges = [
  { name: 'xdotool set_desktop 1', change: (env) => xTool('xdotool', ['set_desktop', '1'], env) },
  // Over the bare desktop, away from the centred window's place; openbox's wheel binding.
  { name: 'the wheel over the desktop', change: (env) => xTool('xdotool', ['mousemove', '8', '8', 'click', '5'], env) },
];

for (const { name, change } of kDesktopChanges) {
  test(`the technician leaves after the desktop changed (${name}): the main window shows on the person's desktop, inside the screen`, async () => {
    await onOwnScreen(async ({ standin, program, env, id }) => {
      const guest = await guestOf(standin);
      const technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
      let technician = null;
      try {
        technician = await Technician.open(technicianBrowser, standin);
        await technician.connect({ id: guest.clientId, code: guest.code });
        await technician.waitForConnected(30000);
        await until('the main window minimised', () => standing(id, env).state === 'Iconic');
        change(env);
        await until('desktop 1', () => currentDesktop(env) === 1, 5000);
        const logged = hostLog(program.home).length;
        // Watched from before the leave: closing the technician's page may outlast the return.
        const backAt = timeBack(id, env, 0, 'the main window back on desktop 1', 60000);
        await technician.close();
        technician = null;
        const raised = await until('the raise logged', () => raisedAt(program.home, logged), 30000);
        const seen = await backAt;
        const ms = Object.assign(new Number(seen - raised), { seen: seen.seen.map((x) => ({ ...x, at: x.at - raised })) });
        console.log(`# ${name}: the main window stood back on desktop 1 ${ms} ms after the program's raise`);
        assert.ok(ms <= scaled(1000), `the main window came back ${ms} ms after the raise; it stood ${ms.seen.map((x) => `${x.at} ms: ${x.text}`).join('; ')}; the program logged:\n${hostLog(program.home).slice(logged)}`);
      } finally {
        await technician?.close().catch(() => {});
        await technicianBrowser.close().catch(() => {});
      }
    });
  });
}

test('the person minimised the main window and changed the desktop: a second launch raises it there', async () => {
  await onOwnScreen(async ({ program, env, id }) => {
    xTool('xdotool', ['windowminimize', '--sync', id], env);
    await until('the main window minimised', () => standing(id, env).state === 'Iconic');
    xTool('xdotool', ['set_desktop', '2'], env);
    await until('desktop 2', () => currentDesktop(env) === 2, 5000);
    const logged = hostLog(program.home).length;
    const backAt = timeBack(id, env, 0, 'the main window back on desktop 2', 60000);
    const second = spawn(kProgram, [], { env: program.env, stdio: 'ignore' });
    assert.equal(await exitCode(second, 30000), 0);
    const raised = await until('the raise logged', () => raisedAt(program.home, logged), 30000);
    const seen = await backAt;
    const ms = Object.assign(new Number(seen - raised), { seen: seen.seen.map((x) => ({ ...x, at: x.at - raised })) });
    console.log(`# second launch: the main window stood back on desktop 2 ${ms} ms after the program's raise`);
    assert.ok(ms <= scaled(1000), `the main window came back ${ms} ms after the raise; it stood ${ms.seen.map((x) => `${x.at} ms: ${x.text}`).join('; ')}; the program logged:\n${hostLog(program.home).slice(logged)}`);
  });
});
