import { expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../support/quietFakeTimers.js';
import { ROAD_BUSY_TEXT, ROAD_CLOSED_TEXT, RUNTIME_BUSY_TEXT, invokeUntilAnswered } from '../../lib/untilAnswered.js';

useQuietFakeTimers();

// The answers the program gives, one per call, then the last one again.
function scripted(outcomes) {
  const calls = [];
  const invoke = (name, args) => {
    calls.push({ name, args, at: Date.now() });
    const outcome = outcomes[Math.min(calls.length - 1, outcomes.length - 1)];
    return outcome.error !== undefined ? Promise.reject(outcome.error) : Promise.resolve(outcome.ok);
  };
  return { invoke, calls };
}

const busy = { error: RUNTIME_BUSY_TEXT };

test.each([
  ['answered at once', [{ ok: null }], { ok: null }, [0]],
  ['refused for want of a thread, then answered', [busy, busy, { ok: 'fait' }], { ok: 'fait' }, [0, 250, 750]],
  ['refused by the call road for the calls under way, then answered', [{ error: ROAD_BUSY_TEXT }, { error: ROAD_BUSY_TEXT }, { ok: null }], { ok: null }, [0, 250, 750]],
  ['a lost road, for a call that may be made twice', [{ error: ROAD_CLOSED_TEXT }, { ok: null }], { ok: null }, [0, 250]],
  ['refused as an Error object', [{ error: new Error(RUNTIME_BUSY_TEXT) }, { ok: 1 }], { ok: 1 }, [0, 250]],
  ['the command\'s own error is an answer', [{ error: 'Service d\'audit indisponible.' }], { error: 'Service d\'audit indisponible.' }, [0]],
  ['busy, then the command\'s error', [busy, { error: 'unsupported' }], { error: 'unsupported' }, [0, 250]],
  [
    'the pauses grow, then keep their longest',
    [busy, busy, busy, busy, busy, busy, busy, { ok: null }],
    { ok: null },
    [0, 250, 750, 1750, 3750, 7750, 11750, 15750],
  ],
])('%s', async (_, outcomes, want, times) => {
  const start = Date.now();
  const { invoke, calls } = scripted(outcomes);
  const retried = [];
  const result = invokeUntilAnswered(invoke, 'set_black_screen', { on: false }, { onRetry: (e, n) => retried.push(n), repeatable: true }).then(
    (ok) => ({ ok }),
    (error) => ({ error }),
  );
  await vi.advanceTimersByTimeAsync(60000);
  expect(await result).toEqual(want);
  expect(calls.map((c) => c.at - start)).toEqual(times);
  expect(calls.every((c) => c.name === 'set_black_screen' && c.args.on === false)).toBe(true);
  expect(retried).toEqual(times.slice(1).map((_, i) => i));
});


// A call the program carried out and whose answer was lost with its road: made again only when
// doing it twice does what doing it once does.
test.each([
  ['keys for a terminal', 'term_write', { id: 't1', dataB64: 'bHMK' }, {}, 1, { error: ROAD_CLOSED_TEXT }],
  ['a session record', 'audit_session_event', { event: 1, viewerId: 'v1' }, {}, 1, { error: ROAD_CLOSED_TEXT }],
  ['a log line', 'log_frontend', { message: 'x' }, {}, 1, { error: ROAD_CLOSED_TEXT }],
  ['the black window taken down', 'set_black_screen', { on: false }, { repeatable: true }, 2, { ok: null }],
])('%s whose road closed after the program carried it out', async (_, name, args, options, times, want) => {
  const carried = [];
  const invoke = (n, a) => {
    carried.push([n, a]);
    return carried.length === 1 ? Promise.reject(ROAD_CLOSED_TEXT) : Promise.resolve(null);
  };
  const result = invokeUntilAnswered(invoke, name, args, options).then(
    (ok) => ({ ok }),
    (error) => ({ error }),
  );
  await vi.advanceTimersByTimeAsync(60000);
  expect(await result).toEqual(want);
  expect(carried).toEqual(Array(times).fill([name, args]));
});
