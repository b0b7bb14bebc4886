// The browser's command line as the system sees it (/proc/PID/cmdline): Debian's browser binary
// itself, not its launcher, with extensions off, and the capture opt-in's source as one argument
// without the quotes of the switch text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram } from '../support/program.mjs';

// The argument vectors of the program's direct children.
function childCommandLines(pid) {
  const children = execFileSync('pgrep', ['-P', String(pid)], { encoding: 'utf8' }).split('\n').filter(Boolean);
  return children.map((child) => readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').slice(0, -1));
}

test('the browser binary, extensions off, the capture source unquoted', async () => {
  const machine = mkdtempSync(join(tmpdir(), 'tlp-machine-'));
  writeFileSync(join(machine, 'gdm-spike.enable'), 'source=Écran-1');
  const run = await startProgram({ extraEnv: { TLP_MACHINE_DATA_DIR: machine } });
  try {
    await run.page('index.html');
    const [argv] = childCommandLines(run.program.pid).filter((a) => a.includes('--remote-debugging-pipe'));
    assert.ok(argv, 'the browser is a child of the program');
    assert.equal(argv[0], '/usr/lib/chromium/chromium');
    assert.ok(argv.includes('--disable-extensions'), argv.join(' '));
    for (const launcherSwitch of ['--load-extension', '--enable-remote-extensions', '--disable-extensions-except']) {
      assert.ok(!argv.some((a) => a.startsWith(launcherSwitch)), `${launcherSwitch} in ${argv.join(' ')}`);
    }
    assert.ok(argv.includes('--auto-select-desktop-capture-source=Écran-1'), argv.join(' '));
  } finally {
    await run.stop();
    rmSync(machine, { recursive: true, force: true });
  }
});
