import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { useMinimiseWhileWatched } from '../../../host/minimiseWhileWatched.js';
import { ROAD_BUSY_TEXT, ROAD_CLOSED_TEXT, RUNTIME_BUSY_TEXT } from '../../../lib/untilAnswered.js';

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// `answers` are the program's answers to the calls in their order (an Error rejects); null after.
function program(answers = []) {
  const invoke = vi.fn(async () => {
    const answer = answers.shift() ?? null;
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  return { invoke, commands: () => invoke.mock.calls.map(([c]) => c) };
}

const watched = (invoke) =>
  renderHook(({ connected }) => useMinimiseWhileWatched(connected, invoke), { initialProps: { connected: false } });

test('minimises at the connection, shows when no technician is left, and on leaving the screen', async () => {
  const { invoke, commands } = program();
  const hook = watched(invoke);
  expect(commands()).toEqual([]);
  hook.rerender({ connected: true });
  hook.rerender({ connected: false });
  hook.rerender({ connected: true });
  hook.unmount();
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(commands()).toEqual(['minimize_main_window', 'show_window', 'minimize_main_window', 'show_window']);
});

test.each([
  ['the program had no thread free', RUNTIME_BUSY_TEXT],
  ['the road had too many calls under way', ROAD_BUSY_TEXT],
  ['the road closed before the answer', ROAD_CLOSED_TEXT],
])('a minimising refused because %s is made again until answered', async (_, refusal) => {
  const { invoke, commands } = program([new Error(refusal), new Error(refusal)]);
  const hook = watched(invoke);
  hook.rerender({ connected: true });
  await act(() => vi.advanceTimersByTimeAsync(5000));
  expect(commands()).toEqual(['minimize_main_window', 'minimize_main_window', 'minimize_main_window']);
  hook.rerender({ connected: false });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(commands().at(-1)).toBe('show_window');
});

test('a minimising still refused when the technician left is not made again after the showing', async () => {
  const { invoke, commands } = program([new Error(RUNTIME_BUSY_TEXT)]);
  const hook = watched(invoke);
  hook.rerender({ connected: true });
  await act(() => vi.advanceTimersByTimeAsync(0));
  hook.rerender({ connected: false });
  await act(() => vi.advanceTimersByTimeAsync(10000));
  expect(commands()).toEqual(['minimize_main_window', 'show_window']);
});

test("the command's own error is not made again", async () => {
  const { invoke, commands } = program([new Error('Command minimize_main_window not found')]);
  const hook = watched(invoke);
  hook.rerender({ connected: true });
  await act(() => vi.advanceTimersByTimeAsync(10000));
  expect(commands()).toEqual(['minimize_main_window']);
});
