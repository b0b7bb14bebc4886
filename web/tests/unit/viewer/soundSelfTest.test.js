import { beforeEach, expect, test, vi } from 'vitest';
import {
  kSelfTestAmplitude, kSelfTestFrames, kSelfTestSummaryMs, runSoundSelfTest, toneFrame,
} from '../../../viewer/soundSelfTest.js';

test('the tone: 960 stereo samples a frame, both channels equal, 9000 peak, continuous across frames', () => {
  const all = [];
  for (let i = 0; i < 3; i += 1) all.push(...toneFrame(i));
  expect(toneFrame(0)).toHaveLength(1920);
  for (let i = 0; i < all.length; i += 2) expect(all[i + 1]).toBe(all[i]);
  const left = all.filter((_v, i) => i % 2 === 0);
  expect(Math.max(...left)).toBe(kSelfTestAmplitude);
  expect(Math.min(...left)).toBe(-kSelfTestAmplitude);
  // One sample of a 440 Hz wave at 48 kHz moves the phase by 2π·440/48000: the step from the last
  // sample of a frame to the first of the next is no larger than any step inside a frame.
  const steps = left.slice(1).map((v, i) => Math.abs(v - left[i]));
  expect(Math.abs(left[960] - left[959])).toBeLessThanOrEqual(Math.max(...steps.slice(0, 959)));
  expect(left[0]).toBe(0);
  expect(left[960]).toBe(Math.round(kSelfTestAmplitude * Math.sin((2 * Math.PI * 440 * 960) / 48000)));
});

let calls;
let logs;
let playbacks;

function deps(answers = {}) {
  return {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer;
      if (typeof answer === 'function') return answer(args);
      return answer ?? null;
    },
    createPlayback: () => {
      const p = {
        pushed: [], closed: false, disabled: false, total: { decoded: 0, played: 0, errors: 0 },
        push(packet) {
          this.pushed.push(packet);
          this.total.decoded += 1;
          this.total.played += 1;
        },
        close() {
          this.closed = true;
        },
      };
      playbacks.push(p);
      return p;
    },
    log: (line) => logs.push(line),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  logs = [];
  playbacks = [];
});

const encodes = { encode_audio_frame: () => ({ data: [0xfc, 1, 2] }) };

test.each([
  ['an existing encoder is used as it is', { get_opus_encoder_config: { sample_rate: 48000 } }, []],
  ['without one, an encoder is made first', { get_opus_encoder_config: new Error('No encoder') }, ['init_opus_encoder']],
])('%s; 100 frames are encoded, played by a playback of its own and summed up 2.5 s later', async (_name, answers, made) => {
  const done = runSoundSelfTest(deps({ ...encodes, ...answers }));
  await vi.advanceTimersByTimeAsync(0);
  const names = calls.map(([cmd]) => cmd);
  expect(names.slice(0, 1 + made.length)).toEqual(['get_opus_encoder_config', ...made]);
  expect(names.filter((n) => n === 'encode_audio_frame')).toHaveLength(kSelfTestFrames);
  expect(calls.find(([cmd]) => cmd === 'encode_audio_frame')[1].pcmData).toEqual(toneFrame(0));
  expect(playbacks).toHaveLength(1);
  expect(playbacks[0].pushed).toHaveLength(kSelfTestFrames);
  expect(playbacks[0].pushed[0]).toEqual(new Uint8Array([0xfc, 1, 2]));
  expect(logs).toEqual(['[audio] auto-test sinus lancé (2 s @ 440 Hz) — un bip continu doit être audible']);
  await vi.advanceTimersByTimeAsync(kSelfTestSummaryMs - 1);
  expect(logs).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  await done;
  expect(logs[1]).toBe('[audio] auto-test bilan: sorties=100 jouées=100 paquets=100/100 erreurs=0 décodeur=prêt');
  expect(playbacks[0].closed).toBe(true);
});

test.each([
  ['no encoder can be made', { get_opus_encoder_config: new Error('No encoder'), init_opus_encoder: new Error('Failed to create Opus encoder: OPUS_ALLOC_FAIL') },
    '[audio] auto-test impossible : Failed to create Opus encoder: OPUS_ALLOC_FAIL'],
  ['an encode fails', { encode_audio_frame: new Error('Encoding failed: OPUS_BAD_ARG') }, '[audio] auto-test impossible : Encoding failed: OPUS_BAD_ARG'],
])('%s: one line says so and nothing plays', async (_name, answers, line) => {
  await runSoundSelfTest(deps({ get_opus_encoder_config: {}, ...answers }));
  expect(logs).toEqual([line]);
  expect(playbacks).toHaveLength(0);
  expect(vi.getTimerCount()).toBe(0);
});
