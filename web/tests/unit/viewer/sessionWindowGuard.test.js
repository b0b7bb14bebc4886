import { describe, expect, test, vi } from 'vitest';
import { createSessionWindowGuard, kAccountSessionKey, tokenExpiry } from '../../../viewer/sessionWindowGuard.js';

const jwt = (payload) => `h.${btoa(JSON.stringify(payload)).replace(/=+$/, '')}.s`;

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

describe('session-window guard', () => {
  const now = () => 1_000_000_000;
  const live = jwt({ exp: 1_000_001 });
  const expired = jwt({ exp: 1_000_000 });

  test('on a client station the token comes from the native side on every use, an expired one counting as none', async () => {
    const tokens = [live, expired, null];
    const invoke = vi.fn(async (cmd) => (cmd === 'client_station_status' ? { present: true } : tokens.shift()));
    const guard = createSessionWindowGuard({ invoke, storage: memoryStorage({ [kAccountSessionKey]: JSON.stringify({ accessToken: 'stored' }) }), now });
    expect(await guard.init()).toBe(true);
    expect(await guard.accessToken()).toBe(live);
    expect(await guard.accessToken()).toBeNull();
    expect(await guard.accessToken()).toBeNull();
    await guard.dropTokens();
    expect(invoke).not.toHaveBeenCalledWith('auth_store_save', expect.anything());
  });

  test.each([
    ['a failing status query', async () => { throw 'not available'; }],
    ['not enrolled', async () => ({ present: false })],
  ])('%s uses the stored account session', async (_, status) => {
    const storage = memoryStorage({ [kAccountSessionKey]: JSON.stringify({ accessToken: live, refreshToken: 'r' }) });
    const invoke = vi.fn(async (cmd) => (cmd === 'client_station_status' ? status() : 1));
    const guard = createSessionWindowGuard({ invoke, storage, now });
    expect(await guard.init()).toBe(false);
    expect(await guard.accessToken()).toBe(live);
    await guard.dropTokens();
    expect(storage.getItem(kAccountSessionKey)).toBeNull();
    expect(invoke).toHaveBeenCalledWith('auth_store_save', { accessToken: null, refreshToken: null, reason: 'révocation poussée' });
    expect(await guard.accessToken()).toBeNull();
  });

  test('an expired stored token counts as none', async () => {
    const guard = createSessionWindowGuard({
      invoke: async () => ({ present: false }), storage: memoryStorage({ [kAccountSessionKey]: JSON.stringify({ accessToken: expired }) }), now,
    });
    await guard.init();
    expect(await guard.accessToken()).toBeNull();
  });

  test.each([['no exp', jwt({}), null], ['not a token', 'abc', null], ['exp', jwt({ exp: 12 }), 12]])('%s', (_, token, want) => {
    expect(tokenExpiry(token)).toBe(want);
  });
});
