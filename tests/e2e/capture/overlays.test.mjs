// The overlays of the helped screen with the real program and technicians: the black screen is
// acknowledged and the technician's picture still shows the desktop beneath it; strokes, the
// watermark and the chat window reach the screen (read from the root window) without coming back
// in the picture; strokes go to the other technicians and leave with their author; the black
// screen goes off when the last technician leaves. The cases run in order on one program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { until } from '../support/program.mjs';
import { kQuadrants, near, patternColours, rootPixels, startVideoSession, trackShowsPattern } from '../support/video_session.mjs';
import { searchWindows, windowsOfClass } from '../support/xwindows.mjs';

// The watermark label's box (its corner at (16, 16)) and the strokes' colour as drawn.
const kLabelBox = [31, 41, 55];
const kYellow = [255, 204, 0];
const exact = (a, b) => near(a, b, 8);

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

test('the watermark label is on the screen, not in the picture', async () => {
  const { technician, patternCommand, program } = session;
  // The pattern's first quadrant beneath the label's corner; the pattern comes above the label
  // window, which raises itself again.
  const corner = [18, 18];
  const { pattern } = await patternCommand('move 0 0');
  await until('the label over the pattern on the screen', () => exact(rootPixels(program.env, [corner])[0], kLabelBox), 15000);
  await until('the pattern, not the label, in the picture', async () => {
    const f = await technician.lastVideoFrame([corner]);
    return f && near(f.colours[0], patternColours(pattern)[0]);
  }, 20000);
  await patternCommand('move 40 40');
});

test('the chat window is on the screen, not in the picture', async () => {
  const { technician, patternCommand, program } = session;
  await technician.send('hid', { type: 'chat', text: 'Bonjour' });
  // Its title is the program's until the page sets its own ("… — Session chat").
  const shownChat = () => searchWindows(['--onlyvisible', '--name', 'Messagerie|chat$'], program.env)[0];
  const chat = await until('the chat window on the screen', shownChat, 15000);
  execFileSync('xdotool', ['windowmove', '--sync', chat, '0', '0'], { env: program.env });
  // The page may be white where one quadrant is: the others show the page, not the pattern.
  const covered = (n) => rootPixels(program.env, kQuadrants).filter((c, i) => near(c, patternColours(n)[i])).length <= 1;
  const { pattern: beneath } = await patternCommand('lower');
  await until('the chat window over the pattern on the screen', () => covered(beneath), 15000);
  // A change beneath the window, so that the picture checked is one taken while it was shown.
  const { pattern } = await patternCommand('next');
  assert.ok(covered(pattern), 'the pattern stayed beneath the chat window');
  await trackShowsPattern(technician, pattern);
  execFileSync('wmctrl', ['-i', '-c', chat], { env: program.env });
  await until('the chat window closed', () => shownChat() === undefined, 15000);
});

test('strokes go to a second technician, replayed without the laser, and leave with their author', async () => {
  const { technician: first, patternCommand, program, joinTechnician } = session;
  const annotation = (kind, id, points, ts = Date.now()) => ({ type: 'annotation', kind, id, points, color: '#ffcc00', viewerId: 'x', ts });
  // A laser dot that lasts a minute: left out of the replay for being a laser, not for being old.
  await first.send('annot', annotation('laser', 'laser:x', [{ x: 0.9, y: 0.9 }], Date.now() + 60000));
  const second = await joinTechnician('v-second-technician');
  const [x, y] = kQuadrants[1];
  await first.send('annot', annotation('arrow', 'a-1', [{ x: (x - 30) / 1920, y: y / 1080 }, { x: (x + 30) / 1920, y: y / 1080 }]));
  const relayed = await second.waitForMessage('annot', { id: 'a-1' }, 15000);
  assert.equal(relayed.viewerId, 'v-anon-technician');
  // The channel is ordered: the replay came before the relayed arrow.
  const kinds = (await second.received('annot')).map((e) => JSON.parse(e.text)).map((m) => `${m.kind} ${m.id}`);
  assert.deepEqual(kinds, ['freehand s-1', 'arrow a-1']);

  const { pattern } = await patternCommand('next');
  await until('both strokes over the pattern on the screen', () =>
    rootPixels(program.env, [kQuadrants[0], kQuadrants[1]]).every((c) => exact(c, kYellow)), 15000);
  await trackShowsPattern(second, pattern);

  await first.close();
  const clear = await second.waitForMessage('annot', { kind: 'clear' }, 30000);
  assert.equal(clear.viewerId, 'v-anon-technician');
  await until('the strokes gone from the screen', () =>
    rootPixels(program.env, kQuadrants).every((c, i) => near(c, patternColours(pattern)[i])), 15000);
  session.second = second;
});

test('the black screen goes off when the last technician leaves', async () => {
  const { second, program, patternCommand } = session;
  const { pattern } = await patternCommand('next');
  await second.send('hid', { type: 'black_screen', on: true });
  await second.waitForMessage('hid', { type: 'black_screen', on: true }, 15000);
  await until('the screen black', () => rootPixels(program.env, kQuadrants).every((c) => exact(c, [0, 0, 0])), 15000);
  await second.close();
  await until('the black window gone', async () => windowsOfClass(program.env, 'TlpBlackScreenOverlay').length === 0, 30000);
  // The main window comes back when the last technician leaves, over the pattern (lowered since the
  // chat window's case): the pattern is raised again until it shows.
  await until('the desktop on the screen again', async () => {
    if (rootPixels(program.env, kQuadrants).every((c, i) => near(c, patternColours(pattern)[i]))) return true;
    await patternCommand('move 40 40');
    return false;
  }, 15000)
    .catch((e) => {
      // What covers the pattern's place instead: the colours there, and the windows shown.
      const tree = execFileSync('xwininfo', ['-root', '-children'], { env: program.env, encoding: 'utf8' })
        .split('\n').filter((l) => /^\s+0x/.test(l)).slice(0, 30).join('\n');
      throw new Error(`${e.message}: ${JSON.stringify(rootPixels(program.env, kQuadrants))} where the pattern is `
        + `${JSON.stringify(patternColours(pattern))}; the root's children, top last:\n${tree}`);
    });
});
