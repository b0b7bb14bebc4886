// A release build (no test hooks) on an enrolled client station whose user sets the variables that
// move the machine data folder (TLP_MACHINE_DATA_DIR) and choose the browser (TLP_BROWSER): the
// hardening holds. The station is enrolled at the fixed folder /var/lib/TessalinePro, which the
// test gives the program in a mount namespace of its own (a tmpfs over /var/lib), so the
// machine's own folder is never touched.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { until, exitCode } from '../support/program.mjs';

const kRoot = resolve(import.meta.dirname, '../../..');
const kReleaseProgram = join(kRoot, 'build/release/src/tessaline-fieldassist');

// Only the program of the release preset is built; the pages are those the suite's build made.
function buildRelease() {
  execFileSync('cmake', ['--preset', 'release'], { cwd: kRoot, stdio: 'ignore' });
  execFileSync('cmake', ['--build', '--preset', 'release', '-j4', '--target', 'tessaline-fieldassist'], {
    cwd: kRoot,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

// Runs `args` with the fixed machine folder holding a copy of `fixed`; `after` is shell text run in
// the namespace once the program has ended (its exit code is in $code).
function inStation(fixed, args, env, after = '') {
  const script =
    'mount -t tmpfs tmpfs /var/lib && mkdir -m 1777 /var/lib/TessalinePro && ' +
    'cp -a "$1"/. /var/lib/TessalinePro/ && shift && ' +
    (after ? `"$@"; code=$?; ${after}` : 'exec "$@"');
  return spawn('unshare', ['--mount', '--propagation', 'private', '--', 'sh', '-c', script, 'sh', fixed, ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
}

function station() {
  const home = mkdtempSync(join(tmpdir(), 'tlp-release-'));
  const fixed = join(home, 'fixed');
  const override = join(home, 'override');
  mkdirSync(fixed);
  mkdirSync(override);
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  chmodSync(join(home, 'run'), 0o700);
  writeFileSync(join(fixed, 'client-station.json'), '{}');
  // A browser of the user's choosing that leaves a trace when it is run.
  const fakeBrowser = join(home, 'browser');
  writeFileSync(fakeBrowser, `#!/bin/sh\ntouch ${join(home, 'fake-browser-ran')}\nexit 1\n`, { mode: 0o755 });
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: join(home, 'run'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TLP_MACHINE_DATA_DIR: override,
    TLP_BROWSER: fakeBrowser,
    WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS: '--remote-debugging-port=9222',
  };
  return { home, fixed, override, env };
}

// A private mount namespace needs root, and a machine (or container) that grants one.
const mountNamespace = () =>
  spawnSync('unshare', ['--mount', '--propagation', 'private', '--', 'mount', '-t', 'tmpfs', 'tmpfs', '/var/lib'])
    .status === 0;
const skip =
  (process.getuid() !== 0 && 'needs root for a private mount namespace over /var/lib') ||
  (!mountNamespace() && 'this machine grants no private mount namespace');

before(() => {
  if (!skip) buildRelease();
});

test('release build on an enrolled station keeps its hardening', { skip }, async () => {
  const s = station();
  const program = inStation(s.fixed, [kReleaseProgram], s.env);
  let browserPid = null;
  try {
    const logFile = join(s.home, 'data', 'TessalinePro', 'host.log');
    const log = await until('the station line', () => {
      const text = existsSync(logFile) ? readFileSync(logFile, 'utf8') : '';
      return text.includes('[PCL.B1] poste client') && text;
    });
    assert.ok(
      log.includes('[PCL.B1] poste client : DevTools coupés pour toutes les fenêtres ; variables retirées : ' +
        '["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"]\n'),
      log,
    );
    const argv = await until('the browser', () => {
      const children = execFileSync('pgrep', ['-P', String(program.pid)], { encoding: 'utf8' }).split('\n').filter(Boolean);
      for (const child of children) {
        const args = readFileSync(`/proc/${child}/cmdline`, 'utf8').split('\0').slice(0, -1);
        if (args.includes('--remote-debugging-pipe')) {
          browserPid = Number(child);
          return args;
        }
      }
      return null;
    });
    assert.equal(argv[0], '/usr/lib/chromium/chromium');
    assert.ok(argv.includes('--disable-extensions'), argv.join(' '));
    for (const forbidden of ['--remote-debugging-port', '--load-extension', '--enable-remote-extensions']) {
      assert.ok(!argv.some((a) => a.startsWith(forbidden)), `${forbidden} in ${argv.join(' ')}`);
    }
    assert.ok(!existsSync(join(s.home, 'fake-browser-ran')), 'TLP_BROWSER is ignored on a station');
    assert.ok(!existsSync(join(s.override, 'machine_id')), 'the override folder is never used');
  } finally {
    program.kill('SIGKILL');
    if (browserPid) {
      try { process.kill(-browserPid, 'SIGKILL'); } catch { /* already gone */ }
    }
    await exitCode(program, 5000);
    // Helpers the browser started outside its group (its crash handler) outlive a killed program
    // and keep writing into the profile: they end before the station's folder is removed.
    spawnSync('pkill', ['-KILL', '-f', s.home]);
    await until('the browser helpers ended', () => spawnSync('pgrep', ['-f', s.home]).status === 1);
    rmSync(s.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});

test('release build: the opt-in mode works on the fixed folder only', { skip }, async () => {
  const s = station();
  writeFileSync(join(s.fixed, 'approve-uac.enable'), '');
  writeFileSync(join(s.override, 'approve-uac.enable'), '');
  const child = inStation(s.fixed, [kReleaseProgram, '--tlp-secure-opt-in', 'disable', 'approve-uac'], s.env,
    'echo "exit=$code"; ls /var/lib/TessalinePro; cat /var/lib/TessalinePro/terminal.log');
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  // 'close' comes once the output is all read, unlike 'exit'.
  const closed = new Promise((ok) => child.on('close', ok));
  try {
    assert.equal(await closed, 0);
    const [exit, ...rest] = out.trim().split('\n');
    assert.equal(exit, 'exit=0');
    assert.ok(!rest.includes('approve-uac.enable'), out);
    assert.match(out, /secure-opt-in: kind=approve-uac action=disable ok via=elevated\n/);
    assert.ok(existsSync(join(s.override, 'approve-uac.enable')), 'the override folder is left alone');
  } finally {
    rmSync(s.home, { recursive: true, force: true });
  }
});
