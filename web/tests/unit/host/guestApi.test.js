import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  GuestRateLimitError,
  createBrandingCache,
  createGuestSession,
  fetchGuestTurnServers,
  revokeGuestSession,
} from '../../../host/guestApi.js';

const kApi = 'http://127.0.0.1:4100';

function reply(status, body, headers = {}) {
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: new Headers(headers),
    json: async () => (typeof body === 'string' ? JSON.parse(body) : body),
  };
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('createGuestSession', () => {
  test('posts without a body and returns the session', async () => {
    const fetchImpl = vi.fn(async () => reply(201, { clientId: '123456789', code: 'AB39KF' }));
    await expect(createGuestSession(kApi, fetchImpl)).resolves.toMatchObject({ clientId: '123456789' });
    expect(fetchImpl).toHaveBeenCalledWith(`${kApi}/guest/sessions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
    });
  });

  test.each([
    ['60', 60],
    ['2.5', 2.5],
    ['0', undefined],
    ['-5', undefined],
    ['soon', undefined],
    [undefined, undefined],
  ])('429 with Retry-After %s', async (header, want) => {
    const headers = header === undefined ? {} : { 'Retry-After': header };
    const error = await createGuestSession(kApi, async () => reply(429, {}, headers)).catch((e) => e);
    expect(error).toBeInstanceOf(GuestRateLimitError);
    expect(error.name).toBe('GuestRateLimitError');
    expect(error.message).toBe('RATE_LIMITED');
    expect('retryAfterSeconds' in error).toBe(want !== undefined);
    expect(error.retryAfterSeconds).toBe(want);
  });

  test.each([
    ['other status', async () => reply(503, {}), 'HTTP 503'],
    ['non-JSON reply', async () => reply(200, '<html>'), /JSON/],
    ['network error', async () => Promise.reject(new TypeError('Failed to fetch')), 'Failed to fetch'],
  ])('%s fails', async (_, fetchImpl, want) => {
    await expect(createGuestSession(kApi, fetchImpl)).rejects.toThrow(want);
  });
});

describe('fetchGuestTurnServers', () => {
  const stun = ['stun:127.0.0.1:3478'];
  test('adds the issued TURN entry', async () => {
    const fetchImpl = vi.fn(async () => reply(200, { urls: ['turn:a'], username: 'u', credential: 'c', extra: 1 }));
    await expect(fetchGuestTurnServers(kApi, 'tok', stun, fetchImpl)).resolves.toEqual([
      { urls: stun },
      { urls: ['turn:a'], username: 'u', credential: 'c' },
    ]);
    expect(fetchImpl.mock.calls[0][1]).toMatchObject({ method: 'POST', headers: { Authorization: 'Bearer tok' } });
  });

  test.each([
    ['error status', async () => reply(401, {})],
    ['network error', async () => Promise.reject(new Error('down'))],
  ])('%s falls back to STUN only', async (_, fetchImpl) => {
    await expect(fetchGuestTurnServers(kApi, 'tok', stun, fetchImpl)).resolves.toEqual([{ urls: stun }]);
  });
});

/** A server that accepts the request and never answers; `signal()` is the call's abort signal. */
function silentServer() {
  let signal;
  const fetchImpl = vi.fn((url, init) => {
    signal = init.signal;
    return new Promise((_, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
  });
  return { fetchImpl, signal: () => signal };
}

test('TURN credentials from a server that never answers: given up after 4 s, STUN only', async () => {
  vi.useFakeTimers();
  const server = silentServer();
  const servers = fetchGuestTurnServers(kApi, 'tok', ['stun:127.0.0.1:3478'], server.fetchImpl);
  await vi.advanceTimersByTimeAsync(3999);
  expect(server.signal().aborted).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  await expect(servers).resolves.toEqual([{ urls: ['stun:127.0.0.1:3478'] }]);
});

test('the page revocation gives up after 2 s', async () => {
  vi.useFakeTimers();
  const server = silentServer();
  const done = revokeGuestSession(kApi, 'tok', server.fetchImpl);
  expect(server.fetchImpl.mock.calls[0][0]).toBe(`${kApi}/guest/sessions/self`);
  expect(server.fetchImpl.mock.calls[0][1]).toMatchObject({ method: 'DELETE', headers: { Authorization: 'Bearer tok' } });
  await vi.advanceTimersByTimeAsync(1999);
  expect(server.signal().aborted).toBe(false);
  await vi.advanceTimersByTimeAsync(1);
  await done;
  expect(console.warn).toHaveBeenCalledWith('[Guest] revoke failed (best-effort):', expect.any(Error));
});

describe('branding cache', () => {
  test('one request per organisation, failures cached as null', async () => {
    const fetchImpl = vi.fn(async (url) =>
      url.includes('bad') ? reply(404, {}) : reply(200, { name: 'Acme', logo: 'data:image/png;base64,AAAA', colorPrimary: '#123456' }),
    );
    const lookup = createBrandingCache(kApi, fetchImpl);
    const [a, b, c] = await Promise.all([lookup('org 1'), lookup('org 1'), lookup('bad')]);
    expect(a).toEqual({ name: 'Acme', logo: 'data:image/png;base64,AAAA', colorPrimary: '#123456' });
    expect(b).toBe(a);
    expect(c).toBe(null);
    await lookup('bad');
    expect(fetchImpl.mock.calls.map(([url]) => url)).toEqual([
      `${kApi}/organizations/org%201/branding-public`,
      `${kApi}/organizations/bad/branding-public`,
    ]);
  });

  test.each([
    ['data:image/jpeg;base64,/9j/', 'data:image/jpeg;base64,/9j/'],
    ['data:image/webp;base64,UklG', 'data:image/webp;base64,UklG'],
    ['data:image/svg+xml;base64,PHN2Zz4=', null],
    ['https://example.invalid/logo.png', null],
    ['data:image/png;base64,<script>', null],
  ])('logo %s is kept as %s', async (logo, want) => {
    const lookup = createBrandingCache(kApi, async () => reply(200, { name: 'x', logo }));
    expect((await lookup('o')).logo).toBe(want);
  });
});
