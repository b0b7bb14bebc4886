// How the real program ends and recovers: the close of the main window, the supervisor's
// shutdown event, a renderer that dies, and a silent main page under the supervisor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, mkdirSync, chmodSync } from 'node:fs';
import { join, resolve } from 'node:path';
import http from 'node:http';
import { chromium } from 'playwright-core';
import { startProgram, invoke, until, exitCode, kProgram } from '../support/program.mjs';

const kStub = resolve(import.meta.dirname, '../../../build/dev/src/tlp-supervisor');

const hostLog = (home) => {
  try {
    return readFileSync(join(home, 'data', 'TessalinePro', 'host.log'), 'utf8');
  } catch {
    return '';
  }
};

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
  const id = execFileSync('xdotool', ['search', '--name', `^${title}$`], { env }).toString().trim().split('\n')[0];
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
      await until('main shown', () => p.env.DISPLAY && execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velmora Lite$'], { env: p.env }));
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

// The renderers of the program's browser.
function rendererPids(programPid) {
  const out = execFileSync('ps', ['-e', '-o', 'pid=,ppid=,args=']).toString();
  const rows = out.trim().split('\n').map((l) => l.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/)).filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const below = new Set([programPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of rows) if (below.has(r.ppid) && !below.has(r.pid)) { below.add(r.pid); grew = true; }
  }
  return rows.filter((r) => below.has(r.pid) && r.args.includes('--type=renderer')).map((r) => r.pid);
}

test('a renderer that dies is reloaded', async () => {
  const p = await startProgram();
  try {
    await p.page('index.html');
    await until('the failure handler', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    for (const pid of rendererPids(p.program.pid)) process.kill(pid, 'SIGKILL');
    await until('the reload', () => hostLog(p.home).includes('[5.169] renderer sorti → Reload()'));
    assert.match(hostLog(p.home), /WARN tessaline_pro::ui_watchdog: \[5.169\] WebView2 ProcessFailed : kind=1 exitCode=0x/);
    // The crashed page object stays crashed for this connection; a fresh one sees the new page.
    const again = await chromium.connectOverCDP(`http://127.0.0.1:${p.env.TLP_TEST_DEVTOOLS_PORT}`);
    try {
      const main = await until('the reloaded page', () =>
        again.contexts().flatMap((c) => c.pages()).find((pg) => pg.url() === 'http://app.localhost/index.html'));
      assert.deepEqual(await invoke(main, 'get_status'), { ok: 'offline' });
    } finally {
      await again.close();
    }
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
      const pipes = join(env.HOME, 'pipes');
      mkdirSync(pipes);
      chmodSync(pipes, 0o755);
      const script = join(env.HOME, 'stub.json');
      const hostEnv = Object.fromEntries(Object.entries(env).filter(([, v]) => v !== undefined));
      execFileSync('sh', ['-c', `cat > ${script}`], {
        input: JSON.stringify({ host: { program: kProgram, env: hostEnv, relaunch_on: [], max_runs: 1 } }),
      });
      stub = spawn(kStub, ['--script', script], { env: { ...env, TLP_PIPE_DIR: pipes }, stdio: ['ignore', 'pipe', 'ignore'] });
      return stub;
    },
  });
  let out = '';
  stub.stdout.on('data', (d) => { out += d; });
  try {
    await p.page('index.html');
    await until('the watchdog armed', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    const hostPid = await until('the host', () => Number((out.match(/"host_started".*?"pid":(\d+)/) || [])[1]));
    // Freezes the pages: their renderers stop, so the heartbeats stop.
    for (const pid of rendererPids(hostPid)) process.kill(pid, 'SIGSTOP');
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
