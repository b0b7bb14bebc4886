import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { JitWindows, allocatedMinutes, grantOfRequest } from '../../../host/jitWindows.js';
import { recordingInvoke } from './fakeSocket.js';

const T0 = Date.parse('2026-12-13T08:00:00Z');

function fakePeer() {
  return {
    jitRevoked: false,
    sent: [],
    closed: 0,
    send(type, fields) {
      this.sent.push({ type, ...fields });
    },
    close() {
      this.closed += 1;
    },
  };
}

function setup() {
  const peers = new Map();
  const invoke = recordingInvoke();
  const jit = new JitWindows({ invoke, peerOf: (id) => peers.get(id) });
  return { peers, invoke, jit };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
});
afterEach(() => vi.useRealTimers());

test.each([
  ['whole length when opened is known', { expiresAtMs: T0 + 30 * 60000, openedAtMs: T0 - 15 * 60000 }, 45],
  ['what is left without opened', { expiresAtMs: T0 + 10 * 60000 }, 10],
  ['half a minute rounds up', { expiresAtMs: T0 + 90000 }, 2],
  ['opened after expiry falls back to what is left', { expiresAtMs: T0 + 120000, openedAtMs: T0 + 300000 }, 2],
  ['at least one', { expiresAtMs: T0 - 5000 }, 1],
])('allocated minutes: %s', (_, grant, want) => {
  expect(allocatedMinutes(grant, T0)).toBe(want);
});

test.each([
  ['no grant', {}, null],
  ['zero expiry', { jitExpiresAtMs: 0, jitSessionId: 's' }, null],
  ['defaults', { jitExpiresAtMs: 5 }, { expiresAtMs: 5, sessionId: '', proof: '' }],
  ['opened only when positive', { jitExpiresAtMs: 5, jitOpenedAtMs: 0 }, { expiresAtMs: 5, sessionId: '', proof: '' }],
  ['all fields', { jitExpiresAtMs: 5, jitSessionId: 's', jitProof: 'p', jitOpenedAtMs: 2 }, { expiresAtMs: 5, sessionId: 's', proof: 'p', openedAtMs: 2 }],
])('grant of a request: %s', (_, request, want) => {
  expect(grantOfRequest(request)).toEqual(want);
});

describe('one window', () => {
  test('warns 30 s before the end, expires, closes after the grace, then clears the grant', async () => {
    const { peers, invoke, jit } = setup();
    const peer = fakePeer();
    peers.set('v1', peer);
    jit.start('v1', { expiresAtMs: T0 + 120000, sessionId: 's1', proof: 'p1' });
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of('jit_arm')).toEqual([{ expiresAtMs: T0 + 120000, sessionId: 's1', proof: 'p1' }]);
    await vi.advanceTimersByTimeAsync(89999);
    expect(peer.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(peer.sent).toEqual([{ type: 'jit_warning', remainingMs: 30000, allocatedMinutes: 2 }]);
    await vi.advanceTimersByTimeAsync(30000);
    expect(peer.jitRevoked).toBe(true);
    expect(peer.sent.at(-1)).toEqual({ type: 'jit_expired', allocatedMinutes: 2 });
    expect(peer.closed).toBe(0);
    await vi.advanceTimersByTimeAsync(1500);
    expect(peer.closed).toBe(1);
    expect(invoke.of('jit_arm').at(-1)).toEqual({ expiresAtMs: 0, sessionId: '', proof: '' });
  });

  test('a window longer than one browser timer can wait (30 days) lasts its whole length', async () => {
    const { peers, jit } = setup();
    const peer = fakePeer();
    peers.set('v1', peer);
    const days30 = 30 * 24 * 3600 * 1000;
    jit.start('v1', { expiresAtMs: T0 + days30, sessionId: 's1', proof: 'p1' });
    await vi.advanceTimersByTimeAsync(days30 - 30001);
    expect(peer.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(peer.sent).toEqual([{ type: 'jit_warning', remainingMs: 30000, allocatedMinutes: 43200 }]);
    await vi.advanceTimersByTimeAsync(29999);
    expect(peer.jitRevoked).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(peer.jitRevoked).toBe(true);
  });

  test('a long window ended early clears every stage of its timers', async () => {
    const { peers, jit } = setup();
    const peer = fakePeer();
    peers.set('v1', peer);
    jit.start('v1', { expiresAtMs: T0 + 30 * 24 * 3600 * 1000, sessionId: 's1', proof: 'p1' });
    await vi.advanceTimersByTimeAsync(2 ** 31);
    jit.forget('v1');
    await vi.advanceTimersByTimeAsync(30 * 24 * 3600 * 1000);
    expect(peer.sent).toEqual([]);
    expect(peer.jitRevoked).toBe(false);
  });

  test('a window of 30 s or less sends no warning', async () => {
    const { peers, jit } = setup();
    const peer = fakePeer();
    peers.set('v1', peer);
    jit.start('v1', { expiresAtMs: T0 + 30000, sessionId: 's', proof: '' });
    await vi.advanceTimersByTimeAsync(31500);
    expect(peer.sent.map((m) => m.type)).toEqual(['jit_expired']);
  });

  test('expired at admission: armed with that expiry, previous peer told, new peer closed after the grace', async () => {
    const { peers, invoke, jit } = setup();
    const previous = fakePeer();
    peers.set('v1', previous);
    jit.start('v1', { expiresAtMs: T0 - 1000, sessionId: 's', proof: '' });
    const replacement = fakePeer();
    peers.set('v1', replacement);
    await vi.advanceTimersByTimeAsync(0);
    expect(invoke.of('jit_arm')[0]).toEqual({ expiresAtMs: T0 - 1000, sessionId: 's', proof: '' });
    expect(previous.sent).toEqual([{ type: 'jit_expired', allocatedMinutes: 1 }]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(replacement.jitRevoked).toBe(true);
    expect(replacement.closed).toBe(1);
    expect(previous.closed).toBe(0);
  });
});

test('two technicians: the grant follows the window that lasts longest', async () => {
  const { peers, invoke, jit } = setup();
  peers.set('a', fakePeer());
  peers.set('b', fakePeer());
  jit.start('a', { expiresAtMs: T0 + 60000, sessionId: 'sa', proof: '' });
  jit.start('b', { expiresAtMs: T0 + 120000, sessionId: 'sb', proof: '' });
  await vi.advanceTimersByTimeAsync(0);
  expect(invoke.of('jit_arm').at(-1).sessionId).toBe('sb');
  jit.forget('b');
  await vi.advanceTimersByTimeAsync(0);
  expect(invoke.of('jit_arm').at(-1)).toEqual({ expiresAtMs: T0 + 60000, sessionId: 'sa', proof: '' });
});

test('clearing all stops every timer and disarms', async () => {
  const { peers, invoke, jit } = setup();
  const peer = fakePeer();
  peers.set('a', peer);
  jit.noteRequest('b', { jitExpiresAtMs: T0 + 5000 });
  jit.start('a', { expiresAtMs: T0 + 60000, sessionId: 'sa', proof: '' });
  jit.clearAll();
  await vi.advanceTimersByTimeAsync(120000);
  expect(peer.sent).toEqual([]);
  expect(jit.pendingJit.size).toBe(0);
  expect(invoke.of('jit_disarm')).toHaveLength(1);
});
