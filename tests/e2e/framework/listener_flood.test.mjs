// Another local account floods the program's loopback listener from the program's start: four
// processes as nobody connect to both its ports as fast as they can. The person's window still
// shows the support ID, and a 1 MiB upload into the program's loopback intake is answered whole
// meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram, until, invoke, kProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { startFlood } from '../support/loopback_flood.mjs';
import { formatSupportId } from '../../../web/host/guestFormat.js';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];

test('another account flooding the listener keeps neither the ID nor an upload from the person',
  { skip: process.getuid() !== 0 && 'connecting as another account needs root' }, async () => {
    const standin = await startStandin(kStandinArgs);
    let flood = null;
    let run = null;
    try {
      run = await startProgram({
        launch: (env) => {
          mkdirSync(join(env.HOME, 'Downloads'), { recursive: true });
          const child = spawn(kProgram, [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
          flood = startFlood(child.pid);
          return child;
        },
      });
      const issued = await standin.waitForLog(
        (e) => e.kind === 'http' && e.method === 'POST' && e.path === '/guest/sessions' && e.status === 201, 60000);
      const id = formatSupportId(issued.reply.clientId);
      const main = await run.page('index.html');
      await until('the support ID in the main window', () =>
        main.evaluate((text) => document.body?.innerText.includes(text) ?? false, id), 60000);
      assert.equal(flood.ports().length, 2, 'both of the listener\'s ports flooded');

      // A 1 MiB batch through the intake, as a received file's bytes go.
      const opened = await invoke(main, 'ft_open_write', {
        transferId: 'flood_1', filename: 'lot.bin', total: 1048576, hostSide: false,
      });
      assert.ok(opened.ok, JSON.stringify(opened));
      const intake = await invoke(main, 'ft_write_intake', { transferId: 'flood_1', hostSide: false });
      assert.equal(typeof intake.ok, 'string', JSON.stringify(intake));
      const status = await main.evaluate(async (address) => {
        const bytes = new Uint8Array(1048576);
        for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 31 + 7) & 0xff;
        const response = await fetch(`${address}?at=0`, { method: 'POST', body: bytes, cache: 'no-store' });
        return response.status;
      }, intake.ok);
      assert.equal(status, 204);
      const closed = await invoke(main, 'ft_close_write', { transferId: 'flood_1', hostSide: false });
      assert.equal(closed.ok, join(run.home, 'Downloads', 'lot.bin'));
      const expected = Buffer.alloc(1048576);
      for (let i = 0; i < expected.length; i += 1) expected[i] = (i * 31 + 7) & 0xff;
      assert.equal(createHash('sha256').update(readFileSync(closed.ok)).digest('hex'),
        createHash('sha256').update(expected).digest('hex'));
      const connections = await flood.stop();
      flood = null;
      assert.ok(connections > 1000, `the flood opened ${connections} connections only`);
    } finally {
      await flood?.stop();
      await run?.stop();
      await standin.stop();
    }
  });
