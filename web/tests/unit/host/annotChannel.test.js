import { describe, expect, test } from 'vitest';
import { AnnotationStore, parseAnnotationMessage } from '../../../lib/annotations.js';
import { MultiViewerHost } from '../../../host/MultiViewerHost.js';
import { setupAnnotChannel } from '../../../host/annotChannel.js';
import { FakeChannel } from './fakePeer.js';

const stroke = (fields) =>
  parseAnnotationMessage({ type: 'annotation', kind: 'freehand', id: 's', viewerId: 'A', points: [{ x: 0.1, y: 0.1 }], ts: 1, ...fields });

// An engine without a link, its peers stand-ins that record what they were sent.
function engine(viewerIds) {
  const host = new MultiViewerHost('123456789', [], { invoke: async () => null });
  const sent = {};
  for (const id of viewerIds) {
    sent[id] = [];
    host.peers.set(id, { sendAnnotation: (text) => sent[id].push(JSON.parse(text)), send() {}, close() {} });
  }
  const mirrored = [];
  const shown = [];
  host.onAnnotationsChanged((items) => mirrored.push(items.map((i) => i.id)));
  host.onWatermarkChanged((identity) => shown.push(identity));
  return { host, sent, mirrored, shown };
}

describe('watermark identities', () => {
  test.each([
    ['the last added is shown', [['A', 'ana'], ['B', 'bob']], ['ana', 'bob']],
    ['asking again keeps the place', [['A', 'ana'], ['B', 'bob'], ['A', 'ana2']], ['ana', 'bob', 'bob']],
    ['the last one leaving shows the other', [['A', 'ana'], ['B', 'bob'], ['B', null]], ['ana', 'bob', 'ana']],
    ['an empty identity removes', [['A', 'ana'], ['A', '']], ['ana', null]],
  ])('%s', (_name, calls, want) => {
    const { host, shown } = engine([]);
    for (const [id, identity] of calls) host.setViewerWatermark(id, identity);
    expect(shown).toEqual(want);
  });
});

describe('annotations in the engine', () => {
  test('a stroke is relayed to the others only and mirrored, a "clear" too', () => {
    const { host, sent, mirrored } = engine(['A', 'B', 'C']);
    host.handleAnnotation('A', stroke({ id: 's1' }));
    host.handleAnnotation('A', stroke({ kind: 'clear', id: 'c1' }));
    host.handleAnnotation('A', stroke({ kind: 'clear', id: 'c2' }));
    expect(sent.A).toEqual([]);
    expect(sent.B.map((m) => m.id)).toEqual(['s1', 'c1', 'c2']);
    expect(sent.C).toEqual(sent.B);
    expect(mirrored).toEqual([['s1'], [], []]);
  });

  test('a leaving technician with strokes: one "clear" to the others; without: nothing', () => {
    const { host, sent, mirrored } = engine(['A', 'B', 'C']);
    host.handleAnnotation('A', stroke({ id: 'a1' }));
    host.handleAnnotation('B', stroke({ id: 'b1', viewerId: 'B' }));
    const peerA = host.peers.get('A');
    host.viewerClosed('A', peerA);
    host.viewerClosed('C', host.peers.get('C'));
    const clears = sent.B.filter((m) => m.kind === 'clear');
    expect(clears).toHaveLength(1);
    expect(clears[0]).toMatchObject({ type: 'annotation', kind: 'clear', viewerId: 'A', points: [], color: '#ff3b30' });
    expect(mirrored.at(-1)).toEqual(['b1']);
    expect(mirrored).toHaveLength(3);
  });

  test('disconnect clears the store and the watermark', () => {
    const { host, mirrored, shown } = engine(['A']);
    host.handleAnnotation('A', stroke({ id: 'a1' }));
    host.setViewerWatermark('A', 'ana');
    host.disconnect();
    expect(host.annotations.items.size).toBe(0);
    expect(mirrored.at(-1)).toEqual([]);
    expect(shown.at(-1)).toBe(null);
  });
});

describe('the "annot" channel', () => {
  function peerWith(store) {
    const received = [];
    const peer = {
      viewerId: 'V1',
      annotChannel: null,
      handlers: {
        replayAnnotations: () => store.replaySnapshot(),
        onAnnotation: (viewerId, message) => received.push([viewerId, message]),
      },
    };
    const channel = new FakeChannel('annot');
    peer.annotChannel = channel;
    setupAnnotChannel(peer, channel);
    return { peer, channel, received };
  }

  test('opening replays the strokes in store order, without the laser dot', () => {
    const store = new AnnotationStore();
    store.apply(stroke({ id: 's1' }));
    store.apply(stroke({ id: 's2', kind: 'arrow' }));
    store.apply(stroke({ kind: 'laser', id: 'laser:A', ts: Date.now() }));
    store.apply(stroke({ id: 's3', kind: 'circle' }));
    const { channel } = peerWith(store);
    channel.open();
    expect(channel.messages().map((m) => m.id)).toEqual(['s1', 's2', 's3']);
  });

  test('messages are stamped with the channel\'s technician; the rest is dropped', () => {
    const { channel, received, peer } = peerWith(new AnnotationStore());
    channel.receive(new ArrayBuffer(4));
    channel.receive('{not json');
    channel.receive({ type: 'annotation', kind: 'square', id: 'x', viewerId: 'V1' });
    channel.receive({ type: 'annotation', kind: 'arrow', id: 'x', viewerId: 'someone-else', points: [] });
    expect(received).toHaveLength(1);
    expect(received[0][0]).toBe('V1');
    expect(received[0][1].viewerId).toBe('V1');
    channel.onclose();
    expect(peer.annotChannel).toBe(null);
  });
});
