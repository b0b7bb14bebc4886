// The technician's sound self-test (Ctrl+Alt+Shift+A in the session screen): two seconds of a
// 440 Hz tone encoded by the program's Opus encoder and played through the viewer's own Opus
// decoder and output, so the technician hears whether sound works on this side, whatever the
// device sends. The summary tells how many packets were encoded, decoded and played.

import { kOpusChannels } from './opusPlayback.js';

export const kSelfTestFrames = 100;
export const kSelfTestFrameSamples = 960;
export const kSelfTestHz = 440;
export const kSelfTestAmplitude = 9000;
export const kSelfTestSummaryMs = 2500;
const kSampleRate = 48000;

/** Frame `index` of the tone: 960 samples per channel, the same value on both channels. */
export function toneFrame(index) {
  const pcm = new Array(kSelfTestFrameSamples * kOpusChannels);
  for (let i = 0; i < kSelfTestFrameSamples; i += 1) {
    const n = index * kSelfTestFrameSamples + i;
    const value = Math.round(kSelfTestAmplitude * Math.sin((2 * Math.PI * kSelfTestHz * n) / kSampleRate));
    for (let c = 0; c < kOpusChannels; c += 1) pcm[i * kOpusChannels + c] = value;
  }
  return pcm;
}

/**
 * Runs the self-test once; resolves after the summary. `deps`: `invoke`, `createPlayback()` (an
 * `OpusPlayback` of its own, so the tone neither waits behind nor delays the device's sound),
 * `log(line)`, `setTimeout`.
 */
export async function runSoundSelfTest(deps) {
  const { invoke, log } = deps;
  const packets = [];
  try {
    // The encoder is one for the whole program: an existing one is used as it is.
    await invoke('get_opus_encoder_config').catch(() => invoke('init_opus_encoder'));
    for (let i = 0; i < kSelfTestFrames; i += 1) {
      const reply = await invoke('encode_audio_frame', { pcmData: toneFrame(i) });
      if (Array.isArray(reply?.data) && reply.data.length > 0) packets.push(Uint8Array.from(reply.data));
    }
  } catch (error) {
    log(`[audio] auto-test impossible : ${error?.message ?? error}`);
    return;
  }
  const playback = deps.createPlayback();
  log('[audio] auto-test sinus lancé (2 s @ 440 Hz) — un bip continu doit être audible');
  for (const packet of packets) playback.push(packet);
  await new Promise((resolve) => deps.setTimeout(resolve, kSelfTestSummaryMs));
  const t = playback.total;
  log(`[audio] auto-test bilan: sorties=${t.decoded} jouées=${t.played} paquets=${packets.length}/${kSelfTestFrames} ` +
    `erreurs=${t.errors} décodeur=${playback.disabled ? 'ABSENT' : 'prêt'}`);
  playback.close();
}
