#!/usr/bin/env node
// Idle cost of the program while it waits for a technician: starts it with scripts/run against the
// loopback stand-in on a virtual display of its own, waits until its guest session is registered
// on the signaling stand-in (the main window then shows the ID, the code, the countdown and the
// waiting spinner), lets start-up settle, and reports the CPU time that the program and each of
// its browser processes used over the measuring window, as a share of one core.
//
//   node tests/bench/idle_cpu.mjs [--seconds 60] [--settle 15]
//
// TLP_RUN_PRESET (dev) chooses the build, as for scripts/run. Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { processTable, ticksPerSecond } from './support/proc_cpu.mjs';

const root = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const { values } = parseArgs({
  options: { seconds: { type: 'string', default: '60' }, settle: { type: 'string', default: '15' } },
});
const seconds = Number(values.seconds);
const settle = Number(values.settle);
const sleep = (s) => new Promise((r) => setTimeout(r, s * 1000));

// The program and every process below it, each with a kind read from its command line.
function programTree(programPid) {
  const table = processTable();
  const out = new Map();
  const walk = (pid) => {
    const entry = table.get(pid);
    if (!entry) return;
    out.set(pid, { ticks: entry.ticks, kind: kindOf(pid, programPid) });
    for (const [child, e] of table) if (e.ppid === pid) walk(child);
  };
  walk(programPid);
  return out;
}

function kindOf(pid, programPid) {
  if (pid === programPid) return 'program';
  let argv = [];
  try {
    // Chromium rewrites the command lines of its helpers into one blank-separated text.
    argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/);
  } catch {
    return 'gone';
  }
  const value = (name) => argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
  const type = value('type');
  if (!type) return 'browser';
  const sub = value('utility-sub-type');
  return sub ? `${type} (${sub})` : type;
}

const run = spawn(join(root, 'scripts/run'), [], {
  cwd: root,
  env: { ...process.env, DISPLAY: '' },
  stdio: ['ignore', 'pipe', 'inherit'],
  detached: true,
});
const lines = createInterface({ input: run.stdout });
const output = [];
let programPid = 0;
const sessionShown = new Promise((ok, fail) => {
  lines.on('line', (line) => {
    output.push(line);
    const program = /^program: .*\(pid (\d+)\)/.exec(line);
    if (program) programPid = Number(program[1]);
    if (/^session: /.test(line)) ok(line);
  });
  run.once('exit', (code) => fail(new Error(`scripts/run ended (${code}) before a session:\n${output.join('\n')}`)));
});

function stopRun() {
  // scripts/run ends the stand-in, the program and the virtual display on SIGTERM.
  try {
    process.kill(run.pid, 'SIGTERM');
  } catch {
    // already gone
  }
}
process.on('SIGINT', () => {
  stopRun();
  process.exit(130);
});

try {
  const session = await sessionShown;
  const log = join(root, 'build/run/standin.jsonl');
  const registered = () =>
    readFileSync(log, 'utf8')
      .split('\n')
      .some((l) => l.includes('"client:registered"'));
  for (let waited = 0; !registered(); waited += 0.5) {
    if (waited > 60) throw new Error('the host did not register on the signaling stand-in within 60 s');
    await sleep(0.5);
  }
  process.stderr.write(`${session.trim()}; registered, settling ${settle} s, measuring ${seconds} s\n`);
  await sleep(settle);
  const before = programTree(programPid);
  const started = process.hrtime.bigint();
  await sleep(seconds);
  const after = programTree(programPid);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;

  // Processes that started during the window count from zero; those that ended are left out.
  const byKind = new Map();
  for (const [pid, now] of after) {
    const used = now.ticks - (before.get(pid)?.ticks ?? 0);
    const k = byKind.get(now.kind) ?? { processes: 0, ticks: 0 };
    k.processes += 1;
    k.ticks += used;
    byKind.set(now.kind, k);
  }
  const share = (ticks) => (100 * ticks) / ticksPerSecond / elapsed;
  const rows = [...byKind].sort((a, b) => b[1].ticks - a[1].ticks);
  console.log(`idle CPU over ${elapsed.toFixed(1)} s, % of one core`);
  for (const [kind, k] of rows) console.log(`  ${share(k.ticks).toFixed(2).padStart(6)}  ${kind} (${k.processes})`);
  const program = byKind.get('program')?.ticks ?? 0;
  const total = rows.reduce((s, [, k]) => s + k.ticks, 0);
  console.log(`  ${share(program).toFixed(2).padStart(6)}  program`);
  console.log(`  ${share(total - program).toFixed(2).padStart(6)}  browser processes`);
  console.log(`  ${share(total).toFixed(2).padStart(6)}  whole program`);
} finally {
  stopRun();
}
