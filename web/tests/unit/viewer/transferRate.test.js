import { expect, test } from 'vitest';
import { RATE_WINDOW_MS, TransferRate } from '../../../viewer/transferRate.js';

test.each([
  ['no progress yet', [], 1000, null, null],
  ['a single point', [[0, 0]], 1000, null, null],
  ['less than half a second of progress', [[0, 0], [300, 3000]], 100000, null, null],
  ['steady 1 MB/s, 9 MB left', [[0, 0], [1000, 1048576], [2000, 2097152]], 11 * 1048576, 1048576, 9],
  ['a partial second left is a whole one', [[0, 0], [1000, 1000]], 1500, 1000, 1],
  ['done: nothing left to wait for', [[0, 0], [1000, 1000]], 1000, 1000, null],
  ['a stall gives no time left', [[0, 500], [1000, 500]], 1000, 0, null],
])('%s', (_name, points, total, speed, left) => {
  const rate = new TransferRate();
  for (const [now, bytes] of points) rate.note(now, bytes);
  expect(rate.bytesPerSecond).toBe(speed);
  expect(rate.secondsLeft(total)).toBe(left);
});

test('the speed follows the last few seconds, and starts afresh after a reset or a restart from zero', () => {
  const rate = new TransferRate();
  // 10 s at 100 B/s, then 1000 B/s: after a full window at the new pace, only it counts.
  for (let s = 0; s <= 10; s += 1) rate.note(s * 1000, s * 100);
  for (let s = 1; s <= RATE_WINDOW_MS / 1000; s += 1) rate.note(10000 + s * 1000, 1000 + s * 1000);
  expect(rate.bytesPerSecond).toBe(1000);
  rate.reset();
  expect(rate.bytesPerSecond).toBeNull();
  rate.note(20000, 5000);
  rate.note(21000, 6000);
  rate.note(22000, 100);
  expect(rate.bytesPerSecond).toBeNull();
});
