// A technician's session with the real program through the stand-in, under the X display the
// suite runs on (xvfb-run): the guest request is admitted, the eight data channels open, the
// control channel's first messages arrive in order, the main window steps aside while the
// technician watches, chat travels both ways, and the close of the main window still revokes the
// guest session (remote input has its own file, input/remote_input.test.mjs).
//
// The test build's pages are built for the stand-in on 127.0.0.1:47800 (STUN 47801). Both
// browsers keep their ICE candidates on loopback: the program's with the loopback switch (test
// builds take it from TLP_TEST_BROWSER_SWITCHES) and the app origin's media permission, which is
// what lets Chromium gather on every interface under real addresses.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startProgram, until, exitCode, windowBounds } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician } from '../technician/technician.mjs';
import { searchWindows } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kChannels = ['hid', 'audio', 'video', 'file', 'clip', 'term', 'procs', 'annot'];

let standin, program, technicianBrowser, technician, guest, main;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  const issued = await standin.waitForLog(
    (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 30000);
  guest = issued.reply;
  main = await program.page('index.html');
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 20000);
  technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
  technician = await Technician.open(technicianBrowser, standin);
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

const windowState = async () => (await windowBounds(main)).windowState;

test('the guest request is admitted and the eight channels open', async () => {
  await technician.connect({ id: guest.clientId, code: guest.code });
  const response = await technician.waitForSignal('connection:response', 15000);
  assert.equal(response.payload.accepted, true);
  assert.equal(response.payload.clientId, guest.clientId);
  await technician.waitForConnected(20000);
  for (const label of kChannels) await technician.waitForChannelOpen(label);
  assert.deepEqual((await technician.state()).errors, []);
});

// What the replay may send between the host version and the posture, in its order: the state the
// host page already knew when it learnt that the channel opened.
const kReplayed = ['screen_info', 'secure_active', 'input_secure', 'text_focus', 'displays', 'black_screen'];

test('"hid" opens with the host version, the replayed state, the posture and the reboot capability, in that order', async () => {
  await technician.waitForMessage('hid', { type: 'reboot_capable' });
  const types = (await technician.received('hid')).map((e) => JSON.parse(e.text).type);
  const opening = types.slice(0, types.indexOf('reboot_capable') + 1);
  const replayed = opening.slice(1, -2);
  assert.deepEqual([opening[0], ...opening.slice(-2)], ['host_version', 'posture_state', 'reboot_capable']);
  assert.deepEqual(replayed, kReplayed.filter((type) => replayed.includes(type)), `replayed in order: ${opening}`);
  const first = await technician.waitForMessage('hid', { type: 'host_version' });
  assert.deepEqual(first, { type: 'host_version', version: '1.72.159' });
  assert.deepEqual(await technician.waitForMessage('hid', { type: 'posture_state' }),
    { type: 'posture_state', viewOnly: false, permLevel: 'full' });
  assert.deepEqual(await technician.waitForMessage('hid', { type: 'reboot_capable' }), { type: 'reboot_capable', capable: false });
});

test('the main window is minimised while the technician is connected', async () => {
  await until('main minimised', async () => (await windowState()) === 'minimized');
});

test('a technician message reaches the chat window and the reply reaches the technician', async () => {
  await technician.send('hid', { type: 'chat', text: 'Bonjour, ici le technicien' });
  const chat = await program.page('chat.html');
  await until('the message in the chat window', async () => (await chat.textContent('body')).includes('Bonjour, ici le technicien'));
  const input = chat.locator('textarea');
  await input.fill('Merci, je vous vois');
  await input.press('Enter');
  assert.deepEqual(await technician.waitForMessage('hid', { type: 'chat' }, 10000), { type: 'chat', text: 'Merci, je vous vois' });
});

test('the main window comes back when the technician leaves', async () => {
  await technician.close();
  technician = null;
  await until('main restored', async () => (await windowState()) === 'normal');
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'in' && e.event === 'host:controlled' && e.payload?.active === false);
});

test('closing the main window still revokes the guest session', async () => {
  const [id] = searchWindows(['--onlyvisible', '--name', '^Velmora Lite$'], program.env);
  execFileSync('wmctrl', ['-i', '-c', id], { env: program.env });
  const revoke = await standin.waitForLog((e) => e.kind === 'http' && e.method === 'DELETE' && e.path === '/guest/sessions/self', 10000);
  assert.equal(revoke.status, 204);
  assert.equal(await exitCode(program.program, 8000), 0);
});
