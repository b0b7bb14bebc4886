// A destination that stops answering holds its own transfers only. The program runs in a mount
// namespace of its own where a folder of its home is an ext4 image on a loop device, and three
// technicians send it files. With that file system frozen (fsfreeze), as a share whose server went
// away, one transfer's batch waits in its write and another's close waits too; meanwhile a third
// transfer into the home sends its 1 MiB batch through its intake and is closed. After the thaw
// both waiting transfers complete, every file whole. Needs root and a free loop device (as in CI);
// skipped otherwise. The file system is thawed whatever happens, through a folder descriptor the
// test holds, which keeps it reachable after the program's namespace is gone.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hostLog, spawnInMountNamespace, startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { scaled } from '../support/wait_scale.mjs';
import { Technician, connectTechnician, madeUpUpload as madeUp } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const MiB = 1024 * 1024;

// Why the test cannot run here, or null.
function missing() {
  if (process.getuid?.() !== 0) return 'needs root for a mount namespace and a loop device';
  for (const tool of ['mkfs.ext4', 'fsfreeze', 'losetup']) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`], { stdio: 'ignore' });
    } catch {
      return `needs ${tool}`;
    }
  }
  try {
    execFileSync('losetup', ['-f'], { stdio: 'ignore' });
  } catch {
    return 'needs a free loop device';
  }
  return null;
}
const kMissing = missing();

let standin, program, child, images, frozenFd = null, frozen = false;
let technicianBrowser, first, second, third, main, downloads;
let stderr = '';

// The frozen file system's root, through the descriptor this process holds.
const frozenRoot = () => `/proc/${process.pid}/fd/${frozenFd}`;

function freeze() {
  execFileSync('fsfreeze', ['-f', frozenRoot()]);
  frozen = true;
}

function thaw() {
  if (!frozen) return;
  execFileSync('fsfreeze', ['-u', frozenRoot()]);
  frozen = false;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The program's threads that wait to write on a frozen file system.
function waitingOnTheFreeze() {
  const tasks = `/proc/${child.pid}/task`;
  return readdirSync(tasks).filter((tid) => {
    try {
      return readFileSync(join(tasks, tid, 'wchan'), 'utf8') === 'percpu_rwsem_wait';
    } catch {
      return false;
    }
  }).length;
}

const partialSize = (name) => {
  const found = readdirSync(frozenRoot()).find((n) => n.startsWith(`${name}.`) && n.endsWith('.tlppart'));
  return found ? statSync(join(frozenRoot(), found)).size : 0;
};

before(async () => {
  if (kMissing) return;
  images = mkdtempSync(join(tmpdir(), 'tlp-frozen-'));
  const image = join(images, 'gel.ext4');
  execFileSync('truncate', ['-s', '64M', image]);
  execFileSync('mkfs.ext4', ['-q', '-F', image]);
  standin = await startStandin(kStandinArgs);
  let gel;
  program = await startProgram({
    extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') },
    launch: (env) => {
      downloads = join(env.HOME, 'Downloads');
      gel = join(env.HOME, 'gel');
      mkdirSync(downloads, { recursive: true });
      mkdirSync(gel);
      child = spawnInMountNamespace(env, 'mount -o loop "$1" "$2" && shift 2 && exec "$@"', [image, gel],
        (d) => { stderr = (stderr + d).slice(-4000); });
      return child;
    },
  }).catch((e) => {
    throw new Error(`${e.message}; exit ${child?.exitCode}; stderr: ${stderr}`);
  });
  await until('the image mounted in the program\'s namespace', () =>
    existsSync(`/proc/${child.pid}/root${gel}/lost+found`));
  frozenFd = openSync(`/proc/${child.pid}/root${gel}`, 'r');
  let guest;
  ({ browser: technicianBrowser, technician: first, main, guest } = await connectTechnician(program, standin, ['file']).catch((e) => {
    throw new Error(`${e.message}; the program logged:\n${hostLog(program.home).slice(-3000)}`);
  }));
  second = await Technician.open(technicianBrowser, standin);
  third = await Technician.open(technicianBrowser, standin);
  for (const [technician, clientId] of [[second, 'v-gel-close'], [third, 'v-home']]) {
    await technician.connect({ id: guest.clientId, code: guest.code, clientId });
    await technician.waitForConnected(60000);
    await technician.waitForChannelOpen('file');
  }
  // Each post of the host page to a write intake, with when it was answered and how.
  await main.evaluate(() => {
    const fetchOfThePage = window.fetch;
    window.intakePosts = [];
    window.fetch = (url, init) => {
      if (init?.method !== 'POST' || !String(url).includes('/intake/')) return fetchOfThePage(url, init);
      const post = { at: Date.now() };
      window.intakePosts.push(post);
      return fetchOfThePage(url, init).then((response) => {
        Object.assign(post, { end: Date.now(), status: response.status });
        return response;
      }, (error) => {
        Object.assign(post, { end: Date.now(), error: String(error) });
        throw error;
      });
    };
  });
});

after(async () => {
  // Thawed first: nothing below may wait on it.
  try {
    thaw();
  } catch (e) {
    console.error(`the thaw failed: ${e.message}`);
  }
  for (const technician of [third, second, first]) await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  // The last hold on the image: unmounted (and its loop device freed) with it.
  if (frozenFd !== null) closeSync(frozenFd);
  if (images) rmSync(images, { recursive: true, force: true });
});

// A 1 MiB upload into the home: how long its batch's post to the intake and its close took (the
// close: from the post's answer to the technician's "done"), and how its posts ended.
async function homeUpload(name, seed, waitMs) {
  const start = Date.now();
  const up = await third.fileUpload({ name, size: MiB, seed, waitMs });
  const done = Date.now();
  const posts = (await main.evaluate(() => window.intakePosts)).filter((p) => p.at >= start);
  const answered = Math.max(...posts.map((p) => p.end ?? done));
  return {
    up,
    posts,
    batchMs: posts.length ? answered - Math.min(...posts.map((p) => p.at)) : null,
    closeMs: done - answered,
    totalMs: done - start,
  };
}

test('a frozen destination holds its own transfers only, and loses nothing', { skip: kMissing ?? false }, async () => {
  const gel = join(program.env.HOME, 'gel');
  const quiet = await homeUpload('avant.bin', 2, scaled(60000));
  assert.equal(quiet.up.outcome.t, 'done', JSON.stringify(quiet.up.outcome));
  assert.ok(quiet.posts.length > 0 && quiet.posts.every((p) => p.status === 204),
    `the batch did not go through the intake: ${JSON.stringify(quiet.posts.map(({ status, error }) => ({ status, error })))}`);

  // Into the file system about to freeze: one upload stops after its first batch, the other before
  // its "end", each once its bytes so far are on the disk.
  const waiting = { id: 'ft_e2e_gel_batch', name: 'lot.bin', size: 2 * MiB, seed: 5, holdAt: MiB };
  const closing = { id: 'ft_e2e_gel_close', name: 'fin.bin', size: MiB, seed: 6, holdAt: MiB };
  const outcomes = [
    first.fileUpload({ ...waiting, destDir: gel }),
    second.fileUpload({ ...closing, destDir: gel }),
  ];
  await until('the first bytes of both on the disk', () =>
    partialSize(waiting.name) >= MiB && partialSize(closing.name) >= MiB, 60000);
  freeze();
  const up = uptime();
  await first.fileRelease(waiting.id);
  await second.fileRelease(closing.id);
  await until('a batch and a close waiting on the frozen file system', () => waitingOnTheFreeze() >= 2, 30000)
    .catch((e) => {
      throw new Error(`${e.message}: ${waitingOnTheFreeze()} thread(s) waiting`);
    });

  const home = await homeUpload('pendant.bin', 3, scaled(60000));
  console.log(`another transfer's 1 MiB batch and close (load ${up}): without the freeze ` +
    `batch ${quiet.batchMs} ms, close ${quiet.closeMs} ms, all ${quiet.totalMs} ms; with one ` +
    `destination frozen batch ${home.batchMs} ms, close ${home.closeMs} ms, all ${home.totalMs} ms`);
  assert.equal(home.up.outcome.t, 'done', JSON.stringify(home.up.outcome));
  assert.ok(home.posts.length > 0 && home.posts.every((p) => p.status === 204),
    `the batch did not go through the intake: ${JSON.stringify(home.posts.map(({ status, error }) => ({ status, error })))}`);
  assert.ok(frozen && waitingOnTheFreeze() >= 2, 'the frozen transfers did not wait meanwhile');
  assert.equal(sha256(readFileSync(join(downloads, 'pendant.bin'))), sha256(madeUp(MiB, 3)));

  thaw();
  const [batchOutcome, closeOutcome] = await Promise.all(outcomes);
  assert.equal(batchOutcome.outcome.t, 'done', JSON.stringify(batchOutcome.outcome));
  assert.equal(closeOutcome.outcome.t, 'done', JSON.stringify(closeOutcome.outcome));
  assert.equal(sha256(readFileSync(join(frozenRoot(), waiting.name))), sha256(madeUp(waiting.size, waiting.seed)));
  assert.equal(sha256(readFileSync(join(frozenRoot(), closing.name))), sha256(madeUp(closing.size, closing.seed)));
  assert.deepEqual(readdirSync(frozenRoot()).filter((n) => n.endsWith('.tlppart')), []);
});

function uptime() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}
