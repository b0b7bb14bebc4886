import { expect, test } from 'vitest';
import { countdownParts, formatSupportCode, formatSupportId, sameCountdown, secondsLeft } from '../../../host/guestFormat.js';

test.each([
  ['123456789', '123 456 789'],
  ['12345678', '12345678'],
  ['1234567890', '123 456 7890'],
  ['ID 123456789 / 987654321', 'ID 123 456 789 / 987 654 321'],
])('ID %s is shown as %s', (id, want) => {
  expect(formatSupportId(id)).toBe(want);
});

test.each([
  ['AB39KF', 'AB3-9KF'],
  ['AB39K', 'AB39K'],
  ['AB39KFX', 'AB39KFX'],
])('code %s is shown as %s', (code, want) => {
  expect(formatSupportCode(code)).toBe(want);
});

const now = Date.parse('2026-12-13T08:00:00Z');
test.each([
  ['ISO text', '2026-12-13T09:30:00Z', 5400],
  ['milliseconds', now + 1999, 1],
  ['past never negative', '2026-12-13T07:00:00Z', 0],
  ['unreadable gives 0', 'not a date', 0],
])('seconds left: %s', (_, expiresAt, want) => {
  expect(secondsLeft(expiresAt, now)).toBe(want);
});

test.each([
  [0, { hours: 0, minutes: 0 }],
  [3599, { hours: 0, minutes: 59 }],
  [3600, { hours: 1, minutes: 0 }],
  [5461, { hours: 1, minutes: 31 }],
])('countdown %s s', (s, want) => {
  expect(countdownParts(s)).toEqual(want);
});

test.each([
  [3661, 3660, true],
  [3660, 3659, false],
  [59, 1, true],
  [1, 0, false],
  [0, 0, true],
])('countdowns %s s and %s s look the same: %s', (a, b, same) => {
  expect(sameCountdown(a, b)).toBe(same);
  expect(sameCountdown(b, a)).toBe(same);
});
