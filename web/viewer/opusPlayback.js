// Plays the device's sound: Opus packets from the "audio" channel, one per message, decoded with
// WebCodecs and played through Web Audio at 48 kHz behind a gain that holds the playback volume.
// Buffers are queued back to back, each starting no earlier than 1 ms from the output's present.
// The device's sound is live: a burst (what the device's capture kept while its poll came late, or
// packets the network held back) would leave every later buffer as far behind as the burst was
// long, for as long as the sound goes on. So a buffer due more than `maxLeadSeconds` past the
// output's present is dropped (counted decoded, not played): a late poll loses sound, it never
// leaves the technician hearing the device behind its picture.
//
// The decoder and the output are made on the first packet. `log` writes one line to host.log.

export const kOpusSampleRate = 48000;
export const kOpusChannels = 2;
export const kOpusPacketUs = 20000;
export const kAudioStatsPeriodMs = 10000;
const kMaxErrorsPerKind = 3;
const kLeadSeconds = 0.001;
export const kMaxLeadSeconds = 0.2;

export const clampVolume = (value) => {
  const v = Number(value);
  return Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 1;
};

export class OpusPlayback {
  /**
   * `deps`: `AudioDecoder` and `EncodedAudioChunk` (WebCodecs, absent on platforms without them),
   * `createContext(options)` (an AudioContext), `log(line)`, `setInterval`/`clearInterval`.
   * `maxLeadSeconds`: how far past the output's present a buffer may be due and still be played;
   * Infinity for a clip handed over whole that must play whole.
   */
  constructor(deps, volume = 1, { maxLeadSeconds = kMaxLeadSeconds } = {}) {
    this.deps = deps;
    this.volume = clampVolume(volume);
    this.maxLeadSeconds = maxLeadSeconds;
    this.decoder = null;
    this.context = null;
    this.gain = null;
    this.timestampUs = 0;
    this.nextStart = 0;
    this.disabled = false;
    this.closed = false;
    this.statsTimer = null;
    this.errors = { decode: 0, decoder: 0, schedule: 0 };
    this.total = { packets: 0, decoded: 0, played: 0, errors: 0 };
    this.period = { packets: 0, decoded: 0, played: 0, errors: 0 };
  }

  /** Takes one Opus packet (ArrayBuffer or view). */
  push(packet) {
    if (this.closed || this.disabled) return;
    const bytes = packet instanceof ArrayBuffer || ArrayBuffer.isView(packet) ? packet : null;
    if (bytes === null || bytes.byteLength === 0) return;
    const ready = (this.decoder !== null && this.decoder.state !== 'closed') || this.open();
    this.total.packets += 1;
    this.period.packets += 1;
    if (this.total.packets === 1) {
      this.deps.log(`[audio] 1er paquet Opus reçu (${bytes.byteLength} o) — décodeur=${ready ? 'prêt' : 'ABSENT'}`);
    }
    if (!ready) return;
    try {
      const chunk = new this.deps.EncodedAudioChunk({ type: 'key', timestamp: this.timestampUs, data: bytes });
      this.timestampUs += kOpusPacketUs;
      this.decoder.decode(chunk);
    } catch (error) {
      this.fault('decode', `décodage refusé : ${error?.message ?? error}`);
    }
  }

  open() {
    const { AudioDecoder, EncodedAudioChunk } = this.deps;
    if (typeof AudioDecoder !== 'function' || typeof EncodedAudioChunk !== 'function') {
      this.disabled = true;
      this.deps.log('[audio] AudioDecoder (WebCodecs) indisponible — lecture audio désactivée');
      return false;
    }
    try {
      if (this.context === null) {
        this.context = this.deps.createContext({ sampleRate: kOpusSampleRate });
        this.gain = this.context.createGain();
        this.gain.gain.value = this.volume;
        this.gain.connect(this.context.destination);
        this.nextStart = 0;
      }
      this.decoder = new AudioDecoder({
        output: (data) => this.play(data),
        error: (error) => this.fault('decoder', `erreur du décodeur : ${error?.message ?? error}`),
      });
      this.decoder.configure({ codec: 'opus', sampleRate: kOpusSampleRate, numberOfChannels: kOpusChannels });
    } catch (error) {
      this.disabled = true;
      this.deps.log(`[audio] lecture audio impossible : ${error?.message ?? error}`);
      return false;
    }
    if (this.statsTimer === null) this.statsTimer = this.deps.setInterval(() => this.flushStats(), kAudioStatsPeriodMs);
    return true;
  }

  play(data) {
    try {
      if (this.closed || this.context === null) return;
      this.period.decoded += 1;
      this.total.decoded += 1;
      const now = this.context.currentTime;
      const start = Math.max(now + kLeadSeconds, this.nextStart);
      if (start - now > this.maxLeadSeconds) return;
      const channels = data.numberOfChannels;
      const buffer = this.context.createBuffer(channels, data.numberOfFrames, data.sampleRate);
      for (let c = 0; c < channels; c += 1) {
        const plane = new Float32Array(data.numberOfFrames);
        data.copyTo(plane, { planeIndex: c, format: 'f32-planar' });
        buffer.copyToChannel(plane, c);
      }
      const source = this.context.createBufferSource();
      source.buffer = buffer;
      source.connect(this.gain);
      source.start(start);
      this.nextStart = start + buffer.duration;
      this.period.played += 1;
      this.total.played += 1;
    } catch (error) {
      this.fault('schedule', `lecture impossible : ${error?.message ?? error}`);
    } finally {
      data.close?.();
    }
  }

  fault(kind, text) {
    this.period.errors += 1;
    this.total.errors += 1;
    this.errors[kind] += 1;
    if (this.errors[kind] <= kMaxErrorsPerKind) this.deps.log(`[audio] ${text}`);
  }

  flushStats() {
    const p = this.period;
    if (p.packets === 0 && p.decoded === 0 && p.errors === 0) return;
    this.deps.log(`[audio] ${p.packets} paquets reçus, ${p.decoded} décodés, ${p.played} joués, ${p.errors} erreurs`);
    this.period = { packets: 0, decoded: 0, played: 0, errors: 0 };
  }

  setVolume(value) {
    this.volume = clampVolume(value);
    if (this.gain !== null) this.gain.gain.value = this.volume;
  }

  /** Stops the sound for good: closes the decoder and the output, writing the last statistics. */
  close() {
    if (this.closed) return;
    this.closed = true;
    if (this.statsTimer !== null) this.deps.clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.flushStats();
    try {
      if (this.decoder !== null && this.decoder.state !== 'closed') this.decoder.close();
    } catch {
      // already closed by an error
    }
    this.context?.close?.().catch?.(() => {});
    this.decoder = null;
    this.context = null;
    this.gain = null;
  }
}
