// The hidden-windows test can fail on what it guards: on a test build whose window hold is
// switched off (TLP_TEST_NO_WINDOW_HOLD=1), its start-up case fails, saying that the hold did not
// start and that a window built hidden showed, while its other subtests still run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { scaled } from '../support/program.mjs';

const kHiddenWindowsTest = fileURLToPath(new URL('./hidden_windows.test.mjs', import.meta.url));

test('without the window hold, the hidden-windows test fails on the windows that showed', async () => {
  const env = { ...process.env, TLP_TEST_NO_WINDOW_HOLD: '1' };
  // Run as a script of its own, not as a child of this runner.
  delete env.NODE_TEST_CONTEXT;
  const child = spawn(process.execPath,
    ['--test-reporter=tap', '--test-name-pattern=^at 1280x800', kHiddenWindowsTest],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const code = await new Promise((ok) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), scaled(180000));
    child.on('exit', (c) => {
      clearTimeout(timer);
      ok(c);
    });
  });
  assert.notEqual(code, 0, `the test passed without the hold:\n${output}`);
  assert.match(output, /not ok \d+ - the window hold started/, output);
  assert.match(output, /the window hold did not start at 1280x800/, output);
  assert.match(output, /not ok \d+ - no window built hidden showed/, output);
  assert.match(output, /a window built hidden showed at 1280x800/, output);
  // The others ran and were counted (passed or failed), whatever these found.
  assert.match(output, /ok \d+ - the main window showed, inside the screen/, output);
  assert.match(output, /ok \d+ - nothing showed whose owner was gone/, output);
  assert.doesNotMatch(output, /# TODO/, output);
});
