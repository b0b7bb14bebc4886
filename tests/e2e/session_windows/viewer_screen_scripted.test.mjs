// The viewer screen of B's session window against the scripted fake host page: the host's video
// track shows, its posture and black-screen messages change the toolbar, view-only stops input,
// a recording's chunks form one WebM stream (kept encrypted under the recording policy, and
// given back by the decrypt button) and a screenshot is a PNG of the picture;
// Ctrl+Alt+Shift+A plays the sound self-test on B without a word to the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { hostLog, until } from '../support/program.mjs';
import { openConnectedViewer } from '../support/session_window.mjs';
import { startScriptedHost } from '../support/scripted_host.mjs';
import { startProgramOnDisplay, startXvfb } from '../support/xvfb.mjs';

let scripted, standin, xb, b, host, viewer, stubs, shown;

before(async () => {
  scripted = await startScriptedHost();
  ({ standin, host } = scripted);
  const { session } = scripted;
  // What B hands to xdg-open is written down instead of opened.
  stubs = mkdtempSync(join(tmpdir(), 'tlp-e2e-stubs-'));
  shown = join(stubs, 'xdg-open.args');
  writeFileSync(join(stubs, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${shown}'\n`);
  chmodSync(join(stubs, 'xdg-open'), 0o755);
  xb = await startXvfb();
  b = await startProgramOnDisplay(xb, 'tlp-e2e-b', {
    PATH: `${stubs}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(stubs, 'no-bus')}`,
  });
  viewer = await openConnectedViewer(b, standin, session);
});

after(async () => {
  await b?.stop();
  await xb?.stop();
  await scripted?.stop();
  if (stubs) rmSync(stubs, { recursive: true, force: true });
});

const sendHid = (message) => host.evaluate((m) => window.fakeHost.sendHid(m), message);
const script = (rules) => host.evaluate((r) => window.fakeHost.script(r), rules);
const receivedHid = () => host.evaluate(() => window.fakeHost.state.received.hid.map((t) => JSON.parse(t)));
const tools = (name) => viewer.getAttribute('.viewer-tools', `data-${name}`);

test("the host's video track shows in the video element", async () => {
  await until('video frames shown', () => viewer.evaluate(() => {
    const video = document.querySelector('.viewer-video');
    return video !== null && !video.hidden && video.getVideoPlaybackQuality().totalVideoFrames > 0;
  }), 30000);
  await viewer.waitForSelector('.viewer-no-picture', { state: 'detached' });
  assert.deepEqual(await viewer.evaluate(() => {
    const video = document.querySelector('.viewer-video');
    return [video.videoWidth, video.videoHeight];
  }), [320, 240]);
});

test('posture and black-screen messages change the toolbar; the black-screen button shows the answer', async () => {
  await sendHid({ type: 'posture_state', viewOnly: true, permLevel: 'no_files_clipboard' });
  await viewer.waitForSelector('.viewer-tools[data-view-only="on"][data-perm-level="no_files_clipboard"]');
  assert.equal(await viewer.getAttribute('.viewer-surface', 'data-input'), 'off');
  assert.equal(await viewer.isDisabled('.viewer-black-screen'), true);
  await sendHid({ type: 'posture_state', viewOnly: false, permLevel: 'full' });
  await viewer.waitForSelector('.viewer-tools[data-view-only="off"][data-perm-level="full"]');

  await sendHid({ type: 'black_screen', on: true });
  await viewer.waitForSelector('.viewer-tools[data-black-screen="on"]');
  await sendHid({ type: 'black_screen', on: false });
  await viewer.waitForSelector('.viewer-tools[data-black-screen="off"]');

  await script({ black_screen: [{ type: 'black_screen', on: false, error: 'unsupported' }] });
  await viewer.click('.viewer-black-screen');
  await viewer.waitForSelector('.viewer-black-screen-error');
  assert.deepEqual((await receivedHid()).filter((m) => m.type === 'black_screen').at(-1), { type: 'black_screen', on: true });
  assert.equal(await tools('black-screen'), 'off');
  await script({ black_screen: [{ type: 'black_screen', on: true }] });
  await viewer.click('.viewer-black-screen');
  await viewer.waitForSelector('.viewer-tools[data-black-screen="on"]');
  assert.equal(await viewer.locator('.viewer-black-screen-error').count(), 0);
  await script({ black_screen: [{ type: 'black_screen', on: false }] });
  await viewer.click('.viewer-black-screen');
  await viewer.waitForSelector('.viewer-tools[data-black-screen="off"]');
});

// "hid" is ordered: once the key pressed after control came back has arrived, everything the
// viewer sent in between has arrived too.
test('view-only stops pointer and keys', async () => {
  const box = await viewer.locator('.viewer-surface').boundingBox();
  const keyArrived = (code) => until(`the key ${code} at the host`, async () => (await receivedHid())
    .findIndex((m) => m.type === 'hid' && m.kind === 'key_up' && m.keyCode === code) + 1 || undefined);
  await viewer.mouse.move(box.x + 10, box.y + 10);
  await viewer.keyboard.press('x');
  const mark = await keyArrived(88);

  await sendHid({ type: 'posture_state', viewOnly: true, permLevel: 'full' });
  await viewer.waitForSelector('.viewer-surface[data-input="off"]');
  await viewer.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await viewer.mouse.down();
  await viewer.mouse.up();
  await viewer.mouse.wheel(0, 100);
  await viewer.keyboard.press('y');
  await sendHid({ type: 'posture_state', viewOnly: false, permLevel: 'full' });
  await viewer.waitForSelector('.viewer-surface[data-input="on"]');
  await viewer.keyboard.press('z');
  const end = await keyArrived(90);

  const between = (await receivedHid()).slice(mark, end).filter((m) => m.type === 'hid');
  assert.deepEqual(between, [
    { type: 'hid', kind: 'key_down', keyCode: 90, key: 'z' },
    { type: 'hid', kind: 'key_up', keyCode: 90 },
  ]);
});

const kEbml = '1a45dfa3';
const kSegment = Buffer.from('18538067', 'hex');
const kCluster = Buffer.from('1f43b675', 'hex');

const framesShown = () => viewer.evaluate(() => document.querySelector('.viewer-video').getVideoPlaybackQuality().totalVideoFrames);

// Records until the label shows two whole seconds (two chunks were due) and the host's video has
// brought new frames since the recorder started (the stop button shows once it has), so that the
// recorder had pictures to encode however slowly they come; answers the saved path.
async function recordTwoSeconds(extension) {
  await viewer.click('.viewer-record');
  await viewer.waitForSelector('.viewer-record-stop');
  const first = await framesShown();
  await until('two seconds recorded', async () => /0[2-9]\b/.test((await viewer.textContent('.viewer-recording')) ?? ''), 15000);
  await until('new frames recorded', async () => (await framesShown()) >= first + 3, 15000);
  await viewer.click('.viewer-record-stop');
  return until('the saved recording', async () => {
    const p = await viewer.getAttribute('.viewer-saved', 'data-path');
    return p?.endsWith(extension) ? p : undefined;
  }, 15000);
}

function assertWebm(bytes) {
  assert.equal(bytes.subarray(0, 4).toString('hex'), kEbml, 'an EBML header first');
  assert.ok(bytes.indexOf(kSegment) > 0, 'a segment');
  assert.ok(bytes.indexOf(kCluster) > bytes.indexOf(kSegment), 'recorded frames');
}

test("a recording's chunks form one WebM stream of the host's video", async () => {
  const path = await recordTwoSeconds('.webm');
  const bytes = readFileSync(path);
  assert.equal(Number(await viewer.getAttribute('.viewer-saved', 'data-size')), bytes.length);
  assertWebm(bytes);
});

test('under the recording policy the file is kept encrypted, and its decrypt button gives the WebM back', async () => {
  const marker = join(b.home, 'machine', 'recording.enabled');
  mkdirSync(join(b.home, 'machine'), { recursive: true });
  writeFileSync(marker, '');
  try {
    const path = await recordTwoSeconds('.tlpv');
    assert.notEqual(readFileSync(path).subarray(0, 4).toString('hex'), kEbml);
    await viewer.click('.viewer-saved button >> nth=1');
    // The copy's folder is shown, the copy named after the recording.
    const folder = await until('the folder of the decrypted copy shown', () =>
      (existsSync(shown) ? readFileSync(shown, 'utf8').split('\n').find(Boolean) : undefined), 15000);
    assertWebm(readFileSync(join(folder, `${basename(path, '.tlpv')}.webm`)));
  } finally {
    rmSync(marker, { force: true });
  }
});

test("a screenshot is a PNG of the picture's size", async () => {
  await viewer.click('.viewer-screenshot');
  const path = await until('the saved screenshot', async () => {
    const p = await viewer.getAttribute('.viewer-saved', 'data-path');
    return p?.endsWith('.png') ? p : undefined;
  }, 10000);
  const png = readFileSync(path);
  assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
  assert.equal(png.subarray(12, 16).toString(), 'IHDR');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [320, 240]);
});

test('Ctrl+Alt+Shift+A plays the sound self-test on B and sends the host nothing', async () => {
  const before = (await receivedHid()).length;
  await viewer.focus('.viewer-surface');
  await viewer.keyboard.press('Control+Alt+Shift+KeyA');
  const summary = await until('the self-test summary', () => hostLog(b.home).split('\n')
    .find((l) => l.includes('[audio] auto-test bilan: sorties=')), 15000);
  assert.ok(hostLog(b.home).includes('[audio] auto-test sinus lancé (2 s @ 440 Hz) — un bip continu doit être audible'));
  assert.match(summary, /sorties=100 jouées=100 paquets=100\/100 erreurs=0 décodeur=prêt/);
  // The modifiers alone go to the host as they are pressed; the A key never does.
  await viewer.keyboard.press('x');
  await until('the key x at the host', async () => (await receivedHid()).some((m) => m.kind === 'key_up' && m.keyCode === 88));
  const keys = (await receivedHid()).slice(before).filter((m) => m.type === 'hid').map((m) => m.keyCode);
  assert.equal(keys.includes(65), false, JSON.stringify(keys));
});
