import { describe, expect, test } from 'vitest';
import { formatClock, takeUnseen } from '../../shell/chat/chatMessages.js';
import { parseSafetyEntries, visibleEntries } from '../../shell/safety/safetyEntries.js';

describe('chat drain', () => {
  test('an element already delivered is not shown twice, even when the native list repeats it', () => {
    const seen = new Set();
    const first = takeUnseen([{ seq: 1, from: 'tech', text: 'Bonjour' }, { seq: 2, from: 'tech', text: 'Ça va ?' }], seen, 1000);
    const again = takeUnseen([{ seq: 2, from: 'tech', text: 'Ça va ?' }, { seq: 3, from: 'tech', text: 'Merci' }], seen, 2000);
    expect(first.map((m) => [m.from, m.text, m.ts])).toEqual([['remote', 'Bonjour', 1000], ['remote', 'Ça va ?', 1000]]);
    expect(again.map((m) => m.text)).toEqual(['Merci']);
    expect(again[0].id).toBeGreaterThan(first[1].id);
  });

  test.each([
    ['not a list', { seq: 1 }],
    ['null', null],
    ['elements that are not objects or lack a text', [null, 'x', { seq: 9 }, { seq: 10, text: 42 }]],
  ])('%s gives nothing', (_, reply) => {
    expect(takeUnseen(reply, new Set())).toEqual([]);
  });

  test('times are two-digit local hours and minutes', () => {
    expect(formatClock(new Date(2026, 0, 2, 7, 5).getTime())).toBe('07:05');
    expect(formatClock(new Date(2026, 0, 2, 23, 59).getTime())).toBe('23:59');
  });
});

describe('security-code entries', () => {
  test.each([
    ['not JSON', 'oops', []],
    ['not a list', '{"viewerId":"a","code":"1"}', []],
    ['empty list', '[]', []],
    [
      'only elements with a text viewerId and a text code',
      JSON.stringify([
        { viewerId: 'v1', code: '482 913', requesterEmail: 'tech@example.org' },
        { viewerId: 2, code: '1' },
        { viewerId: 'v3' },
        null,
        'v4',
        { viewerId: 'v5', code: '007 112' },
      ]),
      [
        { viewerId: 'v1', code: '482 913', requesterEmail: 'tech@example.org' },
        { viewerId: 'v5', code: '007 112' },
      ],
    ],
  ])('%s', (_, text, want) => {
    expect(parseSafetyEntries(text)).toEqual(want);
  });

  test('a dismissed viewer stays hidden, the others keep their order', () => {
    const entries = parseSafetyEntries(JSON.stringify([
      { viewerId: 'a', code: '1' }, { viewerId: 'b', code: '2' }, { viewerId: 'c', code: '3' },
    ]));
    expect(visibleEntries(entries, new Set(['b'])).map((e) => e.viewerId)).toEqual(['a', 'c']);
  });
});
