import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  compareVersions,
  fetchLatestRelease,
  kUpdateCheckPeriodMs,
  releaseFromReply,
  shouldCheckForUpdate,
  updateBannerFor,
  updateVerdict,
} from '../../shell/update/updateCheck.js';

const release = (latest, minimum) => ({ latest, minimum, url: 'https://example.org/dl' });

describe('updateVerdict of the running 1.72.159', () => {
  test.each([
    ['newer latest, met minimum', release('1.72.160', '1.70.0'), 'update-available'],
    ['minimum above the running version', release('1.80.0', '1.73.0'), 'update-required'],
    ['same version', release('1.72.159', '1.0.0'), 'up-to-date'],
    ['older latest', release('1.9.999', '1.0.0'), 'up-to-date'],
    ['numeric, not textual, order', release('1.100.0', '1.0.0'), 'update-available'],
    ['leading v', release('v1.73.0', '1.0.0'), 'unknown'],
    ['two numbers', release('1.73', '1.0.0'), 'unknown'],
    ['leading zero', release('1.073.0', '1.0.0'), 'unknown'],
    ['suffix', release('1.73.0-beta', '1.0.0'), 'unknown'],
    ['malformed minimum', release('1.73.0', ' 1.0.0'), 'unknown'],
    ['no release', null, 'unknown'],
  ])('%s', (_, info, want) => {
    expect(updateVerdict('1.72.159', info)).toBe(want);
  });

  test('a running version that is not strict gives unknown', () => {
    expect(updateVerdict('1.72', release('2.0.0', '1.0.0'))).toBe('unknown');
  });

  test('numbers beyond double precision still compare exactly', () => {
    expect(compareVersions('1.9007199254740993.0', '1.9007199254740992.0')).toBeGreaterThan(0);
  });
});

describe('shouldCheckForUpdate', () => {
  const now = 1_700_000_000_000;
  test.each([
    ['never checked', null, false, true],
    ['not a number', Number.NaN, false, true],
    ['checked in the future (clock went back)', now + 1, false, true],
    ['checked an hour ago', now - 3_600_000, false, false],
    ['checked just under 6 h ago', now - kUpdateCheckPeriodMs + 1, false, false],
    ['checked exactly 6 h ago', now - kUpdateCheckPeriodMs, false, true],
    ['due, but a technician is connected', null, true, false],
  ])('%s', (_, last, inSession, want) => {
    expect(shouldCheckForUpdate(last, now, inSession)).toBe(want);
  });
});

describe('updateBannerFor', () => {
  test.each([
    ['available', 'update-available', '1.72.160', null, { kind: 'available', latest: '1.72.160' }],
    ['available but put aside', 'update-available', '1.72.160', '1.72.160', null],
    ['put aside an older one', 'update-available', '1.72.161', '1.72.160', { kind: 'available', latest: '1.72.161' }],
    ['required, even when put aside', 'update-required', '1.80.0', '1.80.0', { kind: 'required', latest: '1.80.0' }],
    ['up to date', 'up-to-date', '1.72.159', null, null],
    ['unknown', 'unknown', '1.73.0', null, null],
    ['latest not strict', 'update-available', 'v1.73.0', null, null],
  ])('%s', (_, verdict, latest, dismissed, want) => {
    expect(updateBannerFor(verdict, latest, dismissed)).toEqual(want);
  });
});

describe('releaseFromReply', () => {
  const good = { platform: 'desktop', variant: 'portable', latest: '1.73.0', minimum: '1.0.0', url: 'https://example.org/r' };
  test.each([
    ['a fitting reply', good, { latest: '1.73.0', minimum: '1.0.0', url: 'https://example.org/r' }],
    ['scheme in capitals', { ...good, url: 'HTTPS://example.org/r' }, { latest: '1.73.0', minimum: '1.0.0', url: 'HTTPS://example.org/r' }],
    ['another variant', { ...good, variant: 'main' }, null],
    ['another platform', { ...good, platform: 'android' }, null],
    ['url with a blank', { ...good, url: 'https://example.org/a b' }, null],
    ['url with nothing after the scheme', { ...good, url: 'https://' }, null],
    ['url of another scheme', { ...good, url: 'ftp://example.org' }, null],
    ['latest not a text', { ...good, latest: 1.73 }, null],
    ['a list', [good], null],
    ['null', null, null],
  ])('%s', (_, body, want) => {
    expect(releaseFromReply(body, 'portable')).toEqual(want);
  });
});

describe('fetchLatestRelease', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  test('asks for the variant without credentials and returns the release', async () => {
    const fetch = vi.fn().mockResolvedValue({
      ok: true,
      json: async () => ({ platform: 'desktop', variant: 'main', latest: '2.0.0', minimum: '1.0.0', url: 'https://x.org' }),
    });
    vi.stubGlobal('fetch', fetch);
    await expect(fetchLatestRelease('main')).resolves.toEqual({ latest: '2.0.0', minimum: '1.0.0', url: 'https://x.org' });
    const [url, init] = fetch.mock.calls[0];
    expect(url).toMatch(/\/releases\/latest\?platform=desktop&variant=main$/);
    expect(init.credentials).toBe('omit');
    expect(vi.getTimerCount()).toBe(0);
  });

  test.each([
    ['a failure status', () => Promise.resolve({ ok: false, json: async () => ({}) })],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['an unreadable body', () => Promise.resolve({ ok: true, json: () => Promise.reject(new SyntaxError('bad')) })],
  ])('%s gives none', async (_, reply) => {
    vi.stubGlobal('fetch', vi.fn(reply));
    await expect(fetchLatestRelease()).resolves.toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a reply that takes more than 8 s is aborted and gives none', async () => {
    vi.stubGlobal('fetch', vi.fn((_, { signal }) => new Promise((_, reject) => {
      signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    })));
    const result = fetchLatestRelease();
    await vi.advanceTimersByTimeAsync(7999);
    let settled = false;
    result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBeNull();
  });
});
