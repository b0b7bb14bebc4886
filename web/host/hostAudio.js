// The host's system sound for the technicians: polls the native loopback capture every 20 ms,
// converts what arrives to 48 kHz interleaved stereo 16-bit values, cuts it into frames of 960
// samples per channel, has each frame encoded to one Opus packet and hands the packet to the
// sender (the session's `sendAudioPacket`, one binary message on every open "audio" channel).
// Timing, conversion, resampling and framing all happen here, on the page's script thread.

import { pageLog } from '../lib/pageLog.js';
import { useCallback, useRef, useState } from 'react';
import { invoke as bridgeInvoke } from '../lib/bridge.js';
import { errorText } from '../shared/errorText.js';

export const TARGET_RATE = 48000;
export const FRAME_SAMPLES = 960;
export const FRAME_VALUES = FRAME_SAMPLES * 2;
export const POLL_MS = 20;
export const STATS_MS = 10000;

function quantise(v) {
  return Math.min(32767, Math.max(-32768, Math.round(v * 32767)));
}

/**
 * Converts capture frames to 48 kHz interleaved stereo 16-bit values, keeping the fractional read
 * position and the last sample of each frame so that a resampled stream continues across frames.
 */
export class AudioResampler {
  constructor() {
    this.reset();
  }

  reset() {
    this.resamplePos = 0;
    this.prevL = 0;
    this.prevR = 0;
  }

  /** `frame`: { data (byte values), samples, channels, sample_rate } → array of values. */
  convert({ data, samples, channels, sample_rate: rate }) {
    if (!(samples > 0) || !(channels > 0) || !data || data.length === 0) return [];
    const width = data.length / (samples * channels);
    if (width !== 2 && width !== 4) return [];
    const bytes = Uint8Array.from(data);
    const view = new DataView(bytes.buffer);
    const read = (i, c) => {
      const at = (i * channels + c) * width;
      return width === 4 ? view.getFloat32(at, true) : view.getInt16(at, true) / 32768;
    };
    const left = new Float64Array(samples);
    const right = new Float64Array(samples);
    for (let i = 0; i < samples; i++) {
      left[i] = read(i, 0);
      right[i] = channels > 1 ? read(i, 1) : left[i];
    }

    const out = [];
    if (rate === TARGET_RATE) {
      for (let i = 0; i < samples; i++) out.push(quantise(left[i]), quantise(right[i]));
      return out;
    }
    const step = rate / TARGET_RATE;
    let k = this.resamplePos;
    for (;;) {
      const m = Math.floor(k);
      const n = m + 1;
      if (n >= samples) break;
      const a = k - m;
      const l0 = m < 0 ? this.prevL : left[m];
      const r0 = m < 0 ? this.prevR : right[m];
      out.push(quantise(l0 + (left[n] - l0) * a), quantise(r0 + (right[n] - r0) * a));
      k += step;
    }
    this.resamplePos = k - samples;
    this.prevL = left[samples - 1];
    this.prevR = right[samples - 1];
    return out;
  }
}

function emptyStats() {
  return { frames: 0, samples: 0, maxAmp: 0, packets: 0, bytes: 0 };
}

/**
 * The pipeline behind `useHostAudio`. `invoke(command, args)` reaches the native side,
 * `sendPacket(bytes)` takes each Opus packet, `onChange({ isCapturing, isMuted })` follows the
 * flags.
 */
export class HostAudioPipeline {
  constructor({ invoke, sendPacket, onChange = () => {} }) {
    this.invoke = invoke;
    this.logLine = pageLog((name, args) => this.invoke(name, args));
    this.sendPacket = sendPacket;
    this.onChange = onChange;
    this.resampler = new AudioResampler();
    this.queue = [];
    this.stats = emptyStats();
    this.pollTimer = null;
    this.statsTimer = null;
    this.firstPacketLogged = false;
    this.muted = false;
    this.capturing = false;
    // Raised by every start and stop: a start, or a poll, whose run is no longer the latest gives
    // up at its next answer, so a stop that comes while a start still waits for its commands, or
    // before its timer, ends it for good.
    this.run = 0;
    this.polling = false;
  }

  log(text) {
    this.logLine(`[audio-host] ${text}`);
  }

  setFlags(changes) {
    if ('capturing' in changes) this.capturing = changes.capturing;
    if ('muted' in changes) this.muted = changes.muted;
    this.onChange({ isCapturing: this.capturing, isMuted: this.muted });
  }

  async start() {
    const run = ++this.run;
    try {
      for (const command of ['init_audio', 'init_opus_encoder', 'start_audio_capture']) {
        await this.invoke(command);
        if (run !== this.run) return;
      }
    } catch (error) {
      console.error('[Audio] Failed to start capture:', error);
      this.log(`ÉCHEC démarrage capture: ${errorText(error)}`);
      return;
    }
    this.queue = [];
    this.resampler.reset();
    this.firstPacketLogged = false;
    this.setFlags({ capturing: true, muted: false });
    this.pollTimer = setInterval(() => this.poll(), POLL_MS);
    this.stats = emptyStats();
    this.statsTimer = setInterval(() => this.logStats(), STATS_MS);
  }

  async stop() {
    this.run += 1;
    clearInterval(this.pollTimer);
    this.pollTimer = null;
    if (this.statsTimer !== null) {
      this.logStats();
      clearInterval(this.statsTimer);
      this.statsTimer = null;
    }
    this.setFlags({ capturing: false });
    this.queue = [];
    await this.invoke('stop_audio_capture').catch(() => {});
    await this.invoke('stop_opus_encoder').catch(() => {});
  }

  /** A muted pipeline skips its polls and marks its statistics line. */
  setMuted(on) {
    this.setFlags({ muted: on });
  }

  /**
   * One poll at a time: a tick that comes while the previous poll still waits for its answers does
   * nothing, since the next poll drains whatever accumulated meanwhile. Letting ticks start polls
   * regardless would, on a busy machine whose answers take longer than a period, pile up calls
   * without bound, and every page call (the sound's own among them) would wait behind them.
   */
  async poll() {
    if (this.muted || this.polling) return;
    this.polling = true;
    try {
      await this.pollOnce(this.run);
    } finally {
      this.polling = false;
    }
  }

  async pollOnce(run) {
    try {
      const frame = await this.invoke('capture_audio_frame');
      if (run !== this.run) return;
      if (!frame || !(frame.samples > 0) || !frame.data?.length) return;
      const values = this.resampler.convert(frame);
      const stats = this.stats;
      stats.frames += 1;
      stats.samples += values.length;
      for (const v of values) {
        this.queue.push(v);
        if (Math.abs(v) > stats.maxAmp) stats.maxAmp = Math.abs(v);
      }
      // Every complete frame is handed to the encoder at once; the packets go out in order.
      const encodes = [];
      while (this.queue.length >= FRAME_VALUES) {
        const pcmData = this.queue.splice(0, FRAME_VALUES);
        const encoded = this.invoke('encode_audio_frame', { pcmData });
        encoded.catch(() => {});
        encodes.push(encoded);
      }
      for (const encoded of encodes) {
        const packet = await encoded;
        if (run !== this.run) return;
        if (!packet?.data?.length) continue;
        if (!this.firstPacketLogged) {
          this.firstPacketLogged = true;
          this.log(`1er paquet Opus émis (${packet.data.length} o) — capture ${frame.sample_rate}Hz ${frame.channels}ch`);
        }
        this.stats.packets += 1;
        this.stats.bytes += packet.data.length;
        this.sendPacket(Uint8Array.from(packet.data));
      }
    } catch {
      // the poll ends; values still queued wait for the next one
    }
  }

  logStats() {
    const { frames, samples, maxAmp, packets, bytes } = this.stats;
    let line = `stats 10s: frames=${frames} éch=${samples} ampMax=${maxAmp} (i16), paquets=${packets}`;
    if (packets > 0) line += ` (moy ${Math.round(bytes / packets)} o)`;
    if (this.muted) line += ' [MUET]';
    this.log(line);
    this.stats = emptyStats();
  }
}

/**
 * The session's system-sound pipeline: one per host session hook, whose `sendPacket` receives
 * each Opus packet. `start` and `stop` keep their identity across renders.
 */
export function useHostAudio(sendPacket, invoke = bridgeInvoke) {
  const sender = useRef(sendPacket);
  sender.current = sendPacket;
  const [flags, setFlags] = useState({ isCapturing: false, isMuted: false });
  const pipeline = useRef(null);
  if (pipeline.current === null) {
    pipeline.current = new HostAudioPipeline({ invoke, sendPacket: (bytes) => sender.current(bytes), onChange: setFlags });
  }
  const start = useCallback(() => pipeline.current.start(), []);
  const stop = useCallback(() => pipeline.current.stop(), []);
  const setMuted = useCallback((on) => pipeline.current.setMuted(on), []);
  return { start, stop, setMuted, ...flags };
}
