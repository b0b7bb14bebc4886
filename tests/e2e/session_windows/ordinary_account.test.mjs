// The machine folder's roads with the program run by an ordinary account, as people run it, on
// the layout scripts/install-machine-folder makes (the folder 1777, "staging" of root 0711 with
// the account's own folder inside, the shared logs root's): an installer uploaded to the staging
// folder, the shared transfer log append-only and not, and the recording marker of root, of the
// account and of another account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes, createHash } from 'node:crypto';
import { chmodSync, chownSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke } from '../support/program.mjs';
import { installedMachineFolder, ordinaryAccount, startProgramAs } from '../support/ordinary_account.mjs';

const account = ordinaryAccount();
const kOtherAccount = 65534;
let installed;
let run;
let main;

before(async () => {
  if (account.skip) return;
  installed = installedMachineFolder();
  run = await startProgramAs(account, { extraEnv: { TLP_MACHINE_DATA_DIR: installed.machine } });
  main = await run.page('index.html');
});

after(async () => {
  await run?.stop();
  installed?.remove();
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const readOr = (file) => { try { return readFileSync(file, 'utf8'); } catch { return ''; } };

// Sends `bytes` as the host page receives a technician's file: opened, written, closed.
async function receive(id, name, bytes, destDir) {
  const opened = await invoke(main, 'ft_open_write', { transferId: id, filename: name, total: bytes.length, destDir, hostSide: true });
  assert.ok(opened.ok, `ft_open_write: ${opened.error}`);
  const written = await invoke(main, 'ft_write_chunk', { transferId: id, dataB64: bytes.toString('base64'), hostSide: true });
  assert.deepEqual(written, { ok: null });
  return { opened: opened.ok, closed: await invoke(main, 'ft_close_write', { transferId: id, hostSide: true }) };
}

test("an installer uploaded to the staging folder lands in the account's own folder there", { skip: account.skip }, async () => {
  const installer = randomBytes(3 * 65536 + 11);
  const own = join(installed.machine, 'staging', String(account.uid));
  const { opened, closed } = await receive('inst_1', 'app.deb', installer, ':tlp-install-staging:');
  assert.equal(opened, join(own, `app.deb.inst_1~${installer.length}.tlppart`));
  assert.deepEqual(closed, { ok: join(own, 'app.deb') });
  assert.equal(sha256(readFileSync(join(own, 'app.deb'))), sha256(installer));
  assert.equal(statSync(join(own, 'app.deb')).uid, account.uid);
});

test("the shared transfer log takes the account's lines while it is append-only, the account's own log once it is not", { skip: account.skip }, async (t) => {
  const shared = join(installed.machine, 'filetransfer.log');
  const own = join(run.home, 'data', 'TessalinePro', 'filetransfer.log');
  const lines = (text, id) => text.split('\n').filter((l) => l.includes(` id=${id} `));
  const appendOnly = /^-*a/.test(spawnSync('lsattr', ['-d', shared], { encoding: 'utf8' }).stdout ?? '');
  if (appendOnly) {
    await receive('log_1', 'one.bin', Buffer.from('one'), ':tlp-install-staging:');
    const ours = lines(readOr(shared), 'log_1');
    assert.equal(ours.length, 2, readOr(shared));
    for (const line of ours) assert.match(line, new RegExp(`^\\[\\d+ uid=${account.uid} pid=${run.program.pid}\\] (open|close) id=log_1 `));
    assert.deepEqual(lines(readOr(own), 'log_1'), []);
    // As the installation leaves it where the file system has no such attribute.
    spawnSync('chattr', ['-a', shared]);
  } else {
    t.diagnostic('the file system of the temporary folder keeps no append-only attribute: only the second half runs');
  }
  chmodSync(shared, 0o644);
  const before = readOr(shared);
  await receive('log_2', 'two.bin', Buffer.from('two'), ':tlp-install-staging:');
  assert.equal(readOr(shared), before);
  assert.equal(lines(readOr(own), 'log_2').length, 2, readOr(own));
});

test("the recording marker counts when it is root's or the account's, not another account's", { skip: account.skip }, async () => {
  const marker = join(installed.machine, 'recording.enabled');
  for (const [whose, uid, encrypted] of [['root', 0, true], ['the account', account.uid, true], ['another account', kOtherAccount, false]]) {
    writeFileSync(marker, '');
    chownSync(marker, uid, uid);
    await invoke(main, 'cancel_recording');
    const started = await invoke(main, 'start_recording', { filename: `session_7_${uid}.webm`, sessionId: '7' });
    assert.ok(started.ok, `${whose}: ${started.error}`);
    assert.equal(started.ok.endsWith('.tlpv'), encrypted, `${whose}'s marker: ${started.ok}`);
    assert.deepEqual(await invoke(main, 'cancel_recording'), { ok: null });
    rmSync(marker);
  }
});
