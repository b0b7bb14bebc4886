// A destination that stops answering holds its own transfers only. The program runs in a mount
// namespace of its own where a folder of its home is an ext4 image on a loop device, and eight
// technicians send it files. With that file system frozen (fsfreeze), as a share whose server went
// away, six transfers' batches wait to be written there (as many as the requests the browser sends
// at once to one host and port) and another's close waits too. The program takes two of those
// batches and turns the others away, so that they hold no request while they wait; meanwhile
// another transfer into the home sends its 1 MiB batch and is closed, and the host window's
// requests to the loopback listener (a byte reply's road at each of its doors, a large script of
// its page) are answered, each within a second (beyond what it took without the freeze). After
// the thaw every waiting transfer completes, every file whole. Needs root and a free loop device
// (as in CI); skipped otherwise. The file system is thawed whatever happens, through a folder
// descriptor the test holds, which keeps it reachable after the program's namespace is gone.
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
import { listeningPorts } from '../support/loopback_flood.mjs';
import { scaled } from '../support/wait_scale.mjs';
import { Technician, connectTechnician, madeUpUpload as madeUp } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const MiB = 1024 * 1024;
// Transfers whose batch waits on the frozen file system.
const kFrozenBatches = 6;
// The batches of one file system the program takes at once (its listener's bound).
const kTakenAtOnce = 2;
// How soon the other transfer's body and the host window's requests are answered beside the
// freeze (longer for a sanitized build): within a second, beyond what the same request took
// without the freeze (next to nothing on a quiet machine, seconds on one many builds load).
const kWithinMs = scaled(1000);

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
const batchWaiters = [];  // with `first`, the technicians whose batch waits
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
  for (let i = 1; i < kFrozenBatches; i += 1) batchWaiters.push(await Technician.open(technicianBrowser, standin));
  for (const [technician, clientId] of [[second, 'v-gel-close'], [third, 'v-home'],
    ...batchWaiters.map((t, i) => [t, `v-gel-batch-${i + 1}`])]) {
    // Files only: the first technician's session is the one that shows the screen.
    await technician.connect({ id: guest.clientId, code: guest.code, clientId, toolsOnly: true });
    await technician.waitForConnected(60000);
    await technician.waitForChannelOpen('file');
  }
  // Each post of the host page to a write intake, with when it was answered and how.
  await main.evaluate(() => {
    const fetchOfThePage = window.fetch;
    window.intakePosts = [];
    window.fetch = (url, init) => {
      if (init?.method !== 'POST' || !String(url).includes('/intake/')) return fetchOfThePage(url, init);
      // Which intake and where in it; the address's key is not kept.
      const { pathname, search } = new URL(url);
      const post = { intake: pathname.split('/').pop(), offset: Number(new URLSearchParams(search).get('at')), at: Date.now() };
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
  for (const technician of [...batchWaiters, third, second, first]) await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
  // The last hold on the image: unmounted (and its loop device freed) with it.
  if (frozenFd !== null) closeSync(frozenFd);
  if (images) rmSync(images, { recursive: true, force: true });
});

// The host page's posts so far, each with how long it took or has taken until now.
const intakePosts = () => main.evaluate(() => window.intakePosts.map((p) => ({ ...p, ms: (p.end ?? Date.now()) - p.at })));

// A 1 MiB upload into the home: how long its batch's post to the intake and its close took (the
// close: from the post's answer to the technician's "done"), and how its posts ended. Its one
// batch starts at 0; the batches waiting on the frozen file system meanwhile start at 1 MiB.
async function homeUpload(name, seed, waitMs) {
  const start = Date.now();
  const up = await third.fileUpload({ name, size: MiB, seed, waitMs });
  const done = Date.now();
  const posts = (await intakePosts()).filter((p) => p.at >= start && p.offset === 0);
  const answered = Math.max(...posts.map((p) => p.end ?? done));
  return {
    up,
    posts,
    batchMs: posts.length ? answered - Math.min(...posts.map((p) => p.at)) : null,
    closeMs: done - answered,
    totalMs: done - start,
  };
}

// The host window's requests to each door of the program's loopback listener, as a byte reply's
// (answered 404: no reply is offered under that ticket), and to the largest script of its page,
// which the program serves through the listener: how long each took, and what came.
async function hostWindowRequests() {
  const ports = listeningPorts(child.pid);
  return main.evaluate(async (doors) => {
    const timed = async (what, request) => {
      const start = performance.now();
      try {
        return { what, ...(await request()), ms: Math.round(performance.now() - start) };
      } catch (error) {
        return { what, error: String(error), ms: Math.round(performance.now() - start) };
      }
    };
    const script = performance.getEntriesByType('resource')
      .filter((e) => e.name.startsWith(location.origin) && e.name.endsWith('.js'))
      .sort((a, b) => b.decodedBodySize - a.decodedBodySize)[0].name;
    return Promise.all([
      ...doors.map((port) => timed(`a byte reply's request at port ${port}`, async () => {
        const response = await fetch(`http://127.0.0.1:${port}/reply/none?k=none`, { mode: 'no-cors', cache: 'no-store' });
        return { type: response.type };
      })),
      timed(`the page's script ${new URL(script).pathname}`, async () => {
        const response = await fetch(script, { cache: 'no-store' });
        return { status: response.status, size: (await response.arrayBuffer()).byteLength };
      }),
    ]);
  }, ports);
}

test('a frozen destination holds its own transfers only, and loses nothing', { skip: kMissing ?? false }, async () => {
  const gel = join(program.env.HOME, 'gel');
  const quiet = await homeUpload('avant.bin', 2, scaled(60000));
  assert.equal(quiet.up.outcome.t, 'done', JSON.stringify(quiet.up.outcome));
  assert.ok(quiet.posts.length > 0 && quiet.posts.every((p) => p.status === 204),
    `the batch did not go through the intake: ${JSON.stringify(quiet.posts.map(({ status, error }) => ({ status, error })))}`);
  const quietRequests = await hostWindowRequests();

  // Into the file system about to freeze: six uploads stop after their first batch, another before
  // its "end", each once its bytes so far are on the disk.
  const waiting = [first, ...batchWaiters].map((technician, i) => ({
    technician, id: `ft_e2e_gel_batch_${i}`, name: `lot-${i}.bin`, size: 2 * MiB, seed: 10 + i, holdAt: MiB,
  }));
  const closing = { technician: second, id: 'ft_e2e_gel_close', name: 'fin.bin', size: MiB, seed: 6, holdAt: MiB };
  const held = [...waiting, closing];
  const ended = new Map();
  const outcomes = held.map(({ technician, ...upload }) => technician.fileUpload({ ...upload, destDir: gel })
    .then((outcome) => {
      ended.set(upload.name, outcome.outcome);
      return outcome;
    }));
  const state = () => held.map((h) => `${h.name} ${partialSize(h.name)} bytes` +
    `${ended.has(h.name) ? ` (ended: ${JSON.stringify(ended.get(h.name))})` : ''}`).join(', ');
  await until('the first bytes of each on the disk', () => held.every((h) => partialSize(h.name) >= MiB), 120000)
    .catch((e) => {
      throw new Error(`${e.message}: ${state()}`);
    });
  freeze();
  const frozenAt = Date.now();
  const up = uptime();
  for (const h of held) await h.technician.fileRelease(h.id);
  // Each waiting transfer's second batch: posted since the freeze, and not taken.
  const secondBatches = async () => {
    const byIntake = new Map();
    for (const p of (await intakePosts()).filter((p) => p.at >= frozenAt && p.offset === MiB)) {
      byIntake.set(p.intake, [...(byIntake.get(p.intake) ?? []), p]);
    }
    return [...byIntake.values()];
  };
  const describe = (batches) => batches.map((posts) => posts.map((p) => `${p.status ?? p.error ?? 'waiting'} ${p.ms} ms`).join(' / ')).join('; ');
  // Waiting: taken and being written, or turned away (once their body came whole) and asking
  // for room.
  let batches = [];
  await until(`${kFrozenBatches} batches and a close waiting on the frozen file system`, async () => {
    batches = await secondBatches();
    const turnedAway = batches.filter((posts) => posts.some((p) => p.status === 503));
    return batches.length >= kFrozenBatches && turnedAway.length >= kFrozenBatches - kTakenAtOnce &&
      waitingOnTheFreeze() >= kTakenAtOnce + 1;
  }, 120000).catch((e) => {
    throw new Error(`${e.message}: ${waitingOnTheFreeze()} thread(s) waiting; posts ${describe(batches)}; ${state()}`);
  });

  const home = await homeUpload('pendant.bin', 3, scaled(60000));
  const frozenRequests = await hostWindowRequests();
  batches = await secondBatches();
  const busy = batches.flat().filter((p) => p.status === 503);
  const holding = batches.flat().filter((p) => p.status !== 503);
  const shown = (requests) => requests.map((r) => `${r.what} ${r.ms} ms`).join(', ');
  console.log(`another transfer's 1 MiB batch and close (load ${up}): without the freeze ` +
    `batch ${quiet.batchMs} ms, close ${quiet.closeMs} ms, all ${quiet.totalMs} ms; with ` +
    `${kFrozenBatches} batches waiting on a frozen destination batch ${home.batchMs} ms, close ` +
    `${home.closeMs} ms, all ${home.totalMs} ms (its posts answered ` +
    `${home.posts.map((p) => p.status ?? p.error).join(', ')}). The waiting batches' posts: ` +
    `${describe(batches)}. ` +
    `The host window's requests without the freeze: ${shown(quietRequests)}; with it: ${shown(frozenRequests)}`);
  assert.equal(home.up.outcome.t, 'done', JSON.stringify(home.up.outcome));
  assert.ok(frozen && waitingOnTheFreeze() >= kTakenAtOnce + 1, 'the frozen transfers did not wait meanwhile');
  assert.equal(sha256(readFileSync(join(downloads, 'pendant.bin'))), sha256(madeUp(MiB, 3)));
  // The other file system's batch is never turned away because of the frozen one.
  assert.ok(home.posts.length > 0 && home.posts.every((p) => p.status === 204),
    `the batch's posts: ${JSON.stringify(home.posts.map(({ status, error }) => ({ status, error })))}`);
  assert.ok(home.batchMs < quiet.batchMs + kWithinMs,
    `the other upload's body was answered in ${home.batchMs} ms, ${quiet.batchMs} ms without the freeze`);
  for (const [i, r] of frozenRequests.entries()) {
    assert.ok(r.error === undefined && r.ms < quietRequests[i].ms + kWithinMs,
      `${r.what}: ${JSON.stringify(r)}, ${quietRequests[i].ms} ms without the freeze`);
  }
  const script = frozenRequests.at(-1);
  assert.ok(script.status === 200 && script.size === quietRequests.at(-1).size, JSON.stringify(script));
  // Every waiting batch is still waiting, at most two of them holding a request (or given up
  // after 15 s without an answer); the others were turned away, and wait holding none.
  assert.ok(batches.length === kFrozenBatches && batches.every((posts) => posts.every((p) => p.status !== 204)),
    `the waiting batches' posts: ${describe(batches)}`);
  assert.ok(holding.length <= kTakenAtOnce, `${holding.length} posts held a request: ${describe(batches)}`);
  assert.ok(busy.length >= kFrozenBatches - kTakenAtOnce, `the waiting batches' posts: ${describe(batches)}`);

  thaw();
  for (const [i, outcome] of (await Promise.all(outcomes)).entries()) {
    assert.equal(outcome.outcome.t, 'done', `${held[i].name}: ${JSON.stringify(outcome.outcome)}`);
    assert.equal(sha256(readFileSync(join(frozenRoot(), held[i].name))), sha256(madeUp(held[i].size, held[i].seed)),
      held[i].name);
  }
  assert.deepEqual(readdirSync(frozenRoot()).filter((n) => n.endsWith('.tlppart')), []);
});

function uptime() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
}
