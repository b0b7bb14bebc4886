// The main page of the real program pulls a screen frame as the host engine does
// (capture_frame_jpeg_bin, quality 90, scale 1) and finds the pattern window's colours at its
// place. What the technician then sees comes with the video path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startProgram, until, kBuildDir } from '../support/program.mjs';

const kPatternWindow = join(kBuildDir, 'tests/support/pattern_window');

let run;
let pattern;
let patternLines;

before(async () => {
  run = await startProgram();
  pattern = spawn(kPatternWindow, ['240x160+40+40'], { env: run.env, stdio: ['pipe', 'pipe', 'inherit'] });
  patternLines = createInterface({ input: pattern.stdout })[Symbol.asyncIterator]();
  const { value } = await patternLines.next();
  assert.match(value, /^ready 0 \d+$/);
});

after(async () => {
  pattern?.kill();
  await run?.stop();
});

// Pulls one frame in the page and reads back its header and the colours at `points`.
async function frameInPage(page, points) {
  return page.evaluate(async (points) => {
    const bytes = await window.__TLP_IPC__.invoke('capture_frame_jpeg_bin', { displayId: 0, quality: 90, scale: 1 });
    const header = new DataView(bytes, 0, 8);
    const image = await createImageBitmap(new Blob([bytes.slice(8)], { type: 'image/jpeg' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    return {
      screen: [window.screen.width, window.screen.height],
      width: header.getUint32(0, true),
      height: header.getUint32(4, true),
      jpegWidth: image.width,
      colours: points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3))),
    };
  }, points);
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 16);

test('the main page pulls a frame and finds the pattern at its place', async () => {
  const main = await run.page('index.html');
  await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
  // "next" raises the window above whatever the program showed meanwhile.
  pattern.stdin.write('next\n');
  assert.match((await patternLines.next()).value, /^changed 1 \d+$/);

  const quadrants = [[100, 80], [220, 80], [100, 160], [220, 160]];
  const frame = await frameInPage(main, quadrants);
  assert.deepEqual([frame.width, frame.height], frame.screen, 'the header gives the screen size');
  assert.equal(frame.jpegWidth, frame.width, 'scale 1: the JPEG has that size too');
  // Pattern 1: green, blue, white, red (red, green, blue as the page reads them).
  const want = [[0, 255, 0], [0, 0, 255], [255, 255, 255], [255, 0, 0]];
  frame.colours.forEach((colour, i) => assert.ok(near(colour, want[i]), `quadrant ${i}: ${colour}`));
});
