// Where page calls run, on the real program. Under the stub supervisor (watchdog time scale 10):
// two installer dialogs stay open and three supervisor requests stay unanswered while a
// heartbeat, a frame and a clipboard read are each answered, and the program outlives the
// watchdog's silence limit. Then, on a plain run: a burst of black-screen and watermark calls ends
// in the last call's state, and a terminal whose program stops reading fails its own writes while
// other calls flow.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, invoke, until, kProgram, kBuildDir, hostLog, browserProcesses } from '../support/program.mjs';
import { windowsOfClass } from '../support/xwindows.mjs';
import { near, rootPixels } from '../support/video_session.mjs';

// The colour of the watermark label's box, drawn from (16, 16).
const kLabelBox = [31, 41, 55];

const kStub = join(kBuildDir, 'src/tlp-supervisor');

// A file dialog on PATH that stays open until `release` exists; each one leaves a mark in `opened`.
function heldDialog() {
  const dir = mkdtempSync(join(tmpdir(), 'tlp-dialog-'));
  mkdirSync(join(dir, 'bin'));
  mkdirSync(join(dir, 'opened'));
  const release = join(dir, 'release');
  writeFileSync(join(dir, 'bin', 'zenity'),
    `#!/bin/sh\ntouch ${join(dir, 'opened')}/$$\nwhile [ ! -e ${release} ]; do sleep 0.1; done\nexit 1\n`);
  chmodSync(join(dir, 'bin', 'zenity'), 0o755);
  return {
    dir,
    path: `${join(dir, 'bin')}:${process.env.PATH}`,
    opened: () => readdirSync(join(dir, 'opened')).length,
    release: () => writeFileSync(release, ''),
  };
}

// Starts the calls that wait in the page without awaiting them; `window.__held` tells which
// have settled.
function startHeldCalls(page) {
  return page.evaluate(() => {
    const ipc = window.__TLP_IPC__;
    const calls = [
      ['pick_installer_file', {}],
      ['pick_installer_file', {}],
      ['run_approved_script', { viewerId: 'v-1', shell: 'sh', script: 'true' }],
      ['install_approved_app', { viewerId: 'v-1', source: 'winget', packageId: 'Pkg.Test', sha256: '', mode: 'silent' }],
      ['request_reboot', { viewerId: 'v-1', safeMode: false }],
    ];
    window.__held = calls.map(([name]) => ({ name, settled: false }));
    calls.forEach(([name, args], i) => {
      const done = (outcome) => { window.__held[i] = { name, settled: true, outcome }; };
      ipc.invoke(name, args).then((v) => done({ ok: v }), (e) => done({ error: String(e) }));
    });
  });
}
const heldState = (page) => page.evaluate(() => window.__held);

test('waits outside hold no thread that answers other calls; the watchdog stays quiet', async () => {
  const dialog = heldDialog();
  const root = mkdtempSync(join(tmpdir(), 'tlp-held-'));
  const supervisorEnv = {
    TLP_PIPE_DIR: join(root, 'pipe'),
    TLP_MACHINE_DATA_DIR: join(root, 'machine'),
    TLP_EVENT_PREFIX: `tlp-e2e-${process.pid}-${Date.now()}-`,
  };
  if (process.getuid() !== 0) supervisorEnv.TLP_SUPERVISOR_UID = String(process.getuid());
  let stub;
  let out = '';
  const p = await startProgram({
    extraEnv: { TLP_TEST_TIME_SCALE: '10', PATH: dialog.path, ...supervisorEnv },
    launch: (env) => {
      const hostEnv = Object.fromEntries(Object.entries(env).filter(([, v]) => v !== undefined));
      const silent = { reply: { silent: true } };
      const script = join(root, 'stub.json');
      writeFileSync(script, JSON.stringify({
        pipes: { TessalineProRunScript: silent, TessalineProInstallApp: silent, TessalineProReboot: silent },
        host: { program: kProgram, env: hostEnv, relaunch_on: [], max_runs: 1 },
      }));
      stub = spawn(kStub, ['--script', script], { env: hostEnv, stdio: ['ignore', 'pipe', 'inherit'] });
      stub.stdout.on('data', (d) => { out += d; });
      return stub;
    },
  });
  try {
    const main = await p.page('index.html');
    await until('the watchdog armed', () => hostLog(p.home).includes('abonné à ProcessFailed'));
    assert.deepEqual(await invoke(main, 'ui_heartbeat', {}), { ok: null });
    await startHeldCalls(main);
    await until('two dialogs open', () => dialog.opened() === 2);
    await until('three requests held by the supervisor', () => (out.match(/"event":"silent"/g) || []).length === 3);

    const answered = await main.evaluate(async () => {
      const ipc = window.__TLP_IPC__;
      const beat = await ipc.invoke('ui_heartbeat', {});
      const frame = await ipc.invoke('capture_frame_jpeg_bin', { displayId: 0, quality: 60, scale: 1 });
      const clip = await ipc.invoke('get_clipboard_text', {}).then(() => 'answered', (e) => `answered: ${e}`);
      return { beat, frame: new DataView(frame, 0, 8).getUint32(0, true), clip };
    });
    assert.equal(answered.beat, null);
    assert.equal(answered.frame, 1920);
    assert.match(answered.clip, /^answered/);
    assert.ok((await heldState(main)).every((c) => !c.settled), JSON.stringify(await heldState(main)));

    // Past the silence limit (120 s, 12 s here) with the dialogs still open: the page's own beats
    // keep being answered, so the program is still there.
    const limitPassed = Date.now() + 16000;
    await until('the silence limit passed', () => Date.now() > limitPassed, 30000);
    assert.deepEqual(await invoke(main, 'ui_heartbeat', {}), { ok: null });
    const dialogs = (await heldState(main)).filter((c) => c.name === 'pick_installer_file');
    assert.ok(dialogs.every((c) => !c.settled));
    assert.doesNotMatch(out, /"host_exit"/);
    assert.doesNotMatch(hostLog(p.home), /interface muette/);
    assert.equal(stub.exitCode, null);

    dialog.release();
    await until('the dialogs answered', async () =>
      (await heldState(main)).filter((c) => c.name === 'pick_installer_file' && c.settled).length === 2);
  } finally {
    dialog.release();
    stub.kill();
    await p.stop();
    rmSync(dialog.dir, { recursive: true, force: true });
    rmSync(root, { recursive: true, force: true });
  }
});

test('a burst of overlay calls ends in the last call\'s state; a stuck terminal stalls only itself', async () => {
  const p = await startProgram();
  try {
    const main = await p.page('index.html');
    await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
    // On then off, twice over, in one burst per overlay kind: the first call, which opens a
    // window, must not land last.
    const results = await main.evaluate(async () => {
      const ipc = window.__TLP_IPC__;
      const run = (name, args) => ipc.invoke(name, args).then(() => 'ok', (e) => String(e));
      return Promise.all([
        run('set_watermark', { identity: 'Technicien B' }),
        run('set_black_screen', { on: true }),
        run('set_watermark', {}),
        run('set_black_screen', { on: false }),
        run('set_watermark', { identity: '' }),
        run('set_black_screen', { on: false }),
      ]);
    });
    assert.deepEqual(results, Array(6).fill('ok'));
    // The black window is gone; the watermark's window stays, painted from the last text: no label.
    await until('no black window', () => windowsOfClass(p.env, 'TlpBlackScreenOverlay').length === 0, 10000);
    await until('the watermark window painted', () => windowsOfClass(p.env, 'TlpWatermarkOverlay').length === 1, 10000);
    await until('no label on the screen', () => !near(rootPixels(p.env, [[20, 20]])[0], kLabelBox, 8), 10000);

    // A terminal whose program sleeps without reading: its writes fill the terminal and then
    // fail after their limit, one after the other, while other calls are answered. The writes
    // start once the shell has become that program: a terminal still in line mode takes them.
    await main.evaluate(async () => {
      const ipc = window.__TLP_IPC__;
      const onEvent = new ipc.Channel();
      onEvent.onmessage = () => {};
      await ipc.invoke('term_open', { id: 'stuck', viewerId: 'v-1', cols: 80, rows: 24, onEvent });
      await ipc.invoke('term_write', { id: 'stuck', dataB64: btoa('stty raw -echo; exec sleep 600\n') });
    });
    await until('the terminal\'s program sleeping',
      () => browserProcesses(p.program.pid).descendants.some((r) => r.args === 'sleep 600'), 30000);
    const stuck = await main.evaluate(async () => {
      const ipc = window.__TLP_IPC__;
      const chunk = btoa('x'.repeat(48 * 1024));
      window.__writes = [];
      for (let i = 0; i < 20; ++i) {
        ipc.invoke('term_write', { id: 'stuck', dataB64: chunk })
          .then(() => window.__writes.push('ok'), (e) => window.__writes.push(String(e)));
      }
      return true;
    });
    assert.ok(stuck);
    const firstFailure = await until('a write that fails on the stuck terminal',
      () => main.evaluate(() => window.__writes.find((w) => w !== 'ok')), 30000);
    assert.match(firstFailure, /^Écriture : /);
    // Writes still wait on the terminal while other calls are answered in turn.
    const flow = await main.evaluate(async () => {
      const ipc = window.__TLP_IPC__;
      const pending = 20 - window.__writes.length;
      const status = await ipc.invoke('get_status', {});
      const beat = await ipc.invoke('ui_heartbeat', {});
      return { pending, status, beat, pendingAfter: 20 - window.__writes.length };
    });
    assert.equal(flow.status, 'offline');
    assert.equal(flow.beat, null);
    assert.ok(flow.pendingAfter > 0, JSON.stringify(flow));
    await main.evaluate(() => window.__TLP_IPC__.invoke('term_close', { id: 'stuck' }));
  } finally {
    await p.stop();
  }
});
