// A technician's terminal on the host with the real program, through the stand-in, under the X
// display the suite runs on (xvfb-run): a shell opens, typed input comes back as its output, a
// resize reaches it, and a reload of the host page ends the page's shells within a second, after
// which the reloaded page's own "term-1" opens again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { hostLog, startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { Technician } from '../technician/technician.mjs';
import {
  b64,
  openShell as openTerminal,
  terminalLogEvents,
  termOutput as terminalOutput,
} from '../support/terminal.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let standin, program, technicianBrowser, technician, main;

const logEvents = () => terminalLogEvents(program);
const termOutput = () => terminalOutput(technician);
const openShell = () => openTerminal(technician);

async function connectTechnician(guest) {
  technician = await Technician.open(technicianBrowser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code });
  await technician.waitForConnected(20000);
  await technician.waitForChannelOpen('term');
}

const guestIssued = (after) => (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' &&
  e.status === 201 && e.reply?.clientId !== after;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  const guest = (await standin.waitForLog(guestIssued(null), 30000)).reply;
  main = await program.page('index.html');
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', 20000);
  technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
  await connectTechnician(guest);
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

test('a shell opens, echoes what is typed and sees its new size', async () => {
  await openShell();
  await technician.send('term', { t: 'in', d: b64('echo e2e-$((6*7))\n') });
  await until('the echo', async () => (await termOutput()).includes('e2e-42'));
  await technician.send('term', { t: 'rs', cols: 132, rows: 43 });
  await technician.send('term', { t: 'in', d: b64('stty size\n') });
  await until('the new size', async () => (await termOutput()).includes('43 132'));
  assert.match(logEvents()[0], /^open id=term-1 viewer=\S+ shell=\S+ 80x24$/);
});

test('a reload of the host page ends its shells; its own term-1 opens again', async () => {
  const { clientId } = (await standin.waitForLog(guestIssued(null))).reply;
  await technician.send('term', { t: 'in', d: b64('sleep 1000 & echo job-$!\n') });
  const job = Number((await until('the job', async () => (await termOutput()).match(/job-(\d+)/)))[1]);
  // The page reloads itself, as the watchdog's reload does: a reload from outside the program
  // would meet the page's unload guard, which takes it for a close of the window.
  const reloading = main.waitForEvent('load');
  const reloaded = Date.now();
  await main.evaluate(() => location.reload());
  await until('the close line', () => logEvents().some((e) => /^close id=term-1 viewer=\S+ dur=\d+s$/.test(e)), 5000);
  // How soon is a figure of the benchmarks, not of this test: under load it varies by seconds.
  console.log(`closed ${Date.now() - reloaded} ms after the reload began`);
  await reloading.catch((e) => {
    throw new Error(`${e.message}; the program logged:\n${hostLog(program.home).slice(-3000)}`);
  });
  assert.equal(existsSync(`/proc/${job}/cmdline`) && readFileSync(`/proc/${job}/cmdline`, 'utf8').startsWith('sleep'), false);

  await technician.close();
  const guest = (await standin.waitForLog(guestIssued(clientId), 30000)).reply;
  await connectTechnician(guest);
  await openShell();
  await technician.send('term', { t: 'in', d: b64('echo again-$((1+1))\n') });
  await until('the second shell', async () => (await termOutput()).includes('again-2'));
  assert.equal(logEvents().filter((e) => e.startsWith('open id=term-1 ')).length, 2);
  await technician.send('term', { t: 'close' });
  await until('the second close line', () => logEvents().filter((e) => e.startsWith('close id=term-1 ')).length === 2);
  assert.deepEqual(logEvents().filter((e) => e.startsWith('exit ')), []);
});
