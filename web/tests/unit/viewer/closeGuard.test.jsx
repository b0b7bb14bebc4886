import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { closeRequestAction, useCloseGuard } from '../../../viewer/closeGuard.jsx';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(running) {
  const state = { running, guard: [], disconnects: 0, listeners: new Set() };
  const hook = renderHook(({ nonce }) => useCloseGuard({
    isRunning: () => state.running,
    onGuardChange: (on) => state.guard.push(on),
    closeRequestNonce: nonce,
    onDisconnect: () => { state.disconnects += 1; },
    subscribe: (listener) => {
      state.listeners.add(listener);
      return () => state.listeners.delete(listener);
    },
  }), { initialProps: { nonce: 0 } });
  state.notify = () => act(() => state.listeners.forEach((l) => l()));
  return { state, hook };
}

describe('close guard', () => {
  test.each([[true, 'confirm'], [false, 'disconnect']])('a close request with a transfer running %s → %s', (running, action) => {
    expect(closeRequestAction(running)).toBe(action);
  });

  test('a transfer starting and ending is seen within 400 ms and reported once each way', () => {
    const { state } = mount(false);
    expect(state.guard).toEqual([]);
    state.running = true;
    act(() => vi.advanceTimersByTime(399));
    expect(state.guard).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(state.guard).toEqual([true]);
    act(() => vi.advanceTimersByTime(2000));
    state.running = false;
    act(() => vi.advanceTimersByTime(400));
    expect(state.guard).toEqual([true, false]);
  });

  test('a transfer queued is reported at once when the transfers tell, before the next look', () => {
    const { state } = mount(false);
    state.running = true;
    state.notify();
    expect(state.guard).toEqual([true]);
    act(() => vi.advanceTimersByTime(400));
    expect(state.guard).toEqual([true]);
  });

  test('a close request while the confirmation is asked changes nothing', () => {
    const { state, hook } = mount(true);
    hook.rerender({ nonce: 1 });
    hook.rerender({ nonce: 2 });
    expect(hook.result.current[0]).toBe(true);
    state.running = false;
    hook.rerender({ nonce: 3 });
    expect(hook.result.current[0]).toBe(true);
    expect(state.disconnects).toBe(0);
  });

  test('each close request asks to confirm during a transfer, and disconnects without one', () => {
    const { state, hook } = mount(true);
    hook.rerender({ nonce: 1 });
    expect(hook.result.current[0]).toBe(true);
    expect(state.disconnects).toBe(0);
    act(() => hook.result.current[1]()); // stay
    expect(hook.result.current[0]).toBe(false);
    hook.rerender({ nonce: 2 });
    expect(hook.result.current[0]).toBe(true);
    act(() => hook.result.current[2]()); // leave
    expect(state.disconnects).toBe(1);
    state.running = false;
    hook.rerender({ nonce: 3 });
    expect(hook.result.current[0]).toBe(false);
    expect(state.disconnects).toBe(2);
  });
});
