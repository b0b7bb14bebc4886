import { expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../support/quietFakeTimers.js';
import { ROAD_BUSY_TEXT } from '../../lib/untilAnswered.js';
import { MAX_WAITING_LINES, pageLog } from '../../lib/pageLog.js';

useQuietFakeTimers();

// A program that answers each call after 10 ms, refusing the calls named in `refuse` (by their
// order) once as the road does when a window has too many calls under way.
function program(refuse = new Set()) {
  const logged = [];
  let calls = 0;
  let inFlight = 0;
  let mostInFlight = 0;
  const invoke = (name, { message }) => {
    const n = calls++;
    inFlight += 1;
    mostInFlight = Math.max(mostInFlight, inFlight);
    return new Promise((resolve, reject) => setTimeout(() => {
      inFlight -= 1;
      if (refuse.has(n)) return reject(ROAD_BUSY_TEXT);
      logged.push(message);
      return resolve(null);
    }, 10));
  };
  return { invoke, logged, mostInFlight: () => mostInFlight };
}

test.each([
  ['a burst goes one call at a time, in order', new Set(), 40],
  ['lines the road refused are sent again, in their place', new Set([0, 3, 4, 17]), 40],
])('%s', async (_, refuse, count) => {
  const p = program(refuse);
  const log = pageLog(p.invoke);
  const lines = Array.from({ length: count }, (_, i) => `machine:wake reçu ${i}`);
  lines.forEach(log);
  await vi.advanceTimersByTimeAsync(60000);
  expect(p.logged).toEqual(lines);
  expect(p.mostInFlight()).toBe(1);
});

test('past the lines waiting, the newest are left to the console', async () => {
  const p = program();
  const log = pageLog(p.invoke);
  for (let i = 0; i < MAX_WAITING_LINES + 5; ++i) log(`ligne ${i}`);
  await vi.advanceTimersByTimeAsync(60000);
  expect(p.logged).toHaveLength(MAX_WAITING_LINES);
  expect(p.logged.at(-1)).toBe(`ligne ${MAX_WAITING_LINES - 1}`);
  log('après');
  await vi.advanceTimersByTimeAsync(100);
  expect(p.logged.at(-1)).toBe('après');
});
