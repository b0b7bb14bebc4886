// setTimeout for delays of any length. Browsers fire a timer at once when its delay is above
// 2^31 − 1 ms (about 24.8 days), so a longer one is chained from timers within that limit.

export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;

/** Runs `fn` after `ms`; the handle goes to clearLongTimeout at any stage of the chain. */
export function setLongTimeout(fn, ms) {
  const handle = { timer: null };
  const arm = (left) => {
    const step = Math.min(left, MAX_TIMER_DELAY_MS);
    handle.timer = setTimeout(() => (left > step ? arm(left - step) : fn()), step);
  };
  arm(Math.max(0, ms));
  return handle;
}

export function clearLongTimeout(handle) {
  if (handle) clearTimeout(handle.timer);
}
