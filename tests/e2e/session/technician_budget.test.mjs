// One technician asks for all it may at once, with the real program through the stand-in and the
// stub supervisor, under the X display the suite runs on (xvfb-run): the black screen on, forty
// scripts (the supervisor holds the one it gets) and forty wakes. The technician keeps one script
// and one wake in flight and hears "busy" for the others; meanwhile the person's own calls (a
// clipboard read, a folder listing, a hash) are answered. When the technician leaves, the black
// window goes and both of its session records reach sessions.log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until, invoke, hostLog } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kScriptBusy = 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).';
const kWakeRefused =
  '[MVHost] machine:wake — envoi paquet magique échoué: Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).';
const kPoolBusy = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
const kRequests = 40;
const kMacs = Array.from({ length: 8 }, (_, i) => `02:00:00:00:00:0${i}`);

let standin, supervisor, program, technicianBrowser, technician, main, guest, viewerId;

before(async () => {
  supervisor = await startSupervisor({
    script: { pipes: { TessalineProRunScript: { reply: { silent: true } } } },
  });
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { ...supervisor.env, TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
  });
  ({ browser: technicianBrowser, technician, main, guest } = await connectTechnician(program, standin, ['hid']));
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

const blackWindows = () => windowsOfClass(program.env, 'TlpBlackScreenOverlay').length;

test('the technician fills what it may: one script and one wake run, the others are busy', async () => {
  await technician.send('hid', { type: 'black_screen', on: true });
  await technician.waitForMessage('hid', { type: 'black_screen', on: true }, 15000);
  await until('the black window', () => blackWindows() === 1, 15000);

  // The wakes in one burst, then the scripts.
  await Promise.all(Array.from({ length: kRequests }, () =>
    standin.admin('wake', { clientId: guest.clientId, macs: kMacs, ips: [], targetMachineId: 'm-1' })));
  for (let i = 0; i < kRequests; ++i) {
    await technician.send('hid', { type: 'run_approved_script', requestId: `r-${i}`, shell: 'sh', script: 'sleep 600' });
  }
  await until('every script but the held one answered busy', async () => {
    const answers = (await technician.received('hid'))
      .map((e) => JSON.parse(e.text))
      .filter((m) => m.type === 'run_script_result');
    return answers.length === kRequests - 1 && answers.every((m) => m.error === kScriptBusy && m.exit === -1);
  }, 30000);
  await supervisor.waitFor('silent', (e) => e.pipe === 'TessalineProRunScript');
  assert.equal(supervisor.requests('TessalineProRunScript').length, 1);
  // Every wake is either refused at once or runs alone; a burst leaves most of them refused.
  const wakes = () => {
    const lines = hostLog(program.home).split('\n');
    const refused = lines.filter((l) => l.includes(kWakeRefused)).length;
    const ran = lines.filter((l) => l.includes('machine:wake →') ||
      (l.includes('machine:wake — envoi paquet magique échoué') && !l.includes(kWakeRefused))).length;
    return { refused, ran };
  };
  await until('every wake refused or done', () => wakes().refused + wakes().ran === kRequests, 60000);
  const { refused, ran } = wakes();
  console.log(`wakes: ${ran} sent one at a time, ${refused} refused`);
  assert.ok(refused >= kRequests / 2, `${refused} refused`);
});

test('while the budget is held, the person\'s calls are answered', async () => {
  const home = program.env.HOME;
  const calls = [
    ['get_clipboard_text', {}],
    ['list_directory', { path: home }],
    ['hash_file_sha256', { path: join(home, 'data', 'TessalinePro', 'host.log') }],
    ['pm_list_processes', {}],
  ];
  const answers = {};
  for (const [name, args] of calls) {
    const started = Date.now();
    const answer = await invoke(main, name, args);
    answers[name] = { ms: Date.now() - started, answer: 'ok' in answer ? 'ok' : answer.error };
  }
  console.log('page calls while the budget is held:', JSON.stringify(answers));
  for (const [name] of calls) assert.notEqual(answers[name].answer, kPoolBusy, name);
  assert.equal(answers.list_directory.answer, 'ok');
  assert.equal(answers.hash_file_sha256.answer, 'ok');
  assert.equal(answers.pm_list_processes.answer, 'ok');
});

test('the technician leaves: the black window goes and both session records are written', async () => {
  await technician.close();
  technician = null;
  await until('no black window', () => blackWindows() === 0, 15000);
  const close = await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 1, 15000);
  assert.equal(close.fields.viewer_id, viewerId);
  const log = readFileSync(join(supervisor.machineDir, 'sessions.log'), 'utf8');
  assert.match(log, new RegExp(`session-open viewer=${viewerId} `));
  assert.match(log, new RegExp(`session-close viewer=${viewerId} `));
});
