// Benchmark of the video path as a technician sees it, on the real program under the X display it
// runs on (xvfb-run -a -s "-screen 0 1920x1080x24"), with the stand-in and the technician client:
//
//   1. frame rate of the decoded media track at 1920 × 1080 while the screen keeps changing
//      (the pattern window changes every 25 ms), over 10 s;
//   2. glass to glass: a change drawn on the X server (the pattern window's "changed" time) until
//      the technician's presented frame shows it, 40 rounds; p50 and p90.
//
//   cd tests/e2e && node ../bench/video_path_bench.mjs
import { invoke } from '../e2e/support/program.mjs';
import { startVideoSession, kQuadrants, patternColours, trackShowsPattern } from '../e2e/support/video_session.mjs';

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

const session = await startVideoSession();
try {
  const { technician, patternCommand } = session;
  const { pattern } = await patternCommand('next');
  await trackShowsPattern(technician, pattern);
  // BENCH_MAIN_SHOWN=1: the main window shown again (a visible page) during the measures.
  if (process.env.BENCH_MAIN_SHOWN === '1') await invoke(session.main, 'show_window');

  // 1. frame rate while the screen changes
  let current = pattern;
  let changing = true;
  const changer = (async () => {
    while (changing) {
      current = (await patternCommand('next')).pattern;
      await new Promise((r) => setTimeout(r, 25));
    }
  })();
  await new Promise((r) => setTimeout(r, 2000));
  const before = await technician.decodedFrames();
  const start = Date.now();
  await new Promise((r) => setTimeout(r, 10000));
  const frames = (await technician.decodedFrames()) - before;
  const seconds = (Date.now() - start) / 1000;
  changing = false;
  await changer;
  const size = await technician.trackPixels([]);
  console.log(JSON.stringify({ decodedTrack: { width: size.width, height: size.height, fps: Math.round((frames / seconds) * 10) / 10 } }));

  // 2. glass to glass on the top-left quadrant
  const k = size.width / 1920;
  const [x, y] = kQuadrants[0].map((v) => Math.round(v * k));
  const delays = [];
  for (let round = 0; round < 40; round += 1) {
    await new Promise((r) => setTimeout(r, 400));
    const watching = technician.waitForColour(x, y, patternColours(current + 1)[0], 5000);
    // The page registers its frame callback before the change is drawn.
    await new Promise((r) => setTimeout(r, 50));
    const change = await patternCommand('next');
    current = change.pattern;
    const seen = await watching;
    delays.push(seen.at - change.at);
  }
  const round1 = (v) => Math.round(v * 10) / 10;
  console.log(JSON.stringify({ glassToGlassMs: { rounds: delays.length, p50: round1(percentile(delays, 50)), p90: round1(percentile(delays, 90)), min: round1(Math.min(...delays)), max: round1(Math.max(...delays)) } }));
  const stats = session.hostLog().split('\n').filter((l) => l.includes('[video-stats]')).slice(-2);
  console.log(stats.join('\n'));
} finally {
  await session.stop();
}
