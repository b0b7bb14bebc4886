// The guest session's calls to the API server: creation, TURN credentials, the page's own
// revocation, and the public branding of a technician's organisation (cached per organisation).

export class GuestRateLimitError extends Error {
  constructor(retryAfterSeconds) {
    super('RATE_LIMITED');
    this.name = 'GuestRateLimitError';
    if (retryAfterSeconds !== undefined) this.retryAfterSeconds = retryAfterSeconds;
  }
}

/** The Retry-After header as seconds when it is a finite number above 0, else undefined. */
export function retryAfterSeconds(header) {
  if (header === null || header === undefined || String(header).trim() === '') return undefined;
  const n = Number(header);
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

/** POST /guest/sessions; resolves with the guest session, or throws as the screen expects. */
export async function createGuestSession(apiUrl, fetchImpl = fetch) {
  const res = await fetchImpl(`${apiUrl}/guest/sessions`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
  });
  if (res.status === 429) throw new GuestRateLimitError(retryAfterSeconds(res.headers.get('Retry-After')));
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.json();
}

// How long a lookup the host can go on without (TURN credentials, branding) may take.
export const LOOKUP_TIMEOUT_MS = 4000;

/**
 * The ICE servers of a guest session: the STUN entry, plus the TURN entry the API server issues
 * for the host token when it answers within LOOKUP_TIMEOUT_MS; a server that never answers must
 * not keep the host off signaling.
 */
export async function fetchGuestTurnServers(apiUrl, hostToken, stunUrls, fetchImpl = fetch) {
  const stun = { urls: stunUrls };
  try {
    const res = await fetchWithTimeout(
      fetchImpl,
      `${apiUrl}/guest/sessions/turn-credentials`,
      { method: 'POST', headers: { Authorization: `Bearer ${hostToken}` } },
      LOOKUP_TIMEOUT_MS,
    );
    if (!res.ok) throw new Error(`HTTP ${res.status}`);
    const { urls, username, credential } = await res.json();
    return [stun, { urls, username, credential }];
  } catch (error) {
    console.warn('[Guest] TURN credentials failed, falling back to STUN only:', error);
    return [stun];
  }
}

async function fetchWithTimeout(fetchImpl, url, init, timeoutMs) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    return await fetchImpl(url, { ...init, signal: controller.signal });
  } finally {
    clearTimeout(timer);
  }
}

/** DELETE /guest/sessions/self, best effort, given up after 2 s. */
export async function revokeGuestSession(apiUrl, hostToken, fetchImpl = fetch) {
  try {
    await fetchWithTimeout(
      fetchImpl,
      `${apiUrl}/guest/sessions/self`,
      { method: 'DELETE', headers: { Authorization: `Bearer ${hostToken}` } },
      2000,
    );
  } catch (error) {
    console.warn('[Guest] revoke failed (best-effort):', error);
  }
}

const kLogoDataUrl = /^data:image\/(png|jpeg|webp);base64,[A-Za-z0-9+/]+={0,2}$/;

/** The branding record with a logo that is not a PNG, JPEG or WebP base64 data URL dropped. */
export function sanitizeBranding(record) {
  if (!record || typeof record !== 'object') return null;
  const logo = typeof record.logo === 'string' && kLogoDataUrl.test(record.logo) ? record.logo : null;
  return { ...record, logo };
}

/**
 * One branding lookup per organisation for the life of the page: the pending or finished result
 * (null included) is shared by every caller.
 */
export function createBrandingCache(apiUrl, fetchImpl = fetch) {
  const cache = new Map();
  return function lookupBranding(orgId) {
    const key = String(orgId);
    if (!cache.has(key)) {
      const url = `${apiUrl}/organizations/${encodeURIComponent(key)}/branding-public`;
      cache.set(
        key,
        fetchWithTimeout(fetchImpl, url, { credentials: 'omit' }, LOOKUP_TIMEOUT_MS)
          .then((res) => (res.ok ? res.json() : null))
          .then(sanitizeBranding)
          .catch(() => null),
      );
    }
    return cache.get(key);
  };
}
