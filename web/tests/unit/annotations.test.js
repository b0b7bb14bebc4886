import { describe, expect, test } from 'vitest';
import {
  ANNOT_PERSISTENT_EXPIRY,
  AnnotationStore,
  annotationOpacity,
  clampUnit,
  newAnnotationId,
  parseAnnotationMessage,
  sanitizeAnnotationPoints,
} from '../../lib/annotations.js';

const NOW = 1_700_000_000_000;

function msg(fields) {
  return parseAnnotationMessage(
    { type: 'annotation', kind: 'freehand', id: 's1', viewerId: 'A', points: [{ x: 0.1, y: 0.2 }], ts: NOW, ...fields },
    NOW,
  );
}

describe('parseAnnotationMessage', () => {
  const base = { type: 'annotation', kind: 'arrow', id: 'a', viewerId: 'V', points: [], color: '#fff', ts: 5 };
  test.each([
    ['a valid message, extra keys dropped', { ...base, extra: 1 }, { ...base }],
    ['three upper-case digits accepted', { ...base, color: '#ABC' }, { ...base, color: '#ABC' }],
    ['five digits become the default', { ...base, color: '#abcde' }, { ...base, color: '#ff3b30' }],
    ['a colour word becomes the default', { ...base, color: 'red' }, { ...base, color: '#ff3b30' }],
    ['a missing ts becomes now', { ...base, ts: undefined }, { ...base, ts: NOW }],
    ['a NaN ts becomes now', { ...base, ts: Number.NaN }, { ...base, ts: NOW }],
    ['an id of 128 characters', { ...base, id: 'x'.repeat(128) }, { ...base, id: 'x'.repeat(128) }],
    ['an id of 129 characters', { ...base, id: 'x'.repeat(129) }, null],
    ['an empty viewerId', { ...base, viewerId: '' }, null],
    ['an unknown kind', { ...base, kind: 'square' }, null],
    ['another type', { ...base, type: 'chat' }, null],
    ['not an object', 'annotation', null],
    ['null', null, null],
  ])('%s', (_name, input, want) => {
    expect(parseAnnotationMessage(input, NOW)).toEqual(want);
  });

  test('points: non-objects skipped, coordinates clamped, NaN and text become 0, at most 512 kept', () => {
    const raw = [null, 3, { x: -1, y: 2 }, { x: 'a', y: Number.NaN }, { x: 0.5, y: Infinity }];
    expect(sanitizeAnnotationPoints(raw)).toEqual([{ x: 0, y: 1 }, { x: 0, y: 0 }, { x: 0.5, y: 0 }]);
    const many = Array.from({ length: 600 }, (_, i) => ({ x: i / 600, y: 0 }));
    const kept = sanitizeAnnotationPoints(many);
    expect(kept).toHaveLength(512);
    expect(kept[511]).toEqual({ x: 511 / 600, y: 0 });
    expect(sanitizeAnnotationPoints({ x: 1 })).toEqual([]);
    expect(clampUnit(-0.5)).toBe(0);
  });
});

describe('AnnotationStore', () => {
  // Each case runs its steps on a fresh store and checks what `check` returns.
  const cases = [
    {
      name: 'a second laser dot of one technician replaces the first and is never replayed',
      steps: (s) => {
        s.apply(msg({ kind: 'laser', id: 'laser:A', points: [{ x: 0.1, y: 0.1 }] }));
        s.apply(msg({ kind: 'laser', id: 'laser:A', points: [{ x: 0.2, y: 0.2 }], ts: NOW + 10 }));
      },
      check: (s) => ({ keys: [...s.items.keys()], expiresAt: s.items.get('laser:A').expiresAt, replay: s.replaySnapshot(NOW) }),
      want: { keys: ['laser:A'], expiresAt: NOW + 10 + 1200, replay: [] },
    },
    {
      name: 'a laser dot is active until ts + 1200, then pruned',
      steps: (s) => s.apply(msg({ kind: 'laser', id: 'laser:A' })),
      check: (s) => ({ before: s.size(NOW + 1199), at: s.size(NOW + 1200), pruned: s.prune(NOW + 1200), left: s.items.size }),
      want: { before: 1, at: 0, pruned: true, left: 0 },
    },
    {
      name: 'the 201st stroke of one technician deletes its oldest; another technician is untouched',
      steps: (s) => {
        s.apply(msg({ id: 'b0', viewerId: 'B' }));
        for (let i = 0; i < 201; i += 1) s.apply(msg({ id: `a${i}` }));
      },
      check: (s) => ({ has: [s.items.has('a0'), s.items.has('a1'), s.items.has('b0')], size: s.items.size }),
      want: { has: [false, true, true], size: 201 },
    },
    {
      name: 'a stroke sent again keeps its place and does not count as new for the cap',
      steps: (s) => {
        for (let i = 0; i < 200; i += 1) s.apply(msg({ id: `a${i}` }));
        s.apply(msg({ id: 'a0', color: '#000' }));
      },
      check: (s) => ({ first: [...s.items.keys()][0], color: s.items.get('a0').color, size: s.items.size }),
      want: { first: 'a0', color: '#000', size: 200 },
    },
    {
      name: 'two technicians sending one id share one entry, owned by the later sender',
      steps: (s) => {
        s.apply(msg({ id: 'x', viewerId: 'A' }));
        s.apply(msg({ id: 'x', viewerId: 'B' }));
      },
      check: (s) => ({ size: s.items.size, owner: s.items.get('x').viewerId, clearedA: s.clearViewer('A') }),
      want: { size: 1, owner: 'B', clearedA: false },
    },
    {
      name: 'replay: strokes in store order, no laser dot, no expiresAt',
      steps: (s) => {
        s.apply(msg({ id: 's1', ts: NOW + 3 }));
        s.apply(msg({ kind: 'laser', id: 'laser:A' }));
        s.apply(msg({ id: 's2', kind: 'arrow', ts: NOW + 1 }));
        s.apply(msg({ id: 's3', kind: 'circle', ts: NOW + 2 }));
      },
      check: (s) => ({ replay: s.replaySnapshot(NOW).map((m) => [m.id, 'expiresAt' in m]), active: s.active(NOW).map((i) => i.id) }),
      want: { replay: [['s1', false], ['s2', false], ['s3', false]], active: ['laser:A', 's2', 's3', 's1'] },
    },
    {
      name: 'equal ts keep the store order in active',
      steps: (s) => ['c', 'a', 'b'].forEach((id) => s.apply(msg({ id }))),
      check: (s) => s.active(NOW).map((i) => i.id),
      want: ['c', 'a', 'b'],
    },
    {
      name: 'a "clear" removes only its sender\'s items and reports whether any went',
      steps: (s) => {
        s.apply(msg({ id: 'a', viewerId: 'A' }));
        s.apply(msg({ id: 'b', viewerId: 'B' }));
      },
      check: (s) => ({
        first: s.apply(msg({ kind: 'clear', id: 'c1', viewerId: 'A' })),
        again: s.apply(msg({ kind: 'clear', id: 'c2', viewerId: 'A' })),
        keys: [...s.items.keys()],
      }),
      want: { first: true, again: false, keys: ['b'] },
    },
    {
      name: '"*" empties the store; removeViewer of an absent technician deletes nothing',
      steps: (s) => s.apply(msg({ id: 'a' })),
      check: (s) => ({ absent: s.removeViewer('Z'), all: s.clearViewer('*'), empty: s.clearViewer('*') }),
      want: { absent: false, all: true, empty: false },
    },
    {
      name: 'strokes never expire',
      steps: (s) => s.apply(msg({ id: 'a' })),
      check: (s) => ({ expiresAt: s.items.get('a').expiresAt, size: s.size(NOW + 1e12), pruned: s.prune(NOW + 1e12) }),
      want: { expiresAt: ANNOT_PERSISTENT_EXPIRY, size: 1, pruned: false },
    },
  ];

  test.each(cases)('$name', ({ steps, check, want }) => {
    const store = new AnnotationStore();
    steps(store);
    expect(check(store)).toEqual(want);
  });
});

describe('annotationOpacity and ids', () => {
  test.each([
    ['a laser dot at its ts', { kind: 'laser', expiresAt: NOW + 1200 }, NOW, 1],
    ['a laser dot half way', { kind: 'laser', expiresAt: NOW + 600 }, NOW, 0.5],
    ['a laser dot at its end', { kind: 'laser', expiresAt: NOW }, NOW, 0],
    ['a stroke', { kind: 'arrow', expiresAt: ANNOT_PERSISTENT_EXPIRY }, NOW, 1],
  ])('%s', (_name, item, now, want) => {
    expect(annotationOpacity(item, now)).toBe(want);
  });

  test('ids are distinct, of time, counter and random parts', () => {
    const a = newAnnotationId();
    const b = newAnnotationId();
    expect(a).not.toBe(b);
    expect(a).toMatch(/^[0-9a-z]+-[0-9a-z]+-[0-9a-z]{0,6}$/);
  });
});
