// The durable token store of the real program: tokens saved through the bridge come back after a
// restart, sealed on disk (no slot file holds them in the clear) and summarised in host.log.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, invoke, hostLog, until } from '../support/program.mjs';

const base64url = (text) => Buffer.from(text).toString('base64url');
const kAccess = 'access-token-en-clair-1';
const kRefresh = `h.${base64url('{"jti":"jti-0123456789","iat":1765000000}')}.signature-en-clair`;

test('saved tokens survive a restart, sealed in their slots', async () => {
  const home = mkdtempSync(join(tmpdir(), 'tlp-e2e-store-'));
  try {
    let program = await startProgram({ home });
    try {
      const main = await program.page('index.html');
      assert.deepEqual(await invoke(main, 'auth_store_save', { reason: 'x' , accessToken: 7 }),
        { error: "invalid args `accessToken` for command `auth_store_save`: invalid type: integer `7`, expected a string" });
      assert.deepEqual(await invoke(main, 'auth_store_save',
        { accessToken: 'old', refreshToken: 'old', reason: 'écriture' }), { ok: 1 });
      assert.deepEqual(await invoke(main, 'auth_store_save',
        { accessToken: kAccess, refreshToken: kRefresh, reason: 'rotation' }), { ok: 2 });
      await until('the save line', () =>
        hostLog(home).includes('[auth] écrit (rotation) : gen=2 sid=jti-0123 iat=1765000000'));
    } finally {
      await program.stop();
    }

    const folder = join(home, 'data', 'TessalinePro');
    for (const slot of ['session-a.bin', 'session-b.bin']) {
      const bytes = readFileSync(join(folder, slot));
      for (const secret of [kAccess, 'signature-en-clair', 'old']) {
        assert.equal(bytes.includes(secret), false, `${slot} holds ${secret} in the clear`);
      }
      assert.equal(statSync(join(folder, slot)).mode & 0o777, 0o600);
    }
    assert.equal(hostLog(home).includes(kAccess), false);

    program = await startProgram({ home });
    try {
      const main = await program.page('index.html');
      assert.deepEqual(await invoke(main, 'auth_store_load'), {
        ok: { state: 'tokens', accessToken: kAccess, refreshToken: kRefresh, gen: 2,
          savedAt: (await invoke(main, 'auth_store_load')).ok.savedAt },
      });
      const log = hostLog(home);
      assert.match(log, /\[auth\] base Local Storage WebView2 (absente \(|: CURRENT modifié il y a )/);
      assert.ok(log.includes('[auth] relu au démarrage : gen=2 sid=jti-0123 iat=1765000000'));
      assert.equal(log.split('[auth] base Local Storage WebView2').length, 2, 'the diagnosis runs once');
    } finally {
      await program.stop();
    }
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
});
