// Formatting of the guest identity and its countdown, as the session screen shows them.

/** Every run of nine digits becomes three groups of three separated by blanks. */
export function formatSupportId(id) {
  return String(id).replace(/\d{9}/g, (run) => `${run.slice(0, 3)} ${run.slice(3, 6)} ${run.slice(6)}`);
}

/** A six-character code is shown as ABC-DEF; other lengths unchanged. */
export function formatSupportCode(code) {
  const text = String(code);
  return text.length === 6 ? `${text.slice(0, 3)}-${text.slice(3)}` : text;
}

/** Whole seconds left until `expiresAt` (ISO text or milliseconds), never negative. */
export function secondsLeft(expiresAt, nowMs) {
  const expiry = new Date(expiresAt).getTime();
  if (!Number.isFinite(expiry)) return 0;
  return Math.max(0, Math.floor((expiry - nowMs) / 1000));
}

/** Hours and minutes of a countdown in seconds. */
export function countdownParts(seconds) {
  return { hours: Math.floor(seconds / 3600), minutes: Math.floor((seconds % 3600) / 60) };
}

/** Whether two countdowns in seconds look the same: both over or not, same hours and minutes. */
export function sameCountdown(a, b) {
  const [pa, pb] = [countdownParts(a), countdownParts(b)];
  return (a > 0) === (b > 0) && pa.hours === pb.hours && pa.minutes === pb.minutes;
}
