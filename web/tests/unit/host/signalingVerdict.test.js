import { describe, expect, test } from 'vitest';
import { kickDelayMs, signalingVerdict } from '../../../host/signalingVerdict.js';

const base = {
  connected: false,
  deconnecteDepuis: 100000,
  derniereTentativeAt: 0,
  opening: false,
  pingsSansReponse: 0,
  kickPending: false,
};

describe('signalingVerdict', () => {
  test.each([
    ['kick pending wins over everything', { kickPending: true, connected: true, pingsSansReponse: 5 }, 999999, null],
    ['connected, two pings unanswered', { connected: true, pingsSansReponse: 2 }, 200000, null],
    ['connected, three pings unanswered', { connected: true, pingsSansReponse: 3 }, 200000, 'semi-ouvert'],
    ['kicked (deconnecteDepuis 0)', { deconnecteDepuis: 0 }, 999999, null],
    ['down 14.999 s', {}, 114999, null],
    ['down 15 s without attempt', {}, 115000, 'coupure-sans-tentative'],
    ['down 20 s while opening', { opening: true }, 120000, null],
    ['down 21 s while opening', { opening: true }, 121000, 'coupure-sans-tentative'],
    ['recent attempt counts from the attempt', { derniereTentativeAt: 110000 }, 124999, null],
    ['clock went backwards', {}, 99999, 'coupure-sans-tentative'],
  ])('%s', (_, fields, now, want) => {
    expect(signalingVerdict({ ...base, ...fields }, now)).toBe(want);
  });
});

test('kick delays are 1, 2, 4, 8, 16, then 30 s', () => {
  expect([1, 2, 3, 4, 5, 6, 7, 11, 50].map(kickDelayMs)).toEqual([
    1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000,
  ]);
});
