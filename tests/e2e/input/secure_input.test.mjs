// Input on a locked session: with the input desktop forced to the secure one, a technician's
// click, key and text travel through the real program to the stub supervisor's secure-input
// helper, which sees the hello and then each event, in order, as `secure_input` lines.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let standin, supervisor, program, technicianBrowser, technician;

before(async () => {
  supervisor = await startSupervisor();
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: {
      ...supervisor.env,
      TLP_TEST_INPUT_DESKTOP: 'Winlogon',
      TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' '),
    },
  });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['hid']));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  await supervisor?.stop();
});

const hid = (message) => technician.send('hid', { type: 'hid', ...message });

test("the technician's click, key and text reach the secure-input helper in order", async () => {
  await hid({ kind: 'mouse_down', button: 'Left' });
  await hid({ kind: 'key_down', key: 'Enter', keyCode: 13 });
  await hid({ kind: 'key_down', key: 'é', keyCode: 0 });
  const hello = await supervisor.waitFor('request', (e) => e.pipe === 'TessalineProSecureInput');
  assert.equal(hello.magic, 'TLI1');
  const seen = [];
  for (let i = 0; i < 3; ++i) seen.push((await supervisor.waitFor('secure_input')).message);
  assert.deepEqual(seen, [
    { Mouse: { ButtonDown: { button: 'Left' } } },
    { Key: { KeyDown: { key_code: 13 } } },
    { Key: { Text: { text: 'é' } } },
  ]);
  // One connection carries them all.
  assert.equal(supervisor.requests('TessalineProSecureInput').length, 1);
});
