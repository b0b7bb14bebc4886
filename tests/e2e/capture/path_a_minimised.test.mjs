// The browser's own capture (path A, taken when the machine's policy grants it without a prompt)
// with the person's main window minimised, as it is in every session: the frames the technician
// is presented while the screen keeps changing are at least half of what the same Chromium
// presents when it sends its own capture (the pair), measured in the same run on the same display.
// A minimised window gets next to no animation frames: a canvas drawn on them falls far below.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { invoke, until, windowBounds } from '../support/program.mjs';
import { startPatternWindow, startVideoSession, trackShowsPattern } from '../support/video_session.mjs';
import { startVideoPair } from '../../bench/support/video_pair.mjs';

const kMeasureMs = 6000;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let session = null;
after(async () => {
  await session?.stop();
});

/** Frames presented to `viewer` per second while the pattern changes every 25 ms. */
async function presentedRate(viewer, patternCommand) {
  let changing = true;
  const changer = (async () => {
    while (changing) {
      await patternCommand('next');
      await sleep(25);
    }
  })();
  try {
    await sleep(1000);
    const before = await viewer.decodedFrames();
    const start = Date.now();
    await sleep(kMeasureMs);
    return ((await viewer.decodedFrames()) - before) / ((Date.now() - start) / 1000);
  } finally {
    changing = false;
    await changer;
  }
}

test('path A with the main window minimised presents at least half the frames of the browser sending its own capture', async () => {
  let pairRate;
  {
    const { pattern, patternCommand } = await startPatternWindow(process.env);
    const pair = await startVideoPair();
    try {
      await trackShowsPattern(pair.viewer, (await patternCommand('next')).pattern, { ms: 30000 });
      pairRate = await presentedRate(pair.viewer, patternCommand);
    } finally {
      pattern.kill();
      await pair.stop();
    }
  }

  // The main page as it is when no test watches it: the page of a minimised window hidden.
  session = await startVideoSession({ policy: { '*': '--use-fake-ui-for-media-stream' }, ownVisibility: true });
  const { main, technician, patternCommand, hostLog } = session;
  await until('path A taken', async () => /chemin ACTIF = getDisplayMedia/.test(hostLog()));
  // Starting path A shows the main window, and the page minimises it when the technician
  // connects: which comes last varies, so it is minimised here once path A runs.
  await invoke(main, 'minimize_main_window');
  await until('main minimised', async () => (await windowBounds(main)).windowState === 'minimized');
  await trackShowsPattern(technician, (await patternCommand('next')).pattern, { ms: 30000 });
  const rate = await presentedRate(technician, patternCommand);
  assert.equal((await windowBounds(main)).windowState, 'minimized');
  assert.equal(await main.evaluate(() => document.visibilityState), 'hidden');
  assert.ok(rate >= pairRate / 2, `path A presented ${rate.toFixed(1)} frames/s minimised, the pair ${pairRate.toFixed(1)}`);
});
