// A technician for end-to-end tests: a page in Debian's Chromium that reaches a host through the
// stand-in with an ID and a code, and exposes what it receives on each data channel.
//
//   const technician = await Technician.open(browser, standin);
//   await technician.connect({ id, code });
//   await technician.waitForChannelOpen('hid');
//   const version = await technician.waitForMessage('hid', { type: 'host_version' });
import { readFile } from 'node:fs/promises';
import { kLoopbackWebRtcArgs, launchChromium, newWebRtcContext } from '../support/chromium.mjs';
import { pageWithScripts, startPageServer } from '../support/page_server.mjs';
import { scaled } from '../support/wait_scale.mjs';

const kPageScripts = [
  new URL('../support/loopback_candidates.js', import.meta.url),
  new URL('./technician_page.js', import.meta.url),
];

export class Technician {
  #page;
  #context;
  #server;
  #standin;

  constructor(context, page, server, standin) {
    this.#context = context;
    this.#page = page;
    this.#server = server;
    this.#standin = standin;
  }

  // A new technician page in its own context of `browser`, launched with kLoopbackWebRtcArgs
  // (support/chromium.mjs). `files` (path → text) are served beside the page, for modules it
  // imports.
  static async open(browser, standin, files = {}) {
    const scripts = await Promise.all(kPageScripts.map((url) => readFile(url, 'utf8')));
    const server = await startPageServer({ ...files, '/': pageWithScripts('technician', standin, scripts) });
    const context = await newWebRtcContext(browser, server.origin('technician.localhost'));
    const page = await context.newPage();
    await page.goto(server.url('technician.localhost'));
    return new Technician(context, page, server, standin);
  }

  get page() {
    return this.#page;
  }

  // Asks host `id` for a session with `code`; resolves once the request is sent. `micTone`, when
  // given, sends a microphone playing a sine of that frequency (the browser must let audio start
  // without a gesture: kSoundArgs of support/chromium.mjs). `token`: the login it signs in with
  // (the stand-in's technician by default).
  connect({ id, code, clientId = 'v-anon-technician', toolsOnly = false, micTone = null, token = this.#standin.technicianToken }) {
    const options = { signalingUrl: this.#standin.signalingUrl, token, clientId, id, code, toolsOnly, micTone };
    return this.#page.evaluate((o) => window.technician.start(o), options);
  }

  // Resolves when the peer connection is "connected"; rejects after `ms`.
  async waitForConnected(ms = 15_000) {
    await this.#page.waitForFunction(() => window.technician.state.connectionState === 'connected', null, { timeout: scaled(ms) });
  }

  async waitForChannelOpen(label, ms = 15_000) {
    await this.#page.waitForFunction((l) => window.technician.state.channelStates[l] === 'open', label, { timeout: scaled(ms) });
  }

  // The first signaling event `event` the technician received, waiting at most `ms`.
  async waitForSignal(event, ms = 10_000) {
    const handle = await this.#page.waitForFunction(
      (e) => window.technician.state.signals.find((s) => s.event === e) ?? false, event, { timeout: scaled(ms) });
    return handle.jsonValue();
  }

  // The first text message on `label` that parses as JSON holding every member of `match`
  // (compared as JSON), waiting at most `ms`.
  async waitForMessage(label, match = {}, ms = 10_000) {
    const handle = await this.#page.waitForFunction(([l, m]) => {
      for (const entry of window.technician.state.received[l]) {
        if (entry.text === undefined) continue;
        let message;
        try {
          message = JSON.parse(entry.text);
        } catch {
          continue;
        }
        if (Object.entries(m).every(([key, value]) => JSON.stringify(message?.[key]) === JSON.stringify(value))) return message;
      }
      return false;
    }, [label, match], { timeout: scaled(ms) });
    return handle.jsonValue();
  }

  // Everything received on `label`: { at, text } or { at, binary, size, base64 | frame }.
  received(label) {
    return this.#page.evaluate((l) => window.technician.state.received[l], label);
  }

  signals() {
    return this.#page.evaluate(() => window.technician.state.signals);
  }

  state() {
    return this.#page.evaluate(() => {
      const { connectionState, channelStates, remoteTracks, errors } = window.technician.state;
      return { connectionState, channelStates, remoteTracks, errors };
    });
  }

  // { framesDecoded, frameWidth, frameHeight } of the media-track video, or null.
  videoStats() {
    return this.#page.evaluate(() => window.technician.videoStats());
  }

  // Resolves once the media-track video has decoded at least `count` frames.
  async waitForVideoFrames(count = 1, ms = 15_000) {
    await this.#page.waitForFunction(
      async (n) => ((await window.technician.videoStats())?.framesDecoded ?? 0) >= n, count, { timeout: scaled(ms), polling: 200 });
  }

  // Frames of the media track presented so far (counted with requestVideoFrameCallback).
  decodedFrames() {
    return this.#page.evaluate(() => window.technician.state.decodedFrames);
  }

  // Resolves once `count` more frames of the media track were presented.
  async waitForDecodedFrames(count = 1, ms = 15_000) {
    const from = await this.decodedFrames();
    await this.#page.waitForFunction((n) => window.technician.state.decodedFrames >= n, from + count, { timeout: scaled(ms), polling: 100 });
  }

  // The wall-clock times (ms) at which media-track frames were presented.
  presentedAt() {
    return this.#page.evaluate(() => window.technician.state.presentedAt);
  }

  // { width, height, colours } of the media track's current picture at `points`, or null.
  trackPixels(points) {
    return this.#page.evaluate((p) => window.technician.trackPixels(p), points);
  }

  // The last "video" frame: { number, width, height, size, jpegWidth, jpegHeight, colours }.
  lastVideoFrame(points) {
    return this.#page.evaluate((p) => window.technician.lastVideoFrame(p), points);
  }

  // { at, metadata } of the first presented frame showing `rgb` at (x, y).
  waitForColour(x, y, rgb, ms = 10_000) {
    return this.#page.evaluate(([a, b, c, m]) => window.technician.waitForColour(a, b, c, m), [x, y, rgb, scaled(ms)]);
  }

  // { packets, frames, seconds, levels: { [hz]: amplitude } } of the last `seconds` of the sound
  // decoded from the "audio" channel, each level the median over tenths of a second (see
  // technician_page.js).
  soundLevels(frequencies, seconds = 2) {
    return this.#page.evaluate(([f, s]) => window.technician.soundLevels(f, s), [frequencies, seconds]);
  }

  offerSdp() {
    return this.#page.evaluate(() => window.technician.offerSdp());
  }

  // Sends a message on a data channel: an object is sent as JSON text, a Buffer as bytes.
  send(label, message) {
    let data = message;
    if (Buffer.isBuffer(message)) data = { base64: message.toString('base64') };
    else if (typeof message !== 'string') data = JSON.stringify(message);
    return this.#page.evaluate(([l, d]) => window.technician.send(l, d), [label, data]);
  }

  // Sends `messages` ([label, message] each, a message as for `send`) in turn, round and round,
  // for `ms`, as fast as the channels take them; answers how many went on each label.
  flood(messages, ms) {
    const data = messages.map(([label, message]) => {
      if (Buffer.isBuffer(message)) return [label, { base64: message.toString('base64') }];
      return [label, typeof message === 'string' ? message : JSON.stringify(message)];
    });
    return this.#page.evaluate(([d, t]) => window.technician.flood(d, t), [data, ms]);
  }

  // The "file" channel's client (technician_page.js): `request(message, kinds, ms)` answers the
  // reply; `get({ path, offset, cutAt })` answers { id, end, size, sha256 } (or { cut, bytes });
  // `upload({ id, name, size, seed, destDir, resume, cutAt, pauseAt, pauseMs, holdAt, waitMs })`
  // answers { id, start, askMs, outcome } (or { cut, sent }); an upload held at `holdAt` bytes
  // goes on at fileRelease(id).
  fileRequest(message, kinds, ms) {
    return this.#page.evaluate(([m, k, t]) => window.technician.files.request(m, k, t), [message, kinds, ms]);
  }

  fileGet(options) {
    return this.#page.evaluate((o) => window.technician.files.get(o), options);
  }

  fileUpload(options) {
    return this.#page.evaluate((o) => window.technician.files.upload(o), options);
  }

  fileRelease(id) {
    return this.#page.evaluate((i) => window.technician.files.release(i), id);
  }

  // Opens a new "file" channel on the live connection and waits until it is open.
  async reopenFileChannel() {
    await this.#page.evaluate(() => window.technician.reopenFileChannel());
    await this.waitForChannelOpen('file');
  }

  async close() {
    await this.#page.evaluate(() => window.technician.stop()).catch(() => {});
    await this.#context.close();
    await this.#server.close();
  }
}

// The bytes the technician's page makes for an upload of `size` with `seed`.
export function madeUpUpload(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

// A technician in a browser of its own, connected through `standin` to the guest session that the
// program of startProgram publishes (support/program.mjs, started with kLoopbackWebRtcArgs as its
// browser switches), once the data channels `channels` are open: {browser, technician, main,
// guest} (main: the host's main page; guest: the ID and code the stand-in issued).
export async function connectTechnician(program, standin, channels, ms = 60000) {
  const issued = (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201;
  await program.browser.contexts()[0].grantPermissions(['camera', 'microphone'], { origin: 'http://app.localhost' });
  const guest = (await standin.waitForLog(issued, ms)).reply;
  const main = await program.page('index.html');
  await standin.waitForLog((e) => e.kind === 'signal' && e.dir === 'out' && e.event === 'client:registered', ms);
  const browser = await launchChromium(kLoopbackWebRtcArgs);
  const technician = await Technician.open(browser, standin);
  await technician.connect({ id: guest.clientId, code: guest.code });
  await technician.waitForConnected(ms);
  for (const channel of channels) await technician.waitForChannelOpen(channel);
  return { browser, technician, main, guest };
}

