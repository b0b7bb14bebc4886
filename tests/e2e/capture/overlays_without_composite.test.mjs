// The overlays on an X server without the Composite extension, where no window can be left out
// of the picture: the black screen is refused as unsupported (nothing black is ever shown), while
// the watermark, which only hides an identity, shows anyway.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../support/program.mjs';
import { startVideoSession } from '../support/video_session.mjs';
import { startXvfb } from '../support/xvfb.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';

let x;
let session;

before(async () => {
  x = await startXvfb(['-extension', 'Composite']);
  session = await startVideoSession({ extraEnv: { DISPLAY: x.display } });
});

after(async () => {
  await session?.stop();
  await x?.stop();
});

test('"black_screen" on is refused as unsupported; the watermark shows anyway', async () => {
  const { technician, program, hostLog } = session;
  await technician.send('hid', { type: 'black_screen', on: true });
  const reply = await technician.waitForMessage('hid', { type: 'black_screen' }, 15000);
  assert.deepEqual(reply, { type: 'black_screen', on: false, error: 'unsupported' });
  assert.deepEqual(windowsOfClass(program.env, 'TlpBlackScreenOverlay'), []);
  assert.match(hostLog(), /\[black-screen\] set_black_screen\(on=true\)/);

  await technician.send('hid', { type: 'watermark', required: true, identity: 'Alice' });
  await until('the watermark window', async () => windowsOfClass(program.env, 'TlpWatermarkOverlay').length === 1, 15000);
});
