#!/usr/bin/env node
// Idle cost of the program while it waits for a technician, beside its anchor: the same Chromium
// showing a static copy of our main page.
//   1. ours: starts the program with scripts/run against the loopback stand-in on a virtual
//      display of its own, waits until its guest session is registered on the signaling stand-in
//      (the main window then shows the ID, the code, the countdown and the waiting spinner), lets
//      start-up settle, and measures the CPU time of the program and of each of its browser
//      processes over the window, as a share of one core; the busiest threads are listed by
//      process and thread name, to show what keeps them awake;
//   2. the anchor: a copy of the main window's page as shown (its markup and style, no script),
//      taken over the test build's DevTools port, shown by the same browser binary with the
//      program's own switches, in a window of the same size on a virtual display, measured the
//      same way; then the same copy with the spinner's four steps a second, the one thing the
//      waiting page must keep moving;
//   3. ours again once every timer of its pages was stopped (the polls, the spinner, the
//      countdown): the difference is what those timers cost.
//
//   cd tests/e2e && unshare -n bash -c 'ip link set lo up && node ../bench/idle_cpu.mjs [--seconds 60] [--settle 15] [--threads 12]'
//
// TLP_RUN_PRESET (dev) chooses the build, as for scripts/run; it must be a test build (the copy
// is taken over its DevTools port). Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import { chromium, connectToProgram } from '../e2e/support/chromium.mjs';
import { quietDevTools } from '../e2e/support/quiet_devtools.mjs';
import { startXvfb } from '../e2e/support/xvfb.mjs';
import { parseStat, processTable, ticksPerSecond } from './support/proc_cpu.mjs';

const root = resolve(dirname(new URL(import.meta.url).pathname), '../..');
const { values } = parseArgs({
  options: {
    seconds: { type: 'string', default: '60' },
    settle: { type: 'string', default: '15' },
    threads: { type: 'string', default: '12' },
  },
});
const seconds = Number(values.seconds);
const settle = Number(values.settle);
const threadRows = Number(values.threads);
const kDevtoolsPort = 47809;
const sleep = (s) => new Promise((r) => setTimeout(r, s * 1000));

// tid -> { comm, ticks } for the threads of one process.
function threadTable(pid) {
  const threads = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return threads;
  }
  for (const tid of tids) {
    try {
      threads.set(Number(tid), parseStat(readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')));
    } catch {
      // ended meanwhile
    }
  }
  return threads;
}

// The process `rootPid` and every process below it, each with a kind read from its command line
// and its threads.
function processTree(rootPid, rootKind) {
  const table = processTable();
  const out = new Map();
  const walk = (pid) => {
    const entry = table.get(pid);
    if (!entry) return;
    out.set(pid, { ticks: entry.ticks, kind: pid === rootPid ? rootKind : kindOf(pid), threads: threadTable(pid) });
    for (const [child, e] of table) if (e.ppid === pid) walk(child);
  };
  walk(rootPid);
  return out;
}

function commandLine(pid) {
  // Chromium rewrites the command lines of its helpers into one blank-separated text.
  return readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/\0/).filter(Boolean);
}

function kindOf(pid) {
  let argv = [];
  try {
    argv = commandLine(pid).flatMap((a) => a.split(' '));
  } catch {
    return 'gone';
  }
  const value = (name) => argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
  const type = value('type');
  if (!type) return /chromium$/.test(argv[0] ?? '') ? 'browser' : argv[0]?.split('/').at(-1) ?? '?';
  const sub = value('utility-sub-type');
  return sub ? `${type} (${sub})` : type;
}

// CPU of a process tree over `seconds`: per kind of process and per thread, in ticks.
async function measure(rootPid, rootKind) {
  const before = processTree(rootPid, rootKind);
  const started = process.hrtime.bigint();
  await sleep(seconds);
  const after = processTree(rootPid, rootKind);
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
  // Processes and threads that started during the window count from zero; those that ended are
  // left out.
  const byKind = new Map();
  const threads = [];
  for (const [pid, now] of after) {
    const was = before.get(pid);
    const k = byKind.get(now.kind) ?? { processes: 0, ticks: 0 };
    k.processes += 1;
    k.ticks += now.ticks - (was?.ticks ?? 0);
    byKind.set(now.kind, k);
    for (const [tid, t] of now.threads) {
      const used = t.ticks - (was?.threads.get(tid)?.ticks ?? 0);
      if (used > 0) threads.push({ kind: now.kind, comm: t.comm, ticks: used });
    }
  }
  const total = [...byKind.values()].reduce((sum, k) => sum + k.ticks, 0);
  return { elapsed, byKind, threads, total };
}

const share = (ticks, elapsed) => (100 * ticks) / ticksPerSecond / elapsed;
const pct = (v) => v.toFixed(2).padStart(6);

function report(title, m) {
  console.log(`${title}: ${pct(share(m.total, m.elapsed))} % of one core over ${m.elapsed.toFixed(1)} s`);
  for (const [kind, k] of [...m.byKind].sort((a, b) => b[1].ticks - a[1].ticks)) {
    console.log(`  ${pct(share(k.ticks, m.elapsed))}  ${kind} (${k.processes})`);
  }
  // Threads of the same name in processes of the same kind are summed.
  const byThread = new Map();
  for (const t of m.threads) {
    const key = `${t.kind}: ${t.comm}`;
    byThread.set(key, (byThread.get(key) ?? 0) + t.ticks);
  }
  const busiest = [...byThread].sort((a, b) => b[1] - a[1]).slice(0, threadRows);
  if (busiest.length > 0) console.log('  busiest threads:');
  for (const [key, ticks] of busiest) console.log(`    ${pct(share(ticks, m.elapsed))}  ${key}`);
}

// The main window's page as shown: its markup with every style rule inlined and no script; the
// window's outer size; the pages of all the program's windows (a build with the technician's
// windows, as the dev and bench presets are, has four session pages beside the quick-support ones).
async function copyOfMainPage() {
  const browser = await connectToProgram({ env: { TLP_TEST_DEVTOOLS_PORT: String(kDevtoolsPort) } });
  try {
    const pages = browser.contexts().flatMap((c) => c.pages());
    const page = pages.find((p) => /\/index\.html/.test(p.url()));
    if (!page) throw new Error('no main window among the pages');
    const windows = pages.map((p) => new URL(p.url()).pathname.slice(1)).sort();
    const shown = await page.evaluate(() => {
      const css = [...document.styleSheets].map((sheet) => [...sheet.cssRules].map((r) => r.cssText).join('\n')).join('\n');
      const copy = document.documentElement.cloneNode(true);
      for (const e of copy.querySelectorAll('script, link, style')) e.remove();
      const style = document.createElement('style');
      style.textContent = css;
      copy.querySelector('head').append(style);
      return { html: `<!doctype html>\n${copy.outerHTML}`, width: window.outerWidth, height: window.outerHeight };
    });
    return { ...shown, windows };
  } finally {
    await browser.close();
  }
}

// Stops every timer of every page of the program (the polls, the spinner, the countdown; not those
// of the pages' workers), through a DevTools connection that leaves the Network domain off, and
// disconnects: what the program costs afterwards is what its pages' timers do not explain.
async function stopPageTimers() {
  const quiet = await quietDevTools(kDevtoolsPort);
  const browser = await chromium.connectOverCDP(quiet.url);
  try {
    for (const page of browser.contexts().flatMap((c) => c.pages())) {
      await page.evaluate(() => {
        const last = setTimeout(() => {}, 0);
        for (let id = 0; id <= last; id += 1) clearTimeout(id);
      });
    }
  } finally {
    await browser.close();
    quiet.close();
  }
}

// The spinner's steps, as the waiting page makes them.
const kSpinnerScript = `<script>
let step = 0;
const spinner = document.querySelector('.guest-spinner');
setInterval(() => { step = (step + 1) % 4; spinner.style.transform = 'rotate(' + step * 90 + 'deg)'; }, 250);
</script>`;

// Ours ------------------------------------------------------------------------------------------
const run = spawn(join(root, 'scripts/run'), [], {
  cwd: root,
  env: { ...process.env, DISPLAY: '', TLP_TEST_DEVTOOLS_PORT: String(kDevtoolsPort) },
  stdio: ['ignore', 'pipe', 'inherit'],
  detached: true,
});
const lines = createInterface({ input: run.stdout });
const output = [];
let programPid = 0;
const runEnded = once(run, 'exit');
const sessionShown = new Promise((ok, fail) => {
  lines.on('line', (line) => {
    output.push(line);
    const program = /^program: .*\(pid (\d+)\)/.exec(line);
    if (program) programPid = Number(program[1]);
    if (/^session: /.test(line)) ok(line);
  });
  run.once('exit', (code) => fail(new Error(`scripts/run ended (${code}) before a session:\n${output.join('\n')}`)));
});

let stopped = false;
async function stopRun() {
  if (stopped) return;
  stopped = true;
  // scripts/run ends the stand-in, the program and the virtual display on SIGTERM.
  try {
    process.kill(run.pid, 'SIGTERM');
  } catch {
    return;
  }
  await runEnded;
}

let anchorBrowser = null;
let anchorDisplay = null;
const profile = mkdtempSync(join(tmpdir(), 'tlp-idle-anchor-'));
async function stopAnchor() {
  if (anchorBrowser && anchorBrowser.exitCode === null) {
    const ended = once(anchorBrowser, 'exit');
    anchorBrowser.kill('SIGTERM');
    await ended;
  }
  anchorBrowser = null;
}
process.on('SIGINT', () => {
  stopRun();
  anchorBrowser?.kill('SIGTERM');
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
  const ours = await measure(programPid, 'program');
  // The browser's own command line, for the anchor's.
  const browserPid = [...processTable()].find(([pid, e]) => e.ppid === programPid && kindOf(pid) === 'browser')?.[0];
  if (!browserPid) throw new Error("the program's browser was not found");
  const browserArgv = commandLine(browserPid);
  const page = await copyOfMainPage();
  await stopPageTimers();
  await sleep(5);
  const withoutTimers = await measure(programPid, 'program');
  await stopRun();

  // The anchor ----------------------------------------------------------------------------------
  anchorDisplay = await startXvfb();
  const openbox = spawn('openbox', [], { env: { ...process.env, DISPLAY: anchorDisplay.display }, stdio: 'ignore' });
  const anchor = async (html) => {
    const file = join(profile, 'page.html');
    writeFileSync(file, html);
    // The program's switches, without its DevTools pipe, profile, first page or window size.
    const args = browserArgv.slice(1).filter((a) => !/^--(remote-debugging-[a-z]+|user-data-dir|app|window-size|window-position)(=|$)/.test(a));
    anchorBrowser = spawn(browserArgv[0], [...args, `--user-data-dir=${join(profile, 'profile')}`,
      `--window-size=${page.width},${page.height}`, `--app=file://${file}`], {
      env: { ...process.env, DISPLAY: anchorDisplay.display },
      stdio: 'ignore',
    });
    await sleep(settle);
    const m = await measure(anchorBrowser.pid, 'browser');
    await stopAnchor();
    return m;
  };
  const still = await anchor(page.html);
  const spinning = await anchor(page.html.replace('</body>', `${kSpinnerScript}</body>`));
  openbox.kill('SIGTERM');

  report(`ours (program + browser; pages: ${page.windows.join(' ')})`, ours);
  report("ours once every page's timers were stopped (polls, spinner, countdown)", withoutTimers);
  report('anchor: the same browser showing a static copy of the main page', still);
  report('anchor: the static copy with the spinner stepping 4 times a second', spinning);
  const program = ours.byKind.get('program')?.ticks ?? 0;
  console.log('summary, % of one core:');
  console.log(`  ${pct(share(ours.total, ours.elapsed))}  ours: program ${share(program, ours.elapsed).toFixed(2)} + browser processes ${share(ours.total - program, ours.elapsed).toFixed(2)}`);
  console.log(`  ${pct(share(withoutTimers.total, withoutTimers.elapsed))}  ours, the pages' timers stopped: what they cost is the difference`);
  console.log(`  ${pct(share(still.total, still.elapsed))}  anchor, static copy (ratio ${(share(ours.total, ours.elapsed) / share(still.total, still.elapsed)).toFixed(1)}x)`);
  console.log(`  ${pct(share(spinning.total, spinning.elapsed))}  anchor, static copy + spinner (ratio ${(share(ours.total, ours.elapsed) / share(spinning.total, spinning.elapsed)).toFixed(1)}x)`);
  console.log(`  load average at the end: ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await stopRun();
  await stopAnchor();
  await anchorDisplay?.stop();
  rmSync(profile, { recursive: true, force: true });
}
