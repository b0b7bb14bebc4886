// Remote input end to end: a technician's pointer, keys and text travel over the "hid" channel
// to the real program, which injects them into the X display the suite runs on, where the
// recording X client receives them; a technician who leaves with Shift held has it released.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { startInputRecorder } from '../support/input_recorder.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let standin, program, technicianBrowser, technician, recorder;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['hid']));
  recorder = await startInputRecorder(program.env);
});

after(async () => {
  recorder?.stop();
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

const hid = (message) => technician.send('hid', { type: 'hid', ...message });

test('the pointer moves and clicks where the technician points', async () => {
  const from = recorder.events.length;
  await hid({ kind: 'mouse_move', x: 321, y: 234 });
  await hid({ kind: 'mouse_down', button: 'Left' });
  await hid({ kind: 'mouse_up', button: 'Left' });
  await hid({ kind: 'mouse_wheel', delta: -120 });
  await recorder.waitFor({ event: 'motion', x: 321, y: 234 }, { from });
  const press = await recorder.waitFor({ event: 'button', press: true, button: 1 }, { from });
  assert.deepEqual([press.x, press.y], [321, 234]);
  await recorder.waitFor({ event: 'button', press: false, button: 1 }, { from });
  await recorder.waitFor({ event: 'button', press: true, button: 5 }, { from });
});

test('keys and typed characters arrive in order', async () => {
  const from = recorder.events.length;
  for (const key of ['a', 'é', '€']) {
    await hid({ kind: 'key_down', key, keyCode: 0 });
  }
  await hid({ kind: 'key_down', key: 'Enter', keyCode: 13 });
  await hid({ kind: 'key_up', keyCode: 13 });
  await recorder.waitFor({ event: 'key', press: false, keysym: 0xff0d }, { from });
  const typed = recorder.events.slice(from).filter((e) => e.event === 'key' && e.press && e.text !== '').map((e) => e.text);
  assert.deepEqual(typed, ['a', 'é', '€', '\r']);
});

test('a technician who leaves with Shift held has it released', async () => {
  const from = recorder.events.length;
  await hid({ kind: 'key_down', key: 'Shift', keyCode: 16 });
  const pressed = await recorder.waitFor({ event: 'key', press: true, keysym: 0xffe1 }, { from });
  await technician.close();
  technician = null;
  const released = await recorder.waitFor({ event: 'key', press: false, keysym: 0xffe1 }, { from });
  assert.equal(released.keycode, pressed.keycode);
});
