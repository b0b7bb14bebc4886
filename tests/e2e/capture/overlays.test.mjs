// The overlays of the helped screen with the real program and a technician: the black screen is
// acknowledged and the technician's picture still shows the desktop beneath it; strokes and the
// watermark reach the screen without coming back in the picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../support/program.mjs';
import { kQuadrants, near, patternColours, startVideoSession } from '../support/video_session.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

let session;

before(async () => {
  session = await startVideoSession();
});

after(async () => {
  await session?.stop();
});

test('"black_screen" on: acknowledged, and the picture still shows the desktop', async () => {
  const { technician, patternCommand, program } = session;
  await technician.send('hid', { type: 'black_screen', on: true });
  const reply = await technician.waitForMessage('hid', { type: 'black_screen', on: true }, 15000);
  assert.deepEqual(reply, { type: 'black_screen', on: true });
  assert.equal(windowsOfClass(program.env, 'TlpBlackScreenOverlay').length, 1);
  const { pattern } = await patternCommand('next');
  await until('a frame with the pattern beneath the black window', async () => {
    const f = await technician.lastVideoFrame(kQuadrants);
    return f && f.colours.every((c, i) => near(c, patternColours(pattern)[i]));
  }, 20000);
  await technician.send('hid', { type: 'black_screen', on: false });
  await technician.waitForMessage('hid', { type: 'black_screen', on: false }, 15000);
  await until('the black window gone', async () => windowsOfClass(program.env, 'TlpBlackScreenOverlay').length === 0);
});

test('a stroke over the pattern is on the screen, not in the picture', async () => {
  const { technician, patternCommand, program } = session;
  const { pattern } = await patternCommand('next');
  // A thick freehand line through the top-left quadrant's centre.
  const [x, y] = kQuadrants[0];
  const points = [{ x: (x - 30) / 1920, y: y / 1080 }, { x: (x + 30) / 1920, y: y / 1080 }];
  await technician.send('annot', { type: 'annotation', kind: 'freehand', id: 's-1', points, color: '#ffcc00', viewerId: 'x', ts: Date.now() });
  await until('the annotation window', async () => windowsOfClass(program.env, 'TlpAnnotationOverlay').length === 1, 15000);
  await technician.send('hid', { type: 'watermark', required: true, identity: 'Alice' });
  await until('the watermark window', async () => windowsOfClass(program.env, 'TlpWatermarkOverlay').length === 1, 15000);
  const { pattern: next } = await patternCommand('next');
  assert.notEqual(next, pattern);
  await until('the picture shows the pattern, not the yellow stroke', async () => {
    const f = await technician.lastVideoFrame(kQuadrants);
    return f && f.colours.every((c, i) => near(c, patternColours(next)[i]));
  }, 20000);
});
