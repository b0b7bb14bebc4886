// Clipboard sync end to end: the real program's X clipboard (read and written with xclip) and a
// technician who speaks the "clip" protocol and the "hid" clipboard message itself. Texts, images
// and, once the host page's file-sync switch is on, file sets cross both ways without coming back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { scaled, startProgram, until } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kChunk = 65536;

let standin, program, technicianBrowser, technician;
const owners = [];

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['hid', 'clip']));
});

after(async () => {
  for (const owner of owners) owner.kill();
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

// Another application owning the clipboard with `bytes` as `type`, until something else takes it.
async function xclipOwns(type, bytes) {
  const file = join(program.home, `owner-${owners.length}`);
  writeFileSync(file, bytes);
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', type, '-i', file], { env: program.env, stdio: 'ignore' });
  owners.push(owner);
  await until(`xclip owning ${type}`, () => xclipTargets().includes(type));
}

function xclipRead(type) {
  return execFileSync('xclip', ['-selection', 'clipboard', '-t', type, '-o'], { env: program.env, timeout: scaled(5000) });
}

function xclipTargets() {
  try {
    return xclipRead('TARGETS').toString().split('\n');
  } catch {
    return [];
  }
}

// What the technician received on "clip" from entry `from` on, control messages parsed.
async function clipMessages(from = 0) {
  return (await technician.received('clip')).slice(from).map((e) => (e.text !== undefined ? JSON.parse(e.text) : Buffer.from(e.base64, 'base64')));
}

// The transfer that ends with "end" in the messages from `from` on: its opening message and its
// bytes (for a file set, one Buffer per file).
async function receivedTransfer(from) {
  const messages = await until('a whole transfer on "clip"', async () => {
    const all = await clipMessages(from);
    return all.some((m) => m.t === 'end') ? all : false;
  }, 20000);
  const head = messages[0];
  const files = [];
  for (const m of messages.slice(1)) {
    if (Buffer.isBuffer(m)) {
      if (head.t === 'img') files[0] = Buffer.concat([files[0] ?? Buffer.alloc(0), m]);
      else files[files.length - 1] = Buffer.concat([files.at(-1), m]);
    } else if (m.t === 'fb') {
      files.push(Buffer.alloc(0));
    }
  }
  return { head, bytes: files, messages };
}

async function sendChunks(bytes) {
  for (let offset = 0; offset < bytes.length; offset += kChunk) await technician.send('clip', bytes.subarray(offset, offset + kChunk));
}

// A width × height PNG drawn in the technician's page: four quadrants red, green, blue and blue at
// half opacity over a transparent ground; `noise` fills the lower half with random pixels.
async function makePng(width, height, noise) {
  const base64 = await technician.page.evaluate(async ([w, h, n]) => {
    const canvas = new OffscreenCanvas(w, h);
    const g = canvas.getContext('2d');
    g.fillStyle = 'rgb(255,0,0)';
    g.fillRect(0, 0, w / 2, h / 4);
    g.fillStyle = 'rgb(0,255,0)';
    g.fillRect(w / 2, 0, w / 2, h / 4);
    g.fillStyle = 'rgb(0,0,255)';
    g.fillRect(0, h / 4, w / 2, h / 4);
    g.fillStyle = 'rgba(0,0,255,0.5)';
    g.fillRect(w / 2, h / 4, w / 2, h / 4);
    if (n) {
      const data = g.createImageData(w, h / 2);
      for (let i = 0; i < data.data.length; i += 65536) crypto.getRandomValues(data.data.subarray(i, i + 65536));
      for (let i = 3; i < data.data.length; i += 4) data.data[i] = 255;
      g.putImageData(data, 0, h / 2);
    }
    const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  }, [width, height, noise]);
  return Buffer.from(base64, 'base64');
}

// The size of a PNG and its RGBA colours at `points`, decoded in the technician's page.
function decodePng(png, points) {
  return technician.page.evaluate(async ([b64, p]) => {
    const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const g = canvas.getContext('2d');
    g.drawImage(bitmap, 0, 0);
    return { width: bitmap.width, height: bitmap.height, colours: p.map(([x, y]) => Array.from(g.getImageData(x, y, 1, 1).data)) };
  }, [png.toString('base64'), points]);
}

const near = (a, b) => a.length === b.length && a.every((v, i) => Math.abs(v - b[i]) <= 3);
const kPoints = [[10, 10], [200, 10], [10, 100], [200, 100]];

// Three probe periods and a margin: long enough for an echo to have come back (from a slower
// build, longer).
const echoWindow = () => new Promise((resolve) => setTimeout(resolve, scaled(3500)));

test('a text copied on the host reaches the technician; the technician\'s text reaches the host and does not come back', async () => {
  await xclipOwns('UTF8_STRING', 'Bonjour du poste ✓ « 1 »');
  await technician.waitForMessage('hid', { type: 'clipboard', text: 'Bonjour du poste ✓ « 1 »' }, 10000);

  await technician.send('hid', { type: 'clipboard', text: 'Réponse du technicien\nligne 2' });
  await until('the technician\'s text on the X clipboard', () => xclipRead('UTF8_STRING').toString() === 'Réponse du technicien\nligne 2');
  await echoWindow();
  const texts = (await technician.received('hid')).filter((e) => e.text?.includes('"clipboard"')).map((e) => JSON.parse(e.text).text);
  assert.deepEqual(texts, ['Bonjour du poste ✓ « 1 »']);
});

test('an image copied on the host reaches the technician as it was, in 64 KiB chunks', async () => {
  const png = await makePng(400, 400, true);
  assert.ok(png.length > 2 * kChunk, `the image spans several chunks (${png.length} bytes)`);
  const from = (await technician.received('clip')).length;
  await xclipOwns('image/png', png);
  const { head, bytes, messages } = await receivedTransfer(from);
  assert.equal(head.t, 'img');
  assert.equal(head.total, png.length);
  assert.match(head.id, /^clip_[0-9a-z]+_[0-9a-z]+$/);
  assert.ok(messages.filter(Buffer.isBuffer).every((m) => m.length <= kChunk));
  assert.ok(bytes[0].equals(png));
  const decoded = await decodePng(bytes[0], kPoints);
  assert.deepEqual([decoded.width, decoded.height], [400, 400]);
  assert.ok(near(decoded.colours[0], [255, 0, 0, 255]) && near(decoded.colours[1], [0, 255, 0, 255]), JSON.stringify(decoded));
});

test('an image from the technician lands on the X clipboard without its alpha and is not sent back', async () => {
  const png = await makePng(400, 400, false);
  const from = (await technician.received('clip')).length;
  await technician.send('clip', { t: 'img', id: 'clip_tech_1', total: png.length });
  await sendChunks(png);
  await technician.send('clip', { t: 'end', id: 'clip_tech_1' });

  const onHost = await until('the image on the X clipboard', () => {
    const targets = xclipTargets();
    return targets.includes('image/png') && targets.includes('image/bmp') && !xclipRead('image/png').equals(png) ? xclipRead('image/png') : false;
  });
  const decoded = await decodePng(onHost, kPoints);
  assert.deepEqual([decoded.width, decoded.height], [400, 400]);
  assert.ok(near(decoded.colours[0], [255, 0, 0, 255]), JSON.stringify(decoded));
  assert.ok(near(decoded.colours[2], [0, 0, 255, 255]), JSON.stringify(decoded));
  // The half-transparent quadrant arrives opaque, its colour kept.
  assert.ok(near(decoded.colours[3], [0, 0, 255, 255]), JSON.stringify(decoded));
  await echoWindow();
  assert.deepEqual(await clipMessages(from), []);
});

test('with file sync on, a file set crosses both ways', async () => {
  const main = await program.page('index.html');
  await main.evaluate(() => localStorage.setItem('tlp_clipboard_sync_files', '1'));

  // Host → technician: two files, one name with a blank and an accent.
  const folder = join(program.home, 'à copier');
  mkdirSync(folder, { recursive: true });
  const contents = [Buffer.alloc(kChunk * 2 + 17, 7), Buffer.from('deux\n')];
  const paths = [join(folder, 'notes é.txt'), join(folder, 'b.bin')];
  paths.forEach((p, i) => writeFileSync(p, contents[i]));
  const from = (await technician.received('clip')).length;
  const uris = paths.map((p) => `file://${encodeURI(p)}`).join('\r\n');
  await xclipOwns('text/uri-list', uris);
  const sent = await receivedTransfer(from);
  assert.equal(sent.head.t, 'files');
  assert.deepEqual(sent.head.names, ['notes é.txt', 'b.bin']);
  assert.equal(sent.head.total, contents[0].length + contents[1].length);
  assert.deepEqual(sent.bytes.map((b) => b.toString('hex')), contents.map((b) => b.toString('hex')));

  // Technician → host: the files land in a transfer folder and the list goes on the clipboard.
  const id = 'clip_tech_2';
  const incoming = [Buffer.from('premier fichier'), Buffer.alloc(kChunk + 5, 0x42)];
  const names = ['rapport final.txt', 'données.bin'];
  await technician.send('clip', { t: 'files', id, total: incoming[0].length + incoming[1].length, names });
  for (const [i, bytes] of incoming.entries()) {
    await technician.send('clip', { t: 'fb', id, i });
    await sendChunks(bytes);
    await technician.send('clip', { t: 'fe', id, i });
  }
  await technician.send('clip', { t: 'end', id });
  const list = await until('the received files on the X clipboard', () => {
    if (!xclipTargets().includes('text/uri-list')) return false;
    const text = xclipRead('text/uri-list').toString().trim();
    return text.includes(id) ? text.split(/\r?\n/) : false;
  });
  const received = list.map((uri) => fileURLToPath(uri));
  assert.deepEqual(received.map((p) => p.split('/').pop()), names);
  assert.ok(received.every((p) => p.includes(`/clipboard/${id}/`)), JSON.stringify(received));
  received.forEach((p, i) => assert.ok(readFileSync(p).equals(incoming[i]), p));
  await echoWindow();
  assert.deepEqual((await clipMessages(from)).filter((m) => !Buffer.isBuffer(m) && m.t === 'files').length, 1);
});
