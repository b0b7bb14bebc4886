// Frames per second of capture_frame_jpeg_bin at 1080p pulled by the main page as fast as it can,
// with the real program under the X display it runs on (xvfb-run -a -s "-screen 0 1920x1080x24"):
// first alone, then while four supervisor requests (held unanswered by the stub supervisor) and
// two file dialogs (a stand-in that stays open) wait. The waits run on the blocking pool, the
// frames on the workers: the second figure should stay within 10 % of the first.
//
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24" node ../bench/waits_frames_bench.mjs
//
// BENCH_SECONDS (8) is the length of each measurement; the held requests time out after 30 s, so
// keep it under 20. Figures, not pass or fail; those of the dev build (-O0) are lower than an
// optimised build's (TLP_BUILD_DIR=build/bench).
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, until } from '../e2e/support/program.mjs';
import { startSupervisor } from '../e2e/support/supervisor.mjs';

const seconds = Number(process.env.BENCH_SECONDS || 8);

const dir = mkdtempSync(join(tmpdir(), 'tlp-bench-dialog-'));
mkdirSync(join(dir, 'bin'));
mkdirSync(join(dir, 'opened'));
const release = join(dir, 'release');
writeFileSync(join(dir, 'bin', 'zenity'),
  `#!/bin/sh\ntouch ${join(dir, 'opened')}/$$\nwhile [ ! -e ${release} ]; do sleep 0.1; done\nexit 1\n`);
chmodSync(join(dir, 'bin', 'zenity'), 0o755);

const silent = { reply: { silent: true } };
const supervisor = await startSupervisor({
  script: {
    pipes: {
      TessalineProRunScript: silent,
      TessalineProInstallApp: silent,
      TessalineProReboot: silent,
      TessalineProApproveUac: silent,
    },
  },
});
const program = await startProgram({ extraEnv: { ...supervisor.env, PATH: `${join(dir, 'bin')}:${process.env.PATH}` } });

// Pulls frames for `s` seconds; frames per second and the size of the first one.
const pull = (page, s) => page.evaluate(async (ms) => {
  const ipc = window.__TLP_IPC__;
  const first = await ipc.invoke('capture_frame_jpeg_bin', { displayId: 0, quality: 70, scale: 1 });
  const header = new DataView(first, 0, 8);
  const size = `${header.getUint32(0, true)}x${header.getUint32(4, true)}`;
  let frames = 0;
  const start = performance.now();
  while (performance.now() - start < ms) {
    await ipc.invoke('capture_frame_jpeg_bin', { displayId: 0, quality: 70, scale: 1 });
    ++frames;
  }
  return { fps: frames / ((performance.now() - start) / 1000), size };
}, s * 1000);

try {
  const main = await program.page('index.html');
  await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
  await pull(main, 2);  // warm-up
  const alone = await pull(main, seconds);

  await main.evaluate(() => {
    const ipc = window.__TLP_IPC__;
    const calls = [
      ['pick_installer_file', {}],
      ['pick_installer_file', {}],
      ['run_approved_script', { viewerId: 'v-1', shell: 'sh', script: 'true' }],
      ['install_approved_app', { viewerId: 'v-1', source: 'winget', packageId: 'Pkg.Bench', sha256: '', mode: 'silent' }],
      ['request_reboot', { viewerId: 'v-1', safeMode: false }],
      ['approve_uac', { viewerId: 'v-1' }],
    ];
    window.__held = calls.map(([name]) => ({ name, settled: false }));
    calls.forEach(([name, args], i) => ipc.invoke(name, args).finally(() => { window.__held[i].settled = true; }));
  });
  await until('two dialogs open', () => readdirSync(join(dir, 'opened')).length === 2);
  await until('four requests held', () => supervisor.events.filter((e) => e.event === 'silent').length === 4);
  const loaded = await pull(main, seconds);
  const held = await main.evaluate(() => window.__held.filter((c) => !c.settled).length);

  console.log(`capture_frame_jpeg_bin ${alone.size}, ${seconds} s each`);
  console.log(`  alone:                                   ${alone.fps.toFixed(1)} frames/s`);
  console.log(`  4 supervisor requests + 2 dialogs wait:  ${loaded.fps.toFixed(1)} frames/s ` +
    `(${held} of 6 still waiting at the end)`);
  console.log(`  ratio: ${(100 * loaded.fps / alone.fps).toFixed(1)} %   (anchor: within 10 %, i.e. >= 90 %)`);
} finally {
  writeFileSync(release, '');
  await program.stop();
  await supervisor.stop();
  rmSync(dir, { recursive: true, force: true });
}
