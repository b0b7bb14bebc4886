import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { kUpdateCheckPeriodMs } from '../../shell/update/updateCheck.js';
import { useUpdateCheck } from '../../shell/update/useUpdateCheck.js';

const kNow = Date.UTC(2026, 11, 13, 8, 0, 0);
const reply = (latest, minimum = '1.0.0') => ({
  ok: true,
  json: async () => ({ platform: 'desktop', variant: 'portable', latest, minimum, url: 'https://example.org/r' }),
});

let fetch;
beforeEach(() => {
  vi.useFakeTimers({ now: kNow });
  localStorage.clear();
  fetch = vi.fn();
  vi.stubGlobal('fetch', fetch);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

async function mount(inSession = false) {
  const hook = renderHook(({ flag }) => useUpdateCheck(flag), { initialProps: { flag: inSession } });
  await act(() => vi.advanceTimersByTimeAsync(0));
  return hook;
}

test('an available update shows until put aside, and stays aside after a restart', async () => {
  fetch.mockResolvedValue(reply('1.72.160'));
  const first = await mount();
  expect(first.result.current.banner).toEqual({ kind: 'available', latest: '1.72.160' });
  expect(first.result.current.url).toBe('https://example.org/r');
  expect(localStorage.getItem('tlp_last_update_check_at')).toBe(String(kNow));
  act(() => first.result.current.dismiss());
  expect(first.result.current.banner).toBeNull();
  expect(localStorage.getItem('tlp_dismissed_update_version')).toBe('1.72.160');
  first.unmount();

  vi.setSystemTime(kNow + kUpdateCheckPeriodMs);
  const second = await mount();
  expect(fetch).toHaveBeenCalledTimes(2);
  expect(second.result.current.banner).toBeNull();
});

test('a restart within 6 hours of a check sends nothing and shows nothing until a check is due', async () => {
  localStorage.setItem('tlp_last_update_check_at', String(kNow - 3_600_000));
  fetch.mockResolvedValue(reply('1.80.0', '1.73.0'));
  const hook = await mount();
  expect(fetch).not.toHaveBeenCalled();
  expect(hook.result.current.banner).toBeNull();
  await act(() => vi.advanceTimersByTimeAsync(kUpdateCheckPeriodMs));
  expect(fetch).toHaveBeenCalledTimes(1);
  expect(hook.result.current.banner).toEqual({ kind: 'required', latest: '1.80.0' });
});

test('no check while a technician is connected; one at once when the flag drops', async () => {
  fetch.mockResolvedValue(reply('1.72.160'));
  const hook = await mount(true);
  await act(() => vi.advanceTimersByTimeAsync(kUpdateCheckPeriodMs));
  expect(fetch).not.toHaveBeenCalled();
  hook.rerender({ flag: false });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(fetch).toHaveBeenCalledTimes(1);
});

test('a failed check stores no time, so the next trigger asks again', async () => {
  fetch.mockRejectedValueOnce(new TypeError('Failed to fetch')).mockResolvedValue(reply('1.72.160'));
  const hook = await mount();
  expect(localStorage.getItem('tlp_last_update_check_at')).toBeNull();
  hook.rerender({ flag: true });
  hook.rerender({ flag: false });
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(fetch).toHaveBeenCalledTimes(2);
  expect(hook.result.current.banner).toEqual({ kind: 'available', latest: '1.72.160' });
});

test('one request at a time', async () => {
  let answer;
  fetch.mockReturnValue(new Promise((resolve) => (answer = resolve)));
  const hook = await mount();
  hook.rerender({ flag: true });
  hook.rerender({ flag: false });
  expect(fetch).toHaveBeenCalledTimes(1);
  await act(async () => answer(reply('1.72.159')));
  expect(hook.result.current.banner).toBeNull();
});
