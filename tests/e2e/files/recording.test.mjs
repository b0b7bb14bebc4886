// A session recording under the recording policy in the real program: a page's MediaRecorder
// recording of a canvas handed over chunk by chunk through the bridge, written encrypted with its
// sidecar, then decrypted back to the very WebM bytes, which the browser plays for the recorded
// length; the decrypted copy is shown through xdg-open (a stub first on PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { until, startProgram, invoke, kProgram } from '../support/program.mjs';

let run;
let shown;

before(async () => {
  run = await startProgram({
    launch: (env) => {
      mkdirSync(env.TLP_MACHINE_DATA_DIR, { recursive: true });
      writeFileSync(join(env.TLP_MACHINE_DATA_DIR, 'recording.enabled'), '');
      const bin = join(env.HOME, 'bin');
      mkdirSync(bin);
      shown = join(env.HOME, 'xdg-open.args');
      writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${shown}'\n`);
      chmodSync(join(bin, 'xdg-open'), 0o755);
      // No session bus: the file manager's service is out of reach, so xdg-open shows the copy.
      const withStub = {
        ...env,
        PATH: `${bin}:${env.PATH}`,
        DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(env.HOME, 'no-bus')}`,
      };
      return spawn(kProgram, [], { env: withStub, stdio: ['ignore', 'ignore', 'pipe'] });
    },
  });
});

after(() => run.stop());

// Records a changing canvas at 15 frames per second as the viewer does (one data event a second),
// each non-empty chunk sent base64-encoded with append_recording_chunk as it comes.
async function recordInPage(page, ms) {
  return page.evaluate(async (length) => {
    const ipc = window.__TLP_IPC__;
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    document.body.appendChild(canvas);
    const ctx = canvas.getContext('2d');
    let frame = 0;
    const draw = setInterval(() => {
      frame += 1;
      ctx.fillStyle = `hsl(${(frame * 23) % 360} 80% 50%)`;
      ctx.fillRect(0, 0, 320, 240);
      ctx.fillStyle = '#fff';
      ctx.fillText(String(frame), 20, 40);
    }, 66);
    const stream = canvas.captureStream(15);
    const mime = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm']
      .find((t) => MediaRecorder.isTypeSupported(t)) ?? 'video/webm';
    const started = await ipc.invoke('start_recording', {
      filename: 'session_42_2026-12-13_20-00-00.webm', sessionId: '42',
    });
    const recorder = new MediaRecorder(stream, { mimeType: mime, videoBitsPerSecond: 8000000 });
    const chunks = [];
    const totals = [];
    let sending = Promise.resolve();
    let events = 0;
    recorder.ondataavailable = (e) => {
      if (!e.data.size) return;
      events += 1;
      sending = sending.then(async () => {
        const bytes = new Uint8Array(await e.data.arrayBuffer());
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
          binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        const b64 = btoa(binary);
        chunks.push(b64);
        totals.push(await ipc.invoke('append_recording_chunk', { chunkB64: b64 }));
      });
    };
    const stopped = new Promise((ok) => { recorder.onstop = ok; });
    const begin = performance.now();
    recorder.start(1000);
    // Two timed chunks at least (a loaded machine may deliver them late), the stop's one after.
    await new Promise((ok) => {
      const poll = setInterval(() => {
        if (events >= 2 && performance.now() - begin >= length) ok(clearInterval(poll));
      }, 50);
    });
    recorder.stop();
    await stopped;
    const recordedMs = performance.now() - begin;
    await sending;
    clearInterval(draw);
    const finished = await ipc.invoke('finish_recording', {});
    return { started, chunks, totals, finished, recordedMs };
  }, ms);
}

// The duration the browser finds when it plays `bytes` (a recorder's WebM carries none in its
// header: seeking far past the end makes the player find it).
async function playedDuration(page, bytes) {
  return page.evaluate(async (b64) => {
    const binary = atob(b64);
    const data = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) data[i] = binary.charCodeAt(i);
    const video = document.createElement('video');
    video.muted = true;
    video.src = URL.createObjectURL(new Blob([data], { type: 'video/webm' }));
    await new Promise((ok, ko) => {
      video.onloadedmetadata = ok;
      video.onerror = () => ko(new Error(`video error ${video.error?.code}`));
    });
    if (!Number.isFinite(video.duration)) {
      const known = new Promise((ok) => {
        video.ondurationchange = () => { if (Number.isFinite(video.duration)) ok(); };
      });
      video.currentTime = 1e6;
      await known;
    }
    return { duration: video.duration, width: video.videoWidth, height: video.videoHeight };
  }, bytes.toString('base64'));
}

test('a recording under the policy is written encrypted and decrypts back to a playable WebM', async () => {
  const main = await run.page('index.html');
  await invoke(main, 'cancel_recording');
  const rec = await recordInPage(main, 2500);
  const folder = join(run.home, 'Videos', 'Velmora');
  const video = join(folder, 'session_42_2026-12-13_20-00-00.tlpv');
  assert.equal(rec.started, video);
  assert.ok(rec.chunks.length >= 3, `${rec.chunks.length} chunks`);
  const webm = Buffer.concat(rec.chunks.map((c) => Buffer.from(c, 'base64')));
  let sum = 0;
  assert.deepEqual(rec.totals, rec.chunks.map((c) => (sum += Buffer.from(c, 'base64').length)));
  assert.deepEqual(rec.finished, { path: video, size_bytes: webm.length });

  const file = readFileSync(video);
  assert.equal(file.subarray(0, 5).toString('latin1'), 'TLPV\x01');
  assert.equal(file.length, 6 + file[5] + 32 * rec.chunks.length + webm.length);
  assert.equal(file.indexOf(webm.subarray(0, 64)), -1, 'no clear WebM in the recording');
  const sidecar = JSON.parse(readFileSync(`${video}.metadata.json`, 'utf8'));
  assert.equal(sidecar.encrypted, true);
  assert.equal(sidecar.session_id, '42');
  assert.equal(sidecar.viewer_id, null);
  assert.equal(sidecar.video_bytes, webm.length);

  const decrypted = await invoke(main, 'decrypt_recording', { path: video });
  const copy = join(run.home, 'run', 'TessalinePro', 'Velmora', 'session_42_2026-12-13_20-00-00.webm');
  assert.deepEqual(decrypted, { ok: copy });
  const back = readFileSync(copy);
  assert.ok(back.equals(webm), 'the decrypted copy holds the chunks as recorded');
  assert.equal(back.readUInt32BE(0), 0x1a45dfa3, 'an EBML header');
  await until('the copy shown', () => existsSync(shown) && readFileSync(shown, 'utf8') === `${dirname(copy)}\n`);

  const played = await playedDuration(main, back);
  assert.equal(played.width, 320);
  assert.equal(played.height, 240);
  // The media timeline follows the frames drawn, which a loaded machine draws late: at least the
  // bulk of the two timed chunks, never more than the recorder ran.
  assert.ok(played.duration >= 1.5 && played.duration * 1000 <= rec.recordedMs + 500,
    `played ${played.duration} s of ${rec.recordedMs} ms recorded`);

  assert.deepEqual(await invoke(main, 'decrypt_recording', { path: copy }), {
    error: "ce fichier n'est pas chiffré (déjà lisible)",
  });
});
