// The browser's own screen capture (path A), taken when the browser-arguments policy grants the
// capture without a prompt: the technician sees the pattern through it; and when the browser then
// refuses the capture (the test build adds Chromium's fake media UI switch, which makes
// getDisplayMedia fail on X11), the failure is logged and native frames take over. The browser's
// capture cannot leave our windows out: while the black screen is on, the technician's picture
// is made of native frames, never the black window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../support/program.mjs';
import { kQuadrants, near, rootPixels, startVideoSession, trackShowsPattern } from '../support/video_session.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

const kGranting = { '*': '--use-fake-ui-for-media-stream' };

test('with the policy granting, the browser\'s capture shows the screen', async () => {
  const session = await startVideoSession({ policy: kGranting });
  try {
    const { technician, patternCommand, hostLog } = session;
    await until('path A active', () => hostLog().includes('[jalon1] chemin ACTIF = getDisplayMedia (voie A)'), 30000);
    assert.match(hostLog(), /\[5\.191\] fake-ui garanti — policy HKLM « \* » porte --use-fake-ui-for-media-stream/);
    const { pattern } = await patternCommand('next');
    await trackShowsPattern(session.technician, pattern);
    await technician.waitForMessage('hid', { type: 'screen_info', width: 1920, height: 1080 });
  } finally {
    await session.stop();
  }
});

test('with the policy granting and the capture failing, native frames take over', async () => {
  const session = await startVideoSession({ policy: kGranting, browserSwitches: ['--use-fake-ui-for-media-stream'] });
  try {
    const { technician, patternCommand, hostLog } = session;
    await until('the fall-back', () => /\[jalon1\] getDisplayMedia ÉCHEC name=\w+ msg=.* → repli JPEG/.test(hostLog()), 30000);
    assert.ok(!hostLog().includes('chemin ACTIF = getDisplayMedia'));
    const { pattern } = await patternCommand('next');
    await trackShowsPattern(technician, pattern);
    await technician.waitForMessage('hid', { type: 'screen_info', width: 1920, height: 1080 });
    assert.ok((await technician.received('video')).length > 0, 'native frames reach the "video" channel');
  } finally {
    await session.stop();
  }
});

test('with the policy granting and the black screen on, the technician\'s decoded picture is not the black window', async () => {
  const session = await startVideoSession({ policy: kGranting });
  try {
    const { technician, patternCommand, hostLog, program } = session;
    await until('path A active', () => hostLog().includes('[jalon1] chemin ACTIF = getDisplayMedia (voie A)'), 30000);
    const first = (await patternCommand('next')).pattern;
    await trackShowsPattern(technician, first);

    await technician.send('hid', { type: 'black_screen', on: true });
    assert.deepEqual(await technician.waitForMessage('hid', { type: 'black_screen', on: true }, 15000), { type: 'black_screen', on: true });
    assert.ok(rootPixels(program.env, kQuadrants).every((c) => near(c, [0, 0, 0], 8)), 'the person sees black');
    const isBlack = (picture) => picture.colours.every((c) => near(c, [0, 0, 0], 8));
    // From the acknowledgement on, no picture the technician decodes is the black window.
    const seen = [];
    const { pattern } = await patternCommand('next');
    const shown = trackShowsPattern(technician, pattern);
    for (let i = 0; i < 20; i += 1) {
      const probe = await technician.trackPixels([[0, 0]]);
      const k = probe.width / 1920;
      seen.push(await technician.trackPixels(kQuadrants.map(([x, y]) => [Math.round(x * k), Math.round(y * k)])));
    }
    await shown;
    assert.deepEqual(seen.filter(isBlack), [], 'a black picture reached the technician');

    await technician.send('hid', { type: 'black_screen', on: false });
    await technician.waitForMessage('hid', { type: 'black_screen', on: false }, 15000);
    await until('the black window gone', async () => windowsOfClass(program.env, 'TlpBlackScreenOverlay').length === 0);
    await trackShowsPattern(technician, (await patternCommand('next')).pattern);
  } finally {
    await session.stop();
  }
});
