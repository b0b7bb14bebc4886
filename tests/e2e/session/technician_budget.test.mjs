// One technician asks for all it may at once, with the real program through the stand-in and the
// stub supervisor, under the X display the suite runs on (xvfb-run): the black screen on, forty
// scripts (the supervisor holds the one it gets) and forty wakes. The technician keeps one script
// and one wake in flight and hears "busy" for the others, also when it connects again under
// another viewer id with the same login; another technician's script and wake still run, and
// meanwhile the person's own calls (a clipboard read, a folder listing, a hash) are answered.
// When the technician leaves, the black window goes and both of its session records reach
// sessions.log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until, invoke, hostLog } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician, connectTechnician } from '../technician/technician.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kScriptBusy = 'Un script est déjà en cours d\'exécution sur la machine hôte (un seul à la fois).';
const kWakeBusy = 'Un envoi de paquets magiques est déjà en cours sur la machine hôte (un seul à la fois).';
const kWakeRefused = `[MVHost] machine:wake — envoi paquet magique échoué: ${kWakeBusy}`;
const kPoolBusy = 'Le programme attend déjà trop d\'opérations en cours : réessayez dans un instant.';
const kRequests = 40;
const kSecondEmail = 'second@example.test';
const kSecondToken = 'second-technician-token';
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

// The scripts' answers `page` received.
async function scriptAnswers(page) {
  return (await page.received('hid')).map((e) => JSON.parse(e.text)).filter((m) => m.type === 'run_script_result');
}

test('the same login under another viewer id is held to its script; another technician\'s runs', async () => {
  const again = await Technician.open(technicianBrowser, standin);
  const second = await Technician.open(technicianBrowser, standin);
  try {
    await heldToOneScriptAndWakesFair(again, second);
  } finally {
    // Both leave before the person's calls: only the first technician stays.
    await again.close();
    await second.close();
  }
});

async function heldToOneScriptAndWakesFair(again, second) {
  await again.connect({ id: guest.clientId, code: guest.code, clientId: 'v-same-login' });
  await again.waitForConnected(60000);
  await again.waitForChannelOpen('hid');
  await again.send('hid', { type: 'run_approved_script', requestId: 'again', shell: 'sh', script: 'sleep 600' });
  await until('the script under another id answered busy', async () => (await scriptAnswers(again)).length === 1, 30000);
  assert.deepEqual((await scriptAnswers(again))[0], { type: 'run_script_result', requestId: 'again', exit: -1, stdout: '', stderr: '', error: kScriptBusy });

  assert.equal((await standin.admin('technician', { token: kSecondToken, email: kSecondEmail })).ok, true);
  await second.connect({ id: guest.clientId, code: guest.code, clientId: 'v-second', token: kSecondToken });
  await second.waitForConnected(60000);
  await second.waitForChannelOpen('hid');
  await second.send('hid', { type: 'run_approved_script', requestId: 'second', shell: 'sh', script: 'sleep 600' });
  await until('the second technician\'s script reached the supervisor',
    () => supervisor.requests('TessalineProRunScript').length === 2, 30000);
  // The first technician's wakes in a burst, the second's among them: the second's is never
  // refused as busy, and the first hears of its refused ones.
  const refusedFor = async (email) => (await standin.log()).filter((e) => e.kind === 'signal' && e.dir === 'in' &&
    e.event === 'machine:wake:refused' && e.payload?.requesterEmail === email && e.payload?.error === kWakeBusy).length;
  const firstEmail = 'technicien@standin.test';
  const burst = Array.from({ length: kRequests }, () => ({ requesterEmail: firstEmail, targetMachineId: 'm-1' }));
  burst.splice(kRequests / 2, 0, { requesterEmail: kSecondEmail, targetMachineId: 'm-2' });
  const received = () => hostLog(program.home).split('\n').filter((l) => l.includes('machine:wake reçu')).length;
  const done = () => {
    const lines = hostLog(program.home).split('\n');
    return lines.filter((l) => l.includes('machine:wake →') || l.includes('machine:wake — envoi paquet magique échoué')).length;
  };
  const receivedBefore = received();
  await Promise.all(burst.map((w) => standin.admin('wake', { clientId: guest.clientId, macs: kMacs, ips: [], ...w })));
  await until('every wake of the burst refused or sent',
    () => received() === receivedBefore + burst.length && done() === received(), 60000);
  assert.equal(await refusedFor(kSecondEmail), 0);
  const refused = await refusedFor(firstEmail);
  console.log(`burst of one technician's wakes: ${refused} of ${kRequests} refused as busy, none of the other technician's`);
  if (refused > 0) await technician.waitForSignal('machine:wake:refused', 15000);
}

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
  // The other technicians' records came before: this one is the first technician's own.
  await supervisor.waitFor('request', (e) => e.magic === 'SAQ1' && e.fields.kind === 1 && e.fields.viewer_id === viewerId, 15000);
  const log = readFileSync(join(supervisor.machineDir, 'sessions.log'), 'utf8');
  assert.match(log, new RegExp(`session-open viewer=${viewerId} `));
  assert.match(log, new RegExp(`session-close viewer=${viewerId} `));
});
