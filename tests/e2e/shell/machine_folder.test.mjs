// Files another local user leaves in the machine data folder (every user may add files there): a
// FIFO, a symbolic link and a file of another owner under the names the program reads. Start-up
// completes and each counts as absent, with the program run by root and by an ordinary account.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, chownSync, mkdtempSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, invoke } from '../support/program.mjs';
import { ordinaryAccount, startProgramAs } from '../support/ordinary_account.mjs';

const kNobody = 65534;
const kFixedSwitches =
  '--disable-background-timer-throttling --disable-backgrounding-occluded-windows ' +
  '--disable-renderer-backgrounding --disable-features=CalculateNativeWinOcclusion ' +
  '--autoplay-policy=no-user-gesture-required --auto-select-desktop-capture-source="Entire screen"';

const account = ordinaryAccount();

for (const [who, start, skip] of [
  ['root', (env) => startProgram({ extraEnv: env }), false],
  ['an ordinary account', (env) => startProgramAs(account, { extraEnv: env }), account.skip],
]) test(`planted files in the machine folder count as absent, the program run by ${who}`, { skip }, async () => {
  const machine = mkdtempSync(join(tmpdir(), 'tlp-machine-'));
  chmodSync(machine, 0o1777);
  const elsewhere = mkdtempSync(join(tmpdir(), 'tlp-elsewhere-'));
  // The identifier cache as a FIFO: a blocking read would wait for a writer for ever.
  execFileSync('mkfifo', [join(machine, 'machine_id')]);
  // The capture opt-in marker as a link to a file that asks for switches.
  writeFileSync(join(elsewhere, 'marker'), 'fakeui source=Planted');
  symlinkSync(join(elsewhere, 'marker'), join(machine, 'gdm-spike.enable'));
  // The enrolment files: a FIFO, and (when the test may give files away) a file of another user.
  execFileSync('mkfifo', [join(machine, 'client-station-secret')]);
  const root = process.getuid() === 0;
  if (root) {
    writeFileSync(join(machine, 'client-station.json'), '{}');
    chownSync(join(machine, 'client-station.json'), kNobody, kNobody);
  }

  const run = await start({ TLP_MACHINE_DATA_DIR: machine });
  try {
    const main = await run.page('index.html');
    const { ok: id } = await invoke(main, 'get_machine_id');
    assert.match(id, /^\d{9}$/);
    assert.ok(statSync(join(machine, 'machine_id')).isFIFO(), 'the FIFO is left as it is');
    const log = readFileSync(join(run.home, 'data', 'TessalinePro', 'host.log'), 'utf8');
    assert.ok(log.includes(`[gdm-spike] WEBVIEW2_ARGS = ${kFixedSwitches}\n`), log);
    assert.ok(!log.includes('[gdm-spike] config:'), log);
    assert.ok(!log.includes('[PCL.B1]'), 'not taken for an enrolled station');
  } finally {
    await run.stop();
    rmSync(machine, { recursive: true, force: true });
    rmSync(elsewhere, { recursive: true, force: true });
  }
});
