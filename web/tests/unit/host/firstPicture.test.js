import { describe, expect, test } from 'vitest';
import { ENCODER_POLL_MS, FIRST_PICTURE_WATCH_MS, FirstPictureTimeline } from '../../../host/firstPicture.js';

// A clock and timers the test moves by hand; getStats answers at once.
function setup() {
  let now = 1000;
  let timers = [];
  const lines = [];
  const timeline = new FirstPictureTimeline({
    now: () => now,
    log: (text) => lines.push(text),
    setTimer: (fn, ms) => {
      const timer = { fn, at: now + ms };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => {
      timers = timers.filter((t) => t !== timer);
    },
  });
  const advance = async (ms) => {
    now += ms;
    for (;;) {
      const due = timers.filter((t) => t.at <= now);
      if (due.length === 0) return;
      timers = timers.filter((t) => t.at > now);
      for (const t of due) await t.fn();
    }
  };
  return { timeline, lines, advance, pending: () => timers.length };
}

const sender = (reports) => ({ getStats: async () => new Map(reports().map((r, i) => [i, r])) });

describe('FirstPictureTimeline', () => {
  test('each step once, in ms since that technician\'s request; shared steps reach every waiting technician', async () => {
    const { timeline, lines, advance } = setup();
    timeline.start('v1');
    await advance(120);
    timeline.mark('v1', 'answer sent');
    timeline.mark('v1', 'answer sent');
    timeline.start('v2');
    await advance(30);
    timeline.markAll('capture started');
    timeline.markAll('frame on the canvas', 'JPEG');
    timeline.markAll('frame on the canvas', 'JPEG');
    timeline.mark('nobody', 'connected');
    timeline.forget('v2');
    timeline.markAll('late step');
    expect(lines).toEqual([
      '[first-picture] v1 request +0 ms',
      '[first-picture] v1 answer sent +120 ms',
      '[first-picture] v2 request +0 ms',
      '[first-picture] v1 capture started +150 ms',
      '[first-picture] v2 capture started +30 ms',
      '[first-picture] v1 frame on the canvas +150 ms (JPEG)',
      '[first-picture] v2 frame on the canvas +30 ms (JPEG)',
      '[first-picture] v1 late step +150 ms',
    ]);
  });

  test('the encoder is followed until its first frame is sent, then the technician is forgotten', async () => {
    const { timeline, lines, advance, pending } = setup();
    let report = { type: 'outbound-rtp', kind: 'video', framesEncoded: 0, framesSent: 0 };
    timeline.start('v1');
    timeline.watchEncoder('v1', sender(() => [{ type: 'candidate-pair' }, report]));
    await advance(ENCODER_POLL_MS * 3);
    expect(lines).toEqual(['[first-picture] v1 request +0 ms']);
    report = { ...report, framesEncoded: 1, keyFramesEncoded: 1, totalEncodeTime: 0.0421, frameWidth: 1920, frameHeight: 1080 };
    await advance(ENCODER_POLL_MS);
    report = { ...report, framesSent: 1 };
    await advance(ENCODER_POLL_MS);
    expect(lines.slice(1)).toEqual([
      '[first-picture] v1 first encoded frame +200 ms (1920x1080, 1 key frame(s), 42 ms encoding)',
      '[first-picture] v1 first frame sent +250 ms',
    ]);
    expect(timeline.watching).toBe(false);
    expect(pending()).toBe(0);
  });

  test.each([
    ['an encoder that never sends', () => [{ type: 'outbound-rtp', kind: 'video', framesEncoded: 0 }], 'no frame sent after 15000 ms'],
    ['statistics that fail', () => { throw new Error('closed'); }, 'no frame sent after 15000 ms'],
  ])('%s: given up after the watch, said once', async (_, reports, step) => {
    const { timeline, lines, advance, pending } = setup();
    timeline.start('v1');
    timeline.watchEncoder('v1', { getStats: async () => new Map(reports().map((r, i) => [i, r])) });
    await advance(FIRST_PICTURE_WATCH_MS + ENCODER_POLL_MS);
    expect(lines.at(-1)).toMatch(new RegExp(`v1 ${step} \\+\\d+ ms$`));
    expect(pending()).toBe(0);
    expect(timeline.watching).toBe(false);
  });

  test('a technician that leaves stops the watch; one without a video sender says so', async () => {
    const { timeline, lines, advance, pending } = setup();
    timeline.start('v1');
    timeline.watchEncoder('v1', sender(() => []));
    await advance(ENCODER_POLL_MS);
    timeline.forget('v1');
    expect(pending()).toBe(0);
    timeline.start('v2');
    timeline.watchEncoder('v2', null);
    expect(lines.at(-1)).toBe('[first-picture] v2 no video sender +0 ms');
    expect(timeline.watching).toBe(false);
  });
});
