import { describe, expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { MultiViewerHost } from '../../../host/MultiViewerHost.js';
import { AdaptState, bitrateVerdict, fpsVerdict, qualitySnapshot } from '../../../host/qualityAdapt.js';
import { fakeIo, recordingInvoke } from './fakeSocket.js';

describe('AdaptState', () => {
  // Each row: verdicts in order, the changes they give, and the state after the last one.
  test.each([
    ['three bad lower one tier', ['bad', 'bad', 'bad'], [null, null, 'down'], { tierIndex: 1, cooldown: 2 }],
    ['then two ticks change nothing', ['bad', 'bad', 'bad', 'bad', 'bad'], [null, null, 'down', null, null], { tierIndex: 1, cooldown: 0, badStreak: 0 }],
    ['a neutral sample resets both streaks', ['bad', 'bad', 'neutral', 'bad', 'bad'], [null, null, null, null, null], { tierIndex: 0, badStreak: 2 }],
    ['good resets the bad streak', ['bad', 'bad', 'good', 'bad'], [null, null, null, null], { badStreak: 1, goodStreak: 0 }],
    ['six good at tier 0 change nothing', Array(6).fill('good'), Array(6).fill(null), { tierIndex: 0, goodStreak: 6 }],
  ])('%s', (_, verdicts, changes, want) => {
    const state = new AdaptState();
    expect(verdicts.map((v) => state.step(v, 4))).toEqual(changes);
    expect(state).toMatchObject(want);
  });

  test('down to the last tier, where bad samples only grow the streak, and back up after six good', () => {
    const state = new AdaptState();
    const run = (verdict, n) => Array.from({ length: n }, () => state.step(verdict, 4)).filter(Boolean);
    expect(run('bad', 4 * 5)).toEqual(['down', 'down', 'down', 'down']);
    expect(state.tierIndex).toBe(4);
    run('bad', 5);
    expect(state).toMatchObject({ tierIndex: 4, badStreak: 5 });
    expect(run('good', 6)).toEqual(['up']);
    expect(state).toMatchObject({ tierIndex: 3, cooldown: 2 });
  });
});

test.each([
  [{ limited: 'bandwidth', rttMs: 10 }, 'bad'],
  [{ limited: 'none', rttMs: 301 }, 'bad'],
  [{ limited: 'none', rttMs: 300 }, 'neutral'],
  [{ limited: 'none', rttMs: 149 }, 'good'],
  [{ limited: 'none', rttMs: undefined }, 'good'],
  [{ limited: 'none', rttMs: 150 }, 'neutral'],
  [{ limited: 'cpu', rttMs: 20 }, 'neutral'],
  [{ limited: undefined, rttMs: undefined }, 'neutral'],
])('bitrate verdict of %o is %s', (sample, want) => {
  expect(bitrateVerdict(sample)).toBe(want);
});

test.each([
  [[], 'neutral'],
  [[{ limited: 'none' }, { limited: 'cpu' }], 'bad'],
  [[{ limited: 'bandwidth' }, { limited: 'other' }], 'good'],
])('shared frame-rate verdict of %o is %s', (samples, want) => {
  expect(fpsVerdict(samples)).toBe(want);
});

test('snapshots: manual levels pin their tiers, auto shows its own and the shared one', () => {
  expect(qualitySnapshot('auto', 2, 1)).toEqual({
    type: 'quality_snapshot', bitrateTierIndex: 2, bitrateKbps: 5000, fpsTierIndex: 1, fpsCap: 20, manual: false, manualLevel: 'auto',
  });
  expect(qualitySnapshot('low', 0, 0)).toMatchObject({ bitrateTierIndex: 4, bitrateKbps: 1500, fpsTierIndex: 3, fpsCap: 12, manual: true });
  expect(qualitySnapshot('medium', 0, 3)).toMatchObject({ bitrateKbps: 5000, fpsCap: 20 });
  expect(qualitySnapshot('auto', 9, 0)).toMatchObject({ bitrateKbps: 1500, fpsCap: 0 });
});

// ---- the engine's tick over fake peers ----

class QualityPeer {
  constructor(id, { limited = 'none', rttMs = 20, manualLevel = 'auto', hud = false } = {}) {
    Object.assign(this, { id, limited, rttMs, manualLevel, hud, bitrates: [], framerates: [], snapshots: [], toolsOnly: false });
  }
  isConnected() { return true; }
  async collectVideoTxStats() { return { codec: 'video/VP9', limited: this.limited, rttMs: this.rttMs }; }
  getManualLevel() { return this.manualLevel; }
  isHudSubscribed() { return this.hud; }
  setMaxBitrate(kbps) { this.bitrates.push(kbps); }
  setMaxFramerate(fps) { this.framerates.push(fps); }
  send(type, fields) { this.snapshots.push({ type, ...fields }); return true; }
  close() {}
}

function engineWith(peers) {
  const invoke = recordingInvoke();
  const host = new MultiViewerHost('123456789', [], { io: fakeIo(), invoke });
  const caps = [];
  host.onCaptureFpsCap((cap) => caps.push(cap));
  for (const peer of peers) {
    host.peers.set(peer.id, peer);
    host.connectedViewers.add(peer.id);
    host.connectedVideoViewers.add(peer.id);
  }
  const ticks = async (n) => {
    for (let i = 0; i < n; i += 1) await host.runAdaptationTick();
  };
  return { host, invoke, caps, ticks };
}

useQuietFakeTimers();

describe('adaptation tick', () => {
  test('a technician on a bad link steps down alone, with its log line', async () => {
    const slow = new QualityPeer('v1', { limited: 'bandwidth' });
    const fine = new QualityPeer('v2');
    const { invoke, ticks } = engineWith([slow, fine]);
    await ticks(3);
    await vi.advanceTimersByTimeAsync(0);
    expect(slow.bitrates).toEqual([8000]);
    expect(fine.bitrates).toEqual([]);
    expect(invoke.logs()).toEqual(['[adapt] bitrate down viewer=v1 → T1 (8000 kbps)']);
  });

  test('one CPU-limited technician of two lowers the shared frame rate after three ticks; leaving resets the cap', async () => {
    const busy = new QualityPeer('v1', { limited: 'cpu' });
    const other = new QualityPeer('v2', { limited: 'bandwidth' });
    const { host, invoke, caps, ticks } = engineWith([busy, other]);
    await ticks(2);
    expect(caps).toEqual([]);
    await ticks(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(caps).toEqual([20]);
    expect(invoke.logs()).toContain('[adapt] fps down (partagé) → T1 (cap 20)');
    host.viewerClosed('v1', busy);
    expect(caps).toEqual([20]);
    host.viewerClosed('v2', other);
    expect(caps).toEqual([20, 0]);
    expect(host.fpsAdapter.tierIndex).toBe(0);
    expect(host.bitrateAdapters.size).toBe(0);
  });

  test('manual technicians give no sample; subscribers get their snapshot each tick', async () => {
    const manual = new QualityPeer('v1', { limited: 'cpu', manualLevel: 'low', hud: true });
    const auto = new QualityPeer('v2', { hud: true });
    const { caps, ticks } = engineWith([manual, auto]);
    await ticks(3);
    expect(caps).toEqual([]);
    expect(manual.snapshots).toHaveLength(3);
    expect(manual.snapshots[2]).toMatchObject({ bitrateTierIndex: 4, fpsCap: 12, manual: true, manualLevel: 'low' });
    expect(auto.snapshots[2]).toMatchObject({ bitrateTierIndex: 0, fpsTierIndex: 0, manual: false });
  });

  test('no tick without technicians, and none over a running one', async () => {
    const peer = new QualityPeer('v1', { hud: true });
    let release;
    peer.collectVideoTxStats = () => new Promise((r) => (release = () => r({ limited: 'none' })));
    const { host } = engineWith([peer]);
    const first = host.runAdaptationTick();
    await host.runAdaptationTick();
    release();
    await first;
    expect(peer.snapshots).toHaveLength(1);
    host.connectedViewers.clear();
    await host.runAdaptationTick();
    expect(peer.snapshots).toHaveLength(1);
  });

  test.each([
    ['high', [12000], [0]],
    ['medium', [5000], [20]],
    ['low', [1500], [12]],
    ['auto', [12000], [0]],
  ])('manual level %s sets the sender', (level, bitrates, framerates) => {
    const peer = new QualityPeer('v1');
    const { host } = engineWith([peer]);
    host.onQualityManual('v1', level);
    expect(peer.bitrates).toEqual(bitrates);
    expect(peer.framerates).toEqual(framerates);
  });

  test('back to auto restores the technician\'s adapted bitrate', async () => {
    const peer = new QualityPeer('v1', { limited: 'bandwidth' });
    const { host, ticks } = engineWith([peer]);
    await ticks(3);
    host.onQualityManual('v1', 'auto');
    expect(peer.bitrates).toEqual([8000, 8000]);
    expect(peer.framerates).toEqual([0]);
  });
});
