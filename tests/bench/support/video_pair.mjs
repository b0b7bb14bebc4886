// The anchor of the video benchmark: a plain page of the same Chromium, on the X display, sends
// its own screen-capture track (getDisplayMedia at 30 frames/s and the screen's 1920 × 1080)
// over a loopback peer connection, VP9 first, to a page of a second browser, which presents it
// as the technician's page does. The receiver answers the measures of the technician client
// (decodedFrames, waitForColour, trackPixels); `senderPid` is the sending browser's process.
// With `throughCanvas`, the sending page first redraws each frame of its capture track into a
// 1920 × 1080 canvas (on the video element's frame callback) and sends the canvas's 30 frames/s
// stream, with the hint and frame-rate range the program's canvas track carries: one canvas stream
// in between, drawn as cheaply as a page can, and nothing else of the program.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { kLoopbackWebRtcArgs, launchChromium, newWebRtcContext } from '../../e2e/support/chromium.mjs';
import { processTable } from './proc_cpu.mjs';

const kSenderSwitch = '--auto-select-desktop-capture-source=Entire screen';

async function gatheredDescription(page) {
  return page.evaluate(async () => {
    const pc = window.pair.pc;
    if (pc.iceGatheringState !== 'complete') {
      await new Promise((ok) => pc.addEventListener('icegatheringstatechange', () => pc.iceGatheringState === 'complete' && ok()));
    }
    return { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
  });
}

export async function startVideoPair({ throughCanvas = false } = {}) {
  const server = http.createServer((_, reply) => {
    reply.setHeader('content-type', 'text/html');
    reply.end('<!doctype html><meta charset="utf-8"><title>pair</title><body></body>');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const senderBrowser = await launchChromium([...kLoopbackWebRtcArgs, kSenderSwitch], { headless: false });
  const receiverBrowser = await launchChromium(kLoopbackWebRtcArgs);
  const sender = await (await newWebRtcContext(senderBrowser, origin)).newPage();
  const receiver = await (await newWebRtcContext(receiverBrowser, origin)).newPage();
  await sender.goto(`${origin}/`);
  await receiver.goto(`${origin}/`);

  await sender.evaluate(async (viaCanvas) => {
    const captured = await navigator.mediaDevices.getDisplayMedia({ video: { frameRate: 30, width: 1920, height: 1080 }, audio: false });
    let stream = captured;
    if (viaCanvas) {
      const video = document.createElement('video');
      video.muted = true;
      video.srcObject = captured;
      await video.play();
      const canvas = Object.assign(document.createElement('canvas'), { width: 1920, height: 1080 });
      const context = canvas.getContext('2d');
      const draw = () => {
        context.drawImage(video, 0, 0, canvas.width, canvas.height);
        video.requestVideoFrameCallback(draw);
      };
      video.requestVideoFrameCallback(draw);
      stream = canvas.captureStream(30);
      await stream.getVideoTracks()[0].applyConstraints({ frameRate: { min: 0, max: 30 } }).catch(() => {});
    }
    const [track] = stream.getVideoTracks();
    track.contentHint = 'detail';
    const pc = new RTCPeerConnection();
    const transceiver = pc.addTransceiver(track, { direction: 'sendonly', streams: [stream] });
    const codecs = RTCRtpSender.getCapabilities('video').codecs;
    transceiver.setCodecPreferences([...codecs.filter((c) => c.mimeType === 'video/VP9'), ...codecs.filter((c) => c.mimeType !== 'video/VP9')]);
    await pc.setLocalDescription(await pc.createOffer());
    window.pair = { pc, stream };
  }, throughCanvas);
  await receiver.evaluate(() => {
    const pc = new RTCPeerConnection();
    const state = { decodedFrames: 0 };
    let video = null;
    pc.ontrack = ({ track }) => {
      video = document.createElement('video');
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.srcObject = new MediaStream([track]);
      document.body.appendChild(video);
      const onFrame = () => {
        state.decodedFrames += 1;
        video.requestVideoFrameCallback(onFrame);
      };
      video.requestVideoFrameCallback(onFrame);
      video.play();
    };
    // The same probes as the technician's page.
    const waitForColour = (x, y, rgb, ms) => new Promise((resolve, reject) => {
      const context = new OffscreenCanvas(1, 1).getContext('2d', { willReadFrequently: true });
      const timer = setTimeout(() => reject(new Error('colour not seen')), ms);
      const check = (now) => {
        context.drawImage(video, x, y, 1, 1, 0, 0, 1, 1);
        const pixel = context.getImageData(0, 0, 1, 1).data;
        if (rgb.every((v, i) => Math.abs(v - pixel[i]) <= 40)) {
          clearTimeout(timer);
          resolve({ at: performance.timeOrigin + now });
          return;
        }
        video.requestVideoFrameCallback(check);
      };
      video.requestVideoFrameCallback(check);
    });
    const trackPixels = async (points) => {
      if (!video || video.videoWidth === 0) return null;
      const { videoWidth: width, videoHeight: height } = video;
      const context = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true });
      context.drawImage(video, 0, 0);
      return { width, height, colours: points.map(([x, y]) => Array.from(context.getImageData(x, y, 1, 1).data.slice(0, 3))) };
    };
    window.pair = { pc, state, waitForColour, trackPixels };
  });
  const offer = await gatheredDescription(sender);
  const answer = await receiver.evaluate(async (description) => {
    const pc = window.pair.pc;
    await pc.setRemoteDescription(description);
    await pc.setLocalDescription(await pc.createAnswer());
    return null;
  }, offer).then(() => gatheredDescription(receiver));
  await sender.evaluate((description) => window.pair.pc.setRemoteDescription(description), answer);

  const table = processTable();
  let senderPid = 0;
  for (const [pid, entry] of table) {
    if (entry.ppid !== process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(kSenderSwitch)) senderPid = pid;
    } catch {
      // ended meanwhile
    }
  }

  const viewer = {
    decodedFrames: () => receiver.evaluate(() => window.pair.state.decodedFrames),
    waitForColour: (x, y, rgb, ms = 10000) => receiver.evaluate(([a, b, c, m]) => window.pair.waitForColour(a, b, c, m), [x, y, rgb, ms]),
    trackPixels: (points) => receiver.evaluate((p) => window.pair.trackPixels(p), points),
    codec: () => receiver.evaluate(async () => {
      const stats = await window.pair.pc.getStats();
      for (const s of stats.values()) if (s.type === 'inbound-rtp' && s.kind === 'video') return stats.get(s.codecId)?.mimeType;
      return null;
    }),
  };
  async function stop() {
    await senderBrowser.close().catch(() => {});
    await receiverBrowser.close().catch(() => {});
    server.close();
  }
  return { viewer, senderPid, stop };
}
