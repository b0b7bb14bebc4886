import { describe, expect, test, vi } from 'vitest';
import { buttonName, mapPointer, MOVE_INTERVAL_MS, moveHandlers, MovePacer, remoteSize, wheelDelta } from '../../../viewer/pointerInput.js';

describe('remote size', () => {
  test.each([
    ['device size wins over the frame', { width: 1920, height: 1080 }, { width: 960, height: 540 }, { width: 1920, height: 1080 }],
    ['frame size without a device size', null, { width: 960, height: 540 }, { width: 960, height: 540 }],
    ['a zero device size falls back to the frame', { width: 0, height: 0 }, { width: 800, height: 600 }, { width: 800, height: 600 }],
    ['neither', null, null, null],
  ])('%s', (_name, device, frame, expected) => {
    expect(remoteSize(device, frame)).toEqual(expected);
  });
});

describe('pointer mapping', () => {
  const remote = { width: 1920, height: 1080 };
  test.each([
    // A 1000 × 1000 box shows 1920 × 1080 as 1000 × 562.5, with 218.75 px bars above and below.
    ['top-left of the picture', { left: 0, top: 0, width: 1000, height: 1000 }, 0, 218.75, { x: 0, y: 0 }],
    ['centre', { left: 0, top: 0, width: 1000, height: 1000 }, 500, 500, { x: 960, y: 540 }],
    ['on the top bar: clamped to the edge', { left: 0, top: 0, width: 1000, height: 1000 }, 250, 10, { x: 480, y: 0 }],
    ['past the bottom-right: clamped inside', { left: 0, top: 0, width: 1000, height: 1000 }, 1000, 900, { x: 1919, y: 1079 }],
    // A 2000 × 540 box: pillarboxed, 960 px wide picture with 520 px bars at the sides; box offset by (100, 50).
    ['pillarboxed and offset', { left: 100, top: 50, width: 2000, height: 540 }, 100 + 520 + 480, 50 + 270, { x: 960, y: 540 }],
    ['exact fit scales both ways', { left: 0, top: 0, width: 960, height: 540 }, 480, 135, { x: 960, y: 270 }],
  ])('%s', (_name, box, x, y, expected) => {
    expect(mapPointer(box, x, y, remote)).toEqual(expected);
  });

  test('no box or no remote size: no position', () => {
    expect(mapPointer({ left: 0, top: 0, width: 0, height: 0 }, 1, 1, remote)).toBeNull();
    expect(mapPointer({ left: 0, top: 0, width: 100, height: 100 }, 1, 1, null)).toBeNull();
  });
});

test.each([
  [0, 'Left'], [1, 'Middle'], [2, 'Right'], [3, null], [4, null],
])('button %i is %s', (button, name) => {
  expect(buttonName(button)).toBe(name);
});

test.each([
  [100, -120], [-100, 120], [53, -64], [0, 0], [3, -4], [-0.4, 0], [250, -300], [Number.NaN, 0],
])('wheel deltaY %f sends delta %i', (deltaY, delta) => {
  expect(wheelDelta(deltaY)).toBe(delta);
});

describe('move pacing', () => {
  function pacer() {
    const clock = { now: 0, timers: [] };
    const sent = [];
    const p = new MovePacer({
      now: () => clock.now,
      setTimeout: (fn, ms) => {
        const timer = { fn, at: clock.now + ms };
        clock.timers.push(timer);
        return timer;
      },
      clearTimeout: (timer) => {
        clock.timers = clock.timers.filter((t) => t !== timer);
      },
      send: (position) => sent.push([clock.now, position.x]),
    });
    const advance = (ms) => {
      clock.now += ms;
      for (const timer of clock.timers.filter((t) => t.at <= clock.now)) {
        clock.timers = clock.timers.filter((t) => t !== timer);
        timer.fn();
      }
    };
    return { p, sent, advance };
  }

  test('a burst sends the first move at once and only the latest one when the interval ends', () => {
    const { p, sent, advance } = pacer();
    p.move({ x: 1, y: 0 });
    advance(4);
    p.move({ x: 2, y: 0 });
    advance(4);
    p.move({ x: 3, y: 0 });
    expect(sent).toEqual([[0, 1]]);
    advance(8);
    expect(sent).toEqual([[0, 1], [MOVE_INTERVAL_MS, 3]]);
    advance(100);
    expect(sent).toHaveLength(2);
  });

  test('moves spaced by the interval all go out at once', () => {
    const { p, sent, advance } = pacer();
    for (let i = 0; i < 4; i++) {
      p.move({ x: i, y: 0 });
      advance(MOVE_INTERVAL_MS);
    }
    expect(sent.map(([, x]) => x)).toEqual([0, 1, 2, 3]);
  });

  // Arrival times of moves (the move's x is its index) and the [time, x] of each send: a move
  // waits only while a send is less than an interval old, and the last position always goes out.
  test.each([
    ['a lone move goes out at once', [0], [[0, 0]]],
    ['a move an interval after a trailing send goes out at once', [0, 5, 33], [[0, 0], [16, 1], [33, 2]]],
    ['a move inside the interval after a trailing send waits for its end only', [0, 5, 20], [[0, 0], [16, 1], [32, 2]]],
    ['a stream every 5 ms: one send per interval, the latest position, the last one kept',
      [0, 5, 10, 15, 20, 25, 30, 35], [[0, 0], [16, 3], [32, 6], [48, 7]]],
    ['a pause after a stream: the next move goes out at once', [0, 5, 10, 60, 61], [[0, 0], [16, 2], [60, 3], [76, 4]]],
  ])('%s', (_, arrivals, want) => {
    vi.useFakeTimers({ now: 0 });
    try {
      const sent = [];
      const p = new MovePacer({
        now: () => Date.now(),
        setTimeout: (fn, ms) => setTimeout(fn, ms),
        clearTimeout: (id) => clearTimeout(id),
        send: (position) => sent.push([Date.now(), position.x]),
      });
      arrivals.forEach((at, i) => {
        vi.advanceTimersByTime(at - Date.now());
        p.move({ x: i, y: 0 });
      });
      vi.advanceTimersByTime(100);
      expect(sent).toEqual(want);
    } finally {
      vi.useRealTimers();
    }
  });

  test('a button flushes the position at once and drops the held move', () => {
    const { p, sent, advance } = pacer();
    p.move({ x: 1, y: 0 });
    p.move({ x: 2, y: 0 });
    p.flushTo({ x: 5, y: 0 });
    advance(100);
    expect(sent.map(([, x]) => x)).toEqual([1, 5]);
  });
});

// Each event is [type, x]: the x of the events that reached the pacer.
test.each([
  ['without raw updates every move counts', [['pointermove', 1], ['pointermove', 2]], [1, 2]],
  ['with raw updates, only they count', [['pointerrawupdate', 1], ['pointermove', 1], ['pointerrawupdate', 2], ['pointermove', 2]], [1, 2]],
  ['moves before the first raw update count', [['pointermove', 1], ['pointerrawupdate', 2], ['pointermove', 2]], [1, 2]],
])('move handlers: %s', (_, events, want) => {
  const got = [];
  const handlers = moveHandlers((event) => got.push(event.x));
  for (const [type, x] of events) handlers[type]({ x });
  expect(got).toEqual(want);
});
