// The first connection of a technician to a device that is online: instance B opens "session-1" on
// instance A's guest ID (through the stand-in, on loopback) and shows A's picture at the first
// attempt, without the frame watchdog starting over; the status never says the device is waiting
// to come online. (How long it takes is measured by tests/bench/first_connection_bench.mjs.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { firstConnection, startSessionPair } from '../support/session_window.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

let pair;

before(async () => {
  pair = await startSessionPair(kStandinArgs);
});

after(() => pair?.stop());

test('the first request to an online device shows its picture at the first attempt', async (t) => {
  const first = await firstConnection(pair);
  t.diagnostic(`first picture ${first.elapsed} ms after the request`);
  assert.equal(first.requests, 1, `one request only ${first.context()}`);
  assert.ok(!first.phases.includes('waitingForDevice'), `the device was online all along ${first.context()}`);
});
