// The browser's own screen capture (path A), taken when the browser-arguments policy grants the
// capture without a prompt: the technician sees the pattern through it; and when the browser then
// refuses the capture (the test build adds Chromium's fake media UI switch, which makes
// getDisplayMedia fail on X11), the failure is logged and native frames take over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../support/program.mjs';
import { startVideoSession, trackShowsPattern } from '../support/video_session.mjs';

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
