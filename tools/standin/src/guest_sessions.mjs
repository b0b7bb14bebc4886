// Guest sessions issued by the stand-in: a nine-digit support ID, a six-character one-time code,
// the host token that is the host's only credential, and an expiry.
import { randomBytes, randomInt, timingSafeEqual } from 'node:crypto';

// No 0/O and 1/I, so a code read aloud is not misheard.
const kCodeAlphabet = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

function sameText(a, b) {
  const left = Buffer.from(String(a));
  const right = Buffer.from(String(b));
  return left.length === right.length && timingSafeEqual(left, right);
}

export class GuestSessions {
  #byClientId = new Map();
  #byToken = new Map();
  #ttlSeconds;
  #now;

  constructor(ttlSeconds, now = () => Date.now()) {
    this.#ttlSeconds = ttlSeconds;
    this.#now = now;
  }

  create() {
    let clientId;
    do clientId = String(randomInt(100_000_000, 1_000_000_000));
    while (this.#byClientId.has(clientId));
    let code = '';
    for (let i = 0; i < 6; i += 1) code += kCodeAlphabet[randomInt(kCodeAlphabet.length)];
    const session = {
      clientId,
      code,
      hostToken: randomBytes(24).toString('base64url'),
      expiresAtMs: this.#now() + this.#ttlSeconds * 1000,
      revoked: false,
    };
    this.#byClientId.set(clientId, session);
    this.#byToken.set(session.hostToken, session);
    return session;
  }

  // The reply of POST /guest/sessions.
  reply(session) {
    return {
      clientId: session.clientId,
      code: session.code,
      hostToken: session.hostToken,
      expiresAt: new Date(session.expiresAtMs).toISOString(),
      expiresIn: Math.max(0, Math.round((session.expiresAtMs - this.#now()) / 1000)),
    };
  }

  // The live session a host token stands for, or null. An expired session keeps its token: the
  // host stays connected after the countdown ends; only new admissions stop.
  byToken(token) {
    const session = typeof token === 'string' ? this.#byToken.get(token) : undefined;
    return session && !session.revoked ? session : null;
  }

  byClientId(clientId) {
    return typeof clientId === 'string' ? (this.#byClientId.get(clientId) ?? null) : null;
  }

  // Whether a technician presenting `code` for `session` may be admitted now.
  admits(session, code) {
    return !session.revoked && this.#now() < session.expiresAtMs && sameText(session.code, code);
  }

  revoke(session) {
    session.revoked = true;
    this.#byToken.delete(session.hostToken);
  }
}
