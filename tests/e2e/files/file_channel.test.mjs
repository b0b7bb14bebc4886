// The "file" channel with the real program, through the stand-in, under the X display the suite
// runs on: a technician lists the host's folders, makes a folder, moves 16 MiB each way, pauses
// for ten seconds, and a transfer cut by closing the channel goes on over a new "file" channel
// of the same connection, byte for byte. Refused destinations write nothing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician, madeUpUpload as madeUp } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const MiB = 1024 * 1024;

let standin, program, technicianBrowser, technician, home, downloads;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function logEvents() {
  const file = join(program.env.TLP_MACHINE_DATA_DIR, 'filetransfer.log');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.slice(l.indexOf('] ') + 2));
}

const partials = () => readdirSync(downloads).filter((n) => n.endsWith('.tlppart'));

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  home = program.env.HOME;
  downloads = join(home, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['file']));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

test('listings of the home folder and the drives, and a new folder', async () => {
  writeFileSync(join(home, 'note.txt'), 'bonjour');
  const listing = await technician.fileRequest({ t: 'ls', path: '' }, ['lsok', 'lserr']);
  assert.equal(listing.t, 'lsok', JSON.stringify(listing));
  assert.ok(JSON.stringify(listing.listing).includes('note.txt'));
  const drives = await technician.fileRequest({ t: 'ls', path: ':drives:' }, ['lsok', 'lserr']);
  assert.equal(drives.t, 'lsok', JSON.stringify(drives));
  const made = await technician.fileRequest({ t: 'mkdir', path: home, name: 'Nouveau' }, ['mkdirok', 'mkdirerr']);
  assert.deepEqual(made, { t: 'mkdirok', id: made.id, path: join(home, 'Nouveau') });
  const refused = await technician.fileRequest({ t: 'mkdir', path: ':desktop:', name: 'x' }, ['mkdirok', 'mkdirerr']);
  assert.equal(refused.code, 'invalid_parent');
});

test('16 MiB each way, SHA-256 checked, no partial file left', async () => {
  const up = await technician.fileUpload({ name: 'montee.bin', size: 16 * MiB, seed: 3 });
  assert.equal(up.outcome.t, 'done', JSON.stringify(up.outcome));
  assert.equal(up.outcome.savedPath, join(downloads, 'montee.bin'));
  assert.equal(sha256(readFileSync(join(downloads, 'montee.bin'))), sha256(madeUp(16 * MiB, 3)));

  const source = madeUp(16 * MiB, 9);
  writeFileSync(join(home, 'descente.bin'), source);
  const down = await technician.fileGet({ path: join(home, 'descente.bin') });
  assert.equal(down.end.t, 'end', JSON.stringify(down.end));
  assert.equal(down.size, source.length);
  assert.equal(down.sha256, sha256(source));
  assert.deepEqual(partials(), []);
});

test('an upload cut by closing the channel goes on over a new channel where it stopped', async () => {
  const size = 12 * MiB;
  const cut = await technician.fileUpload({ name: 'coupe.bin', size, seed: 5, cutAt: 5 * MiB });
  assert.equal(cut.cut, true);
  await until('the suspension', () => logEvents().some((e) => e.startsWith('suspend ')));
  await technician.reopenFileChannel();
  const resumed = await technician.fileUpload({ id: cut.id, name: 'coupe.bin', size, seed: 5, resume: true });
  assert.ok(resumed.start > 0 && resumed.start <= 5 * MiB, `resumed at ${resumed.start}`);
  assert.equal(resumed.outcome.t, 'done', JSON.stringify(resumed.outcome));
  assert.equal(sha256(readFileSync(join(downloads, 'coupe.bin'))), sha256(madeUp(size, 5)));
  assert.deepEqual(partials(), []);
});

// The technician's connection comes back quickly: the new channel asks "rask" while the host may
// still be suspending the cut reception. The answer waits for that suspension and gives the
// partial's length, so the file goes on where it stopped and keeps its own name.
test('an upload cut mid-way goes on from its partial over a channel opened 1.5 s later', async () => {
  const size = 24 * MiB;
  const cut = await technician.fileUpload({ name: 'retour.bin', size, seed: 7, cutAt: 9 * MiB });
  assert.equal(cut.cut, true);
  const cutAt = Math.floor(Date.now() / 1000);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  // The viewer resumes once its new channel is open.
  await technician.reopenFileChannel();
  await technician.waitForChannelOpen('file');
  const resumed = await technician.fileUpload({ id: cut.id, name: 'retour.bin', size, seed: 7, resume: true });
  console.log(`resume offset after a 1.5 s reconnect: ${resumed.start} (${cut.sent} bytes sent before the cut), ` +
    `"rhas" after ${Math.round(resumed.askMs)} ms`);
  assert.ok(resumed.start > 0 && resumed.start <= cut.sent,
    `resumed at ${resumed.start} of ${cut.sent} (cut at ${cutAt} s); transfer log: ` +
    readFileSync(join(program.env.TLP_MACHINE_DATA_DIR, 'filetransfer.log'), 'utf8').split('\n').slice(-7).join(' | '));
  assert.equal(resumed.outcome.t, 'done', JSON.stringify(resumed.outcome));
  assert.equal(resumed.outcome.savedPath, join(downloads, 'retour.bin'));
  assert.equal(sha256(readFileSync(join(downloads, 'retour.bin'))), sha256(madeUp(size, 7)));
  assert.deepEqual(partials(), []);
});

test('a download cut by closing the channel goes on with "get" at its offset', async () => {
  const source = madeUp(12 * MiB, 11);
  writeFileSync(join(home, 'reprise.bin'), source);
  const cut = await technician.fileGet({ path: join(home, 'reprise.bin'), cutAt: 4 * MiB });
  assert.equal(cut.cut, true);
  await technician.reopenFileChannel();
  const rest = await technician.fileGet({ id: cut.id, path: join(home, 'reprise.bin'), offset: cut.bytes });
  assert.equal(rest.end.t, 'end');
  assert.equal(rest.sha256, sha256(source));
});

test('a ten-second pause of an upload loses nothing', async () => {
  const up = await technician.fileUpload({ name: 'pause.bin', size: 4 * MiB, seed: 7, pauseAt: MiB, pauseMs: 10000 });
  assert.equal(up.outcome.t, 'done', JSON.stringify(up.outcome));
  assert.equal(sha256(readFileSync(join(downloads, 'pause.bin'))), sha256(madeUp(4 * MiB, 7)));
});

test('refused destinations are answered "err" and nothing is written', async () => {
  const before = readdirSync(downloads).sort();
  for (const destDir of ['..', 'relatif/dossier', `${downloads}\u0000x`]) {
    const up = await technician.fileUpload({ name: 'refus.bin', size: 1000, seed: 1, destDir });
    assert.equal(up.outcome.t, 'err', `${JSON.stringify(destDir)}: ${JSON.stringify(up.outcome)}`);
  }
  assert.deepEqual(readdirSync(downloads).sort(), before);
  assert.equal(existsSync(join(home, 'refus.bin')), false);
});
