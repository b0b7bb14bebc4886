import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, before, test } from 'node:test';
import { kLoopbackWebRtcArgs, launchChromium, newWebRtcContext } from '../support/chromium.mjs';
import { pageWithScripts, startPageServer } from '../support/page_server.mjs';
import { startStandin } from '../support/standin.mjs';
import { Technician } from './technician.mjs';

// The fake host runs under an application origin, so its API calls go through CORS as the pages'.
async function openFakeHost(browser, standin, pages) {
  const scripts = await Promise.all([
    readFile(new URL('../support/loopback_candidates.js', import.meta.url), 'utf8'),
    readFile(new URL('./fixtures/fake_host_page.js', import.meta.url), 'utf8'),
  ]);
  pages.content['/'] = pageWithScripts('fake host', standin, scripts);
  const page = await (await newWebRtcContext(browser, pages.server.origin('app.localhost'))).newPage();
  await page.goto(pages.server.url('app.localhost'));
  const session = await page.evaluate((o) => window.fakeHost.start(o), { apiUrl: standin.url, signalingUrl: standin.signalingUrl });
  return { page, session };
}

let standin;
let browser;
const pages = { content: {}, server: null };
before(async () => {
  pages.server = await startPageServer(pages.content);
  standin = await startStandin(['--allowed-origin', pages.server.origin('app.localhost')]);
  browser = await launchChromium(kLoopbackWebRtcArgs);
});
after(async () => {
  await browser?.close();
  await standin?.stop();
  await pages.server?.close();
});

test('a technician reaches a host through the stand-in: data channels carry messages both ways, the video track arrives', async () => {
  const host = await openFakeHost(browser, standin, pages);
  const technician = await Technician.open(browser, standin);
  await technician.connect({ id: host.session.clientId, code: host.session.code, clientId: 'v-e2e-technician' });

  await technician.waitForConnected();
  await technician.waitForChannelOpen('hid');
  assert.deepEqual(await technician.waitForMessage('hid', { type: 'host_version' }), { type: 'host_version', version: '1.72.159' });

  await technician.send('hid', { type: 'chat', text: 'bonjour' });
  await technician.waitForMessage('hid', { type: 'chat', text: 'bonjour' });
  const bytes = Buffer.from([0, 1, 2, 250, 255]);
  await technician.waitForChannelOpen('file');
  await technician.send('file', bytes);
  await host.page.waitForFunction(() => window.fakeHost.state.received.file?.length === 1);
  const echoed = await technician.page.waitForFunction(() => window.technician.state.received.file[0] ?? false);
  assert.equal((await echoed.jsonValue()).base64, bytes.toString('base64'));

  const hostState = await host.page.evaluate(() => window.fakeHost.state);
  assert.deepEqual(hostState.received.hid, [JSON.stringify({ type: 'chat', text: 'bonjour' })]);
  assert.deepEqual([...hostState.labels].sort(), ['annot', 'audio', 'clip', 'file', 'hid', 'procs', 'term', 'video']);
  const videoSection = (await technician.offerSdp()).split('m=').find((section) => section.startsWith('video'));
  assert.match(videoSection, /a=recvonly/);

  // The page's API call went through a real CORS preflight; the host got the request as a guest
  // one; every candidate that crossed the stand-in is on loopback.
  const log = await standin.log();
  assert.ok(log.some((e) => e.method === 'OPTIONS' && e.path === '/guest/sessions' && e.status === 204));
  const request = log.find((e) => e.dir === 'out' && e.event === 'connection:request');
  assert.equal(request.payload.guest, true);
  assert.equal(request.payload.hostId, 'v-e2e-technician');
  const candidates = log.filter((e) => e.dir === 'out' && e.event === 'ice:candidate');
  assert.deepEqual(new Set(candidates.map((e) => e.payload.fromId)), new Set(['v-e2e-technician', host.session.clientId]));
  for (const { payload } of candidates) assert.match(payload.candidate.candidate, / (127\.\d+\.\d+\.\d+|::1) \d+ typ host/);
  assert.deepEqual((await technician.state()).errors, []);

  // The receive-only video transceiver takes the host's track.
  await technician.waitForVideoFrames(3);
  assert.deepEqual(await technician.state().then((s) => s.remoteTracks.map((t) => t.kind)), ['video']);
  assert.deepEqual(await technician.videoStats().then((s) => [s.frameWidth, s.frameHeight]), [320, 240]);
  await technician.close();
});
