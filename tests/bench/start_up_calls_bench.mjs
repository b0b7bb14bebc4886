// The main page's call latency while start-up builds the other windows, beside its anchor in the
// same run: the same calls from the same page once every window is there, under the same load.
// Whatever the first adds to the second is what start-up makes the person's window wait.
//
//   cd tests/e2e && TLP_BUILD_DIR=build/bench xvfb-run -a -s "-screen 0 1920x1080x24" \
//     node ../bench/start_up_calls_bench.mjs [--rounds 3] [--load 8]
//
// `--load N` keeps N busy loops running from the program's start to the round's end (0: none), at
// the lowest priority with `--nice`, as a parallel build does. Each round: `get_status` from the
// main page every 20 ms from the moment its bridge is there until the host log says the last window
// is built, then as many calls again as the anchor. Run it in a network namespace of its own (the
// stand-in's ports are fixed). Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { hostLog, startProgram, until } from '../e2e/support/program.mjs';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '3' },
    load: { type: 'string', default: '8' },
    nice: { type: 'boolean', default: false },
  },
});
const rounds = Number(values.rounds);
const spinnerCount = Number(values.load);
const kLastWindow = 'session-4';
const kLimitMs = 180000;

const percentile = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

function loadCores() {
  const spinners = Array.from({ length: spinnerCount }, () => spawn(
    values.nice ? 'nice' : process.execPath,
    values.nice ? ['-n', '19', process.execPath, '-e', 'for (;;) {}'] : ['-e', 'for (;;) {}'],
    { stdio: 'ignore' }));
  return () => Promise.all(spinners.map((s) => new Promise((ok) => {
    if (s.exitCode !== null || s.signalCode !== null) return ok();
    s.once('exit', ok);
    s.kill('SIGKILL');
  })));
}

// In the page: `get_status` every 20 ms until `window.__benchStop`, or `count` calls when given;
// each call's wall time, and how late the page's own timer fired before it (the page's renderer
// busy elsewhere: the program plays no part in that lateness).
const probe = (count) => new Promise((resolve, reject) => {
  const waits = [];
  const late = [];
  window.__benchStop = false;
  let due = performance.now();
  const next = async () => {
    if (window.__benchStop || (count && waits.length >= count)) return resolve({ waits, late });
    const t = performance.now();
    late.push(t - due);
    try {
      await window.__TLP_IPC__.invoke('get_status', {});
    } catch (e) {
      return reject(new Error(String(e)));
    }
    waits.push(performance.now() - t);
    due = performance.now() + 20;
    setTimeout(next, 20);
  };
  next();
});

const during = [];
const after = [];
const lateDuring = [];
const lateAfter = [];
const load = [loadavg()[0]];
for (let round = 0; round < rounds; round += 1) {
  const unload = loadCores();
  const p = await startProgram({ quietNetwork: true });
  try {
    const main = await p.page('index.html');
    await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__), kLimitMs);
    const probing = main.evaluate(probe, 0);
    probing.catch(() => {});
    await until('every window built', () => hostLog(p.home).includes(`fenêtre ${kLastWindow} construite`), kLimitMs);
    await main.evaluate(() => { window.__benchStop = true; });
    const { waits, late } = await probing;
    during.push(...waits);
    lateDuring.push(...late);
    const anchor = await main.evaluate(probe, waits.length);
    after.push(...anchor.waits);
    lateAfter.push(...anchor.late);
  } finally {
    await unload();
    await p.stop();
  }
}
load.push(loadavg()[0]);

const line = (what, list) => `${what}: ${list.length} calls, p50 ${Math.round(percentile(list, 50))} ms, ` +
  `p95 ${Math.round(percentile(list, 95))} ms, max ${Math.round(Math.max(...list))} ms, over 200 ms ${list.filter((w) => w > 200).length}`;
console.log(`get_status from the main page, ${rounds} rounds, ${spinnerCount} busy loops${values.nice ? ' at nice 19' : ''}`);
console.log(`  ${line('while the other windows are built', during)}`);
console.log(`  ${line('anchor, once they are all there', after)}`);
console.log(`  the page's timer late before a call: p95 ${Math.round(percentile(lateDuring, 95))} ms, ` +
  `max ${Math.round(Math.max(...lateDuring))} ms during start-up; p95 ${Math.round(percentile(lateAfter, 95))} ms, ` +
  `max ${Math.round(Math.max(...lateAfter))} ms after`);
console.log(`load average (1 min) from ${load[0].toFixed(1)} to ${load[1].toFixed(1)}`);
