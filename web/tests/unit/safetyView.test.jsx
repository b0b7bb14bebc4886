import { act, cleanup, render, screen } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { mergeState } from '../../lib/sameState.js';
import { SafetyView } from '../../shell/safety/SafetyView.jsx';

let answer;
let invoke;

beforeEach(() => {
  vi.useFakeTimers();
  answer = '[]';
  invoke = vi.fn(async (command) => (command === 'safety_pull' ? answer : null));
  window.__TLP_IPC__ = { invoke, Channel: class {} };
});

afterEach(() => {
  cleanup();
  delete window.__TLP_IPC__;
  vi.useRealTimers();
});

const pulls = () => invoke.mock.calls.filter(([c]) => c === 'safety_pull').length;

test('a pull whose answer did not change renders nothing; a changed answer renders once', async () => {
  let commits = 0;
  render(
    <Profiler id="safety" onRender={() => { commits += 1; }}>
      <SafetyView />
    </Profiler>,
  );
  answer = JSON.stringify([{ viewerId: 'v1', code: '482 913', requesterEmail: 'tech@example.org' }]);
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(screen.getByText('482 913')).toBeTruthy();
  const settled = commits;
  const pulled = pulls();

  // The same list, parsed into new objects at each pull; pull by pull, as each act renders once
  // at its end.
  for (let i = 0; i < 5; i += 1) await act(() => vi.advanceTimersByTimeAsync(500));
  expect(pulls()).toBe(pulled + 5);
  expect(commits).toBe(settled);

  answer = JSON.stringify([{ viewerId: 'v1', code: '482 913', requesterEmail: 'tech@example.org' }, { viewerId: 'v2', code: '007 112' }]);
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(screen.getByText('007 112')).toBeTruthy();
  expect(commits).toBe(settled + 1);
  for (let i = 0; i < 3; i += 1) await act(() => vi.advanceTimersByTimeAsync(500));
  expect(commits).toBe(settled + 1);

  // A member that changed, or an entry gone, renders.
  answer = JSON.stringify([{ viewerId: 'v1', code: '482 914', requesterEmail: 'tech@example.org' }]);
  await act(() => vi.advanceTimersByTimeAsync(500));
  expect(screen.getByText('482 914')).toBeTruthy();
  expect(screen.queryByText('007 112')).toBeNull();
  expect(commits).toBe(settled + 2);
});

test.each([
  ['nothing', {}, true],
  ['the same values', { isOnline: true, viewerCount: 1, codes: 'same' }, true],
  ['a changed value', { viewerCount: 2 }, false],
  ['a new list, even with equal members', { codes: [] }, false],
  ['a member that was not there', { micCount: 0 }, false],
])('a partial state with %s (%o) keeps the state object: %s', (_, partial, same) => {
  const codes = [];
  const state = { isOnline: true, viewerCount: 1, codes };
  const given = partial.codes === 'same' ? { ...partial, codes } : partial;
  const merged = mergeState(state, given);
  expect(merged === state).toBe(same);
  expect(merged).toEqual({ ...state, ...given });
});
