import { expect, test, vi } from 'vitest';
import { useQuietFakeTimers } from '../../support/quietFakeTimers.js';
import { CHAT_LINE_SPACING_MS, CHAT_WAITING_LIMIT, ChatRelay } from '../../../host/chatRelay.js';

useQuietFakeTimers();

test("one line of each technician in flight, in order, spaced; past the limit the oldest waiting go; a refused line is skipped", async () => {
  const calls = [];
  const held = [];
  const relay = new ChatRelay((viewerId, text) => {
    calls.push([viewerId, text]);
    return new Promise((resolve, reject) => held.push({ resolve, reject }));
  });
  for (let i = 0; i < CHAT_WAITING_LIMIT + 10; i += 1) relay.send('v1', `a${i}`);
  relay.send('v2', 'b0');
  await vi.advanceTimersByTimeAsync(0);
  expect(calls).toEqual([['v1', 'a0'], ['v2', 'b0']]);
  held.shift().reject('Trop d\'appels en cours');
  await vi.advanceTimersByTimeAsync(CHAT_LINE_SPACING_MS - 1);
  expect(calls.at(-1)).toEqual(['v2', 'b0']);
  await vi.advanceTimersByTimeAsync(1);
  // a1 .. a9 were dropped for the newer lines.
  expect(calls.at(-1)).toEqual(['v1', 'a10']);
  while (held.length > 0) {
    held.shift().resolve(null);
    await vi.advanceTimersByTimeAsync(CHAT_LINE_SPACING_MS);
  }
  expect(calls.filter(([v]) => v === 'v1').map(([, t]) => t)).toEqual(
    ['a0', ...Array.from({ length: CHAT_WAITING_LIMIT }, (_, i) => `a${i + 10}`)],
  );
  relay.send('v1', 'again');
  await vi.advanceTimersByTimeAsync(0);
  expect(calls.at(-1)).toEqual(['v1', 'again']);
  relay.send('v1', 'dropped');
  relay.dispose();
  held.shift().resolve(null);
  await vi.advanceTimersByTimeAsync(CHAT_LINE_SPACING_MS);
  expect(calls.at(-1)).toEqual(['v1', 'again']);
});
