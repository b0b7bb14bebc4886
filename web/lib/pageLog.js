// The page's lines for host.log. Each is a call of the page's own, and a burst of them (a
// technician's forty wakes, each received and then done) would otherwise meet the call road's
// bound and be refused, the lines lost. So a page's lines go one call at a time, in order, each
// made again while the program has not looked at it; at most MAX_WAITING_LINES wait, the newest
// past that are left on the console alone.

import { invokeUntilAnswered } from './untilAnswered.js';

export const MAX_WAITING_LINES = 1000;

/** A function that sends one line to host.log through `invoke('log_frontend', …)`. */
export function pageLog(invoke) {
  let waiting = 0;
  let last = Promise.resolve();
  return (message) => {
    if (waiting >= MAX_WAITING_LINES) return;
    waiting += 1;
    last = last
      .then(() => invokeUntilAnswered(invoke, 'log_frontend', { message }))
      .catch(() => {})
      .finally(() => {
        waiting -= 1;
      });
  };
}
