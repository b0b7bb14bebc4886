// The windows that show on a screen, as tests/support/window_watch reports them: every time a
// top-level window (or a window manager's frame) becomes viewable over the screen, with its place,
// process and title, however briefly it stays; and its moves while shown, and its leaving.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { kBuildDir, scaled } from './program.mjs';

export const kWindowWatch = join(kBuildDir, 'tests/support/window_watch');

// Starts watching the display of `env`; it watches before this returns.
export async function startWindowWatch(env = process.env) {
  const child = spawn(kWindowWatch, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const shown = [];
  const reports = [];
  let synced = null;
  let started = null;
  const ready = new Promise((ok) => { started = ok; });
  createInterface({ input: child.stdout }).on('line', (line) => {
    const report = JSON.parse(line);
    if (report.sync) {
      if (synced) synced();
      started?.();
      started = null;
    } else {
      reports.push(report);
      if (report.shown === true) shown.push(report);
    }
  });
  const sync = async () => {
    const answered = new Promise((ok) => { synced = ok; });
    child.stdin.write('sync\n');
    const timer = setTimeout(() => synced(), scaled(10000));
    await answered;
    clearTimeout(timer);
  };
  child.stdin.write('sync\n');
  await ready;
  return {
    // Each showing reported so far; after sync(), every one of what the server did before.
    shown,
    // Each showing, move and leaving, in the order reported.
    reports,
    sync,
    async stop() {
      if (child.exitCode !== null) return;
      const exited = once(child, 'exit');
      child.stdin.end();
      await exited;
    },
  };
}
