import { describe, expect, test } from 'vitest';
import {
  applySlotPoll, currentTarget, endLocally, handOff, initialSlotState, machineNames, viewerSpec,
} from '../../../viewer/slotState.js';

const claim = (generation, extra = {}) => ({
  generation, targetId: '111', unattendedToken: 'tok', tokenKind: 'guest', toolsOnly: false, waitForOnline: false, ...extra,
});

function run(polls, state = initialSlotState()) {
  const hangUps = [];
  for (const [c, visible] of polls) {
    const r = applySlotPoll(state, c, visible);
    state = r.state;
    hangUps.push(r.hangUp);
  }
  return { state, hangUps };
}

describe('slot poll', () => {
  test('a claim that arrives while the window is hidden is mounted only once it is seen visible', () => {
    let { state } = run([[claim(1), false]]);
    expect(state.claim.generation).toBe(1);
    expect(viewerSpec(state)).toBeNull();
    ({ state } = run([[claim(1), true]], state));
    expect(viewerSpec(state).key).toBe('1:111:n:v');
    ({ state } = run([[claim(1), false]], state));
    expect(viewerSpec(state)).not.toBeNull();
  });

  test.each([
    ['the same claim, visible', [[claim(1), true]], [claim(1), true]],
    ['the same claim, hidden', [[claim(1), false]], [claim(1), false]],
    ['a free slot again', [[null, true], [null, true]], [null, true]],
    ['a claim released locally, polled again', [[claim(3), true], 'end', [claim(3), true]], [claim(3), true]],
  ])('a poll that changes nothing gives back the same state (%s)', (_, before, again) => {
    let state = initialSlotState();
    for (const step of before) state = step === 'end' ? endLocally(state) : applySlotPoll(state, ...step).state;
    expect(applySlotPoll(state, ...again).state).toBe(state);
    expect(applySlotPoll(state, again[0], !again[1]).state).not.toBe(state);
  });

  test('one free poll hangs up nothing; the second and later do', () => {
    const { hangUps } = run([[claim(1), true], [null, true], [null, true], [null, true], [claim(2), true], [null, true]]);
    expect(hangUps).toEqual([false, false, true, true, false, false]);
  });

  test('a generation released locally is never adopted again; a new one is', () => {
    let { state } = run([[claim(3), true]]);
    state = endLocally(state);
    ({ state } = run([[claim(3), true], [claim(3), true]], state));
    expect(state.claim).toBeNull();
    expect(viewerSpec(state)).toBeNull();
    ({ state } = run([[claim(4), true]], state));
    expect(viewerSpec(state).key).toBe('4:111:n:v');
  });

  test('a hand-off remounts for the new identifier, waiting, full view, no token; a poll does not undo it', () => {
    let { state } = run([[claim(5, { toolsOnly: true }), true]]);
    state = handOff(state, '999');
    ({ state } = run([[claim(5, { targetId: '999' }), true]], state));
    expect(currentTarget(state)).toBe('999');
    expect(viewerSpec(state)).toEqual({
      remoteClientId: '999', unattendedToken: null, tokenKind: 'unattended', waitForOnline: true, toolsOnly: false, key: '5:999:h:v',
    });
    ({ state } = run([[claim(6), true]], state));
    expect(state.handoff).toBeNull();
  });

  test.each([
    ['guest', 'guest'], ['unattended', 'unattended'], [null, 'unattended'], ['other', 'unattended'],
  ])('token kind %s becomes %s', (kind, want) => {
    const { state } = run([[claim(1, { tokenKind: kind }), true]]);
    expect(viewerSpec(state).tokenKind).toBe(want);
  });
});

test('device names: name, else hostname, entries without either left out', () => {
  expect(machineNames({ data: [
    { clientId: 'a', name: 'Poste A', hostname: 'pc-a' },
    { clientId: 'b', hostname: 'pc-b' },
    { clientId: 'c' },
    { name: 'sans id' },
    null,
  ] })).toEqual({ a: 'Poste A', b: 'pc-b' });
  expect(machineNames(null)).toEqual({});
});
