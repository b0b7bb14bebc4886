// The person's X session ends under a running program (logout, a display-manager restart): the X
// server goes while a technician's session is open, a recording runs and the program owns the
// clipboard. The program ends once, through its own exit, with the code of a lost display: the
// recording is finished and decrypts whole, the session's close reaches the audit log, and no
// sanitizer reports anything (run with TLP_BUILD_DIR=build/asan for the sanitized program).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { startProgram, invoke, until, exitCode, hostLog, kProgram } from '../support/program.mjs';
import { startSupervisor } from '../support/supervisor.mjs';
import { startXvfb, startProgramOnDisplay } from '../support/xvfb.mjs';

// The code of an end after the X server went away.
const kExitDisplayLost = 69;

// Where the sanitizers write their reports when their options name a file (scripts/test does):
// the files of process `pid`.
function sanitizerReports(pid) {
  const found = [];
  for (const variable of ['ASAN_OPTIONS', 'UBSAN_OPTIONS']) {
    const path = (process.env[variable] ?? '').match(/(?:^|:)log_path=([^:]+)/)?.[1];
    if (!path || !existsSync(dirname(path))) continue;
    found.push(...readdirSync(dirname(path))
      .filter((n) => n.startsWith(`${basename(path)}.${pid}`))
      .map((n) => readFileSync(join(dirname(path), n), 'utf8')));
  }
  return found;
}

test('the X server gone: one exit with its code, the recording and the audit kept', async () => {
  const supervisor = await startSupervisor();
  const x = await startXvfb();
  mkdirSync(supervisor.machineDir, { recursive: true });
  writeFileSync(join(supervisor.machineDir, 'recording.enabled'), '');
  let p;
  let again;
  try {
    p = await startProgramOnDisplay(x, supervisor.env.TLP_EVENT_PREFIX, supervisor.env);
    let stderr = '';
    p.program.stderr.on('data', (d) => { stderr += d; });
    const main = await p.page('index.html');

    // A technician's session, a running recording and a text the program put on the clipboard
    // (read back once, as the page does).
    assert.deepEqual(await invoke(main, 'audit_session_event',
      { event: 0, viewerId: 'tech-1', attended: true, email: 'tech@example.com', reason: 'open' }), { ok: null });
    const sessionsLog = join(supervisor.machineDir, 'sessions.log');
    await until('the session opened in the audit log', () =>
      existsSync(sessionsLog) && readFileSync(sessionsLog, 'utf8').includes('session-open viewer=tech-1'));
    const started = await invoke(main, 'start_recording', { filename: 'session_7_fin.webm', sessionId: '7' });
    assert.ok(started.ok, JSON.stringify(started));
    const chunks = [randomBytes(70000), randomBytes(1), randomBytes(300000)];
    for (const chunk of chunks) {
      assert.ok((await invoke(main, 'append_recording_chunk', { chunkB64: chunk.toString('base64') })).ok);
    }
    assert.deepEqual(await invoke(main, 'set_clipboard_text', { text: 'gardé jusqu’à la fin' }), { ok: null });
    assert.deepEqual(await invoke(main, 'get_clipboard_text'), { ok: 'gardé jusqu’à la fin' });

    await x.stop();
    assert.equal(await exitCode(p.program, 30000), kExitDisplayLost, stderr);
    assert.equal(p.program.signalCode, null);
    assert.doesNotMatch(stderr, /Sanitizer|runtime error|double-free/);
    assert.deepEqual(sanitizerReports(p.program.pid), []);
    const log = hostLog(p.home);
    assert.equal(log.match(/serveur X perdu — fin du programme \(code 69\)/g)?.length, 1, log);
    assert.doesNotMatch(log, /fin ordonnée inachevée/);
    assert.match(readFileSync(sessionsLog, 'utf8'),
      /session-close viewer=tech-1 attended=false email= dur=\d+s reason=display-lost/);
    assert.ok(existsSync(`${started.ok}.metadata.json`), 'the recording was finished, with its sidecar');

    // The next run of the same person opens the recording whole.
    const bin = join(p.home, 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n');
    chmodSync(join(bin, 'xdg-open'), 0o755);
    again = await startProgram({
      home: p.home,
      extraEnv: supervisor.env,
      launch: (env) => spawn(kProgram, [], { env: { ...env, PATH: `${bin}:${env.PATH}` }, stdio: 'ignore' }),
    });
    const next = await again.page('index.html');
    const decrypted = await invoke(next, 'decrypt_recording', { path: started.ok });
    assert.ok(decrypted.ok, JSON.stringify(decrypted));
    assert.ok(readFileSync(decrypted.ok).equals(Buffer.concat(chunks)), 'every chunk decrypts');
  } finally {
    await again?.stop();
    await p?.stop();
    await x.stop();
    await supervisor.stop();
  }
});
