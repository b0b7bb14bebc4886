// Two figures of the program, each beside its anchor in the same run, on the X display the run has
// (xvfb-run -a -s "-screen 0 1920x1080x24"), against the loopback stand-in:
//
//   1. launch until the support ID shows: from starting the program until its main page shows
//      the ID the stand-in issued; anchor: from starting the same Chromium until it shows a
//      static copy of that page (its markup and styles as shown, without scripts), served on
//      loopback;
//   2. one page call of `ft_read_chunk` for 1 MiB of a file (wall time in the page, and the CPU
//      time of the program and its browser processes per call), timed as soon as the ID shows
//      (while the program still builds its other windows) and again once start-up is over
//      (--settle seconds later); anchor: a fetch of 1 MiB from a loopback server by a plain page
//      of the same Chromium (the browser's CPU time per fetch).
//      Both are watched with the Network domain off (quiet_devtools.mjs): a page watched with it
//      on copies every megabyte it receives to DevTools, a cost neither has unwatched.
//
//   With --flood (as root), each round also launches the program while another account floods
//   its loopback listener from the start (four processes as nobody, tests/e2e/support/
//   loopback_flood.mjs), and gives that launch's figure beside the quiet one.
//
//   cd tests/e2e && TLP_BUILD_DIR=build/bench node ../bench/launch_and_bytes_bench.mjs [--rounds 5] [--calls 40] [--settle 15] [--flood]
//
// Run it in a network namespace of its own (the stand-in's ports are fixed). Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { kProgram, startProgram, until } from '../e2e/support/program.mjs';
import { startStandin } from '../e2e/support/standin.mjs';
import { quietDevTools } from '../e2e/support/quiet_devtools.mjs';
import { chromium } from '../e2e/support/chromium.mjs';
import { formatSupportId } from '../../web/host/guestFormat.js';
import { startFlood } from '../e2e/support/loopback_flood.mjs';
import { cpuShare } from './support/proc_cpu.mjs';

const { values } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    calls: { type: 'string', default: '40' },
    settle: { type: 'string', default: '15' },
    flood: { type: 'boolean', default: false },
  },
});
if (values.flood && process.getuid() !== 0) throw new Error('--flood needs root, to flood as another account');
const rounds = Number(values.rounds);
const calls = Number(values.calls);
const settleMs = Number(values.settle) * 1000;
const MiB = 1024 * 1024;
const round1 = (v) => Math.round(v * 10) / 10;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const kAnchorSwitch = '--class=tlp-bench-anchor';

// How long a launch may take before the run gives up: on a loaded machine ours has taken 31 s (its
// main window is shown only once every window of the program exists).
const kLaunchLimitMs = 120000;

// In a page: resolves with the wall-clock time of the first animation frame whose text holds `text`,
// and whether it was there at the first look (the time is then only an upper bound). A hidden
// window has no animation frames: the time is that of the first frame once it is shown.
const whenShown = (page, text) =>
  page.evaluate(([t, limit]) => new Promise((resolve, reject) => {
    const first = document.body?.innerText.includes(t) ?? false;
    const timer = setTimeout(() => reject(new Error(`"${t}" not shown within ${limit / 1000} s`)), limit);
    const look = () => {
      if (document.body?.innerText.includes(t)) {
        clearTimeout(timer);
        resolve({ at: performance.timeOrigin + performance.now(), first });
      } else {
        requestAnimationFrame(look);
      }
    };
    look();
  }), [text, kLaunchLimitMs]);

// The anchor's browser: the same Chromium binary on a DevTools port of its own, watched (as the
// program is) through an endpoint that keeps the Network domain off, so that neither side copies
// its megabytes to DevTools.
async function startAnchor() {
  const port = await new Promise((ok) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port: p } = s.address();
      s.close(() => ok(p));
    });
  });
  const profile = mkdtempSync(join(tmpdir(), 'tlp-bench-anchor-'));
  const sandbox = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  const child = spawn('/usr/bin/chromium', [...sandbox, '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', kAnchorSwitch, `--user-data-dir=${profile}`, `--remote-debugging-port=${port}`,
    'about:blank'], { stdio: 'ignore', detached: true });
  const quiet = await quietDevTools(port);
  const browser = await until('the anchor\'s DevTools port', () => chromium.connectOverCDP(quiet.url));
  return {
    pid: child.pid,
    browser,
    close: async () => {
      await browser.close().catch(() => {});
      quiet.close();
      // The browser leads a process group of its own: its child processes (which write the
      // profile too) end with it, and the profile is removed once none of them is left.
      const group = () => {
        try {
          process.kill(-child.pid, 0);
          return true;
        } catch {
          return false;
        }
      };
      if (group()) process.kill(-child.pid, 'SIGKILL');
      await new Promise((ok) => (child.exitCode !== null || child.signalCode !== null ? ok() : child.once('exit', ok)));
      await until('the anchor\'s processes ended', () => !group(), 30000);
      rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
}

// `calls` page calls or fetches timed in the page; the per-call median and the CPU of `cpuRoot`'s
// tree per call.
async function timedLoop(page, cpuRoot, body, arg) {
  await page.evaluate(body, { arg, n: 3 }); // warm-up
  const share = cpuShare(cpuRoot);
  const times = await page.evaluate(body, { arg, n: calls });
  const cpuPercent = share();
  const wall = times.reduce((a, b) => a + b, 0);
  return { ms: round1(median(times)), cpuMs: round1((cpuPercent / 100) * wall / calls) };
}

const readChunks = async ({ arg, n }) => {
  const times = [];
  for (let i = 0; i < n; i += 1) {
    const t = performance.now();
    const text = await window.__TLP_IPC__.invoke('ft_read_chunk', { path: arg, offset: 0, len: 1048576, hostSide: false });
    if (typeof text !== 'string' || text.length < 1398100) throw new Error('short read');
    times.push(performance.now() - t);
  }
  return times;
};

const fetches = async ({ arg, n }) => {
  const times = [];
  for (let i = 0; i < n; i += 1) {
    const t = performance.now();
    const bytes = await (await fetch(arg, { cache: 'no-store' })).arrayBuffer();
    if (bytes.byteLength !== 1048576) throw new Error('short fetch');
    times.push(performance.now() - t);
  }
  return times;
};

const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const payload = Buffer.alloc(MiB, 0x5a);
let staticCopy = '';
const server = http.createServer((request, reply) => {
  if (request.url === '/mib') {
    reply.setHeader('content-type', 'application/octet-stream');
    reply.end(payload);
    return;
  }
  reply.setHeader('content-type', 'text/html; charset=utf-8');
  reply.end(staticCopy);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const launches = [];
const floodedLaunches = [];
let floodConnections = 0;
const anchorLaunches = [];
let bytes = null;
let settledBytes = null;
let anchorBytes = null;
// The ID of the round the static copy was taken in: each launch of ours gets a new one, the copy
// keeps the first.
let copiedId = '';
const load = [loadavg()[0]];
try {
  for (let round = 0; round < rounds; round += 1) {
    // 1. our program, until the ID shows
    let startedAt = 0;
    const seenBefore = (await standin.log()).length;
    const program = await startProgram({
      quietNetwork: true,
      launch: (env) => {
        startedAt = Date.now();
        return spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
      },
    });
    try {
      const issued = await standin.waitForLog(
        (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201 && e.seq > seenBefore, kLaunchLimitMs);
      const shownId = formatSupportId(issued.reply.clientId);
      const main = await program.page('index.html');
      const shown = await whenShown(main, shownId);
      // Our page is looked at only once the bench has attached to it, by when the ID has mostly
      // been there a while: the stand-in's answer to the page's request is then the lower bound,
      // a frame or so before the ID shows.
      launches.push({ ms: shown.at - startedAt, first: shown.first, answered: Date.parse(issued.at) - startedAt });

      if (round === 0) {
        // The static copy of the page as shown: its markup and styles, no scripts.
        copiedId = shownId;
        staticCopy = await main.evaluate(() => {
          const css = [...document.styleSheets].map((s) => {
            try {
              return [...s.cssRules].map((r) => r.cssText).join('\n');
            } catch {
              return '';
            }
          }).join('\n');
          const copy = document.documentElement.cloneNode(true);
          for (const node of copy.querySelectorAll('script, link[rel="stylesheet"], link[rel="modulepreload"], style')) node.remove();
          const style = document.createElement('style');
          style.textContent = css;
          copy.querySelector('head').appendChild(style);
          return `<!doctype html>\n${copy.outerHTML}`;
        });
        if (process.env.BENCH_KEEP_COPY) writeFileSync(process.env.BENCH_KEEP_COPY, staticCopy);
        // 2. ft_read_chunk of 1 MiB
        const file = join(program.home, 'mib.bin');
        writeFileSync(file, payload);
        bytes = await timedLoop(main, program.program.pid, readChunks, file);
        await new Promise((ok) => setTimeout(ok, settleMs));
        settledBytes = await timedLoop(main, program.program.pid, readChunks, file);
      }
    } finally {
      await program.stop();
    }

    if (values.flood) {
      // The same launch while another account floods the listener from the program's start.
      let flood = null;
      let flooded = null;
      const seen = (await standin.log()).length;
      try {
        flooded = await startProgram({
          quietNetwork: true,
          launch: (env) => {
            startedAt = Date.now();
            const child = spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
            flood = startFlood(child.pid);
            return child;
          },
        });
        const issued = await standin.waitForLog(
          (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201 && e.seq > seen, kLaunchLimitMs);
        const shown = await whenShown(await flooded.page('index.html'), formatSupportId(issued.reply.clientId));
        floodedLaunches.push({ ms: shown.at - startedAt, first: shown.first });
      } finally {
        if (flood) floodConnections += await flood.stop();
        await flooded?.stop();
      }
    }

    // The anchor: the same Chromium showing the static copy.
    const anchorStart = Date.now();
    const anchorBrowser = await startAnchor();
    try {
      const page = anchorBrowser.browser.contexts()[0].pages()[0] ?? await anchorBrowser.browser.contexts()[0].newPage();
      await page.goto(`${origin}/`);
      const shown = await whenShown(page, copiedId);
      anchorLaunches.push({ ms: shown.at - anchorStart, first: shown.first });
      if (round === 0) anchorBytes = await timedLoop(page, anchorBrowser.pid, fetches, `${origin}/mib`);
    } finally {
      await anchorBrowser.close();
    }
  }
} finally {
  server.close();
  await standin.stop();
}
load.push(loadavg()[0]);

const summary = (list) => ({
  ms: Math.round(median(list.map((l) => l.ms))),
  all: list.map((l) => `${Math.round(l.ms)}${l.first ? '*' : ''}`).join(' '),
});
const ours = summary(launches);
const anchor = summary(anchorLaunches);
console.log(`launch until the support ID shows, median of ${rounds}: ${ours.ms} ms (${(ours.ms / anchor.ms).toFixed(2)}x) | anchor, the same Chromium showing the static copy: ${anchor.ms} ms`);
console.log(`  each: ${ours.all} | anchor: ${anchor.all}   (* already shown at the first look: an upper bound)`);
const answered = Math.round(median(launches.map((l) => l.answered)));
console.log(`  ours, until the stand-in answered the page's request for the ID (a lower bound), median: ${answered} ms (${(answered / anchor.ms).toFixed(2)}x); each: ${launches.map((l) => l.answered).join(' ')}`);
if (values.flood) {
  const flooded = summary(floodedLaunches);
  console.log(`  with another account flooding the listener from the start, median: ${flooded.ms} ms (${(flooded.ms / ours.ms).toFixed(2)}x the quiet launch); each: ${flooded.all}; ${floodConnections} connections refused in all`);
}
const chunkLine = (when, b) =>
  `ft_read_chunk 1 MiB ${when}, median of ${calls}: ${b.ms} ms, ${b.cpuMs} ms CPU (${(b.ms / anchorBytes.ms).toFixed(2)}x / ${(b.cpuMs / anchorBytes.cpuMs).toFixed(2)}x) | anchor, a loopback fetch of 1 MiB: ${anchorBytes.ms} ms, ${anchorBytes.cpuMs} ms CPU`;
console.log(chunkLine('as the ID shows', bytes));
console.log(chunkLine(`${values.settle} s later`, settledBytes));
console.log(`load average (1 min) from ${load[0].toFixed(1)} to ${load[1].toFixed(1)}`);
