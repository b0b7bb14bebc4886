// Text focus end to end: on a desktop with a session bus (the accessibility bus starts on it on
// demand), a GTK window's focus moves from a text entry to a button, and the technician who
// receives the screen is told `text_focus` true, then false.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { resolve } from 'node:path';
import { startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kFixture = resolve(import.meta.dirname, '../../support/gtk_focus_fixture.py');

let bus, fixture, fixtureLines, standin, program, technicianBrowser, technician;

// A child's standard output, line by line, as a queue the test takes from.
function lineQueue(child) {
  const lines = [];
  createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
  return (what) => until(what, () => lines.shift());
}

before(async () => {
  bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await lineQueue(bus)('the session bus address');
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { DBUS_SESSION_BUS_ADDRESS: address, TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
  });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['hid']));
  await technician.waitForVideoFrames(1, 30000);
  // Debian's own interpreter, where python3-gi installs the GTK bindings.
  fixture = spawn('/usr/bin/python3', [kFixture], {
    env: { ...program.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  fixtureLines = lineQueue(fixture);
  assert.equal(await fixtureLines('the fixture ready'), 'ready');
});

after(async () => {
  fixture?.kill();
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  bus?.kill();
});

// The `focused` values of the text_focus messages the technician has received, in order.
async function focusValues() {
  const received = await technician.received('hid');
  return received
    .filter((entry) => entry.text !== undefined)
    .map((entry) => JSON.parse(entry.text))
    .filter((message) => message.type === 'text_focus')
    .map((message) => message.focused);
}

test('the technician learns that the focus is in a text field, then that it left', async () => {
  await until('text_focus true', async () => (await focusValues()).at(-1) === true, 20000);
  fixture.kill('SIGUSR1');
  assert.equal(await fixtureLines('the focus on the button'), 'button');
  await until('text_focus false', async () => (await focusValues()).at(-1) === false, 20000);
});
