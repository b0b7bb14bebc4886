// The token layer of the session windows. On an enrolled client station the technician's access
// token lives only in the native side (`technician_session_get`, asked on every use); elsewhere the
// account session is kept in the web view's local storage and mirrored with `auth_store_save`.
// A token whose "exp" claim has passed counts as none.

export const kAccountSessionKey = 'tlp_account_session';

/** The "exp" claim of a JSON Web Token in seconds, or null when it has none or cannot be read. */
export function tokenExpiry(token) {
  if (typeof token !== 'string') return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  try {
    const json = atob(parts[1].replace(/-/g, '+').replace(/_/g, '/'));
    const exp = JSON.parse(json).exp;
    return typeof exp === 'number' && Number.isFinite(exp) ? exp : null;
  } catch {
    return null;
  }
}

export function isExpired(token, nowMs) {
  const exp = tokenExpiry(token);
  return exp !== null && exp * 1000 <= nowMs;
}

/**
 * The guard of one page. `invoke` reaches the native side, `storage` is the local storage and
 * `now` the clock (both injected by tests).
 */
export function createSessionWindowGuard({ invoke, storage, now = () => Date.now() }) {
  let technicianMode = false;
  let memoryToken = null;

  function readStored() {
    try {
      const parsed = JSON.parse(storage.getItem(kAccountSessionKey) ?? 'null');
      return parsed && typeof parsed === 'object' ? parsed : null;
    } catch {
      return null;
    }
  }

  return {
    /** Asks `client_station_status` once; a failure counts as not enrolled. */
    async init() {
      try {
        const status = await invoke('client_station_status');
        technicianMode = status !== null && typeof status === 'object' && status.present === true;
      } catch {
        technicianMode = false;
      }
      return technicianMode;
    },
    get technicianMode() {
      return technicianMode;
    },
    /** A fresh access token, or null. */
    async accessToken() {
      if (technicianMode) {
        try {
          const token = await invoke('technician_session_get');
          memoryToken = typeof token === 'string' ? token : null;
        } catch {
          memoryToken = null;
        }
        return memoryToken !== null && !isExpired(memoryToken, now()) ? memoryToken : null;
      }
      const stored = readStored();
      const token = stored && typeof stored.accessToken === 'string' ? stored.accessToken : null;
      return token !== null && !isExpired(token, now()) ? token : null;
    },
    /** The technician's sign-in was revoked: drop the tokens this page holds. */
    async dropTokens() {
      memoryToken = null;
      if (technicianMode) return;
      storage.removeItem(kAccountSessionKey);
      try {
        await invoke('auth_store_save', { accessToken: null, refreshToken: null, reason: 'révocation poussée' });
      } catch {
        // the native copy is only a mirror
      }
    },
  };
}
