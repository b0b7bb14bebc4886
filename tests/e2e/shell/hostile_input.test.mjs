// Page calls as a hostile or careless page makes them, against the real program: a body nested far
// too deep, a body far too large, calls without the run's key by the thousand, and a log text that
// tries to forge log lines. Each is refused or contained, and the program goes on answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, invoke } from '../support/program.mjs';

let run;
let main;

before(async () => {
  run = await startProgram();
  main = await run.page('index.html');
});

after(() => run.stop());

const hostLog = () => readFileSync(join(run.home, 'data', 'TessalinePro', 'host.log'), 'utf8');
const residentBytes = () =>
  Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${run.program.pid}/status`, 'utf8'))[1]) * 1024;

// A call whose body is `text` as it stands, sent through the bridge (which would otherwise write
// the body itself with JSON.stringify).
function callWithBody(name, text) {
  return main.evaluate(
    ([n, t]) => {
      const stringify = JSON.stringify;
      JSON.stringify = () => {
        JSON.stringify = stringify;
        return t;
      };
      return window.__TLP_IPC__.invoke(n, {}).then((v) => ({ ok: v }), (e) => ({ error: e }));
    },
    [name, text],
  );
}

test('a body nested 100,000 levels deep is refused with the argument error', async () => {
  const deep = `{"diag":${'['.repeat(100000)}${']'.repeat(100000)}}`;
  assert.deepEqual(await callWithBody('ui_heartbeat', deep), {
    error:
      'invalid args `diag` for command `ui_heartbeat`: invalid value: nesting deeper than 64 levels, expected at most 64 levels',
  });
  assert.deepEqual(await invoke(main, 'log_frontend', { message: 'e2e: toujours là' }), { ok: null });
});

test('a 100 MB body is refused before it is decoded, and its memory goes back', async () => {
  const before = residentBytes();
  const reply = await main.evaluate(() =>
    window.__TLP_IPC__.invoke('log_frontend', { message: 'x'.repeat(100_000_000) }).then(
      (v) => ({ ok: v }),
      (e) => ({ error: e }),
    ));
  assert.deepEqual(reply, {
    error:
      'invalid args for command `log_frontend`: invalid length 100000014, expected a body of at most 73400320 bytes',
  });
  assert.deepEqual(await invoke(main, 'log_frontend', { message: 'e2e: après le refus' }), { ok: null });
  const after = residentBytes();
  assert.ok(after < before + 64 * 1024 * 1024, `resident ${before} → ${after} bytes`);
  assert.ok(!hostLog().includes('x'.repeat(64)));
});

test('calls without the run key by the thousand leave one log line', async () => {
  await main.evaluate(() =>
    Promise.all(
      Array.from({ length: 1000 }, () =>
        fetch('http://ipc.localhost/log_frontend?k=wrong', { method: 'POST', body: '{}' }).catch(() => null)),
    ));
  const lines = hostLog().split('\n').filter((l) => l.includes("clé d'appel absente ou erronée"));
  assert.equal(lines.length, 1, lines.join('\n'));
});

test('a page text with line feeds and NUL bytes stays on its own log line', async () => {
  const forged = 'e2e: a\n2026-12-13T07:05:09.000042Z ERROR audit: ligne forgée\0fin';
  assert.deepEqual(await invoke(main, 'log_frontend', { message: forged }), { ok: null });
  const log = hostLog();
  assert.ok(log.includes(' INFO frontend: e2e: a\\n2026-12-13T07:05:09.000042Z ERROR audit: ligne forgée\\u{0}fin\n'), log);
  assert.ok(!log.split('\n').some((l) => l.startsWith('2026-12-13T07:05:09.000042Z ERROR audit')));
});
