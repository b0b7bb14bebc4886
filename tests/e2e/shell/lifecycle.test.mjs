// How the real program ends and recovers: the close of the main window, the supervisor's
// shutdown event, a renderer that dies, and a silent main page under the supervisor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, chmodSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import net from 'node:net';
import { join } from 'node:path';
import http from 'node:http';
import { connectToProgram } from '../support/chromium.mjs';
import { startProgram, invoke, until, exitCode, kProgram, kBuildDir, hostLog, browserProcesses, scaled, postNamedEvent } from '../support/program.mjs';
import { mapState, pressKeys, clickIn, searchWindows } from '../support/xwindows.mjs';

const kStub = join(kBuildDir, 'src/tlp-supervisor');

// Starts the program once under the stub supervisor, which writes its events to its stdout.
function underTheSupervisor(env) {
  const pipes = join(env.HOME, 'pipes');
  mkdirSync(pipes);
  chmodSync(pipes, 0o755);
  const script = join(env.HOME, 'stub.json');
  const hostEnv = Object.fromEntries(Object.entries(env).filter(([, v]) => v !== undefined));
  writeFileSync(script, JSON.stringify({ host: { program: kProgram, env: hostEnv, relaunch_on: [], max_runs: 1 } }));
  return spawn(kStub, ['--script', script], { env: { ...env, TLP_PIPE_DIR: pipes }, stdio: ['ignore', 'pipe', 'ignore'] });
}

// An API stand-in that records requests and answers them, or never answers.
function revokeServer({ answer }) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, auth: req.headers.authorization });
    if (answer) res.writeHead(204).end();
  });
  return new Promise((ok) =>
    server.listen(0, '127.0.0.1', () =>
      ok({ url: `http://127.0.0.1:${server.address().port}/`, requests, close: () => server.closeAllConnections() || server.close() })));
}

// Asks the window manager to close the window titled exactly `title`, as its close button does.
function closeWindow(env, title) {
  const [id] = searchWindows(['--name', `^${title}$`], env);
  execFileSync('wmctrl', ['-i', '-c', id], { env });
}

for (const answer of [true, false]) {
  test(`closing main revokes the guest session and exits 0 (server ${answer ? 'answers' : 'silent'})`, async () => {
    const api = await revokeServer({ answer });
    const p = await startProgram();
    try {
      const main = await p.page('index.html');
      const set = await invoke(main, 'set_guest_revoke_info', { apiUrl: api.url, hostToken: 'jeton-test' });
      assert.deepEqual(set, { ok: null });
      await until('main shown', () => p.env.DISPLAY && searchWindows(['--onlyvisible', '--name', '^Velmora Lite$'], p.env).length > 0);
      const closed = Date.now();
      closeWindow(p.env, 'Velmora Lite');
      const code = await exitCode(p.program, 8000);
      assert.equal(code, 0);
      assert.ok(Date.now() - closed < 6500, `ended ${Date.now() - closed} ms after the close`);
      assert.deepEqual(api.requests.map((r) => [r.method, r.url, r.auth]),
        [['DELETE', '/guest/sessions/self', 'Bearer jeton-test']]);
    } finally {
      api.close();
      await p.stop();
    }
  });
}

// Reload and history keys, and the mouse's back button, are what a person presses by habit:
// none of them is the close button.
test('reload and history keys in the main window do not end the program', async () => {
  const api = await revokeServer({ answer: true });
  const p = await startProgram();
  try {
    const main = await p.page('index.html');
    assert.deepEqual(await invoke(main, 'set_guest_revoke_info', { apiUrl: api.url, hostToken: 'jeton-test' }), { ok: null });
    await until('main shown', () => mapState('Velmora Lite') === 'IsViewable');
    const marked = () => main.evaluate(() => { window.__before = 1; return true; });
    const reloaded = () => until('the page loaded again', () =>
      main.evaluate(() => window.__before === undefined && document.readyState === 'complete'));
    for (const keys of [['F5'], ['ctrl+r']]) {
      await marked();
      await pressKeys('Velmora Lite', ...keys);
      await reloaded();
    }
    // The back keys never take the window out of its page: either there is nowhere to go back
    // to, or the window's history begins at the browser's blank page, which the program leaves
    // at once for the window's own page again.
    await pressKeys('Velmora Lite', 'alt+Left');
    await clickIn('Velmora Lite', 8);
    await new Promise((r) => setTimeout(r, 1500));
    await until('the page in its window', async () =>
      main.url() === 'http://app.localhost/index.html' &&
      main.evaluate(() => document.readyState === 'complete'));
    assert.equal(main.url(), 'http://app.localhost/index.html');
    // Longer than the 5 s after which a close would have ended the program.
    await new Promise((r) => setTimeout(r, 5500));
    assert.equal(p.program.exitCode, null);
    assert.equal(mapState('Velmora Lite'), 'IsViewable');
    assert.deepEqual(api.requests, []);
  } finally {
    api.close();
    await p.stop();
  }
});

test('the supervisor\'s shutdown event ends the program with 0', async () => {
  const prefix = `tlp-e2e-${process.pid}-`;
  const p = await startProgram({ extraEnv: { TLP_EVENT_PREFIX: prefix } });
  const pipes = join(p.home, 'pipes');
  mkdirSync(pipes);
  chmodSync(pipes, 0o755);
  const stub = spawn(kStub, ['--control-stdin'], {
    env: { ...p.env, TLP_PIPE_DIR: pipes },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  try {
    await p.page('index.html');
    let out = '';
    stub.stdout.on('data', (d) => { out += d; });
    await until('the stub ready', () => out.includes('"ready"'));
    await until('the waiter armed', () => hostLog(p.home).includes('chien de garde'));
    stub.stdin.write(`${JSON.stringify({ set_event: 'Global\\TessalineProHostShutdown' })}\n`);
    const code = await exitCode(p.program, 10000);
    assert.equal(code, 0);
    assert.match(hostLog(p.home), /INFO tessaline_pro::host_shutdown: host shutdown requested — notifying frontend then exiting/);
  } finally {
    stub.kill();
    await p.stop();
  }
});

// The supervisor may ask for the end while the windows are still being built: the waiter listens
// from the main window's build on, not from the last window's (on a loaded machine the browser
// alone may take longer than a second to start: the time counts from the later of the event and
// that build).
test('the shutdown event set 1 s after launch ends the program within 3 s', async () => {
  let set = 0;
  let ended = 0;
  const p = await startProgram({
    observe: false,
    launch: (env) => {
      const program = spawn(kProgram, [], { env, stdio: 'ignore' });
      program.once('exit', () => { ended = Date.now(); });
      setTimeout(() => {
        postNamedEvent(`${env.TLP_EVENT_PREFIX}TessalineProHostShutdown`);
        set = Date.now();
      }, 1000);
      return program;
    },
  });
  try {
    assert.equal(await exitCode(p.program, 30000), 0);
    const log = hostLog(p.home);
    const built = log.match(/^(\S+)Z .*fenêtre main construite/m);
    assert.ok(built, `the main window was built:\n${log}`);
    const from = Math.max(set, Date.parse(`${built[1].slice(0, 23)}Z`));
    assert.ok(set > 0 && ended - from <= scaled(3000), `the program ended ${ended - from} ms after the event and the main window:\n${log}`);
    assert.match(log, /host shutdown requested/);
  } finally {
    await p.stop();
  }
});

// The other windows are built from the main page: frozen, each of their builds runs to its time
// limit (about 15 s each). The watchdog watches from the main window's build on, so the page that
// never came up is judged at its usual time (180 s, here on a clock ten times as fast).
test('under the supervisor, a main page frozen during start-up ends the program at the watchdog\'s usual time', async () => {
  let stub;
  let out = '';
  const p = await startProgram({
    observe: false,
    extraEnv: { TLP_TEST_TIME_SCALE: '10' },
    launch: (env) => {
      stub = underTheSupervisor(env);
      stub.stdout.on('data', (d) => { out += d; });
      return stub;
    },
  });
  try {
    const hostPid = await until('the host', () => Number((out.match(/"host_started".*?"pid":(\d+)/) || [])[1]));
    // The renderers, frozen as soon as the main window is built, while its page loads.
    await until('the main window built', () => /fenêtre main construite/.test(hostLog(p.home)), 30000);
    for (const pid of browserProcesses(hostPid).renderers) process.kill(pid, 'SIGSTOP');
    const since = Date.now();
    const exit = await until('the host exit', () => out.match(/"host_exit".*?"code":(-?\d+)/), 60000);
    const log = hostLog(p.home);
    assert.ok(['75', '76'].includes(exit[1]), `exit ${exit[1]}`);
    assert.match(log, /\[5.169\] (aucun battement de l'interface|interface muette depuis)/);
    // Six windows timing out one after the other would take about 90 s.
    assert.ok(Date.now() - since < scaled(45000), `noticed ${Date.now() - since} ms after the freeze`);
  } finally {
    stub.kill();
    await p.stop();
  }
});

test('a renderer that dies is reloaded, in every window it served', async () => {
  const p = await startProgram();
  try {
    await p.page('index.html');
    await until('the failure handler', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    for (const pid of browserProcesses(p.program.pid).renderers) process.kill(pid, 'SIGKILL');
    await until('the reload', () => hostLog(p.home).includes('[5.169] renderer sorti → Reload()'));
    assert.match(hostLog(p.home), /WARN tessaline_pro::ui_watchdog: \[5.169\] WebView2 ProcessFailed : kind=1 exitCode=0x/);
    // Every renderer is killed, each window's own: every window gets its page back. A crashed page
    // object stays crashed for its connection (and a spare renderer killed with the others may take
    // a reload down once more): each look is through a fresh connection.
    const answers = async () => {
      const again = await connectToProgram(p);
      try {
        const pages = again.contexts().flatMap((c) => c.pages());
        const statuses = [];
        for (const path of ['index.html', 'chat.html', 'safety.html']) {
          const page = pages.find((pg) => pg.url() === `http://app.localhost/${path}`);
          statuses.push(page && await Promise.race([
            page.evaluate(() => window.__TLP_IPC__.invoke('get_status', {})).catch(() => undefined),
            new Promise((r) => setTimeout(r, scaled(2000))),
          ]));
        }
        return statuses.every((s) => s === 'offline') && statuses;
      } finally {
        await again.close();
      }
    };
    assert.deepEqual(await until('every page answering', answers, 40000), ['offline', 'offline', 'offline']);
    assert.equal(p.program.exitCode, null);
  } finally {
    await p.stop();
  }
});

test('under the supervisor, a main page that falls silent ends the program with 75', async () => {
  let stub;
  const p = await startProgram({
    extraEnv: { TLP_TEST_TIME_SCALE: '10' },
    launch: (env) => {
      stub = underTheSupervisor(env);
      return stub;
    },
  });
  let out = '';
  stub.stdout.on('data', (d) => { out += d; });
  try {
    const main = await p.page('index.html');
    await until('the watchdog armed', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    // A page that never beat is judged "never loaded" (76): make sure one beat arrived, however
    // slow the machine is to run the page's own first beat.
    assert.deepEqual(await invoke(main, 'ui_heartbeat', {}), { ok: null });
    const hostPid = await until('the host', () => Number((out.match(/"host_started".*?"pid":(\d+)/) || [])[1]));
    // Freezes the pages: their renderers stop, so the heartbeats stop.
    for (const pid of browserProcesses(hostPid).renderers) process.kill(pid, 'SIGSTOP');
    await until('the host exit', () => out.match(/"host_exit".*?"code":(-?\d+)/), 60000);
    assert.match(out, /"host_exit"[^\n]*"code":75/);
    const log = hostLog(p.home);
    assert.match(log, /\[5.179\] relevé du gel \(interface muette depuis \d+ s\) :/);
    assert.match(log, /\[5.169\] interface muette depuis \d+ s \(renderer figé \?\) → sortie 75 pour relance par le superviseur/);
  } finally {
    stub.kill();
    await p.stop();
  }
});

// A launch after the end of the last one is a first launch again: it shows the main window.
async function expectMainShownBy(next) {
  await until('main shown by the next launch', () => mapState('Velmora Lite') === 'IsViewable', 30000);
  assert.equal(next.exitCode, null);
}

// With no supervisor to start it again, a program whose browser died ends: every window was the
// browser's. A later launch is a first launch again, with its windows.
test('a browser that dies ends the program, and the next launch shows its window', async () => {
  const p = await startProgram();
  let next;
  try {
    await p.page('index.html');
    await until('the failure handler', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    process.kill(browserProcesses(p.program.pid).browser, 'SIGKILL');
    assert.equal(await exitCode(p.program, 15000), 75);
    assert.match(hostLog(p.home), /\[5.169\] WebView2 ProcessFailed : kind=0/);
    next = spawn(kProgram, [], { env: p.env, stdio: 'ignore' });
    await expectMainShownBy(next);
  } finally {
    next?.kill('SIGKILL');
    await p.stop();
  }
});

// The same when the browser dies while the program starts its windows, before anything listens
// for its end: the program does not live on without a browser, holding the place of the next one.
test('a browser killed during start-up with no supervisor ends the program, and the next launch shows its window', async () => {
  const p = await startProgram();
  let next;
  try {
    const browser = await until('the browser', () => browserProcesses(p.program.pid).browser, 30000);
    await new Promise((done) => setTimeout(done, 2000));
    process.kill(browser, 'SIGKILL');
    assert.equal(await exitCode(p.program, 30000), 75);
    next = spawn(kProgram, [], { env: p.env, stdio: 'ignore' });
    await expectMainShownBy(next);
  } finally {
    next?.kill('SIGKILL');
    await p.stop();
  }
});

// The single-instance socket of a program started with `env`.
const instanceSocket = (env) => join(env.XDG_RUNTIME_DIR, 'TessalinePro', 'com.quorvant.tessalinefieldassist.sock');

// A second launch hands over and exits 0, whether the first one is still starting its browser
// or a peer holds the instance socket by trickling bytes into it.
test('a second launch while the first is starting exits 0 and raises the main window', async () => {
  // The first launch's browser starts 10 s late (its version answers at once); the second launch
  // comes once the first one's instance socket exists, while that browser is still held back.
  const slow = join(mkdtempSync(join(tmpdir(), 'tlp-slow-')), 'chromium');
  writeFileSync(slow, '#!/bin/sh\n[ "$1" = --version ] && exec chromium --version\nsleep 10\nexec chromium "$@"\n');
  chmodSync(slow, 0o755);
  let second;
  const p = await startProgram({
    extraEnv: { TLP_BROWSER: slow },
    launch: (env) => {
      const first = spawn(kProgram, [], { env, stdio: 'ignore' });
      second = until('the instance socket', () => existsSync(instanceSocket(env)))
        .then(() => spawn(kProgram, [], { env, stdio: 'ignore' }));
      return first;
    },
  });
  try {
    const launched = await second;
    assert.equal(await exitCode(launched, 20000), 0);
    await p.page('index.html');
    await until('the hand-over', () => hostLog(p.home).includes('[D155] second lancement reçu'));
    assert.equal(p.program.exitCode, null);
  } finally {
    await p.stop();
  }
});

test('a second launch exits 0 though a peer trickles bytes into the instance socket', async () => {
  const p = await startProgram();
  let peer;
  let trickle;
  try {
    await p.page('index.html');
    peer = net.connect(instanceSocket(p.env));
    await new Promise((ok, ko) => { peer.once('connect', ok); peer.once('error', ko); });
    peer.on('error', () => {});
    peer.write('{');
    trickle = setInterval(() => peer.write(' '), 4000);
    const started = Date.now();
    const second = spawn(kProgram, [], { env: p.env, stdio: 'ignore' });
    assert.equal(await exitCode(second, 20000), 0);
    assert.ok(Date.now() - started < 12000, `ended after ${Date.now() - started} ms`);
    await until('the hand-over', () => hostLog(p.home).includes('[D155] second lancement reçu'));
  } finally {
    clearInterval(trickle);
    peer?.destroy();
    await p.stop();
  }
});
