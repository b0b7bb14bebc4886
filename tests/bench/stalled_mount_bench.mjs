// Latency of the main page's calls answered at once (get_status), on the workers (ui_heartbeat, a
// frame: capture_frame_jpeg_bin) first alone, then while calls that name a mount that never
// answers (tlp-stalled-mount, a FUSE file system of the tests) wait: two get_file_info, a folder
// creation, path_exists, a partial search, a write session's opening, a listing and a hash. The
// waits are on the blocking pool: the figures should not move.
//
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24" node ../bench/stalled_mount_bench.mjs
//
// Needs the right to mount (root, or fusermount3). BENCH_CALLS (200) is the number of calls of
// each command per measurement. Figures, not pass or fail.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { kBuildDir, startProgram, until } from '../e2e/support/program.mjs';

const calls = Number(process.env.BENCH_CALLS || 200);

const dir = mkdtempSync(join(tmpdir(), 'tlp-bench-stalled-'));
const helper = spawn(join(kBuildDir, 'tests/support/tlp-stalled-mount'), [dir], { stdio: ['pipe', 'pipe', 'inherit'] });
const root = await new Promise((resolve, reject) => {
  helper.stdout.once('data', (line) => resolve(String(line).trim()));
  helper.once('exit', (code) => reject(new Error(`tlp-stalled-mount ended with ${code}`)));
});
const program = await startProgram();

// Median, 95th percentile and largest latency in ms of `n` calls of each command, one at a time.
const measure = (page, n) => page.evaluate(async (count) => {
  const ipc = window.__TLP_IPC__;
  const commands = [
    ['get_status', {}],
    ['ui_heartbeat', {}],
    ['capture_frame_jpeg_bin', { displayId: 0, quality: 70, scale: 1 }],
  ];
  const out = {};
  for (const [name, args] of commands) {
    const times = [];
    for (let i = 0; i < count; i += 1) {
      const start = performance.now();
      await ipc.invoke(name, args);
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    out[name] = {
      median: times[Math.floor(times.length / 2)],
      p95: times[Math.floor(times.length * 0.95)],
      max: times[times.length - 1],
    };
  }
  return out;
}, n);

const show = (label, figures) => {
  console.log(label);
  for (const [name, f] of Object.entries(figures)) {
    console.log(`  ${name.padEnd(24)} median ${f.median.toFixed(1)} ms, p95 ${f.p95.toFixed(1)} ms, max ${f.max.toFixed(1)} ms`);
  }
};

try {
  const main = await program.page('index.html');
  await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
  await measure(main, 20);  // warm-up
  const alone = await measure(main, calls);

  await main.evaluate((folder) => {
    const ipc = window.__TLP_IPC__;
    const file = `${folder}/dossier/rapport.pdf`;
    const held = [
      ['get_file_info', { path: file }],
      ['get_file_info', { path: `${file}.2` }],
      ['create_directory', { parent: `${folder}/dossier`, name: 'nouveau', hostSide: false }],
      ['path_exists', { path: file }],
      ['ft_find_partial', { filename: 'rapport.pdf', destDir: `${folder}/dossier`, total: 10, hostSide: false }],
      ['ft_open_write', { transferId: 'bench', filename: 'rapport.pdf', destDir: `${folder}/dossier`, hostSide: false, total: 10 }],
      ['list_directory', { path: `${folder}/dossier` }],
      ['hash_file_sha256', { path: file }],
    ];
    window.__held = held.map(([name]) => ({ name, settled: false }));
    held.forEach(([name, args], i) => ipc.invoke(name, args).catch(() => {}).finally(() => { window.__held[i].settled = true; }));
  }, root);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  const waiting = await measure(main, calls);
  const still = await main.evaluate(() => window.__held.filter((c) => !c.settled).map((c) => c.name));

  show(`alone (${calls} calls each)`, alone);
  show(`while ${still.length} calls wait on the stalled mount (${still.join(', ')})`, waiting);
} finally {
  helper.stdin.end();
  await new Promise((resolve) => helper.once('exit', resolve));
  await program.stop();
  rmSync(dir, { recursive: true, force: true });
}
