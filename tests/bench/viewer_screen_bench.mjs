// Benchmark of the session window's screen, on two instances of the real program (each on an X
// server of its own with openbox) and the stand-in, beside the technician test client on the same
// instance A, in one run:
//   1. decoded frames per second of the picture over 10 s while A's screen keeps changing (the
//      pattern window of tests/support, a new pattern every 25 ms), frames counted as presented
//      (requestVideoFrameCallback) in B's session window and in the test client;
//   2. pointer: a move made in B's session window (Chromium's input, as a mouse would) until the
//      XTest motion reaches the recording X client on A's display, beside the test client sending
//      the same "hid" mouse_move; 300 moves each, a move only once the last one arrived and its
//      16 ms pacing interval is over; p50 and p95; for the session window also the time from its
//      page's raw pointer event until the motion on A, which leaves out the browser's input path.
// The session window is closed before the test client connects, so each has A to itself.
//
//   cd tests/e2e && unshare -n bash -c 'ip link set lo up; xvfb-run -a node ../bench/viewer_screen_bench.mjs'
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { invoke, kBuildDir, until } from '../e2e/support/program.mjs';
import { openConnectedViewer, startSessionPair } from '../e2e/support/session_window.mjs';
import { kLoopbackWebRtcArgs, launchChromium } from '../e2e/support/chromium.mjs';
import { startInputRecorder } from '../e2e/support/input_recorder.mjs';
import { searchWindows } from '../e2e/support/xwindows.mjs';
import { Technician } from '../e2e/technician/technician.mjs';

const kMoves = 300;
const kFpsSeconds = 10;
const kPacingMs = 16;
const percentile = (values, p) => {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const round1 = (v) => Math.round(v * 10) / 10;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const summary = (values) => ({ moves: values.length, p50: round1(percentile(values, 50)), p95: round1(percentile(values, 95)) });

// Frames presented by the session window's video element so far (requestVideoFrameCallback, as
// the test client counts its own).
async function sessionWindowFrames(page) {
  return page.evaluate(() => {
    if (window.benchFrames === undefined) {
      window.benchFrames = 0;
      const video = document.querySelector('.viewer-video');
      const tick = () => {
        window.benchFrames += 1;
        video.requestVideoFrameCallback(tick);
      };
      video.requestVideoFrameCallback(tick);
    }
    return window.benchFrames;
  });
}

async function framesPerSecond(frames) {
  await frames();
  await sleep(2000);
  const before = await frames();
  const start = performance.now();
  await sleep(kFpsSeconds * 1000);
  const count = (await frames()) - before;
  return round1(count / ((performance.now() - start) / 1000));
}

const wallClock = () => performance.timeOrigin + performance.now();

// Each move goes to the other of two positions, so each makes one motion on A. `pageTime`, when
// given, answers the wall-clock time at which the page received the move: `fromPage` then holds
// each move's time from there until its motion on A (the part the program's pages and A own; the
// rest is the browser's own input path).
async function pointerTimes(recorder, move, pageTime = null) {
  const times = [];
  const fromPage = [];
  for (let i = 0; i < kMoves; i += 1) {
    const from = recorder.events.length;
    const start = wallClock();
    await move(i % 2);
    await recorder.waitFor({ event: 'motion' }, { from, ms: 10000 });
    const arrived = wallClock();
    times.push(arrived - start);
    if (pageTime) fromPage.push(arrived - (await pageTime()));
    await sleep(kPacingMs + 4);
  }
  return { times, fromPage };
}

const pair = await startSessionPair(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const { standin, xa, xb, a, b, guest } = pair;
const envA = { ...process.env, DISPLAY: xa.display };
const pattern = spawn(join(kBuildDir, 'tests/support/pattern_window'), ['240x160+40+40'], { env: envA, stdio: ['pipe', 'pipe', 'inherit'] });
const patternLines = createInterface({ input: pattern.stdout })[Symbol.asyncIterator]();
let recorder, browser, technician;
try {
  await patternLines.next();
  // The screen changes only while frames are counted.
  const changing = async (measure) => {
    let on = true;
    const changer = (async () => {
      while (on) {
        pattern.stdin.write('next\n');
        await patternLines.next();
        await sleep(25);
      }
    })();
    try {
      return await measure();
    } finally {
      on = false;
      await changer;
    }
  };

  const viewer = await openConnectedViewer(b, standin, guest);
  await until('the picture in the session window', () => viewer.evaluate(() => {
    const video = document.querySelector('.viewer-video');
    return video !== null && !video.hidden && video.videoWidth > 0;
  }), 90000);
  const windowFps = await changing(() => framesPerSecond(() => sessionWindowFrames(viewer)));

  recorder = await startInputRecorder(envA);
  const box = await viewer.locator('.viewer-surface').boundingBox();
  const points = [[box.x + box.width * 0.3, box.y + box.height * 0.4], [box.x + box.width * 0.6, box.y + box.height * 0.5]];
  await viewer.evaluate(() => {
    window.__benchMoveAt = 0;
    const note = () => { window.__benchMoveAt = performance.timeOrigin + performance.now(); };
    document.querySelector('.viewer-surface').addEventListener('pointerrawupdate', note, { capture: true });
  });
  const { times: windowMoves, fromPage: windowFromPage } = await pointerTimes(
    recorder, (k) => viewer.mouse.move(...points[k]), () => viewer.evaluate(() => window.__benchMoveAt));
  recorder.stop();
  recorder = null;

  const envB = { ...process.env, DISPLAY: xb.display };
  const [id] = searchWindows(['--name', '^Velmora — Session Poste de Léa$'], envB);
  execFileSync('wmctrl', ['-i', '-c', id], { env: envB });
  const aMain = await a.page('index.html');
  await until("A's main window back", async () => (await invoke(aMain, 'main_window_is_visible')).ok === true, 15000);
  await sleep(1000);

  browser = await launchChromium(kLoopbackWebRtcArgs);
  technician = await Technician.open(browser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code });
  await technician.waitForConnected(30000);
  await technician.waitForChannelOpen('hid');
  await technician.waitForDecodedFrames(1, 90000);
  const clientFps = await changing(() => framesPerSecond(() => technician.decodedFrames()));

  recorder = await startInputRecorder(envA);
  const targets = [[576, 432], [1152, 540]];
  const { times: clientMoves } = await pointerTimes(recorder, (k) => technician.send('hid', { type: 'hid', kind: 'mouse_move', x: targets[k][0], y: targets[k][1] }));

  console.log(JSON.stringify({
    decodedFps: { sessionWindow: windowFps, testClient: clientFps, ratio: Math.round((windowFps / clientFps) * 100) / 100 },
    pointerToXTestMs: {
      sessionWindow: summary(windowMoves),
      sessionWindowFromItsPage: summary(windowFromPage),
      testClient: summary(clientMoves),
      p50Ratio: Math.round((percentile(windowMoves, 50) / percentile(clientMoves, 50)) * 100) / 100,
    },
  }));
} finally {
  recorder?.stop();
  await technician?.close().catch(() => {});
  await browser?.close().catch(() => {});
  pattern.kill();
  await pair.stop();
}
