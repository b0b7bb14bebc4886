// The capture experiment's self-test of the main page: when the marker `gdm-spike.enable` exists,
// asks the browser for the screen without a prompt, sends the track through a loopback pair of
// peer connections for about 12 s and logs what the encoder does. Every line goes to the console
// and to host.log with the prefix "[gdm-spike] ". Started once by the host session, 6 s after it
// starts; runs on the page's script thread and cleans up after itself.

import { errorText } from '../shared/errorText.js';

export const SELF_TEST_WAIT_MS = 15000;
export const STATS_PERIOD_MS = 1500;
export const STATS_SAMPLES = 8;

const kSquare = 240;

function wait(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** A 240 × 240 gradient square moving over the page until `stop()`. */
function movingSquare(doc, win) {
  const canvas = doc.createElement('canvas');
  canvas.width = kSquare;
  canvas.height = kSquare;
  Object.assign(canvas.style, { position: 'fixed', left: '0px', top: '0px', zIndex: '2147483647', pointerEvents: 'none' });
  doc.body.appendChild(canvas);
  const context = canvas.getContext('2d');
  let frame = null;
  const draw = (t) => {
    const gradient = context.createLinearGradient(0, 0, kSquare, kSquare);
    gradient.addColorStop(0, `hsl(${(t / 10) % 360}, 90%, 50%)`);
    gradient.addColorStop(1, `hsl(${(t / 10 + 180) % 360}, 90%, 50%)`);
    context.fillStyle = gradient;
    context.fillRect(0, 0, kSquare, kSquare);
    const x = (Math.sin(t / 700) + 1) / 2 * Math.max(0, win.innerWidth - kSquare);
    const y = (Math.sin(t / 1100) + 1) / 2 * Math.max(0, win.innerHeight - kSquare);
    canvas.style.transform = `translate(${Math.round(x)}px, ${Math.round(y)}px)`;
    frame = win.requestAnimationFrame(draw);
  };
  frame = win.requestAnimationFrame(draw);
  return () => {
    win.cancelAnimationFrame(frame);
    canvas.remove();
  };
}

/** The outgoing video's counters of one statistics report, or null without one yet. */
function outboundVideo(stats) {
  let outbound = null;
  const codecs = new Map();
  for (const report of stats.values()) {
    if (report.type === 'outbound-rtp' && report.kind === 'video') outbound = report;
    else if (report.type === 'codec') codecs.set(report.id, report);
  }
  if (!outbound) return null;
  return { ...outbound, codec: codecs.get(outbound.codecId)?.mimeType };
}

/** One "stats#n" record from this sample and the previous one (rates from their differences). */
export function statsRecord(sample, previous) {
  const seconds = previous ? (sample.timestamp - previous.timestamp) / 1000 : 0;
  const rate = (now, before) => (previous && seconds > 0 ? Math.round(((now - before) / seconds) * 10) / 10 : null);
  return {
    codec: sample.codec ?? null,
    reportedFps: sample.framesPerSecond ?? null,
    measuredFps: rate(sample.framesEncoded ?? 0, previous?.framesEncoded ?? 0),
    res: `${sample.frameWidth ?? '?'}x${sample.frameHeight ?? '?'}`,
    bitrateKbps: rate(((sample.bytesSent ?? 0) * 8) / 1000, ((previous?.bytesSent ?? 0) * 8) / 1000),
    framesEncoded: sample.framesEncoded ?? null,
    encoderImplementation: sample.encoderImplementation ?? '(masqué)',
    powerEfficientEncoder: sample.powerEfficientEncoder ?? null,
    qualityLimitationReason: sample.qualityLimitationReason ?? null,
  };
}

/**
 * Runs the self-test; `invoke`, `doc`, `win` are the page's (injected for tests), `makePeer` builds
 * an RTCPeerConnection.
 */
export async function runGdmSelfTest({ invoke, doc, win, makePeer = () => new RTCPeerConnection() }) {
  const log = (text) => {
    console.log(`[gdm-spike] ${text}`);
    Promise.resolve()
      .then(() => invoke('log_frontend', { message: `[gdm-spike] ${text}` }))
      .catch(() => {});
  };

  let enabled;
  try {
    enabled = await invoke('gdm_spike_is_enabled');
  } catch (error) {
    console.log('[gdm-spike] gdm_spike_is_enabled indisponible:', error);
    return;
  }
  if (enabled !== true) return;
  let marker = '';
  try {
    marker = String((await invoke('gdm_spike_marker_text')) ?? '');
  } catch {
    marker = '';
  }

  let stopSquare = null;
  let fullscreen = false;
  let offscreen = false;
  if (/\bshow\b/i.test(marker)) {
    try {
      await invoke('show_window');
      await invoke('set_window_fullscreen', { fullscreen: true });
      fullscreen = true;
      stopSquare = movingSquare(doc, win);
      await wait(1000);
      log('directive `show` : fenêtre affichée plein écran + animation 60 fps lancée');
    } catch (error) {
      log(`directive show: échec affichage fenêtre: ${errorText(error)}`);
    }
  } else if (/\boffscreen\b/i.test(marker)) {
    try {
      await invoke('gdm_spike_set_offscreen', { enable: true });
      offscreen = true;
      await wait(800);
      log('directive `offscreen` : fenêtre montrée HORS-ÉCRAN (joue une vidéo pour le mouvement)');
    } catch (error) {
      log(`directive offscreen: échec: ${errorText(error)}`);
    }
  }

  let stream = null;
  let pc1 = null;
  let pc2 = null;
  let statsTimer = null;
  const cleanUp = () => {
    clearInterval(statsTimer);
    pc1?.close();
    pc2?.close();
    for (const track of stream?.getTracks() ?? []) track.stop();
    stopSquare?.();
    if (fullscreen) invoke('set_window_fullscreen', { fullscreen: false }).catch(() => {});
    if (offscreen) invoke('gdm_spike_set_offscreen', { enable: false }).catch(() => {});
  };

  log('===== DÉBUT du spike getDisplayMedia (JALON 0) =====');
  log(`visibilité de la page: ${doc.visibilityState}`);
  const mediaDevices = win.navigator?.mediaDevices;
  if (typeof mediaDevices?.getDisplayMedia !== 'function') {
    log('ÉCHEC: navigator.mediaDevices.getDisplayMedia INDISPONIBLE dans ce WebView2');
    cleanUp();
    return;
  }
  const started = Date.now();
  let timer;
  const timeout = new Promise((resolve) => {
    timer = setTimeout(() => resolve('timeout'), SELF_TEST_WAIT_MS);
  });
  const request = mediaDevices.getDisplayMedia({
    video: { frameRate: 60, width: 1920, height: 1080, cursor: 'always' },
    audio: false,
  });
  let outcome;
  try {
    outcome = await Promise.race([request, timeout]);
  } catch (error) {
    clearTimeout(timer);
    log(
      `ÉCHEC getDisplayMedia: name=${error?.name} message=${error?.message} (NotAllowedError=refusé/annulé · NotReadableError=source inaccessible en service)`,
    );
    cleanUp();
    return;
  }
  clearTimeout(timer);
  if (outcome === 'timeout') {
    request.then((late) => late.getTracks().forEach((t) => t.stop()), () => {});
    log('TIMEOUT getDisplayMedia (>15 s, ni succès ni échec) — un sélecteur attend sans doute une réponse');
    cleanUp();
    return;
  }
  stream = outcome;
  log(`SUCCÈS getDisplayMedia en ${Date.now() - started} ms (capture obtenue SANS prompt)`);
  const track = stream.getVideoTracks()[0];
  if (!track) {
    log('ÉCHEC: stream sans piste vidéo');
    cleanUp();
    return;
  }
  log(JSON.stringify(track.getSettings?.() ?? {}));

  try {
    pc1 = makePeer();
    pc2 = makePeer();
    pc1.onicecandidate = ({ candidate }) => candidate && pc2.addIceCandidate(candidate).catch(() => {});
    pc2.onicecandidate = ({ candidate }) => candidate && pc1.addIceCandidate(candidate).catch(() => {});
    track.contentHint = 'detail';
    const sender = pc1.addTrack(track, stream);
    const params = sender.getParameters();
    if (!params.encodings || params.encodings.length === 0) params.encodings = [{}];
    params.encodings[0].maxBitrate = 12000000;
    params.degradationPreference = 'maintain-resolution';
    await sender.setParameters(params);
    await pc1.setLocalDescription(await pc1.createOffer());
    await pc2.setRemoteDescription(pc1.localDescription);
    await pc2.setLocalDescription(await pc2.createAnswer());
    await pc1.setRemoteDescription(pc2.localDescription);
    log('loopback négocié (pc1→pc2), mesure des stats pendant ~12 s…');
  } catch (error) {
    log(`ÉCHEC loopback: ${errorText(error)}`);
    cleanUp();
    return;
  }

  let sample = 0;
  let previous = null;
  await new Promise((resolve) => {
    statsTimer = setInterval(async () => {
      sample += 1;
      const n = sample;
      if (n >= STATS_SAMPLES) clearInterval(statsTimer);
      try {
        const current = outboundVideo(await pc1.getStats());
        if (!current) log(`stats#${n} (pas encore d'outbound-rtp vidéo)`);
        else log(`stats#${n} ${JSON.stringify(statsRecord(current, previous))}`);
        if (current) previous = current;
      } catch (error) {
        log(`stats#${n} erreur: ${errorText(error)}`);
      }
      if (n >= STATS_SAMPLES) resolve();
    }, STATS_PERIOD_MS);
  });
  log('===== FIN du spike getDisplayMedia (cleanup) =====');
  cleanUp();
}
