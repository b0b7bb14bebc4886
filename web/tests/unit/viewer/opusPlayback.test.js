import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { OpusPlayback } from '../../../viewer/opusPlayback.js';

// WebCodecs and Web Audio in memory: the decoder hands back one 20 ms frame per chunk unless told
// to fail; the output records where each buffer starts.
class FakeDecoder {
  static made = [];
  constructor({ output, error }) {
    this.output = output;
    this.error = error;
    this.state = 'unconfigured';
    this.chunks = [];
    this.failDecode = false;
    FakeDecoder.made.push(this);
  }
  configure(config) {
    this.config = config;
    this.state = 'configured';
  }
  decode(chunk) {
    if (this.failDecode) throw new Error('bad chunk');
    this.chunks.push(chunk);
  }
  /** The decoder's output for the oldest chunk: `frames` samples on two planes. */
  emit(frames = 960) {
    const data = {
      numberOfChannels: 2, numberOfFrames: frames, sampleRate: 48000, closed: false,
      copyTo: (dest, { planeIndex }) => dest.fill(planeIndex + 1),
      close: () => { data.closed = true; },
    };
    this.output(data);
    return data;
  }
  close() {
    this.state = 'closed';
  }
}
class FakeChunk {
  constructor(init) {
    Object.assign(this, init);
  }
}
function fakeContext(options) {
  const ctx = {
    options, currentTime: 0, closed: false, starts: [], failStart: false,
    destination: {},
    createGain: () => ({ gain: { value: 1 }, connect: () => {} }),
    createBuffer: (channels, frames, rate) => ({ channels: [], duration: frames / rate, copyToChannel(p, c) { this.channels[c] = p; } }),
    createBufferSource: () => ({
      connect: () => {},
      start: (at) => {
        if (ctx.failStart) throw new Error('no output');
        ctx.starts.push(at);
      },
    }),
    close: async () => { ctx.closed = true; },
  };
  return ctx;
}

let logs;
let contexts;
function player(overrides = {}, volume = 1) {
  logs = [];
  contexts = [];
  return new OpusPlayback({
    AudioDecoder: FakeDecoder,
    EncodedAudioChunk: FakeChunk,
    createContext: (o) => { const c = fakeContext(o); contexts.push(c); return c; },
    log: (line) => logs.push(line),
    setInterval, clearInterval,
    ...overrides,
  }, volume);
}
const packet = () => new Uint8Array([0xfc, 1, 2, 3]).buffer;

beforeEach(() => {
  vi.useFakeTimers();
  FakeDecoder.made = [];
});
afterEach(() => vi.useRealTimers());

describe('Opus playback', () => {
  test('packets are decoded at 48 kHz stereo, 20 ms apart, and queued back to back behind the gain', () => {
    const p = player({}, 0.4);
    for (let i = 0; i < 3; i += 1) p.push(packet());
    const [decoder] = FakeDecoder.made;
    expect(decoder.config).toEqual({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
    expect(decoder.chunks.map((c) => c.timestamp)).toEqual([0, 20000, 40000]);
    const ctx = contexts[0];
    expect(ctx.options).toEqual({ sampleRate: 48000 });
    expect(p.gain.gain.value).toBe(0.4);
    ctx.currentTime = 1;
    const first = decoder.emit();
    decoder.emit();
    ctx.currentTime = 5; // the output ran dry: the next buffer starts 1 ms from now
    decoder.emit();
    expect(ctx.starts).toEqual([1.001, 1.021, 5.001]);
    expect(first.closed).toBe(true);
    expect(logs[0]).toBe('[audio] 1er paquet Opus reçu (4 o) — décodeur=prêt');
  });

  // A late poll on the device hands over a second of sound at once (50 packets of 20 ms), then the
  // sound goes on at its pace. Live sound loses what would be due beyond 200 ms from the output's
  // present and keeps playing; a clip handed over whole (the self-test's tone) plays whole.
  test.each([
    ['live sound', undefined, 10, 0.2],
    ['a clip', { maxLeadSeconds: Infinity }, 50, 1.0],
  ])('%s after a burst of one second, then at its pace', async (_name, options, burstPlayed, leadAfterBurst) => {
    logs = [];
    contexts = [];
    const p = new OpusPlayback({
      AudioDecoder: FakeDecoder, EncodedAudioChunk: FakeChunk,
      createContext: (o) => { const c = fakeContext(o); contexts.push(c); return c; },
      log: (line) => logs.push(line), setInterval, clearInterval,
    }, 1, options);
    for (let i = 0; i < 100; i += 1) p.push(packet());
    const [decoder] = FakeDecoder.made;
    const ctx = contexts[0];
    ctx.currentTime = 2;
    for (let i = 0; i < 50; i += 1) decoder.emit();
    expect(ctx.starts).toHaveLength(burstPlayed);
    expect(p.nextStart - ctx.currentTime).toBeCloseTo(leadAfterBurst + 0.001, 6);
    // Another second at the sound's pace: every packet plays, and the lead never grows.
    let maxLead = 0;
    for (let i = 0; i < 50; i += 1) {
      ctx.currentTime += 0.02;
      decoder.emit();
      maxLead = Math.max(maxLead, p.nextStart - ctx.currentTime);
    }
    expect(ctx.starts).toHaveLength(burstPlayed + 50);
    expect(maxLead).toBeLessThanOrEqual(leadAfterBurst + 0.001 + 1e-9);
    await vi.advanceTimersByTimeAsync(10000);
    expect(logs.at(-1)).toBe(`[audio] 100 paquets reçus, 100 décodés, ${burstPlayed + 50} joués, 0 erreurs`);
  });

  test('volume is clamped to 0 … 1 and reaches the gain', () => {
    const p = player();
    p.push(packet());
    for (const [given, held] of [[2, 1], [-1, 0], [0.25, 0.25], ['x', 1]]) {
      p.setVolume(given);
      expect(p.gain.gain.value).toBe(held);
    }
  });

  test('without WebCodecs the sound is off, said once, and the first packet names the decoder absent', () => {
    const p = player({ AudioDecoder: undefined });
    p.push(packet());
    p.push(packet());
    expect(logs).toEqual([
      '[audio] AudioDecoder (WebCodecs) indisponible — lecture audio désactivée',
      '[audio] 1er paquet Opus reçu (4 o) — décodeur=ABSENT',
    ]);
    expect(contexts).toEqual([]);
  });

  test('at most three errors of each kind are logged; statistics every 10 s and at close', async () => {
    const p = player();
    p.push(packet());
    const decoder = FakeDecoder.made[0];
    decoder.failDecode = true;
    for (let i = 0; i < 5; i += 1) p.push(packet());
    contexts[0].failStart = true;
    for (let i = 0; i < 4; i += 1) decoder.emit();
    expect(logs.filter((l) => l.startsWith('[audio] décodage refusé')).length).toBe(3);
    expect(logs.filter((l) => l.startsWith('[audio] lecture impossible')).length).toBe(3);
    await vi.advanceTimersByTimeAsync(10000);
    expect(logs.at(-1)).toBe('[audio] 6 paquets reçus, 4 décodés, 0 joués, 9 erreurs');
    await vi.advanceTimersByTimeAsync(10000);
    expect(logs.filter((l) => l.includes('paquets reçus')).length).toBe(1); // a silent period says nothing
    decoder.failDecode = false;
    p.push(packet());
    p.close();
    expect(logs.at(-1)).toBe('[audio] 1 paquets reçus, 0 décodés, 0 joués, 0 erreurs');
    expect(decoder.state).toBe('closed');
    expect(contexts[0].closed).toBe(true);
    p.push(packet());
    expect(FakeDecoder.made.length).toBe(1);
  });

  test('a decoder that failed is made again for the next packet', () => {
    const p = player();
    p.push(packet());
    const first = FakeDecoder.made[0];
    first.error(new Error('corrupt'));
    first.state = 'closed';
    p.push(packet());
    expect(FakeDecoder.made.length).toBe(2);
    expect(contexts.length).toBe(1);
    expect(logs).toContain('[audio] erreur du décodeur : corrupt');
  });
});
