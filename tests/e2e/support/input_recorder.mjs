// The recording X client of the C++ tests (tests/support/input_recorder) on the suite's display:
// it grabs the keyboard and the pointer, so whatever the program injects reaches it, and reports
// each event as one JSON object.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { kBuildDir, scaled } from './program.mjs';

export const kInputRecorder = join(kBuildDir, 'tests/support/tlp-input-recorder');

export async function startInputRecorder(env = process.env) {
  const child = spawn(kInputRecorder, ['--grab'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const events = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    events.push(JSON.parse(line));
    for (const w of waiters.splice(0)) w();
  });

  // The first event after `from` (an index into the events) matching every member of `match`.
  async function waitFor(match, { from = 0, ms = 15000 } = {}) {
    const end = Date.now() + scaled(ms);
    for (;;) {
      const found = events.slice(from).find((e) => Object.entries(match).every(([k, v]) => e[k] === v));
      if (found) return found;
      const left = end - Date.now();
      if (left <= 0) throw new Error(`no recorded event ${JSON.stringify(match)} in ${JSON.stringify(events.slice(from))}`);
      await new Promise((ok) => {
        waiters.push(ok);
        setTimeout(ok, left);
      });
    }
  }

  await waitFor({ event: 'ready' });
  return {
    events,
    waitFor,
    stop: () => {
      child.stdin.end();
      child.kill();
    },
  };
}
