// The real program under the X display the suite runs on (xvfb-run), with an EWMH window manager
// (openbox) for the window states, in a fresh home. Its pages are observed through the loopback
// DevTools port that only test builds open (TLP_TEST_DEVTOOLS_PORT).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, rmSync, readFileSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import net from 'node:net';
import { chromium } from 'playwright-core';
import { leaveDialogsToTheProgram, scaleTimeouts } from './chromium.mjs';
import { quietDevTools } from './quiet_devtools.mjs';
import { kBuildDir, kWaitScale, scaled } from './wait_scale.mjs';

export { kBuildDir, kWaitScale, scaled };
export const kProgram = join(kBuildDir, 'src/tessaline-fieldassist');

function freePort() {
  return new Promise((ok) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// Named events (POSIX semaphores) outlive their processes: a run's own, named with its prefix, are
// removed when it ends.
export function forgetNamedEvents(prefix) {
  for (const name of readdirSync('/dev/shm').filter((n) => n.startsWith(`sem.${prefix}`))) {
    rmSync(join('/dev/shm', name), { force: true });
  }
}

// Waits until `check` answers a true value (which it returns); `ms` is the limit on the dev build,
// scaled for slower builds.
export async function until(what, check, ms = 20000) {
  const end = Date.now() + scaled(ms);
  for (;;) {
    const value = await Promise.resolve().then(check).catch(() => undefined);
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// Starts openbox and the program; `home` holds its folders, `env` its environment, `browser` the
// DevTools connection to its browser. `extraEnv` adds to the program's environment; `launch(env)`,
// when given, starts the program another way (under the stub supervisor, say) and returns the
// child process to wait for. `home`, when given, is a home of an earlier run to start in again;
// it is then left for the caller to remove. With `quietNetwork`, the connection goes through
// quiet_devtools.mjs: no Network domain on the pages, so they do not copy every WebSocket message
// to DevTools (and the test gets no request or WebSocket events); with `ownVisibility` as well, the
// pages keep the visibility of their windows (no focus emulation). With `observe` false there is no
// DevTools connection (`browser` is null): for a run that may end before its browser answers.
export async function startProgram({ extraEnv = {}, launch, home: reused, quietNetwork = false, ownVisibility = false, observe = true } = {}) {
  const home = reused ?? mkdtempSync(join(tmpdir(), 'tlp-e2e-'));
  const runtime = join(home, 'run');
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  const port = await freePort();
  const env = {
    ...process.env,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    TLP_MACHINE_DATA_DIR: join(home, 'machine'),
    TLP_TEST_DEVTOOLS_PORT: String(port),
    // The program's named events are its own, so stop() can end this one and no other.
    TLP_EVENT_PREFIX: `tlp-e2e-${process.pid}-${port}-`,
    ...extraEnv,
  };
  const openbox = spawn('openbox', [], { env, stdio: 'ignore' });
  const program = launch ? launch(env) : spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let browser = null;
  let quiet = null;

  // The browser processes of this profile (its own process group) end with the browser; any left
  // over are ended by id before the profile is removed.
  const leftovers = () => {
    try {
      return execFileSync('pgrep', ['-f', '--', `--user-data-dir=${join(home, 'data')}`], { encoding: 'utf8' })
        .split('\n').filter(Boolean).map(Number);
    } catch {
      return [];
    }
  };

  // Ending the browser ends the program's windows; the program itself is then stopped. With
  // TLP_E2E_OWN_EXIT=1 (the sanitized runs) it first ends as the supervisor ends it, through its
  // shutdown event, so that its own exit runs and with it the leak check; one that has not ended
  // within 15 s is killed.
  async function stop() {
    if (process.env.TLP_E2E_OWN_EXIT === '1' && program.exitCode === null && program.signalCode === null) {
      const event = `${env.TLP_EVENT_PREFIX}TessalineProHostShutdown`;
      postNamedEvent(event);
      await exitCode(program, 15000);
      rmSync(`/dev/shm/sem.${event}`, { force: true });
    }
    const session = await browser?.newBrowserCDPSession().catch(() => null);
    await session?.send('Browser.close').catch(() => {});
    await until('the browser gone', () =>
      fetch(`http://127.0.0.1:${port}/json/version`).then(() => false, () => true)).catch(() => {});
    program.kill('SIGKILL');
    openbox.kill();
    quiet?.close();
    await until('the browser processes gone', () => leftovers().length === 0, 5000).catch(() => {
      for (const pid of leftovers()) {
        try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
      }
    });
    // Events of a prefix given by the caller may still serve a supervisor it runs.
    if (!('TLP_EVENT_PREFIX' in extraEnv)) forgetNamedEvents(env.TLP_EVENT_PREFIX);
    const waited = waitOnAServingThread(home);
    // The browser may still be writing its profile for a moment.
    if (!reused) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    if (waited) throw new Error(`the program waited on a thread that serves others:\n${waited}`);
  }

  try {
    if (!observe) return { home, env, program, browser, page: null, stop };
    if (quietNetwork) quiet = await quietDevTools(port, { ownVisibility });
    browser = await until('the DevTools port', () => chromium.connectOverCDP(quiet?.url ?? `http://127.0.0.1:${port}`));
    leaveDialogsToTheProgram(scaleTimeouts(browser));
  } catch (e) {
    await stop();
    throw e;
  }

  // The page of the app origin at `path` once it is loaded.
  const page = (path) =>
    until(`the page ${path}`, async () =>
      browser.contexts().flatMap((c) => c.pages()).find((p) => p.url() === `http://app.localhost/${path}`));

  return { home, env, program, browser, page, stop };
}

// For startProgram's `launch`: the program started in a mount namespace of its own, once `script`
// (sh, given `args` as "$1"…) has prepared it; the script ends with `exec "$@"`, which runs the
// program with the same process id. What it writes to stderr goes to `onStderr`.
export function spawnInMountNamespace(env, script, args, onStderr) {
  const child = spawn('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script, 'sh', ...args, kProgram], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  child.stderr.on('data', onStderr);
  return child;
}

// Posts the named event (a POSIX semaphore of this user) given as the first argument, creating it
// when the program has not yet: the program then finds it set when it starts waiting.
export function postNamedEvent(name) {
  execFileSync('python3', ['-c', kPostEvent, `/${name}`], { stdio: 'ignore' });
}

const kPostEvent = `
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
sem = libc.sem_open(sys.argv[1].encode(), os.O_CREAT | os.O_RDWR, 0o600, 0)
if sem in (None, ctypes.c_void_p(-1).value) or libc.sem_post(ctypes.c_void_p(sem)) != 0:
    sys.exit(1)
`;

// The exit code of a child process, or null when it has not ended within `ms` (scaled).
export function exitCode(child, ms) {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((ok) => {
    const timer = setTimeout(() => ok(null), scaled(ms));
    child.once('exit', (code) => {
      clearTimeout(timer);
      ok(code);
    });
  });
}

// Reloads `p` as a test's step. The program itself navigates its windows (the first window to its
// page at start-up, a window sent back to the application): a reload that meets one of those
// navigations between two documents ("Not attached to an active page") is made again once the
// page has loaded.
export async function reloadPage(p) {
  for (let attempt = 1; ; attempt += 1) {
    await p.waitForLoadState('load');
    try {
      return await p.reload();
    } catch (e) {
      if (attempt >= 5 || !/Not attached to an active page/.test(e.message)) throw e;
    }
  }
}

// A page call through the bridge, as { ok: value } or { error: text }.
export async function invoke(p, name, args = {}) {
  await until('the bridge', () => p.evaluate(() => !!window.__TLP_IPC__));
  return p.evaluate(
    ([n, a]) => window.__TLP_IPC__.invoke(n, a).then((v) => ({ ok: v }), (e) => ({ error: e })),
    [name, args],
  );
}

// The outer bounds and state ("normal", "minimized", "fullscreen", ...) of a page's window.
export async function windowBounds(p) {
  const cdp = await p.context().newCDPSession(p);
  const { windowId } = await cdp.send('Browser.getWindowForTarget');
  const { bounds } = await cdp.send('Browser.getWindowBounds', { windowId });
  await cdp.detach();
  return bounds;
}

// The program's host.log in a home of startProgram, or '' before it exists.
// The report of the test build's check that ended the program: a blocking call on the event loop,
// or a round trip of a call answered at once, with the calls that led to it; null when none.
function waitOnAServingThread(home) {
  const log = hostLog(home);
  const at = log.search(/ on the thread '[^']*' that serves /);
  return at < 0 ? null : log.slice(log.lastIndexOf('\n', at) + 1, at + 2500);
}

export function hostLog(home) {
  try {
    return readFileSync(join(home, 'data', 'TessalinePro', 'host.log'), 'utf8');
  } catch {
    return '';
  }
}

// The processes below the program: the browser itself, its renderers, and all of them.
export function browserProcesses(programPid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args=']).toString();
  const rows = out.trim().split('\n').map((l) => l.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/)).filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const below = new Set([programPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rows) if (below.has(r.ppid) && !below.has(r.pid)) { below.add(r.pid); grew = true; }
  }
  const ours = rows.filter((r) => below.has(r.pid));
  return {
    browser: ours.find((r) => r.ppid === programPid)?.pid,
    renderers: ours.filter((r) => r.args.includes('--type=renderer')).map((r) => r.pid),
    descendants: ours,
  };
}
