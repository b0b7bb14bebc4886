import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CLOSE_QUESTION_EVENT, closeRequestAction, useCloseGuard } from '../../../viewer/closeGuard.jsx';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function mount(running, target = new EventTarget()) {
  const state = { running, guard: [], disconnects: 0, listeners: new Set(), target };
  const hook = renderHook(({ nonce }) => useCloseGuard({
    isRunning: () => state.running,
    onGuardChange: (on) => state.guard.push(on),
    closeRequestNonce: nonce,
    onDisconnect: () => { state.disconnects += 1; },
    subscribe: (listener) => {
      state.listeners.add(listener);
      return () => state.listeners.delete(listener);
    },
    target,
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

  // The program's question, as its script asks it: the answers given, and whether the page took it.
  function ask(state) {
    const answers = [];
    const event = new CustomEvent(CLOSE_QUESTION_EVENT, { cancelable: true, detail: { answer: (w) => answers.push(w) } });
    let taken;
    act(() => { taken = !state.target.dispatchEvent(event); });
    return { answers, taken };
  }

  test.each([
    ['during a transfer, the technician stays', true, 1, ['stay'], 0],
    ['during a transfer, the technician leaves', true, 2, ['leave'], 1],
    ['without a transfer, it leaves at once', false, null, ['leave'], 1],
  ])("the program's question: %s", (_, running, choice, answers, disconnects) => {
    const { state, hook } = mount(running);
    const q = ask(state);
    expect(q.taken).toBe(true);
    expect(hook.result.current[0]).toBe(choice !== null);
    if (choice !== null) {
      expect(q.answers).toEqual([]);
      act(() => hook.result.current[choice]());
    }
    expect(q.answers).toEqual(answers);
    expect(hook.result.current[0]).toBe(false);
    expect(state.disconnects).toBe(disconnects);
  });

  test("the program's question joins a confirmation the poll opened, and is answered with it", () => {
    const { state, hook } = mount(true);
    hook.rerender({ nonce: 1 });
    const q = ask(state);
    expect(hook.result.current[0]).toBe(true);
    act(() => hook.result.current[1]());
    expect(q.answers).toEqual(['stay']);
    act(() => hook.result.current[1]());
    expect(q.answers).toEqual(['stay']);
  });

  test('a viewer that goes away leaves its open questions to the program (null), and takes no more', () => {
    const { state, hook } = mount(true);
    const q = ask(state);
    hook.unmount();
    expect(q.answers).toEqual([null]);
    expect(ask(state).taken).toBe(false);
  });
});
