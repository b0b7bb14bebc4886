// The signaling link's health rules: when the watchdog forces a reconnection, and how long the
// host waits before reconnecting after the server kicked it.

export const PING_INTERVAL_MS = 20000;
export const WATCHDOG_INTERVAL_MS = 10000;
export const REMINDER_INTERVAL_MS = 600000;

/**
 * The watchdog's verdict: "semi-ouvert" (connected, three pings unanswered),
 * "coupure-sans-tentative" (down with no attempt for 15 s, 21 s while a handshake is opening, or a
 * clock that went backwards), or null.
 */
export function signalingVerdict(
  { connected, deconnecteDepuis, derniereTentativeAt, opening, pingsSansReponse, kickPending },
  now,
) {
  if (kickPending) return null;
  if (connected) return pingsSansReponse >= 3 ? 'semi-ouvert' : null;
  if (!(deconnecteDepuis > 0)) return null;
  const t = now - Math.max(deconnecteDepuis, derniereTentativeAt);
  if (t < 0 || t >= (opening ? 21000 : 15000)) return 'coupure-sans-tentative';
  return null;
}

/** Delay before the reconnection after the `expulsions`-th kick: 1, 2, 4, 8, 16, then 30 s. */
export function kickDelayMs(expulsions) {
  const k = Math.max(0, Math.min(expulsions - 1, 10));
  return Math.min(30000, 1000 * 2 ** k);
}
