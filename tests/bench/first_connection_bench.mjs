// Benchmark of a technician's first connection: each round starts a fresh pair of programs (A the
// person's, B the technician's, each on an X server of its own) and the stand-in, opens
// "session-1" on B with A's guest ID, and times the request reaching the stand-in to B decoding
// A's first frame. Five rounds; the times, their median, and the rounds that needed more than one
// request.
//
//   cd tests/e2e && xvfb-run -a node ../bench/first_connection_bench.mjs
import { firstConnection, startSessionPair } from '../e2e/support/session_window.mjs';

const kRounds = 5;
const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

const times = [];
const retried = [];
for (let round = 0; round < kRounds; round += 1) {
  const pair = await startSessionPair(kStandinArgs);
  try {
    const first = await firstConnection(pair);
    times.push(first.elapsed);
    if (first.requests > 1) retried.push(round);
  } finally {
    await pair.stop();
  }
}
const sorted = [...times].sort((x, y) => x - y);
console.log(JSON.stringify({
  firstPictureMs: times, medianMs: sorted[Math.floor(sorted.length / 2)], roundsWithARetry: retried,
}));
