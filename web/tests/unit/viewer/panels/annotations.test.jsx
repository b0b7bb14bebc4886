import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import '../../../../locales/i18n.js';
import '../../../../locales/tables.js';
import { ANNOT_MAX_POINTS, ANNOT_PALETTE } from '../../../../lib/annotations.js';
import { AnnotationBoard } from '../../../../viewer/panels/annotationBoard.js';
import { createHidBus } from '../../../../viewer/panels/hidBus.js';
import { LAYER_REFRESH_MS } from '../../../../viewer/panels/AnnotationLayer.jsx';
import { pictureFraction, STROKE_SEND_INTERVAL_MS, StrokeDraft } from '../../../../viewer/panels/strokeDraft.js';
import { ViewerPanels } from '../../../../viewer/panels/ViewerPanels.jsx';
import { ChannelHub } from '../../../../viewer/viewerChannels.js';
import { fakeVisibility } from '../../fakeVisibility.js';

const T0 = 1_700_000_000_000;

// A draft on a clock the test moves; ids "s-1", "s-2", ...
function draftOf(tool, clock = { now: T0 }) {
  let n = 0;
  return { clock, draft: new StrokeDraft({ tool, color: '#34c759', viewerId: 'v-me', now: () => clock.now, newId: () => `s-${(n += 1)}` }) };
}

describe('strokes into messages', () => {
  const stroke = (kind, id, points, ts = T0) => ({ type: 'annotation', kind, id, points, color: '#34c759', viewerId: 'v-me', ts });
  const a = { x: 0.1, y: 0.2 };
  const b = { x: 0.3, y: 0.4 };
  const c = { x: 0.5, y: 0.6 };

  test.each([
    ['freehand: every point, from the second on', 'freehand', [null, stroke('freehand', 's-1', [a, b]), stroke('freehand', 's-1', [a, b, c])]],
    ['arrow: the first and the latest point', 'arrow', [null, stroke('arrow', 's-1', [a, b]), stroke('arrow', 's-1', [a, c])]],
    ['circle: the first and the latest point', 'circle', [null, stroke('circle', 's-1', [a, b]), stroke('circle', 's-1', [a, c])]],
    ['laser: one dot under the technician\'s id, stamped when sent', 'laser',
      [stroke('laser', 'laser:v-me', [a]), stroke('laser', 'laser:v-me', [b], T0 + 100), stroke('laser', 'laser:v-me', [c], T0 + 200)]],
  ])('%s', (_, tool, want) => {
    const { clock, draft } = draftOf(tool);
    const got = [draft.start(a)];
    clock.now += 100;
    got.push(draft.move(b));
    clock.now += 100;
    got.push(draft.move(c));
    expect(got).toEqual(want);
  });

  test('moves closer than the interval wait; the end sends what they added, and nothing when all went out', () => {
    const { clock, draft } = draftOf('freehand');
    draft.start({ x: 0, y: 0 });
    expect(draft.move({ x: 0.1, y: 0 })).not.toBeNull();
    clock.now += STROKE_SEND_INTERVAL_MS - 1;
    expect(draft.move({ x: 0.2, y: 0 })).toBeNull();
    expect(draft.end({ x: 0.3, y: 0 }).points).toHaveLength(4);
    expect(draft.end()).toBeNull();
  });

  test('a click draws nothing: no stroke of one point is sent', () => {
    for (const tool of ['freehand', 'arrow', 'circle']) {
      const { draft } = draftOf(tool);
      expect(draft.start(a)).toBeNull();
      expect(draft.end(a)).toBeNull();
    }
  });

  test(`a long freehand stroke keeps its first ${ANNOT_MAX_POINTS} points`, () => {
    const { clock, draft } = draftOf('freehand');
    const sent = [draft.start({ x: 0, y: 0 })];
    for (let i = 1; i < 600; i += 1) {
      clock.now += STROKE_SEND_INTERVAL_MS;
      sent.push(draft.move({ x: i / 600, y: 0.5 }));
    }
    sent.push(draft.end({ x: 1, y: 1 }));
    const last = sent.filter(Boolean).at(-1);
    expect(last.points).toHaveLength(ANNOT_MAX_POINTS);
    expect(last.points.at(-1)).toEqual({ x: 511 / 600, y: 0.5 });
    expect(sent.slice(ANNOT_MAX_POINTS).every((m) => m === null)).toBe(true);
  });

  test.each([
    ['inside', { left: 100, top: 50, width: 800, height: 400 }, 500, 250, { x: 0.5, y: 0.5 }],
    ['past the edges: clamped', { left: 100, top: 50, width: 800, height: 400 }, 50, 1000, { x: 0, y: 1 }],
    ['no picture yet', null, 10, 10, null],
    ['an empty picture', { left: 0, top: 0, width: 0, height: 10 }, 0, 0, null],
  ])('pointer as fractions of the picture: %s', (_, box, x, y, want) => {
    expect(pictureFraction(box, x, y)).toEqual(want);
  });
});

// A ChannelHub whose "annot" channel records what it sends.
function annotHub() {
  const hub = new ChannelHub();
  const channel = { label: 'annot', readyState: 'open', sent: [], send(data) { this.sent.push(JSON.parse(data)); } };
  hub.adopt(channel);
  return { hub, channel, receive: (data) => channel.onmessage({ data }) };
}

describe('the annotation board', () => {
  const other = { type: 'annotation', kind: 'arrow', id: 'x-1', points: [{ x: 0, y: 0 }, { x: 1, y: 1 }], color: '#0a84ff', viewerId: 'v-other', ts: T0 };

  test('keeps the strokes of others, sends its own, and its clear takes away only its own', () => {
    const { hub, channel, receive } = annotHub();
    const board = new AnnotationBoard({ hub, viewerId: 'v-me', now: () => T0 });
    board.attach();
    receive(JSON.stringify(other));
    receive('not json');
    receive(new ArrayBuffer(4));
    receive(JSON.stringify({ ...other, kind: 'scribble' }));
    board.choose({ tool: 'circle', color: '#ffcc00' });
    const draft = board.draft();
    draft.start({ x: 0.2, y: 0.2 });
    expect(board.send(draft.end({ x: 0.4, y: 0.6 }))).toBe(true);
    expect(channel.sent).toEqual([expect.objectContaining({ kind: 'circle', color: '#ffcc00', viewerId: 'v-me', points: [{ x: 0.2, y: 0.2 }, { x: 0.4, y: 0.6 }] })]);
    expect(board.store.active(T0).map((i) => i.viewerId)).toEqual(['v-other', 'v-me']);
    board.clear();
    expect(channel.sent[1]).toMatchObject({ type: 'annotation', kind: 'clear', points: [], viewerId: 'v-me' });
    expect(board.store.active(T0).map((i) => i.id)).toEqual(['x-1']);
  });

  test('a new channel starts from what the host replays', () => {
    const { hub, channel, receive } = annotHub();
    const board = new AnnotationBoard({ hub, viewerId: 'v-me', now: () => T0 });
    board.attach();
    receive(JSON.stringify(other));
    channel.onopen();
    expect(board.store.size(T0)).toBe(0);
    receive(JSON.stringify(other));
    expect(board.store.size(T0)).toBe(1);
  });

  test('unknown tools and colours leave the choices as they were', () => {
    const board = new AnnotationBoard({ hub: new ChannelHub(), viewerId: 'v-me' });
    board.choose({ tool: 'spray', color: 'red' });
    expect([board.tool, board.color]).toEqual(['freehand', ANNOT_PALETTE[0]]);
  });
});

describe('drawing in the session window', () => {
  let hub;
  let channel;
  beforeEach(() => {
    vi.useFakeTimers({ now: T0 });
    // jsdom has neither pointer events nor a 2-D context.
    globalThis.PointerEvent ??= class extends MouseEvent {
      constructor(type, init = {}) {
        super(type, init);
        this.pointerId = init.pointerId ?? 1;
      }
    };
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    ({ hub, channel } = annotHub());
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  test('a hidden window does not look where the picture is (each look lays the page out); shown again, it does', async () => {
    const box = { left: 100, top: 50, width: 800, height: 400 };
    const pictureBox = vi.fn(() => box);
    const { setHidden, restore } = fakeVisibility();
    try {
      render(<ViewerPanels client={{ hub, localId: 'v-me' }} bus={createHidBus()} invoke={vi.fn()} screenRef={{ current: { pictureBox } }} targetId="1" storage={null} />);
      await act(async () => vi.advanceTimersByTime(LAYER_REFRESH_MS));
      expect(pictureBox).toHaveBeenCalledTimes(1);
      act(() => setHidden(true));
      await act(async () => vi.advanceTimersByTime(10 * LAYER_REFRESH_MS));
      expect(pictureBox).toHaveBeenCalledTimes(1);
      act(() => setHidden(false));
      await act(async () => vi.advanceTimersByTime(LAYER_REFRESH_MS));
      expect(pictureBox).toHaveBeenCalledTimes(2);
    } finally {
      restore();
    }
  });

  test('the panel\'s tool and colour draw over the picture, in fractions of it; closed, the pointer is left alone', async () => {
    const box = { left: 100, top: 50, width: 800, height: 400 };
    const screenRef = { current: { pictureBox: () => box } };
    const client = { hub, localId: 'v-me' };
    render(<ViewerPanels client={client} bus={createHidBus()} invoke={vi.fn()} screenRef={screenRef} targetId="1" storage={null} />);
    await act(async () => vi.advanceTimersByTime(LAYER_REFRESH_MS));
    const layer = document.querySelector('canvas.annotation-layer');
    expect(layer.dataset.drawing).toBe('false');
    await act(async () => fireEvent.click(document.querySelector('[data-panel="annotations"]')));
    await act(async () => fireEvent.click(document.querySelector('[data-tool="arrow"]')));
    await act(async () => fireEvent.click(document.querySelector('[data-color="#0a84ff"]')));
    expect(layer.dataset.drawing).toBe('true');
    layer.getBoundingClientRect = () => ({ ...box, right: 900, bottom: 450 });
    fireEvent.pointerDown(layer, { button: 0, clientX: 100, clientY: 50 });
    fireEvent.pointerMove(layer, { clientX: 500, clientY: 150 });
    fireEvent.pointerUp(layer, { clientX: 900, clientY: 250 });
    expect(channel.sent.map(({ kind, points, color, viewerId }) => ({ kind, points, color, viewerId }))).toEqual([
      { kind: 'arrow', points: [{ x: 0, y: 0 }, { x: 0.5, y: 0.25 }], color: '#0a84ff', viewerId: 'v-me' },
      { kind: 'arrow', points: [{ x: 0, y: 0 }, { x: 1, y: 0.5 }], color: '#0a84ff', viewerId: 'v-me' },
    ]);
    await act(async () => fireEvent.click(document.querySelector('[data-panel="annotations"]')));
    expect(layer.dataset.drawing).toBe('false');
  });
});
