// What a technician sees of the real program's screen with native frames (no capture policy:
// path B): the decoded media track shows the pattern window's colours at their places while the
// main window is minimised, the "video" channel's frames carry the size the control channel
// announced, a display choice switches the picture, and the quality display gets its snapshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { until, windowBounds } from '../support/program.mjs';
import { kQuadrants, near, patternColours, startVideoSession, trackShowsPattern } from '../support/video_session.mjs';

let session;

before(async () => {
  session = await startVideoSession();
});

after(async () => {
  try {
    execFileSync('xrandr', ['--delmonitor', 'left'], { stdio: 'ignore' });
    execFileSync('xrandr', ['--delmonitor', 'right'], { stdio: 'ignore' });
  } catch {
    // not set
  }
  await session?.stop();
});

test('the decoded track shows the pattern at its place while the main window is minimised', async () => {
  const { technician, main, patternCommand, hostLog } = session;
  await until('main minimised', async () => (await windowBounds(main)).windowState === 'minimized');
  const { pattern } = await patternCommand('next');
  await trackShowsPattern(technician, pattern);
  assert.equal((await windowBounds(main)).windowState, 'minimized');
  await technician.waitForDecodedFrames(20);
  assert.match(hostLog(), /\[jalon1\] fake-ui NON garanti pour tessaline-fieldassist \(aucune policy HKLM AdditionalBrowserArguments pour « tessaline-fieldassist »\) → voie B directe, aucun sélecteur/);
});

test('"video" frames carry the announced screen size and the pattern', async () => {
  const { technician, patternCommand } = session;
  const info = await technician.waitForMessage('hid', { type: 'screen_info' });
  assert.deepEqual(info, { type: 'screen_info', width: 1920, height: 1080 });
  const { pattern } = await patternCommand('next');
  const frame = await until('a "video" frame with the new pattern', async () => {
    const f = await technician.lastVideoFrame(kQuadrants);
    return f && f.colours.every((c, i) => near(c, patternColours(pattern)[i])) ? f : false;
  });
  assert.deepEqual([frame.width, frame.height], [1920, 1080]);
  assert.deepEqual([frame.jpegWidth, frame.jpegHeight], [1920, 1080]);
  assert.ok(frame.size < 256 * 1024, `${frame.size} bytes`);
  const numbers = (await technician.received('video')).map((e) => e.frame.number);
  assert.deepEqual(numbers, numbers.map((_, i) => i), 'this technician\'s frames are numbered from 0');
});

test('"quality_hud" brings a quality snapshot', async () => {
  const { technician } = session;
  await technician.send('hid', { type: 'quality_hud', on: true });
  const snapshot = await technician.waitForMessage('hid', { type: 'quality_snapshot' }, 10000);
  assert.deepEqual(Object.keys(snapshot), ['type', 'bitrateTierIndex', 'bitrateKbps', 'fpsTierIndex', 'fpsCap', 'manual', 'manualLevel']);
  assert.equal(snapshot.manualLevel, 'auto');
  await technician.send('hid', { type: 'quality_manual', level: 'low' });
  const low = await technician.waitForMessage('hid', { type: 'quality_snapshot', manualLevel: 'low' }, 10000);
  assert.equal(low.bitrateKbps, 1500);
});

test('with two monitors, choosing one switches the picture', async () => {
  const { technician, patternCommand } = session;
  execFileSync('xrandr', ['--setmonitor', 'left', '960/254x1080/286+0+0', 'none']);
  execFileSync('xrandr', ['--setmonitor', 'right', '960/254x1080/286+960+0', 'none']);
  await technician.send('hid', { type: 'list_displays' });
  const listed = await technician.waitForMessage('hid', { type: 'displays' });
  // Xvfb keeps its whole-screen monitor besides the two set here.
  assert.deepEqual(listed.list.slice(0, 2).map((d) => [d.id, d.x, d.width]), [[0, 0, 960], [1, 960, 960]]);

  let { pattern } = await patternCommand('move 1000 40');
  await technician.send('hid', { type: 'select_display', displayId: 1 });
  await technician.waitForMessage('hid', { type: 'displays', currentId: 1 });
  await until('the track at the second monitor\'s size', async () => (await technician.trackPixels([]))?.width === 960);
  await trackShowsPattern(technician, pattern, { screenWidth: 960, dx: 0 });
  const sizes = (await technician.received('hid')).map((e) => JSON.parse(e.text)).filter((m) => m.type === 'screen_info');
  assert.deepEqual(sizes.at(-1), { type: 'screen_info', width: 960, height: 1080 });

  ({ pattern } = await patternCommand('move 40 40'));
  await technician.send('hid', { type: 'select_display', displayId: 0 });
  await technician.waitForMessage('hid', { type: 'displays', currentId: 0 });
  await trackShowsPattern(technician, pattern, { screenWidth: 960 });
});
