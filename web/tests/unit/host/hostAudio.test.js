import { describe, expect, test, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { AudioResampler, HostAudioPipeline, useHostAudio } from '../../../host/hostAudio.js';
import { recordingInvoke } from './fakeSocket.js';

/** Little-endian bytes of 16-bit values. */
function i16Bytes(values) {
  const view = new DataView(new ArrayBuffer(values.length * 2));
  values.forEach((v, i) => view.setInt16(i * 2, v, true));
  return [...new Uint8Array(view.buffer)];
}

/** Little-endian bytes of 32-bit floats. */
function f32Bytes(values) {
  const view = new DataView(new ArrayBuffer(values.length * 4));
  values.forEach((v, i) => view.setFloat32(i * 4, v, true));
  return [...new Uint8Array(view.buffer)];
}

function frame(values, { channels = 2, rate = 48000, width = 2 } = {}) {
  return {
    data: width === 2 ? i16Bytes(values) : f32Bytes(values),
    samples: values.length / channels,
    channels,
    sample_rate: rate,
    timestamp: 1,
  };
}

describe('AudioResampler.convert', () => {
  test.each([
    ['16-bit at 48 kHz, scaled by 32767', frame([32767, -32768, 0, 16384]), [32766, -32767, 0, 16384]],
    ['floats at 48 kHz, clamped', frame([1.5, -2, 0.5, -0.5], { width: 4 }), [32767, -32768, 16384, -16383]],
    ['mono duplicated, halves rounded upward', frame([16384, -16384], { channels: 1 }), [16384, 16384, -16383, -16383]],
    ['channels beyond the second ignored', frame([100, 200, 300, 400, 500, 600], { channels: 3 }), [100, 200, 400, 500]],
    ['3-byte samples', { data: [1, 2, 3, 4, 5, 6], samples: 1, channels: 2, sample_rate: 48000 }, []],
    ['no samples', { data: [], samples: 0, channels: 2, sample_rate: 48000 }, []],
  ])('%s', (_name, input, want) => {
    expect(new AudioResampler().convert(input)).toEqual(want);
  });

  test('a 44.1 kHz float stream continues across frames on one time grid', () => {
    // A ramp: linear interpolation reproduces it exactly, so the output is the grid itself.
    const ramp = Array.from({ length: 882 }, (_, i) => i / 2000);
    const interleave = (values) => values.flatMap((v) => [v, -v]);
    const whole = new AudioResampler().convert(frame(interleave(ramp), { rate: 44100, width: 4 }));

    const split = new AudioResampler();
    const first = split.convert(frame(interleave(ramp.slice(0, 441)), { rate: 44100, width: 4 }));
    expect(split.resamplePos).toBeLessThan(0);
    expect(split.prevL).toBeCloseTo(440 / 2000, 6);
    const second = split.convert(frame(interleave(ramp.slice(441)), { rate: 44100, width: 4 }));

    expect([...first, ...second]).toEqual(whole);
    const lefts = whole.filter((_, i) => i % 2 === 0);
    // Source samples per output sample: 44100 / 48000 = 0.91875.
    expect(lefts[100]).toBe(Math.round(((100 * 0.91875) / 2000) * 32767));
    expect(lefts.length).toBe(959);
  });
});

describe('HostAudioPipeline', () => {
  useQuietFakeTimers();

  function setup(answers = {}) {
    const packets = [];
    const invoke = recordingInvoke({
      encode_audio_frame: () => Promise.resolve({ data: [1, 2, 3] }),
      ...answers,
    });
    const flags = [];
    const pipeline = new HostAudioPipeline({ invoke, sendPacket: (p) => packets.push(p), onChange: (f) => flags.push(f) });
    return { invoke, packets, pipeline, flags };
  }

  test('start initialises in order, then polls every 20 ms', async () => {
    const { invoke, pipeline, flags } = setup();
    await pipeline.start();
    expect(invoke.calls.map(([c]) => c)).toEqual(['init_audio', 'init_opus_encoder', 'start_audio_capture']);
    expect(flags.at(-1)).toEqual({ isCapturing: true, isMuted: false });
    await vi.advanceTimersByTimeAsync(100);
    expect(invoke.of('capture_audio_frame')).toHaveLength(5);
    await pipeline.stop();
  });

  test('a failed start is logged, starts no timer and calls nothing further', async () => {
    const { invoke, pipeline } = setup({ init_opus_encoder: () => Promise.reject('Failed to create Opus encoder: x') });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(100);
    expect(invoke.calls.map(([c]) => c)).toEqual(['init_audio', 'init_opus_encoder', 'log_frontend']);
    expect(invoke.logs()).toEqual(['[audio-host] ÉCHEC démarrage capture: Failed to create Opus encoder: x']);
    expect(console.error).toHaveBeenCalledWith('[Audio] Failed to start capture:', 'Failed to create Opus encoder: x');
  });

  test('2,500 values onto 200 queued make one packet and leave 780', async () => {
    const frames = [frame(new Array(200).fill(1)), frame(new Array(2500).fill(2))];
    const { invoke, packets, pipeline } = setup({ capture_audio_frame: () => Promise.resolve(frames.shift() ?? null) });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(40);
    expect(pipeline.queue).toHaveLength(780);
    expect(invoke.of('encode_audio_frame')).toHaveLength(1);
    const pcm = invoke.of('encode_audio_frame')[0].pcmData;
    expect(pcm).toHaveLength(1920);
    expect(pcm.slice(198, 202)).toEqual([1, 1, 2, 2]);
    expect(packets).toEqual([Uint8Array.from([1, 2, 3])]);
    expect(invoke.logs()).toContain('[audio-host] 1er paquet Opus émis (3 o) — capture 48000Hz 2ch');
    await pipeline.stop();
  });

  test('packets are encoded even when no technician takes them', async () => {
    const invoke = recordingInvoke({
      capture_audio_frame: () => Promise.resolve(frame(new Array(1920).fill(5))),
      encode_audio_frame: () => Promise.resolve({ data: [9] }),
    });
    const pipeline = new HostAudioPipeline({ invoke, sendPacket: () => {} });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(60);
    expect(invoke.of('encode_audio_frame')).toHaveLength(3);
    await pipeline.stop();
  });

  test('a failed poll loses nothing still queued; a 3-byte frame counts but adds nothing', async () => {
    const answers = [
      () => Promise.resolve(frame(new Array(1000).fill(3))),
      () => Promise.reject('GetNextPacketSize failed: Bad state (pulse error 15)'),
      () => Promise.resolve({ data: [1, 2, 3, 4, 5, 6], samples: 1, channels: 2, sample_rate: 48000 }),
      () => Promise.resolve(frame(new Array(1000).fill(3))),
    ];
    const { pipeline, packets } = setup({ capture_audio_frame: () => (answers.shift() ?? (() => Promise.resolve(null)))() });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(80);
    expect(packets).toHaveLength(1);
    expect(pipeline.queue).toHaveLength(80);
    expect(pipeline.stats.frames).toBe(3);
    await pipeline.stop();
  });

  test('the statistics line every 10 s, and once more at stop', async () => {
    const { invoke, pipeline } = setup({
      capture_audio_frame: () => Promise.resolve(frame([100, -3000, ...new Array(1918).fill(0)])),
      encode_audio_frame: () => Promise.resolve({ data: [1, 2, 3, 4] }),
    });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(10000);
    const line = invoke.logs().find((l) => l.includes('stats 10s'));
    const [, frames, values, packets] = line.match(/^\[audio-host\] stats 10s: frames=(\d+) éch=(\d+) ampMax=3000 \(i16\), paquets=(\d+) \(moy 4 o\)$/);
    expect(Number(frames)).toBeGreaterThanOrEqual(499);
    expect(Number(values)).toBe(Number(frames) * 1920);
    expect(Number(packets)).toBe(Number(frames));
    pipeline.setMuted(true);
    await vi.advanceTimersByTimeAsync(100);
    await pipeline.stop();
    expect(invoke.logs().at(-1)).toBe('[audio-host] stats 10s: frames=0 éch=0 ampMax=0 (i16), paquets=0 [MUET]');
    const polls = invoke.of('capture_audio_frame').length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(invoke.of('capture_audio_frame')).toHaveLength(polls);
  });

  // The page stops the sound while its start still waits for an answer: the start gives up at that
  // answer, calls nothing further and starts no timer; the next start runs alone.
  test.each([['init_audio'], ['init_opus_encoder'], ['start_audio_capture']])(
    'a stop while %s is unanswered ends that start for good', async (held) => {
      let answer = null;
      const { invoke, pipeline, flags } = setup({
        // Only the first call is held.
        [held]: () => (answer ? Promise.resolve(null) : new Promise((resolve) => { answer = resolve; })),
        capture_audio_frame: () => Promise.resolve(frame(new Array(1920).fill(5))),
      });
      const starting = pipeline.start();
      await vi.advanceTimersByTimeAsync(0);
      await pipeline.stop();
      answer(null);
      await starting;
      await vi.advanceTimersByTimeAsync(200);
      const names = () => invoke.calls.map(([c]) => c).filter((c) => c !== 'log_frontend');
      expect(names().slice(-3)).toEqual([held, 'stop_audio_capture', 'stop_opus_encoder']);
      expect(invoke.of('capture_audio_frame')).toHaveLength(0);
      expect(flags.at(-1)).toEqual({ isCapturing: false, isMuted: false });
      expect(vi.getTimerCount()).toBe(0);

      await pipeline.start();
      await vi.advanceTimersByTimeAsync(100);
      expect(invoke.of('capture_audio_frame')).toHaveLength(5);
      expect(flags.at(-1)).toEqual({ isCapturing: true, isMuted: false });
      await pipeline.stop();
    });

  test('one poll at a time: ticks while it waits start none; its frames are encoded at once and sent in order', async () => {
    let answerPoll;
    const held = [];
    const { invoke, packets, pipeline } = setup({
      capture_audio_frame: () => (answerPoll ? Promise.resolve(null) : new Promise((resolve) => { answerPoll = resolve; })),
      encode_audio_frame: ({ pcmData }) => new Promise((resolve) => held.push(() => resolve({ data: [pcmData[0]] }))),
    });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(200);
    expect(invoke.of('capture_audio_frame')).toHaveLength(1);
    // A late answer: three frames at once (values 1, 2 and 3).
    answerPoll(frame([...new Array(1920).fill(1), ...new Array(1920).fill(2), ...new Array(1920).fill(3)]));
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of('encode_audio_frame')).toHaveLength(3);
    for (const answer of held.reverse()) answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(packets).toEqual([Uint8Array.from([1]), Uint8Array.from([2]), Uint8Array.from([3])]);
    await vi.advanceTimersByTimeAsync(100);
    expect(invoke.of('capture_audio_frame').length).toBeGreaterThanOrEqual(5);
    await pipeline.stop();
  });

  test('a poll answered after the stop queues and sends nothing', async () => {
    let answer;
    const { invoke, packets, pipeline } = setup({
      capture_audio_frame: () => new Promise((resolve) => { answer = resolve; }),
    });
    await pipeline.start();
    await vi.advanceTimersByTimeAsync(20);
    await pipeline.stop();
    answer(frame(new Array(3840).fill(5)));
    await vi.advanceTimersByTimeAsync(100);
    expect(invoke.of('encode_audio_frame')).toHaveLength(0);
    expect(packets).toEqual([]);
    expect(pipeline.queue).toEqual([]);
  });

  test('stop without start still stops both, ignoring their errors', async () => {
    const { invoke, pipeline, flags } = setup({
      stop_audio_capture: () => Promise.reject('x'),
      stop_opus_encoder: () => Promise.reject('y'),
    });
    await expect(pipeline.stop()).resolves.toBeUndefined();
    expect(invoke.calls.map(([c]) => c)).toEqual(['stop_audio_capture', 'stop_opus_encoder']);
    expect(flags.at(-1)).toEqual({ isCapturing: false, isMuted: false });
  });
});

describe('useHostAudio', () => {
  useQuietFakeTimers();

  test('keeps start and stop across renders and sends through the latest sender', async () => {
    const invoke = recordingInvoke({
      capture_audio_frame: () => Promise.resolve(frame(new Array(1920).fill(5))),
      encode_audio_frame: () => Promise.resolve({ data: [7] }),
    });
    const first = vi.fn();
    const second = vi.fn();
    const { result, rerender } = renderHook(({ send }) => useHostAudio(send, invoke), { initialProps: { send: first } });
    const { start, stop } = result.current;
    rerender({ send: second });
    expect(result.current.start).toBe(start);
    expect(result.current.stop).toBe(stop);
    await act(() => start());
    expect(result.current.isCapturing).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(20));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith(Uint8Array.from([7]));
    await act(() => stop());
    expect(result.current.isCapturing).toBe(false);
  });
});
