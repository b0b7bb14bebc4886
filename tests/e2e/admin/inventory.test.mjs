// The machine inventory and the system report with the real program, through the stand-in, under
// the X display the suite runs on (xvfb-run): a technician's "collect_inventory" comes back as an
// "inventory_report" whose data is the inventory's JSON with its eleven keys, gathered from this
// machine; "collect_telemetry" comes back as the French report; a second request at once is
// refused by the host page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram } from '../support/program.mjs';
import { startStandin } from '../support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../support/chromium.mjs';
import { connectTechnician } from '../technician/technician.mjs';

const kStandinArgs = ['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801'];
const kInventoryKeys = ['collected_at', 'os', 'cpu', 'ram', 'disks', 'gpus', 'nics', 'bios', 'software',
  'hotfixes', 'errors'];

let standin, program, technicianBrowser, technician;

before(async () => {
  standin = await startStandin(kStandinArgs);
  program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
  ({ browser: technicianBrowser, technician } = await connectTechnician(program, standin, ['hid']));
});

after(async () => {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program?.stop();
  await standin?.stop();
});

test('"collect_inventory" answers this machine\'s inventory; a second one at once is refused', async () => {
  await technician.send('hid', { type: 'collect_inventory', requestId: 'inv-1' });
  await technician.send('hid', { type: 'collect_inventory', requestId: 'inv-2' });
  const refused = await technician.waitForMessage('hid', { type: 'inventory_report', requestId: 'inv-2' }, 15000);
  assert.equal(refused.data, '');
  assert.equal(refused.error, 'Inventaire déjà en cours ou trop fréquent — réessayez dans quelques secondes.');
  const report = await technician.waitForMessage('hid', { type: 'inventory_report', requestId: 'inv-1' }, 60000);
  assert.equal(report.error, undefined);
  const inventory = JSON.parse(report.data);
  assert.deepEqual(Object.keys(inventory), kInventoryKeys);
  assert.match(inventory.collected_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  // What every Linux machine has: its system, its processor, its memory total, its packages.
  assert.deepEqual(Object.keys(inventory.os), ['edition', 'version', 'build', 'uptime', 'last_boot']);
  assert.ok(inventory.cpu.threads >= 1);
  assert.ok(inventory.ram.total_gb > 0);
  assert.ok(inventory.software.length > 0);
  assert.ok(Array.isArray(inventory.errors));
});

test('"collect_telemetry" answers the French report', async () => {
  await technician.send('hid', { type: 'collect_telemetry', requestId: 'tele-1' });
  const result = await technician.waitForMessage('hid', { type: 'telemetry_result', requestId: 'tele-1' }, 45000);
  assert.equal(result.error, undefined);
  assert.ok(result.telemetry.startsWith('=== SYSTÈME ===\nOS        : '), result.telemetry.slice(0, 80));
  for (const title of ['\n=== DISQUES ===\n', '\n=== TOP PROCESSUS (par mémoire) ===\n',
    '=== SERVICES RÉSEAU CRITIQUES (état) ===\n']) {
    assert.ok(result.telemetry.includes(title), title);
  }
});
