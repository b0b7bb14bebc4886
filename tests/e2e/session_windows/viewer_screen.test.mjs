// The viewer screen of a session window against a real host: instance B opens a session on
// instance A (guest code, through the stand-in), each on an X server of its own. B's window shows
// A's screen and the security code of the connection; B's pointer and keys move
// A's pointer; the clipboard passes from B only while the switch is on; full screen, recording
// and screenshots work with B's native commands.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scaled, until, windowBounds } from '../support/program.mjs';
import { openConnectedViewer, startSessionPair } from '../support/session_window.mjs';
import { screenStanding, searchWindows, windowsOfClass } from '../support/xwindows.mjs';
import { computeSecurityCode } from '../../../web/lib/securityCode.js';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let pair, standin, xa, xb, a, b, guest, page;
const owners = [];

before(async () => {
  pair = await startSessionPair(kStandinArgs);
  ({ standin, xa, xb, a, b, guest } = pair);
  page = await openConnectedViewer(b, standin, guest);
});

after(async () => {
  for (const owner of owners) owner.kill();
  await pair?.stop();
});

const onDisplay = (x) => ({ ...process.env, DISPLAY: x.display });

function pointerOf(x) {
  const out = execFileSync('xdotool', ['getmouselocation'], { encoding: 'utf8', env: onDisplay(x) });
  const [, px, py] = out.match(/x:(\d+) y:(\d+)/);
  return { x: Number(px), y: Number(py) };
}

// Another application owning `x`'s clipboard with `text`, until something else takes it.
async function setClipboard(x, home, text) {
  const file = join(home, `clip-${owners.length}`);
  writeFileSync(file, text);
  owners.push(spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i', file], { env: onDisplay(x), stdio: 'ignore' }));
  await until('xclip owning the clipboard', () => clipboardOf(x) === text);
}

function clipboardOf(x) {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8', env: onDisplay(x), timeout: scaled(5000) });
  } catch {
    return null;
  }
}

// A guest session puts no entry in A's security-code window (attended admissions only): the code B
// shows is checked against the one both ends derive from the fingerprints their offer and answer
// carried through the stand-in.
test("B's window decodes A's video and shows the security code of the offer and answer exchanged", async () => {
  await until('video frames decoded', () => page.evaluate(() => {
    const video = document.querySelector('.viewer-video');
    return video !== null && !video.hidden && video.getVideoPlaybackQuality().totalVideoFrames > 0;
  }), 30000);
  await page.click('.viewer-security');
  const code = await until('the security code', async () => (await page.getAttribute('.viewer-security-code code', 'data-code')) || undefined);
  const log = await standin.log();
  const last = (events, from) => log.filter((e) => e.kind === 'signal' && e.dir === 'in' && events.includes(e.event) && e.from === from && typeof e.payload?.sdp === 'string').at(-1)?.payload.sdp;
  const viewerId = log.filter((e) => e.kind === 'signal' && e.event === 'client:register' && e.payload?.clientId?.startsWith('v-')).at(-1).payload.clientId;
  const offer = last(['connection:request', 'sdp:offer', 'connection:offer-refreshed'], viewerId);
  const answer = last(['sdp:answer'], guest.clientId);
  assert.match(code, /^\d{5}( \d{5}){5}$/);
  assert.equal(code, await computeSecurityCode(offer, answer));
  // The code's dialog holds the keyboard and the pointer while it is open: closed, input flows.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.viewer-security-code', { state: 'detached', timeout: scaled(10000) });
});

test("a move and a click in B's window put A's pointer at the mapped position", async () => {
  // The viewer maps the pointer to the screen size A reports on the "hid" channel and drops moves
  // until it has it; the size arriving also shows that the channel is open.
  await page.waitForSelector('.viewer-surface[data-input="on"][data-device-size="1920x1080"]', { timeout: scaled(20000) });
  const box = await page.locator('.viewer-surface').boundingBox();
  // The centre of the box is the centre of the picture whatever the letterbox.
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2;
  await page.mouse.move(cx, cy);
  await until("A's pointer at the centre", () => {
    const p = pointerOf(xa);
    return Math.abs(p.x - 960) <= 2 && Math.abs(p.y - 540) <= 2;
  }, 10000);
  // A quarter of the picture's width left of the centre.
  const scale = Math.min(box.width / 1920, box.height / 1080);
  await page.mouse.move(cx - (1920 / 4) * scale, cy);
  await page.mouse.down();
  await page.mouse.up();
  await until("A's pointer a quarter to the left", () => {
    const p = pointerOf(xa);
    return Math.abs(p.x - 480) <= 2 && Math.abs(p.y - 540) <= 2;
  }, 10000);
});

test('view-only stops input', async () => {
  await page.click('.viewer-view-only');
  await until('posture view-only', async () => (await page.getAttribute('.viewer-tools', 'data-view-only')) === 'on', 10000);
  assert.equal(await page.getAttribute('.viewer-surface', 'data-input'), 'off');
  const before = pointerOf(xa);
  const box = await page.locator('.viewer-surface').boundingBox();
  await page.mouse.move(box.x + 5, box.y + box.height / 2);
  await new Promise((r) => setTimeout(r, scaled(1000)));
  assert.deepEqual(pointerOf(xa), before);
  await page.click('.viewer-view-only');
  await until('control back', async () => (await page.getAttribute('.viewer-surface', 'data-input')) === 'on', 10000);
});

test("B's clipboard reaches A only while the switch is on; A's reaches B", async () => {
  await setClipboard(xb, b.home, 'from B, switch off');
  await new Promise((r) => setTimeout(r, scaled(2500)));
  assert.notEqual(clipboardOf(xa), 'from B, switch off');
  await page.check('.viewer-shared-clipboard');
  await until("B's text on A", () => clipboardOf(xa) === 'from B, switch off', 10000);
  await setClipboard(xa, a.home, 'from A');
  await until("A's text on B", () => clipboardOf(xb) === 'from A', 10000);
  await page.uncheck('.viewer-shared-clipboard');
});

test('full screen is the picture alone with the page\'s one hint; Escape held gives the window back', async () => {
  // The hint shows for three seconds from the click: the page itself notes that it came, since on a
  // busy machine the window manager (and a look over DevTools) may come after it is gone.
  await page.evaluate(() => {
    window.hintShown = false;
    new MutationObserver((_, observer) => {
      if (document.querySelector('.viewer-fullscreen-hint') === null) return;
      window.hintShown = true;
      observer.disconnect();
    }).observe(document.body, { childList: true, subtree: true });
  });
  const env = onDisplay(xb);
  const [id, ...others] = searchWindows(['--onlyvisible', '--name', '— Session'], env);
  assert.deepEqual(others, []);
  const before = screenStanding(id, env);
  await page.click('.viewer-fullscreen');
  const full = await until('full screen', () => {
    const now = screenStanding(id, env);
    return now.states.includes('_NET_WM_STATE_FULLSCREEN') && now.rect.width === 1920 && now.rect.height === 1080 && now;
  }, 5000);
  assert.deepEqual(full.rect, { x: 0, y: 0, width: 1920, height: 1080 });
  // Nothing over the picture: the browser's own full screen would put its exit bubble there.
  assert.deepEqual(full.above, []);
  assert.notEqual((await windowBounds(page)).windowState, 'fullscreen');
  assert.equal(await page.evaluate(() => window.hintShown), true);
  await page.mouse.move(1, 1);
  await page.keyboard.down('Escape');
  await new Promise((r) => setTimeout(r, 800));
  await page.keyboard.up('Escape');
  const back = await until('full screen left', () => {
    const now = screenStanding(id, env);
    return !now.states.includes('_NET_WM_STATE_FULLSCREEN') && now.rect.width === before.rect.width && now;
  }, 5000);
  assert.deepEqual(back.rect, before.rect);
  assert.deepEqual(back.states, before.states);
});

test('a recording gives a WebM file', async () => {
  await page.click('.viewer-record');
  await page.waitForSelector('.viewer-record-stop');
  // The recording is stopped once the recorder's first bytes reached the file: on a busy machine,
  // or with a slower build of the program, they come seconds after the start.
  const folder = join(b.home, 'Videos', 'Velmora');
  await until('the first bytes of the recording', () => existsSync(folder) &&
    readdirSync(folder).some((name) => name.endsWith('.webm') && statSync(join(folder, name)).size > 0), 20000);
  await page.click('.viewer-record-stop');
  const path = await until('the saved recording', async () => (await page.getAttribute('.viewer-saved', 'data-path')) || undefined, 10000);
  assert.match(path, /session_\d+_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.webm$/);
  const bytes = readFileSync(path);
  assert.equal(bytes.subarray(0, 4).toString('hex'), '1a45dfa3', 'an EBML header');
  assert.equal(Number(await page.getAttribute('.viewer-saved', 'data-size')), bytes.length);
});

test("a screenshot is a PNG in B's Pictures folder", async () => {
  await page.click('.viewer-screenshot');
  const path = await until('the saved screenshot', async () => {
    const p = await page.getAttribute('.viewer-saved', 'data-path');
    return p?.endsWith('.png') ? p : undefined;
  }, 10000);
  assert.ok(path.startsWith(join(b.home, 'Pictures')), path);
  assert.match(path, /screenshot_\d+_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
  assert.equal(readFileSync(path).subarray(0, 8).toString('hex'), '89504e470d0a1a0a');
});

test("text typed in B's window lands in the field focused on A: the chat window's", async () => {
  await page.click('[data-panel="chat"]');
  await page.fill('.chat-panel input', 'Bonjour, je prends la main');
  await page.click('.chat-panel button[type="submit"]');
  const chat = await a.page('chat.html');
  await until('the message in the chat window', async () => (await chat.textContent('body')).includes('Bonjour, je prends la main'), 15000);
  // The page has the message before its window is shown; the title is its definition's until the
  // page sets its own ("… — Session chat").
  const id = await until("A's chat window on screen",
    () => searchWindows(['--onlyvisible', '--name', 'Messagerie|chat$'], onDisplay(xa))[0], 15000);
  execFileSync('xdotool', ['windowactivate', '--sync', id], { env: onDisplay(xa) });
  await chat.focus('textarea');
  // The keys go to the device once nothing of the viewer has the keyboard.
  await page.focus('.viewer-surface');
  await page.keyboard.type('Salut 42');
  await until("the text in A's field", async () => (await chat.inputValue('textarea')) === 'Salut 42', 15000);
  await page.click('[data-panel="chat"]');
});

test("the black screen from B's toolbar turns A's black screen on and off, and B shows A's answer", async () => {
  const blackWindows = () => windowsOfClass(onDisplay(xa), 'TlpBlackScreenOverlay').length;
  await page.click('.viewer-black-screen');
  await page.waitForSelector('.viewer-tools[data-black-screen="on"]', { timeout: scaled(15000) });
  assert.equal(blackWindows(), 1);
  assert.equal(await page.locator('.viewer-black-screen-error').count(), 0);
  await page.click('.viewer-black-screen');
  await page.waitForSelector('.viewer-tools[data-black-screen="off"]', { timeout: scaled(15000) });
  await until("A's black window gone", () => blackWindows() === 0);
});
