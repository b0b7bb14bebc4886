import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { HostControl } from '../../../host/hostControl.js';
import { DisplaySelection, VideoPath } from '../../../host/videoPath.js';
import { recordingInvoke } from './fakeSocket.js';

/** A capture_frame_jpeg_bin reply: width, height, then `length` JPEG bytes, the last one `mark`. */
function frame(width, height, length = 16, mark = 0) {
  const buffer = new ArrayBuffer(8 + length);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setUint8(8 + length - 1, mark);
  return buffer;
}

/** Replies showing a new picture each time (the screen keeps changing). */
const changingFrames = (width, height, length) => {
  let n = 0;
  return () => Promise.resolve(frame(width, height, length, ++n % 256));
};

const after = (ms, value) => () => new Promise((resolve) => setTimeout(() => resolve(value), ms));
const failAfter = (ms, text) => () => new Promise((_, reject) => setTimeout(() => reject(text), ms));

function fakeEngine({ received = true } = {}) {
  const calls = [];
  return {
    calls,
    of: (name) => calls.filter(([n]) => n === name).map(([, ...rest]) => rest),
    // A "hid" message to every viewer is recorded under its type; `received`: whether one sent.
    sendToAll: (type, fields) => (calls.push([type, fields]), received),
    sendVideoChunk: (jpeg, w, h) => calls.push(['sendVideoChunk', jpeg.byteLength, w, h]),
    localVideoTrack: () => ({ readyState: 'ended' }),
    setLocalVideoStream: (s) => calls.push(['setLocalVideoStream', s]),
    republishVideoTrack: async () => (calls.push(['republish']), 2),
  };
}

function fakeTrack() {
  const listeners = {};
  return {
    readyState: 'live',
    stop: vi.fn(function stop() {
      this.readyState = 'ended';
    }),
    addEventListener: (name, fn) => (listeners[name] = fn),
    end() {
      this.readyState = 'ended';
      listeners.ended?.();
    },
  };
}

function fakeStream(track = fakeTrack()) {
  return { track, getVideoTracks: () => [track], getTracks: () => [track] };
}

/** getDisplayMedia answering with the given results in turn (a stream, an Error, or 'never'). */
function fakeMediaDevices(results) {
  const calls = [];
  return {
    calls,
    getDisplayMedia: (constraints) => {
      calls.push(constraints);
      const r = results.shift();
      if (r === 'never') return new Promise(() => {});
      if (r instanceof Error) return Promise.reject(r);
      return Promise.resolve(r);
    },
  };
}

/**
 * The browser's capture of a `width` × `height` screen: a reader that keeps only the newest frame
 * not read yet (closing the one it drops), and the frames it delivered. Each frame's pixels are
 * zero but for the first byte, the picture's `mark`, whether copied as RGBA or in the frame's own
 * `format` (I420; null: the browser does not say it, and copies only RGBA); `unreadable` frames
 * refuse every copy. `copies` counts the copies of each kind.
 */
function fakeCapture({ width = 64, height = 32 } = {}) {
  const queue = [];
  let waiting = null;
  const frames = [];
  const capture = {
    width,
    height,
    mark: 1,
    format: 'I420',
    unreadable: false,
    captureTime: undefined,
    frames,
    copies: { RGBA: 0, own: 0 },
    reader: {
      read: () => (queue.length > 0 ? Promise.resolve({ value: queue.shift(), done: false }) : new Promise((resolve) => (waiting = resolve))),
      cancel: vi.fn(async () => {
        waiting?.({ done: true });
        waiting = null;
      }),
    },
    /** One frame of the screen as it stands now. */
    deliver() {
      const { mark, unreadable, captureTime, format } = capture;
      const size = format === null ? capture.width * capture.height * 4 : (capture.width * capture.height * 3) / 2;
      const frame = {
        displayWidth: capture.width,
        displayHeight: capture.height,
        visibleRect: { width: capture.width, height: capture.height },
        format,
        closed: false,
        allocationSize: () => size,
        copyTo: async (into, options) => {
          const kind = options?.format ?? format ?? 'RGBA';
          if (unreadable || (kind !== 'RGBA' && kind !== format)) throw new Error('NotSupportedError');
          if (into.byteLength < (kind === 'RGBA' ? capture.width * capture.height * 4 : size)) throw new TypeError('destination too small');
          capture.copies[kind === 'RGBA' ? 'RGBA' : 'own'] += 1;
          into.fill(0);
          into[0] = mark;
        },
        close() {
          this.closed = true;
        },
        metadata: () => (captureTime === undefined ? {} : { captureTime }),
      };
      frames.push(frame);
      if (waiting) {
        const resolve = waiting;
        waiting = null;
        resolve({ value: frame, done: false });
      } else {
        queue.splice(0).forEach((f) => f.close());
        queue.push(frame);
      }
    },
    /** A frame every `ms` (the capture's rate) until `halt`; `changing`: a new picture in each. */
    run(ms = 33, changing = false) {
      clearInterval(capture.timer);
      capture.timer = setInterval(() => {
        if (changing) capture.mark = (capture.mark % 255) + 1;
        capture.deliver();
      }, ms);
    },
    halt() {
      clearInterval(capture.timer);
    },
  };
  return capture;
}

function setup({ answers = {}, media = [], engine = fakeEngine(), selection = new DisplaySelection(), decodeMs = 0, capture = fakeCapture() } = {}) {
  const invoke = recordingInvoke({ gdm_auto_grant_available: { available: false, exe: 'tfa', reason: 'r' }, ...answers });
  // What was drawn (JPEG bitmaps, the capture's frames, or the pictures put from its pixels: {mark,
  // width, height}), and the drawings the canvas stream was not asked to take.
  const drawn = [];
  const drawnAt = [];
  const notCaptured = [];
  let captureRequested = false;
  const draw = (image) => {
    drawn.push(image);
    drawnAt.push(Date.now());
    if (!captureRequested) notCaptured.push(image);
    captureRequested = false;
  };
  const recordingContext = (record) =>
    new Proxy({}, { get: (t, name) => (name in t ? t[name] : (...args) => (name === 'drawImage' || name === 'putImageData') && record(args[0])), set: (t, n, v) => ((t[n] = v), true) });
  const context = recordingContext(draw);
  const stream = { getVideoTracks: () => [{ requestFrame: () => (captureRequested = true) }] };
  const video = { canvas: { width: 1280, height: 720 }, context, stream };
  const mediaDevices = fakeMediaDevices(media);
  // A canvas of the capture's size that scaled-down pictures go through.
  const scratch = { width: 0, height: 0, puts: [] };
  scratch.getContext = () => recordingContext((image) => scratch.puts.push(image));
  const doc = { createElement: (name) => (name === 'canvas' ? scratch : null) };
  const path = new VideoPath({
    engine,
    invoke,
    video,
    selection,
    restream: () => 'second',
    mediaDevices,
    doc,
    now: () => Date.now(),
    decode: async (bytes) => {
      if (decodeMs > 0) await new Promise((r) => setTimeout(r, decodeMs));
      return { width: 4, height: 2, bytes: bytes.byteLength, close() {} };
    },
    openFrames: () => capture?.reader ?? null,
    makeImage: (pixels, width, height) => ({ mark: pixels[0], width, height }),
  });
  const control = new HostControl({ engine, invoke, selection, video: path });
  return { invoke, engine, video, drawn, drawnAt, notCaptured, mediaDevices, path, control, selection, capture, scratch };
}

const frameRequests = (invoke) => invoke.calls.filter(([c]) => c === 'capture_frame_jpeg_bin');
const granted = { gdm_auto_grant_available: { available: true, exe: 'tfa', reason: 'policy HKLM « * » porte --use-fake-ui-for-media-stream' } };

useQuietFakeTimers({ now: new Date('2026-12-13T08:00:00Z') });

describe('path B', () => {
  test('available false: native frames at once, no getDisplayMedia', async () => {
    const { path, invoke, mediaDevices } = setup({ answers: { capture_frame_jpeg_bin: frame(1920, 1080) } });
    await path.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(mediaDevices.calls).toEqual([]);
    expect(invoke.logs()).toEqual(['[jalon1] fake-ui NON garanti pour tfa (r) → voie B directe, aucun sélecteur']);
    expect(frameRequests(invoke)[0][1]).toEqual({ displayId: 0, quality: 90, scale: 1 });
    path.stop();
  });

  test('no answer from the policy command: path B as well', async () => {
    const { path, invoke } = setup({ answers: { gdm_auto_grant_available: () => Promise.reject('unknown') } });
    await path.start();
    expect(invoke.logs()[0]).toBe(
      '[jalon1] auto-accord fake-ui inconnu (commande gdm_auto_grant_available indisponible) → voie B directe, aucun sélecteur');
    expect(frameRequests(invoke)).toHaveLength(1);
    path.stop();
  });

  test('every fourth frame goes to the video channels, the size once it was received, each frame to the canvas', async () => {
    const { path, engine, drawn, notCaptured, video } = setup({ answers: { capture_frame_jpeg_bin: changingFrames(1920, 1080, 100) } });
    await path.start();
    await vi.advanceTimersByTimeAsync(50 * 8 + 10);
    expect(notCaptured).toEqual([]);
    expect(engine.of('sendVideoChunk')).toEqual([[100, 1920, 1080], [100, 1920, 1080], [100, 1920, 1080]]);
    expect(engine.of('screen_info')).toEqual([[{ width: 1920, height: 1080 }]]);
    expect(drawn).toHaveLength(9);
    expect([video.canvas.width, video.canvas.height]).toEqual([4, 2]);
    expect(path.frameCounter).toBe(9);
    path.stop();
  });

  test('an unchanged screen is decoded once and drawn again from the kept picture every 500 ms; every fourth reply still goes to the video channels', async () => {
    // Pictures in turn: a, a, a, b, b, a, then a (each answered as a new buffer).
    const marks = [1, 1, 1, 2, 2, 1];
    const { path, engine, drawn, notCaptured } = setup({
      answers: { capture_frame_jpeg_bin: () => Promise.resolve(frame(1920, 1080, 4099, marks.shift() ?? 1)) },
    });
    await path.start();
    await vi.advanceTimersByTimeAsync(50 * 5 + 10);
    expect(drawn).toHaveLength(3);
    expect(engine.of('sendVideoChunk')).toEqual([[4099, 1920, 1080], [4099, 1920, 1080]]);
    expect(path.frameCounter).toBe(6);
    await vi.advanceTimersByTimeAsync(1000);
    // Drawn again at 500 ms and 1000 ms after the last decode, from the same bitmap.
    expect(drawn).toHaveLength(5);
    expect(new Set(drawn).size).toBe(3);
    expect(notCaptured).toEqual([]);
    path.stop();
  });

  test('a decode slower than the requests still draws each new picture', async () => {
    const { path, drawn } = setup({ answers: { capture_frame_jpeg_bin: changingFrames(1920, 1080, 100) }, decodeMs: 120 });
    await path.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(drawn.length).toBeGreaterThanOrEqual(17);
    path.stop();
  });

  test('the size is offered again with each frame until a technician gets it', async () => {
    const { path, engine } = setup({ answers: { capture_frame_jpeg_bin: frame(800, 600) }, engine: fakeEngine({ received: false }) });
    await path.start();
    await vi.advanceTimersByTimeAsync(120);
    expect(engine.of('screen_info')).toHaveLength(3);
    path.stop();
  });

  test('pacing subtracts the request time: 20 frames/s natively, 83 ms at a cap of 12', async () => {
    const { path, invoke } = setup({ answers: { capture_frame_jpeg_bin: after(30, frame(10, 10)) } });
    await path.start();
    path.setFpsCap(12);
    await vi.advanceTimersByTimeAsync(30 + 53 - 1);
    expect(frameRequests(invoke)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(frameRequests(invoke)).toHaveLength(2);
    path.setFpsCap(0);
    await vi.advanceTimersByTimeAsync(30 + 53); // this request was paced at 83 ms
    await vi.advanceTimersByTimeAsync(30 + 20);
    expect(frameRequests(invoke)).toHaveLength(4);
    path.setFpsCap(30); // a cap above the native rate changes nothing
    await vi.advanceTimersByTimeAsync(30 + 20);
    expect(frameRequests(invoke)).toHaveLength(5);
    path.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(frameRequests(invoke)).toHaveLength(5);
  });

  test('timers that fire 5 ms late do not lower the rate: 20 requests a second', async () => {
    const { path, invoke } = setup({ answers: { capture_frame_jpeg_bin: after(10, frame(10, 10)) } });
    const onTime = globalThis.setTimeout;
    const late = vi.spyOn(globalThis, 'setTimeout').mockImplementation((fn, ms, ...rest) => onTime(fn, (ms ?? 0) + 5, ...rest));
    try {
      await path.start();
      await vi.advanceTimersByTimeAsync(100);
      const before = frameRequests(invoke).length;
      await vi.advanceTimersByTimeAsync(1000);
      expect(frameRequests(invoke).length - before).toBe(20);
      path.stop();
    } finally {
      late.mockRestore();
    }
  });

  test('"no_new_frame" is silent and leaves the canvas; other errors are warned; the loop goes on', async () => {
    const replies = ['no_new_frame', 'DuplicateOutput failed'];
    const { path, drawn } = setup({ answers: { capture_frame_jpeg_bin: () => Promise.reject(replies.shift() ?? 'no_new_frame') } });
    await path.start();
    await vi.advanceTimersByTimeAsync(200);
    expect(drawn).toEqual([]);
    expect(console.warn.mock.calls).toEqual([['[HOST] capture_frame_jpeg error:', 'DuplicateOutput failed']]);
    expect(path.captureCount).toBeGreaterThan(3);
    path.stop();
  });

  test('the 10 s statistics line', async () => {
    const engine = fakeEngine();
    let framesEncoded = 0;
    engine.collectVideoTxStats = async () => ({ codec: 'video/VP9', fps: 20, viewers: 1, framesEncoded });
    const changing = changingFrames(10, 10, 2048);
    const { path, invoke } = setup({ engine, answers: { capture_frame_jpeg_bin: () => new Promise((r) => setTimeout(() => r(changing()), 10)) } });
    await path.start();
    await vi.advanceTimersByTimeAsync(10000);
    framesEncoded = 120;
    await path.statsTick();
    const line = invoke.logs().find((l) => l.startsWith('[video-stats] '));
    // The canvas drew each of the 200 frames, the encoder sent 120: both over the same 10 s.
    expect(JSON.parse(line.slice(14))).toEqual({
      codec: 'video/VP9', fps: 20, viewers: 1, captureMsAvg: 10, captureFps: 20, jpegKB: 2, sourceFps10s: 20, encodedFps10s: 12,
    });
    await vi.advanceTimersByTimeAsync(5000);
    framesEncoded = 170;
    await path.statsTick();
    expect(JSON.parse(invoke.logs().at(-1).slice(14))).toMatchObject({ captureFps: 10, sourceFps10s: 20, encodedFps10s: 10 });
    framesEncoded = 3; // another technician's sender
    await path.statsTick();
    expect(JSON.parse(invoke.logs().at(-1).slice(14))).toMatchObject({ captureMsAvg: null, captureFps: 0, encodedFps10s: null });
    path.stop();
  });
});

describe('displays', () => {
  const displays = [
    { id: 0, name: 'Display 1', x: 0, y: 0, width: 1920, height: 1080 },
    { id: 1, name: 'Display 2', x: -1920, y: 0, width: 1280, height: 1024 },
  ];

  test('path B requests the chosen display and offers its size again', async () => {
    const { path, control, invoke, engine } = setup({
      answers: { list_displays: displays, capture_frame_jpeg_bin: (a) => Promise.resolve(a.displayId === 1 ? frame(1280, 1024) : frame(1920, 1080)) },
    });
    await path.start();
    await vi.advanceTimersByTimeAsync(10);
    await control.selectDisplay('v1', 1);
    await vi.advanceTimersByTimeAsync(60);
    expect(frameRequests(invoke).map(([, a]) => a.displayId).slice(-1)).toEqual([1]);
    expect(engine.of('screen_info')).toEqual([[{ width: 1920, height: 1080 }], [{ width: 1280, height: 1024 }]]);
    expect(engine.of('displays').map(([{ currentId }]) => currentId)).toEqual([1]);
    path.stop();
    expect([path.selection.id, path.selection.display]).toEqual([0, null]);
  });

  test('a failed selection is warned and changes nothing', async () => {
    const { control, selection } = setup({ answers: { select_display: () => Promise.reject('Display 7 not found') } });
    await control.selectDisplay('v1', 7);
    expect(selection.id).toBe(0);
    expect(console.warn.mock.calls).toEqual([['[HOST] select_display error:', 'Display 7 not found']]);
  });

  test('a display at (−1920, 0) under path A: native frames of that display and its size', async () => {
    const { path, control, invoke, engine, drawn, capture } = setup({
      answers: { ...granted, list_displays: displays, capture_frame_jpeg_bin: frame(1280, 1024) },
      media: [fakeStream()],
      capture: fakeCapture({ width: 5120, height: 16 }),
    });
    await path.start();
    expect(path.pathA).toBe(true);
    capture.run();
    await vi.advanceTimersByTimeAsync(40);
    expect(frameRequests(invoke)).toEqual([]);
    expect(drawn.length).toBeGreaterThan(0); // the capture, scaled below 4096 wide
    expect(engine.of('screen_info')).toEqual([[{ width: 5120, height: 16 }]]);
    await control.selectDisplay('v1', 1);
    expect(path.nativeDisplayId).toBe(1);
    expect(engine.of('screen_info').at(-1)).toEqual([{ width: 1280, height: 1024 }]);
    expect(invoke.logs()).toContain('[jalon1.5] switch → écran 1 (Display 2) capturé en natif');
    await vi.advanceTimersByTimeAsync(100);
    const ids = frameRequests(invoke).map(([, a]) => a.displayId);
    expect(ids.length).toBeGreaterThanOrEqual(2);
    expect(new Set(ids)).toEqual(new Set([1]));
    await control.selectDisplay('v1', 0);
    expect(path.nativeDisplayId).toBe(null);
    path.stop();
    capture.halt();
    expect(invoke.of('set_host_capture_window').at(-1)).toEqual({ active: false });
  });
});

describe('path A', () => {
  const pictures = (drawn) => drawn.filter((d) => d && 'mark' in d);
  const jpegs = (drawn) => drawn.filter((d) => d && 'bytes' in d);

  test('granted: getDisplayMedia at 30 frames/s, its frames drawn from their pixels with the cursor, a capture wider than 4096 scaled, mouse polled', async () => {
    const capture = fakeCapture({ width: 5120, height: 16 });
    const { path, invoke, mediaDevices, video, engine, scratch } = setup({ answers: { ...granted, get_mouse_position: [120, 40] }, media: [fakeStream()], capture });
    await path.start();
    expect(mediaDevices.calls).toEqual([{ video: { frameRate: 30 }, audio: false }]);
    expect(invoke.of('set_host_capture_window')).toEqual([{ active: true }]);
    expect(invoke.logs()).toEqual([
      '[jalon1] fake-ui garanti pour tfa (policy HKLM « * » porte --use-fake-ui-for-media-stream) → voie A',
      '[jalon1] fenêtre off-screen, appel getDisplayMedia…',
      '[jalon1] getDisplayMedia OK',
      '[jalon1] chemin ACTIF = getDisplayMedia (voie A)',
    ]);
    capture.run(33, true);
    await vi.advanceTimersByTimeAsync(100);
    expect([video.canvas.width, video.canvas.height]).toEqual([4096, 13]);
    expect(scratch.puts.at(-1)).toMatchObject({ width: 5120, height: 16 });
    expect(engine.of('screen_info')).toEqual([[{ width: 5120, height: 16 }]]);
    expect(path.mouse).toEqual([120, 40]);
    expect(invoke.of('get_mouse_position').length).toBe(3);
    path.stop();
    capture.halt();
    expect(capture.reader.cancel).toHaveBeenCalled();
  });

  test('native frames of an unchanged screen are drawn once, and again after the browser capture was drawn', async () => {
    const { path, drawn, capture } = setup({ answers: { ...granted, capture_frame_jpeg_bin: () => Promise.resolve(frame(1920, 1080, 64)) }, media: [fakeStream()] });
    await path.start();
    capture.run();
    path.setSecureCanvas(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(jpegs(drawn).length).toBe(1);
    path.setSecureCanvas(false);
    await vi.advanceTimersByTimeAsync(100);
    path.setSecureCanvas(true);
    await vi.advanceTimersByTimeAsync(100);
    expect(jpegs(drawn).length).toBe(2);
    path.stop();
    capture.halt();
  });

  test('our windows on the screen: native frames from before the black window shows until path A captured a frame after the last went', async () => {
    let sourceWhenAsked = 'not asked';
    const { path, control, invoke, engine, capture } = setup({
      answers: {
        ...granted,
        capture_frame_jpeg_bin: frame(1920, 1080),
        set_black_screen: (args) => {
          if (args.on) sourceWhenAsked = path.nativeSource();
          return null;
        },
      },
      media: [fakeStream()],
    });
    const present = async (captureTime) => {
      capture.captureTime = captureTime;
      capture.deliver();
      await vi.advanceTimersByTimeAsync(40);
    };
    await path.start();
    await present(undefined);
    expect(frameRequests(invoke)).toEqual([]);

    await control.blackScreen('v1', true);
    expect(sourceWhenAsked).toBe(0);
    expect(engine.of('black_screen')).toEqual([[{ on: true }]]);
    path.overlayShown('watermark');
    await vi.advanceTimersByTimeAsync(100);
    expect(frameRequests(invoke).length).toBeGreaterThanOrEqual(2);

    await control.blackScreen('v1', false);
    expect(path.nativeSource()).toBe(0); // the watermark still shows
    path.overlayHidden('watermark');
    const goneAt = Date.now();
    // A frame the browser captured before the last window went is still not shown.
    await present(goneAt - 5);
    expect(path.nativeSource()).toBe(0);
    await present(goneAt + 1);
    expect(path.nativeSource()).toBe(null);
    const asked = frameRequests(invoke).length;
    await vi.advanceTimersByTimeAsync(100);
    expect(frameRequests(invoke).length).toBe(asked);

    // Without capture times, the third frame read since.
    path.overlayShown('annotations');
    path.overlayHidden('annotations');
    await present(undefined);
    await present(undefined);
    expect(path.nativeSource()).toBe(0);
    await present(undefined);
    expect(path.nativeSource()).toBe(null);
    path.stop();
  });

  test('a refused black screen draws the browser capture again once it has a fresh frame', async () => {
    const { path, control, engine, capture } = setup({
      answers: { ...granted, set_black_screen: () => Promise.reject('exclusion de capture indisponible: x (0x00000001) [unsupported]') },
      media: [fakeStream()],
    });
    await path.start();
    await control.blackScreen('v1', true);
    expect(engine.of('black_screen')).toEqual([[{ on: false, error: 'unsupported' }]]);
    expect(path.nativeSource()).toBe(0);
    capture.captureTime = Date.now();
    capture.deliver();
    await vi.advanceTimersByTimeAsync(40);
    expect(path.nativeSource()).toBe(null);
    path.stop();
  });

  test.each([
    { frames: 'a capture at 30 frames/s', delay: () => 33, cap: 0, least: 29 },
    { frames: 'a capture at 60 frames/s', delay: () => 16.7, cap: 0, least: 29 },
    { frames: 'every fifth frame 12 ms late', delay: (n) => (n % 5 === 0 ? 45 : 33), cap: 0, least: 27 },
    { frames: 'a capture at 30 frames/s under a cap of 12', delay: () => 33, cap: 12, least: 11 },
  ])('$frames: each new picture is drawn at the rate, none sooner than 90 % of a period after the one before', async ({ delay, cap, least }) => {
    const { path, drawn, drawnAt, capture } = setup({ answers: { ...granted, get_mouse_position: [0, 0] }, media: [fakeStream()] });
    let n = 0;
    const next = () => {
      capture.timer = setTimeout(() => {
        capture.mark = (capture.mark % 255) + 1;
        capture.deliver();
        next();
      }, delay(++n));
    };
    await path.start();
    path.setFpsCap(cap);
    next();
    await vi.advanceTimersByTimeAsync(100);
    const from = drawn.length;
    await vi.advanceTimersByTimeAsync(1000);
    expect(pictures(drawn.slice(from))).toHaveLength(drawn.length - from);
    const times = drawnAt.slice(from - 1);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    const period = Math.round(1000 / (cap || 30));
    expect(Math.min(...gaps)).toBeGreaterThanOrEqual(0.9 * period);
    expect(gaps.length).toBeGreaterThanOrEqual(least);
    expect(gaps.length).toBeLessThanOrEqual(Math.ceil(1000 / (0.9 * period)));
    path.stop();
    clearTimeout(capture.timer);
  });

  test('a new picture just after a still redraw is drawn no sooner than 1.25 periods after it', async () => {
    const { path, drawn, drawnAt, capture } = setup({ answers: { ...granted, get_mouse_position: [10, 10] }, media: [fakeStream()] });
    await path.start();
    capture.deliver();
    await vi.advanceTimersByTimeAsync(100);
    const count = drawn.length;
    while (drawn.length === count) await vi.advanceTimersByTimeAsync(1);
    const redrawnAt = drawnAt.at(-1);
    capture.mark = 2;
    capture.deliver();
    await vi.advanceTimersByTimeAsync(100);
    expect(drawn.length).toBe(count + 2);
    expect(drawn.at(-1).mark).toBe(2);
    expect(drawnAt.at(-1) - redrawnAt).toBeGreaterThanOrEqual(1.25 * 33);
    expect(drawnAt.at(-1) - redrawnAt).toBeLessThan(1.25 * 33 + 17);
    path.stop();
  });

  test('drawn when the capture brings a new picture or the cursor moved, every 500 ms while neither; no frames at all still draw the cursor', async () => {
    let mouse = [10, 10];
    const { path, drawn, notCaptured, capture } = setup({ answers: { ...granted, get_mouse_position: () => Promise.resolve(mouse) }, media: [fakeStream()] });
    const drawings = () => pictures(drawn).length;
    const wait = (ms) => vi.advanceTimersByTimeAsync(ms);
    await path.start();
    capture.run(33);
    await wait(200);
    const table = [
      ['the same picture for 300 ms', () => wait(300), 0],
      ['the same picture for 300 ms more: 500 ms since the last drawing', () => wait(300), 1],
      ['a new picture: drawn, and the same picture until the next comparison', () => ((capture.mark = 9), wait(200)), 4],
      ['the cursor moved', () => ((mouse = [30, 40]), wait(60)), 1],
      ['a new picture in every frame for 330 ms', async () => {
        capture.run(33, true);
        await wait(330);
        capture.run(33);
      }, 10],
      ['no frames at all (the capture sends none) for 1100 ms', () => (capture.halt(), wait(1100)), 2],
      ['the cursor moved, still no frames', () => ((mouse = [50, 60]), wait(60)), 1],
    ];
    for (const [what, act, expected] of table) {
      const before = drawings();
      await act();
      expect([what, drawings() - before]).toEqual([what, expected]);
    }
    path.stop();
    capture.halt();
    expect(notCaptured).toEqual([]);
  });

  // Converted: the RGBA copies the step asked for, where the browser names the frames' format
  // (they are compared as captured, and only a new picture is converted) and where it does not.
  test.each([['I420'], [null]])('a still screen is noticed by comparing one frame in four, then every frame is compared and only a new picture drawn; each frame is closed once read (format %s)', async (format) => {
    const { path, drawn, capture } = setup({ answers: { ...granted, get_mouse_position: [10, 10] }, media: [fakeStream()] });
    capture.format = format;
    const drawings = () => drawn.filter((d) => d && ('mark' in d || 'displayWidth' in d)).length;
    const frames = async (count) => {
      for (let i = 0; i < count; i += 1) {
        capture.deliver();
        await vi.advanceTimersByTimeAsync(40);
      }
    };
    await path.start();
    await frames(1);
    const table = [
      ['the same picture in ten frames: drawn until the fourth is compared', () => frames(10), 3, [3, 10]],
      ['the same picture in ten frames more: the still redraw 500 ms after the last drawing', () => frames(10), 1, [0, 10]],
      ['one byte changed', () => ((capture.mark = 5), frames(1)), 1, [1, 1]],
      ['the same picture again: drawn until the next comparison', () => frames(6), 3, [3, 6]],
      ['a frame whose pixels cannot be read: the frame itself', () => ((capture.unreadable = true), frames(1)), 1, [0, 0]],
      ['the same picture once readable again', () => ((capture.unreadable = false), frames(1)), 1, [1, 1]],
      ['a frame of another size', () => ((capture.width = 32), frames(1)), 1, [1, 1]],
    ];
    for (const [what, act, expected, [named, unnamed]] of table) {
      const before = drawings();
      const converted = capture.copies.RGBA;
      await act();
      expect([what, drawings() - before, capture.copies.RGBA - converted]).toEqual([what, expected, format ? named : unnamed]);
    }
    expect(capture.copies.own > 0).toBe(format !== null);
    expect(capture.frames.every((f) => f.closed)).toBe(true);
    path.stop();
  });

  test.each([
    ['a failure', [Object.assign(new Error('Could not start video source'), { name: 'NotReadableError' })],
      'getDisplayMedia ÉCHEC name=NotReadableError msg=Could not start video source → repli JPEG', 0],
    ['the 15 s timeout', ['never'], 'getDisplayMedia ÉCHEC name=Error msg=__gdm_timeout__ → repli JPEG', 15000],
    ['a dead track', [fakeStream({ readyState: 'ended', stop() {}, addEventListener() {} })],
      'getDisplayMedia ÉCHEC name=Error msg=piste neuve inutilisable (readyState=ended) → repli JPEG', 0],
    ['a track whose frames cannot be read', [fakeStream()],
      'getDisplayMedia ÉCHEC name=Error msg=trames de la piste illisibles (MediaStreamTrackProcessor absent) → repli JPEG', 0, null],
  ])('%s falls back to path B at once', async (_, media, line, wait, capture = fakeCapture()) => {
    const { path, invoke } = setup({ answers: { ...granted, capture_frame_jpeg_bin: frame(10, 10) }, media, capture });
    const started = path.start();
    await vi.advanceTimersByTimeAsync(wait);
    await started;
    expect(invoke.logs()).toContain(`[jalon1] ${line}`);
    expect(invoke.of('set_host_capture_window')).toEqual([{ active: true }, { active: false }]);
    expect(path.pathA).toBe(false);
    expect(frameRequests(invoke)).toHaveLength(1);
    path.stop();
  });

  test.each([
    ['the browser\'s capture granted', granted, [fakeStream()], false, true],
    ['the browser\'s capture not granted', {}, [], false, false],
    ['a granted capture whose track ends and is never taken again', granted, [fakeStream(), ...Array(5).fill(new Error('Permission denied'))], true, false],
  ])('prepared at the request, %s: native frames and the "video" channel only from the start on', async (_, answers, media, ends, pathA) => {
    const capture = fakeCapture();
    const captured = media.length > 0;
    const { path, engine, drawn, invoke, mediaDevices } = setup({ answers: { ...answers, capture_frame_jpeg_bin: changingFrames(1920, 1080, 100) }, media, capture });
    path.prepare();
    capture.run(33, true);
    if (ends) {
      await vi.advanceTimersByTimeAsync(100);
      path.track.end();
    }
    await vi.advanceTimersByTimeAsync(20000);
    expect(frameRequests(invoke)).toEqual([]);
    expect(engine.of('sendVideoChunk')).toEqual([]);
    expect(drawn.length > 0).toBe(captured);
    const asked = mediaDevices.calls.length;
    await path.start();
    await vi.advanceTimersByTimeAsync(500);
    expect(mediaDevices.calls.length).toBe(asked);
    expect(path.pathA).toBe(pathA);
    // Native frames count from the start: the first goes to the "video" channels.
    expect(frameRequests(invoke).length > 0).toBe(!pathA);
    if (!pathA) expect(engine.calls.find(([n]) => n === 'sendVideoChunk')).toEqual(['sendVideoChunk', 100, 1920, 1080]);
    path.stop();
    capture.halt();
  });

  test('a track that ends is tried again after 500, 1000, 2000, 4000, 8000 ms; the fifth failure ends in path B', async () => {
    const fail = () => new Error('Permission denied');
    const first = fakeStream();
    const { path, invoke, mediaDevices } = setup({
      answers: { ...granted, capture_frame_jpeg_bin: frame(10, 10) },
      media: [first, fail(), fail(), fail(), fail(), fail()],
    });
    await path.start();
    first.track.end();
    const attemptsAt = [];
    for (const delay of [500, 1000, 2000, 4000, 8000]) {
      await vi.advanceTimersByTimeAsync(delay - 1);
      attemptsAt.push(mediaDevices.calls.length);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(attemptsAt).toEqual([1, 2, 3, 4, 5]);
    expect(mediaDevices.calls).toHaveLength(6);
    expect(path.pathA).toBe(false);
    const cap1 = invoke.logs().filter((l) => l.startsWith('[cap1] '));
    expect(cap1[0]).toBe('[cap1] piste getDisplayMedia terminée');
    expect(cap1).toContain('[cap1] [HOST] ré-acquisition getDisplayMedia — essai 5/5 échoué : Error: Permission denied');
    expect(cap1.at(-1)).toBe(
      '[cap1] [HOST] ré-acquisition abandonnée après 5 essais (Error: Permission denied) → repli sur les trames natives');
    await vi.advanceTimersByTimeAsync(0);
    expect(frameRequests(invoke)).toHaveLength(1);
    path.stop();
  });

  test('a successful re-acquisition republishes the track; a vanished display falls back to the main one', async () => {
    const first = fakeStream();
    const { path, invoke, engine, control } = setup({
      answers: {
        ...granted,
        list_displays: [{ id: 0, x: 0, y: 0, width: 1920, height: 1080 }, { id: 1, name: 'D2', x: 1920, y: 0, width: 1280, height: 1024 }],
      },
      media: [first, fakeStream()],
    });
    await path.start();
    await control.selectDisplay('v1', 1);
    path.invoke = recordingInvoke({ list_displays: [{ id: 0, x: 0, y: 0, width: 1920, height: 1080 }] });
    first.track.end();
    await vi.advanceTimersByTimeAsync(500);
    expect(path.invoke.of('select_display')).toEqual([{ displayId: 0 }]);
    expect(path.selection.display).toBe(null);
    expect(path.nativeDisplayId).toBe(null);
    expect(engine.of('setLocalVideoStream')).toEqual([['second']]);
    expect(engine.of('republish')).toHaveLength(1);
    expect(path.invoke.logs()).toContain(
      "[cap1] [HOST] capture ré-acquise après changement d'écrans (essai 1/5, piste republiée sur 2 viewer(s))");
    path.stop();
  });

  test('a new technician on a dead track restarts acquisition; stop cancels pending attempts', async () => {
    const first = fakeStream();
    const { path, mediaDevices } = setup({ answers: granted, media: [first] });
    await path.start();
    first.track.readyState = 'ended';
    path.checkLiveness();
    expect(path.reacquirer.running).toBe(true);
    path.stop();
    await vi.advanceTimersByTimeAsync(20000);
    expect(mediaDevices.calls).toHaveLength(1);
  });
});
