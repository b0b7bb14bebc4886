// A full disk under an upload through the "file" channel: the program runs in a mount namespace
// of its own whose download folder is a 4 MiB tmpfs holding an older file of the same name. An
// 8 MiB upload is answered "err" with the system's text; no partial or final file stays and the
// older file is intact (read through /proc/PID/root). Needs root (as in CI); skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { hostLog, spawnInMountNamespace, startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kRoot = process.getuid?.() === 0;
const kOld = 'ancien contenu';

let standin, program, child, technicianBrowser, technician, downloads;
let stderr = '';

before(async () => {
  if (!kRoot) return;
  standin = await startStandin(kStandinArgs);
  program = await startProgram({
    extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
    launch: (env) => {
      downloads = join(env.HOME, 'Downloads');
      mkdirSync(downloads, { recursive: true });
      const script = 'mount -t tmpfs -o size=4m tmpfs "$1" && printf %s "$2" > "$1/plein.bin" && shift 2 && exec "$@"';
      child = spawnInMountNamespace(env, script, [downloads, kOld], (d) => { stderr = (stderr + d).slice(-4000); });
      return child;
    },
  }).catch((e) => {
    // What the namespace's shell or the program said before the DevTools port failed to come up.
    throw new Error(`${e.message}; exit ${child?.exitCode}; stderr: ${stderr}`);
  });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['file']).catch((e) => {
    // Where the program's start-up stood when the technician could not reach it.
    throw new Error(`${e.message}; the program logged:\n${hostLog(program.home).slice(-3000)}`);
  }));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

test('an 8 MiB upload to a 4 MiB disk fails with the system text and leaves the older file', { skip: !kRoot && 'needs root for a mount namespace' }, async () => {
  const up = await technician.fileUpload({ name: 'plein.bin', size: 8 * 1024 * 1024, seed: 1 });
  assert.deepEqual(up.outcome, { t: 'err', id: up.id, error: 'Écriture impossible : No space left on device (os error 28)' });
  const inside = `/proc/${child.pid}/root${downloads}`;
  // The partial file is deleted right after "err" goes out.
  await until('the partial file deleted', () => readdirSync(inside).length === 1).catch(() => {});
  assert.deepEqual(readdirSync(inside), ['plein.bin']);
  assert.equal(readFileSync(join(inside, 'plein.bin'), 'utf8'), kOld);
  // The namespace's tmpfs is not the test's: the folder seen from outside is empty.
  assert.deepEqual(readdirSync(downloads), []);
});
