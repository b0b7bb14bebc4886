// A technician's terminal whose program stops reading (the shell runs `sleep`), fed steadily with
// lines of input, with the real program through the stand-in and the stub supervisor, under the X
// display the suite runs on (xvfb-run). Meanwhile the page's heartbeat and the person's calls on
// the main window are answered, none refused for the calls under way on the window's road, and
// the technician is told that its keys did not reach the terminal. When the technician leaves
// with the terminal still stuck, both of its session records reach sessions.log and the terminal
// is closed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until, invoke } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';
import { b64, openShell, terminalLogEvents } from '../support/terminal.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kRoadBusy = 'Trop d\'appels en cours sur cette fenêtre : réessayez une fois les précédents finis';
const kInputLost = 'Saisie non transmise au terminal : ';
// How long the person's calls are watched while the terminal is stuck.
const kWatchMs = 30000;
// A line typed every kFeedMs: far more than the terminal's buffers hold over the watch.
const kLine = `${'x'.repeat(500)}\n`;
const kFeedMs = 10;

let standin, supervisor, program, technicianBrowser, technician, main, viewerId;

before(async () => {
  supervisor = await startSupervisor();
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { ...supervisor.env, TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
  });
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['term']));
  const open = await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 0);
  viewerId = open.fields.viewer_id;
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  await supervisor?.stop();
});

// The technician types kLine every kFeedMs until the returned function is called.
function feed() {
  let stopped = false;
  const done = (async () => {
    while (!stopped) {
      await technician.send('term', { t: 'in', d: b64(kLine) });
      await new Promise((resolve) => setTimeout(resolve, kFeedMs));
    }
  })();
  return async () => {
    stopped = true;
    await done;
  };
}

// The error texts the technician's terminal received.
async function termErrors() {
  return (await technician.received('term'))
    .filter((entry) => entry.text !== undefined)
    .map((entry) => JSON.parse(entry.text))
    .filter((message) => message.t === 'error')
    .map((message) => message.msg);
}

test('a terminal that does not read, fed steadily, leaves the page\'s calls and the person\'s answered', async () => {
  await openShell(technician);
  await technician.send('term', { t: 'in', d: b64('sleep 1000\n') });
  const stopFeeding = feed();
  try {
    await until('the technician told that its keys did not reach the terminal',
      async () => (await termErrors()).some((msg) => msg.startsWith(kInputLost)), 30000);
    const home = program.env.HOME;
    const calls = [
      ['ui_heartbeat', {}],
      ['list_directory', { path: home }],
      ['get_clipboard_text', {}],
    ];
    const answers = [];
    const end = Date.now() + kWatchMs;
    while (Date.now() < end) {
      for (const [name, args] of calls) {
        const started = Date.now();
        const answer = await invoke(main, name, args);
        answers.push({ name, ms: Date.now() - started, error: answer.error });
      }
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    const ms = answers.map((a) => a.ms).sort((a, b) => a - b);
    const refused = answers.filter((a) => a.error === kRoadBusy);
    console.log(`while the terminal was stuck: ${answers.length - refused.length} of ${answers.length} calls ` +
      `answered, median ${ms[Math.floor(ms.length / 2)]} ms, slowest ${ms.at(-1)} ms; ` +
      `load ${execFileSync('uptime', { encoding: 'utf8' }).trim()}`);
    assert.deepEqual(refused, []);
    for (const name of ['ui_heartbeat', 'list_directory']) {
      assert.deepEqual(answers.filter((a) => a.name === name && a.error !== undefined), [], name);
    }
  } finally {
    await stopFeeding();
  }
});

test('the technician leaves with its terminal stuck: both session records are written', async () => {
  const stopFeeding = feed();
  await new Promise((resolve) => setTimeout(resolve, 3000));
  // Its last keys still wait on the terminal as it goes.
  await stopFeeding();
  await technician.close();
  technician = null;
  await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 1 && e.fields.viewer_id === viewerId, 30000);
  const log = readFileSync(join(supervisor.machineDir, 'sessions.log'), 'utf8');
  assert.match(log, new RegExp(`session-open viewer=${viewerId} `));
  assert.match(log, new RegExp(`session-close viewer=${viewerId} `));
  await until('the terminal closed', () => terminalLogEvents(program).some((e) => e.startsWith('close id=term-1 ')), 15000);
});
