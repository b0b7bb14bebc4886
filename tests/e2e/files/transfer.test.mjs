// File transfer's native side in the real program: the stale-partial sweep at start-up, and a
// 1 MiB batch of received bytes through the real bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { until, startProgram, invoke, kProgram } from '../support/program.mjs';

const kDay = 86400;
let run;
let downloads;

before(async () => {
  run = await startProgram({
    launch: (env) => {
      downloads = join(env.HOME, 'Downloads');
      mkdirSync(downloads, { recursive: true });
      mkdirSync(env.TLP_MACHINE_DATA_DIR, { recursive: true });
      const now = Date.now() / 1000;
      for (const [name, days] of [['old.bin.a~10.tlppart', 8], ['recent.bin.b~10.tlppart', 6]]) {
        writeFileSync(join(downloads, name), 'x');
        utimesSync(join(downloads, name), now - days * kDay, now - days * kDay);
      }
      return spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    },
  });
});

after(() => run.stop());

test('the sweep at start-up deletes only the week-old partial', async () => {
  await until('the old partial deleted', () => !existsSync(join(downloads, 'old.bin.a~10.tlppart')));
  assert.ok(existsSync(join(downloads, 'recent.bin.b~10.tlppart')));
  const log = readFileSync(join(run.env.TLP_MACHINE_DATA_DIR, 'filetransfer.log'), 'utf8');
  assert.match(log, /^\[\d+ uid=\d+ pid=\d+\] sweep dossier=Downloads effaces=1\n$/);
});

test('a 1 MiB batch arrives whole through the bridge', async () => {
  const main = await run.page('index.html');
  const opened = await invoke(main, 'ft_open_write', {
    transferId: 'e2e_1', filename: 'lot.bin', total: 1048576, hostSide: false,
  });
  assert.equal(opened.ok, join(downloads, 'lot.bin.e2e_1~1048576.tlppart'));
  const written = await main.evaluate(async () => {
    const bytes = new Uint8Array(1048576);
    for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return window.__TLP_IPC__
      .invoke('ft_write_chunk', { transferId: 'e2e_1', dataB64: btoa(binary), hostSide: false })
      .then((v) => ({ ok: v }), (e) => ({ error: e }));
  });
  assert.deepEqual(written, { ok: null });
  const closed = await invoke(main, 'ft_close_write', { transferId: 'e2e_1', hostSide: false });
  assert.equal(closed.ok, join(downloads, 'lot.bin'));
  const expected = Buffer.alloc(1048576);
  for (let i = 0; i < expected.length; i += 1) expected[i] = (i * 31 + 7) & 0xff;
  const got = readFileSync(join(downloads, 'lot.bin'));
  assert.equal(createHash('sha256').update(got).digest('hex'),
    createHash('sha256').update(expected).digest('hex'));
});
