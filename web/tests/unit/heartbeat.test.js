import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createUiSampler, startUiHeartbeat } from '../../shell/heartbeat.js';

const kFaked = ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date', 'performance'];

beforeEach(() => {
  vi.useFakeTimers({ toFake: kFaked });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete window.__TLP_IPC__;
});

describe('createUiSampler', () => {
  test('without long-task observation or heap figures those fields are null, the rest filled', () => {
    vi.stubGlobal('PerformanceObserver', undefined);
    const sampler = createUiSampler();
    const diag = sampler.sample();
    expect(diag).toEqual({
      longTaskMs: null,
      longTaskCount: null,
      lagMs: 0,
      beatLateMs: 0,
      heapMb: null,
      heapLimitMb: null,
      visibility: 'visible',
      focused: expect.any(Boolean),
      domNodes: expect.any(Number),
    });
    sampler.stop();
  });

  test('measures ticker lateness, beat lateness, long tasks and heap, then starts afresh', () => {
    let observed;
    class FakeObserver {
      static supportedEntryTypes = ['longtask', 'mark'];
      constructor(callback) {
        this.callback = callback;
        observed = this;
      }
      observe() {}
      disconnect() {}
    }
    vi.stubGlobal('PerformanceObserver', FakeObserver);
    performance.memory = { usedJSHeapSize: 52428800, jsHeapSizeLimit: 4294967296 };
    const sampler = createUiSampler();

    const fakeNow = performance.now.bind(performance);
    let heldMs = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => fakeNow() + heldMs);
    vi.advanceTimersByTime(3000);
    // The page's thread was held for 750 ms: the next tick comes 750 ms late.
    heldMs = 750;
    vi.advanceTimersByTime(1000);
    observed.callback({ getEntries: () => [{ duration: 80.4 }, { duration: 212.6 }] });
    vi.advanceTimersByTime(7000);

    expect(sampler.sample()).toMatchObject({
      longTaskMs: 213,
      longTaskCount: 2,
      lagMs: 750,
      beatLateMs: 1750,
      heapMb: 50,
      heapLimitMb: 4096,
    });
    vi.advanceTimersByTime(10000);
    expect(sampler.sample()).toMatchObject({ longTaskMs: 0, longTaskCount: 0, lagMs: 0, beatLateMs: 0 });
    sampler.stop();
    delete performance.memory;
    vi.restoreAllMocks();
  });
});

describe('startUiHeartbeat', () => {
  function fakeBridge(replies = {}) {
    const calls = [];
    window.__TLP_IPC__ = {
      invoke: (name, args) => {
        calls.push([name, args]);
        const reply = replies[name];
        return reply instanceof Error ? Promise.reject(reply.message) : Promise.resolve(null);
      },
      Channel: class {},
    };
    return calls;
  }

  test('beats at once and every 10 s; a refusal is logged once', async () => {
    const calls = fakeBridge({ ui_heartbeat: new Error('Command ui_heartbeat not found') });
    const stop = startUiHeartbeat();
    await vi.advanceTimersByTimeAsync(25000);
    const beats = calls.filter(([name]) => name === 'ui_heartbeat');
    expect(beats).toHaveLength(3);
    expect(beats[0][1].diag.beatLateMs).toBe(0);
    expect(calls.filter(([name]) => name === 'log_frontend')).toEqual([
      ['log_frontend', { message: '[5.169] ui_heartbeat refusé : Command ui_heartbeat not found' }],
    ]);
    stop();
    await vi.advanceTimersByTimeAsync(30000);
    expect(calls.filter(([name]) => name === 'ui_heartbeat')).toHaveLength(3);
  });

  test('page events leave breadcrumbs until stopped', () => {
    const calls = fakeBridge();
    const stop = startUiHeartbeat();
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new ErrorEvent('error', { message: 'x is undefined' }));
    const rejection = new Event('unhandledrejection');
    rejection.reason = new Error('lost');
    window.dispatchEvent(rejection);
    stop();
    window.dispatchEvent(new Event('focus'));
    expect(calls.filter(([name]) => name === 'ui_breadcrumb').map(([, args]) => args.crumb)).toEqual([
      'ui:start visible',
      'ui:blur',
      'ui:error x is undefined',
      'ui:unhandledrejection Error: lost',
    ]);
  });

  test('a throwing sampler sends beats without diag', async () => {
    const calls = fakeBridge();
    vi.stubGlobal('PerformanceObserver', class {
      static supportedEntryTypes = ['longtask'];
      constructor() {
        throw new Error('observer unavailable');
      }
    });
    const stop = startUiHeartbeat();
    expect(calls.find(([name]) => name === 'ui_heartbeat')).toEqual(['ui_heartbeat', {}]);
    stop();
  });
});
