import { describe, expect, test, vi } from 'vitest';
import {
  dataUrlBase64, isEncryptedRecording, recorderMimeType, recordingFileName, screenshotFileName, SessionRecording,
} from '../../../viewer/viewerRecording.js';

// A fixed local time: 2026-03-07 09:05:04.
const at = new Date(2026, 2, 7, 9, 5, 4);

test.each([
  ['123 456 789', 'session_123456789_2026-03-07_09-05-04.webm', 'screenshot_123456789_2026-03-07_09-05-04.png'],
  ['abc-42', 'session_42_2026-03-07_09-05-04.webm', 'screenshot_42_2026-03-07_09-05-04.png'],
  ['no digits', 'session_session_2026-03-07_09-05-04.webm', 'screenshot_session_2026-03-07_09-05-04.png'],
  [null, 'session_session_2026-03-07_09-05-04.webm', 'screenshot_session_2026-03-07_09-05-04.png'],
])('file names for target %s', (target, recording, screenshot) => {
  expect(recordingFileName(target, at)).toBe(recording);
  expect(screenshotFileName(target, at)).toBe(screenshot);
});

test.each([
  [['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'], 'video/webm;codecs=vp9'],
  [['video/webm;codecs=vp8', 'video/webm'], 'video/webm;codecs=vp8'],
  [['video/webm'], 'video/webm'],
  [[], 'video/webm'],
])('recorder type with support for %j', (supported, expected) => {
  expect(recorderMimeType((type) => supported.includes(type))).toBe(expected);
});

test('encrypted recordings and data URLs', () => {
  expect(['a/b.tlpv', 'a/B.TLPV', 'a/b.webm', 'a/tlpv.webm'].map(isEncryptedRecording)).toEqual([true, true, false, false]);
  expect(dataUrlBase64('data:image/png;base64,iVBOR,w0')).toBe('iVBOR,w0');
});

describe('session recording', () => {
  function setup({ failStart = false, failRecorder = false, failChunk = null } = {}) {
    const calls = [];
    let recorder = null;
    const invoke = vi.fn(async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'start_recording' && failStart) throw new Error('A recording is already in progress');
      if (cmd === 'append_recording_chunk' && args.chunkB64 === failChunk) throw new Error('disque plein');
      if (cmd === 'finish_recording') return { path: '/v/session_1.webm', size_bytes: 5 };
      return null;
    });
    const rec = new SessionRecording({
      invoke,
      isTypeSupported: (type) => type === 'video/webm;codecs=vp8',
      createRecorder: (stream, options) => {
        if (failRecorder) throw new Error('NotSupportedError');
        recorder = {
          options, state: 'inactive',
          start(ms) { this.state = 'recording'; this.timeslice = ms; },
          stop() { this.state = 'inactive'; this.onstop(); },
        };
        return recorder;
      },
      log: vi.fn(),
    });
    const stream = { getVideoTracks: () => [{}] };
    const blob = (bytes) => ({ size: bytes.length, arrayBuffer: async () => new Uint8Array(bytes).buffer });
    return { rec, calls, stream, blob, recorder: () => recorder };
  }

  test('chunks go in order as Base64, empty ones are skipped, finish returns the saved file', async () => {
    const { rec, calls, stream, blob, recorder } = setup();
    await rec.start(stream, '42', at);
    expect(calls[0]).toEqual(['start_recording', { filename: 'session_42_2026-03-07_09-05-04.webm', sessionId: '42' }]);
    expect(recorder().options).toEqual({ mimeType: 'video/webm;codecs=vp8', videoBitsPerSecond: 8_000_000 });
    expect(recorder().timeslice).toBe(1000);
    recorder().ondataavailable({ data: blob([0x1a, 0x45, 0xdf, 0xa3]) });
    recorder().ondataavailable({ data: blob([]) });
    recorder().ondataavailable({ data: blob([1]) });
    await expect(rec.finish()).resolves.toEqual({ path: '/v/session_1.webm', size_bytes: 5, lostChunks: 0 });
    expect(calls.slice(1)).toEqual([
      ['append_recording_chunk', { chunkB64: 'GkXfow==' }],
      ['append_recording_chunk', { chunkB64: 'AQ==' }],
      ['finish_recording', undefined],
    ]);
  });

  test('a chunk the native side refused is counted: the file is reported incomplete, the rest kept', async () => {
    const { rec, calls, stream, blob, recorder } = setup({ failChunk: 'AQ==' });
    await rec.start(stream, '42', at);
    recorder().ondataavailable({ data: blob([1]) });
    recorder().ondataavailable({ data: blob([2]) });
    await expect(rec.finish()).resolves.toEqual({ path: '/v/session_1.webm', size_bytes: 5, lostChunks: 1 });
    expect(calls.filter(([c]) => c === 'append_recording_chunk')).toHaveLength(2);
  });

  test('cancel deletes the file', async () => {
    const { rec, calls, stream } = setup();
    await rec.start(stream, '42', at);
    await rec.cancel();
    expect(calls.map(([c]) => c)).toEqual(['start_recording', 'cancel_recording']);
  });

  test.each([
    ['no video track: nothing is started', { }, { getVideoTracks: () => [] }, []],
    ['the native start fails', { failStart: true }, null, ['start_recording']],
    ['the recorder cannot be built: the started file is cancelled', { failRecorder: true }, null, ['start_recording', 'cancel_recording']],
  ])('%s', async (_name, options, stream, commands) => {
    const s = setup(options);
    await expect(s.rec.start(stream ?? s.stream, '42', at)).rejects.toThrow();
    expect(s.calls.map(([c]) => c)).toEqual(commands);
  });
});
