// Benchmark of a technician's first connection: each round starts a fresh pair of programs (A the
// person's, B the technician's, each on an X server of its own) and the stand-in, opens
// "session-1" on B with A's guest ID, and times the request reaching the stand-in to B decoding
// A's first frame. Five rounds; the times, their median, and the rounds that needed more than one
// request; and where the time goes, by the person's program's own account of each step (its
// answer, the connection, the capture's start, the canvas's first drawing, the encoder's first
// frame encoded and sent), as medians over the rounds.
//
//   cd tests/e2e && xvfb-run -a node ../bench/first_connection_bench.mjs
import { firstConnection, startSessionPair } from '../e2e/support/session_window.mjs';

const kRounds = 5;
const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

const times = [];
const retried = [];
const stepTimes = new Map();
for (let round = 0; round < kRounds; round += 1) {
  const pair = await startSessionPair(kStandinArgs);
  try {
    const first = await firstConnection(pair);
    times.push(first.elapsed);
    for (const [step, ms] of first.steps) stepTimes.set(step, [...(stepTimes.get(step) ?? []), ms]);
    if (first.requests > 1) retried.push(round);
  } finally {
    await pair.stop();
  }
}
const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];
console.log(JSON.stringify({
  firstPictureMs: times, medianMs: median(times), roundsWithARetry: retried,
  stepMedianMs: Object.fromEntries([...stepTimes].map(([step, ms]) => [step, median(ms)])),
}));
