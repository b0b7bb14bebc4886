import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { HANDOFF_DELAY_MS, UnlockHandoff } from '../../../../viewer/panels/unlockHandoff.js';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// Each row: the events in order ([method, argument]), then the identifiers handed off.
test.each([
  ['armed: a drop hands off after the delay', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'disconnected']], ['N-1']],
  ['a failed peer counts as a drop', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'failed']], ['N-1']],
  ['reconnecting in between does not stop it', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'failed'], ['connectionState', 'connecting']], ['N-1']],
  ['credentials before the identifier: not armed', [['credentialSent'], ['preloginHost', 'N-1'], ['connectionState', 'disconnected']], []],
  ['no credentials: not armed', [['preloginHost', 'N-1'], ['connectionState', 'disconnected']], []],
  ['a rejected unlock disarms', [['preloginHost', 'N-1'], ['credentialSent'], ['ack', false], ['connectionState', 'disconnected']], []],
  ['an accepted unlock keeps it armed', [['preloginHost', 'N-1'], ['credentialSent'], ['ack', true], ['connectionState', 'disconnected']], ['N-1']],
  ['re-armed after a rejection by new credentials', [['preloginHost', 'N-1'], ['credentialSent'], ['ack', false], ['credentialSent'], ['connectionState', 'failed']], ['N-1']],
  ['terminal outcome before the drop', [['preloginHost', 'N-1'], ['credentialSent'], ['terminal'], ['connectionState', 'disconnected']], []],
  ['terminal outcome within the delay', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'disconnected'], ['terminal']], []],
  ['session back within the delay', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'disconnected'], ['connected']], []],
  ['once: two drops hand off one time', [['preloginHost', 'N-1'], ['credentialSent'], ['connectionState', 'disconnected'], ['wait'], ['credentialSent'], ['connectionState', 'failed']], ['N-1']],
  ['an empty identifier is ignored', [['preloginHost', ''], ['credentialSent'], ['connectionState', 'disconnected']], []],
])('%s', (_name, events, expected) => {
  const handedOff = [];
  const handoff = new UnlockHandoff({ onHandoff: (id) => handedOff.push(id), setTimeout, clearTimeout });
  for (const [method, arg] of events) {
    if (method === 'wait') vi.advanceTimersByTime(HANDOFF_DELAY_MS);
    else if (method === 'connected') handoff.connectionState('connected');
    else handoff[method](arg);
  }
  vi.advanceTimersByTime(HANDOFF_DELAY_MS - 1);
  const early = handedOff.length;
  vi.advanceTimersByTime(1);
  expect(handedOff).toEqual(expected);
  if (expected.length > 0 && !events.some(([m]) => m === 'wait')) expect(early).toBe(0);
});
