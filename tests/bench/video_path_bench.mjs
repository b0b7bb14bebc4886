// Benchmark of the video path as a technician sees it, each figure beside its anchor measured in
// the same run, under the X display the run has (xvfb-run -a -s "-screen 0 1920x1080x24"):
//
//   pair    the anchor: a plain page of the same Chromium sends its own screen-capture track over
//           a loopback peer connection (VP9) to a page of a second browser (support/video_pair.mjs);
//   canvas  the same pair with one canvas in between: the sending page redraws the capture track
//           into a canvas and sends the canvas's stream (what one canvas stream costs by itself);
//   B       our program with native frames (path B), the technician client watching;
//   A       our program with the browser's own capture (path A: the policy grants it).
//
// For each, with the pattern window of tests/support on the screen:
//   1. frames presented to the viewer per second while the screen keeps changing (the pattern
//      changes every 25 ms), over 10 s, and the CPU the sending side used meanwhile (the program
//      and its browser processes; for the pair, the sending browser), as % of one core;
//   2. the same CPU share over 10 s of a still screen;
//   3. glass to glass: a change drawn on the X server (the pattern window's "changed" time) until
//      the viewer's presented frame shows it, 40 rounds; p50 and p95, and the changes not seen
//      within 5 s.
//
//   cd tests/e2e && TLP_BUILD_DIR=build/bench node ../bench/video_path_bench.mjs [--only pair,canvas,B,A]
//
// TLP_BUILD_DIR chooses the build (the `bench` preset is the optimised test build). The program's
// main window is minimised during the measures, as it is in a session (the page minimises it when a
// technician connects; path A's start shows it, so it is minimised again once the path runs), and
// its page hidden as when no test watches it (the DevTools connection leaves focus emulation off,
// which would keep the page shown and drawing); BENCH_MAIN_SHOWN=1 shows it instead. Figures, not
// pass or fail.
import { loadavg } from 'node:os';
import { parseArgs } from 'node:util';
import { invoke, until, windowBounds } from '../e2e/support/program.mjs';
import { patternColours, kQuadrants, startPatternWindow, startVideoSession, trackShowsPattern } from '../e2e/support/video_session.mjs';
import { cpuShare } from './support/proc_cpu.mjs';
import { startVideoPair } from './support/video_pair.mjs';

const { values } = parseArgs({ options: { only: { type: 'string', default: 'pair,canvas,B,A' } } });
const subjects = values.only.split(',');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const round1 = (v) => Math.round(v * 10) / 10;
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function measure({ viewer, patternCommand, cpuRoot }) {
  let current = (await patternCommand('next')).pattern;
  await trackShowsPattern(viewer, current, { ms: 30000 });

  // 1. frame rate and CPU while the screen changes
  let changing = true;
  const changer = (async () => {
    while (changing) {
      current = (await patternCommand('next')).pattern;
      await sleep(25);
    }
  })();
  await sleep(2000);
  const before = await viewer.decodedFrames();
  const start = Date.now();
  const changingCpu = cpuShare(cpuRoot);
  await sleep(10000);
  const frames = (await viewer.decodedFrames()) - before;
  const cpuChanging = changingCpu();
  const fps = frames / ((Date.now() - start) / 1000);
  changing = false;
  await changer;
  const size = await viewer.trackPixels([]);

  // 2. CPU of a still screen
  await sleep(2000);
  const stillCpu = cpuShare(cpuRoot);
  await sleep(10000);
  const cpuStill = stillCpu();

  // 3. glass to glass on the top-left quadrant
  const k = size.width / 1920;
  const [x, y] = kQuadrants[0].map((v) => Math.round(v * k));
  const delays = [];
  let missed = 0;
  for (let round = 0; round < 40; round += 1) {
    await sleep(400);
    const watching = viewer.waitForColour(x, y, patternColours(current + 1)[0], 5000);
    // The page registers its frame callback before the change is drawn.
    await sleep(50);
    const change = await patternCommand('next');
    current = change.pattern;
    // A change not seen within 5 s is counted apart (and left out of the percentiles).
    const seen = await watching.catch(() => null);
    if (seen) delays.push(seen.at - change.at);
    else missed += 1;
  }
  return {
    track: `${size.width}x${size.height}`,
    fps: round1(fps),
    g2gP50: round1(percentile(delays, 50)),
    g2gP95: round1(percentile(delays, 95)),
    g2gMissed: missed,
    cpuChanging: round1(cpuChanging),
    cpuStill: round1(cpuStill),
  };
}

async function measurePair(throughCanvas) {
  const { pattern, patternCommand } = await startPatternWindow(process.env);
  const pair = await startVideoPair({ throughCanvas });
  try {
    const figures = await measure({ viewer: pair.viewer, patternCommand, cpuRoot: pair.senderPid });
    return { ...figures, codec: await pair.viewer.codec() };
  } finally {
    pattern.kill();
    await pair.stop();
  }
}

async function measureProgram(path) {
  const policy = path === 'A' ? { '*': '--use-fake-ui-for-media-stream' } : null;
  // The pages as when no test watches them: the main page hidden while its window is minimised.
  const session = await startVideoSession({ policy, ownVisibility: true });
  try {
    if (path === 'A') await until('path A taken', async () => /chemin ACTIF = getDisplayMedia/.test(session.hostLog()));
    if (process.env.BENCH_MAIN_SHOWN === '1') {
      await invoke(session.main, 'show_window');
    } else {
      await invoke(session.main, 'minimize_main_window');
      await until('main minimised', async () => (await windowBounds(session.main)).windowState === 'minimized');
    }
    const figures = await measure({ viewer: session.technician, patternCommand: session.patternCommand, cpuRoot: session.program.program.pid });
    const active = path === 'A' ? /chemin ACTIF = getDisplayMedia/.test(session.hostLog()) : true;
    const lines = session.hostLog().split('\n');
    const stats = lines.filter((l) => l.includes('[video-stats]')).map((l) => JSON.parse(l.slice(l.indexOf('{', l.indexOf('[video-stats]')))));
    const codec = stats.at(-1)?.codec ?? null;
    // What bounds the rate besides the path itself: the sender's 10 s statistics (the canvas's
    // drawings and the encoder's frames a second over the same 10 s, what limits the encoder, the
    // native frame requests) and the shared frame-rate cap that the quality adaptation lowers
    // while the encoder reports a CPU limit.
    const senderStats = stats.map((r) => `canvas ${r.sourceFps10s ?? '-'}/s enc ${r.encodedFps10s ?? '-'}/s ${r.limited ?? '-'} req ${r.captureFps}/s ${r.captureMsAvg ?? '-'}ms`);
    const fpsCaps = lines.filter((l) => l.includes('[adapt] fps')).map((l) => l.slice(l.indexOf('[adapt] fps') + 12));
    // Whether the main window's page was hidden (minimised) at the end of the measures.
    const mainHidden = await session.main.evaluate(() => document.hidden).catch(() => null);
    return { ...figures, codec, senderStats, fpsCaps, mainHidden, ...(active ? {} : { note: 'path A not taken' }) };
  } finally {
    await session.stop();
  }
}

const results = {};
for (const subject of subjects) {
  const load = loadavg()[0];
  results[subject] = subject === 'pair' || subject === 'canvas' ? await measurePair(subject === 'canvas') : await measureProgram(subject);
  results[subject].load = `${load.toFixed(1)}-${loadavg()[0].toFixed(1)}`;
  console.log(JSON.stringify({ [subject]: results[subject] }));
}

// Each figure beside the anchor's of this run.
const anchor = results.pair;
const cell = (value, base, lowerIsBetter) => {
  if (!anchor) return String(value);
  const ratio = value / base;
  return `${value} (${ratio.toFixed(2)}x${lowerIsBetter ? '' : ' of'} anchor ${base})`;
};
console.log('\nmeasure                      | ' + subjects.join(' | '));
const rows = [
  ['frames presented /s', 'fps', false],
  ['glass to glass p50, ms', 'g2gP50', true],
  ['glass to glass p95, ms', 'g2gP95', true],
  ['changes not seen in 5 s /40', 'g2gMissed', true],
  ['CPU, screen changing, %', 'cpuChanging', true],
  ['CPU, screen still, %', 'cpuStill', true],
];
for (const [label, key, lower] of rows) {
  console.log(`${label.padEnd(28)} | ${subjects.map((s) => (s === 'pair' ? String(results[s][key]) : cell(results[s][key], anchor?.[key], lower))).join(' | ')}`);
}
console.log(`${'track, codec'.padEnd(28)} | ${subjects.map((s) => `${results[s].track} ${results[s].codec}`).join(' | ')}`);
console.log(`${'load average (1 min), from-to'.padEnd(28)} | ${subjects.map((s) => results[s].load).join(' | ')}`);
