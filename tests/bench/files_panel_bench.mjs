// Benchmark of the files panel of a session window against a real host, beside a bare
// FileChannelEngine page against the same host, in one run:
//
//   1. instance B opens a session window on instance A (each on an X server of its own) and sends
//      one file to A's home through the files panel, then fetches it back into another folder;
//   2. a technician page runs the pages' own FileChannelEngine (web/shared, the technician's side)
//      on its "file" channel to the same host, with an in-memory store for its side's native calls,
//      and sends and fetches a file of the same size.
//
// Prints MiB/s for each and the panel's share of the bare engine's throughput (aim: 80 % or more).
// The panel's side reads and writes B's disk through B's native calls; the bare page's side only
// counts bytes, so the share holds what the panel, the connection client and the native side cost.
// Both sessions hold the tools only, without the picture: no video competes with the bytes, and
// no first-frame wait relaunches a connection that a loaded machine is slow to show.
//
//   cd tests/e2e && unshare -n bash -c 'ip link set lo up; node ../bench/files_panel_bench.mjs'
//   (BENCH_MIB: another size than 200, for a quick look on a loaded machine)
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, statSync, existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invoke, until } from '../e2e/support/program.mjs';
import { launchChromium, kLoopbackWebRtcArgs } from '../e2e/support/chromium.mjs';
import { openConnectedViewer, startSessionPair } from '../e2e/support/session_window.mjs';
import { Technician } from '../e2e/technician/technician.mjs';

const MiB = 1024 * 1024;
const kSize = Number(process.env.BENCH_MIB ?? 200) * MiB;
const kLimitMs = 30 * 60 * 1000;
const round2 = (v) => Math.round(v * 100) / 100;
const rate = (ms) => kSize / MiB / (ms / 1000);
// Each figure as it comes, on stderr: a 200 MiB run on a loaded machine takes a while.
const note = (what, value) => {
  console.error(`# ${what}: ${round2(value)} MiB/s`);
  return value;
};

// The engine's modules, served beside the technician page.
const kEngineFiles = Object.fromEntries(['fileChannelEngine.js', 'base64.js'].map((name) => [
  `/shared/${name}`, readFileSync(new URL(`../../web/shared/${name}`, import.meta.url), 'utf8'),
]));

// In the technician page: a FileChannelEngine on the page's "file" channel, woken by the
// channel's low-buffer event as the host's is. Its native calls keep nothing: a read answers
// made-up bytes, a write counts them. `run(direction, path, size)` resolves with the
// transfer's milliseconds, measured in the page, once it completed.
async function bareEngine(kSizeBytes) {
  const { FileChannelEngine, DRAIN_LEVEL_BYTES, CHUNK_BYTES } = await import('/shared/fileChannelEngine.js');
  const { bytesToBase64 } = await import('/shared/base64.js');
  const chunk = new Uint8Array(CHUNK_BYTES);
  for (let i = 0; i < chunk.length; i += 1) chunk[i] = (i * 31 + 7) & 0xff;
  const chunkB64 = bytesToBase64(chunk);
  let written = 0;
  const invokeNative = async (command, args) => {
    switch (command) {
      case 'ft_read_chunk': {
        const n = Math.max(0, Math.min(args.len, kSizeBytes - args.offset));
        return n === CHUNK_BYTES ? chunkB64 : bytesToBase64(chunk.subarray(0, n));
      }
      case 'ft_open_write':
        written = 0;
        return `/bench/${args.filename}.part`;
      case 'ft_write_chunk': {
        const text = args.dataB64;
        written += (text.length / 4) * 3 - (text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0);
        return written;
      }
      case 'ft_close_write':
        return `/bench/received-${written}`;
      default:
        throw `unexpected ${command}`;
    }
  };
  let settle = null;
  let engine = null;
  const channel = window.technician.takeChannel('file', (data) => (typeof data === 'string' ? engine.onString(data) : engine.onBinary(data)));
  let drained = null;
  channel.bufferedAmountLowThreshold = DRAIN_LEVEL_BYTES;
  channel.addEventListener('bufferedamountlow', () => {
    const wake = drained?.resolve;
    drained = null;
    wake?.();
  });
  engine = new FileChannelEngine({
    hostSide: false,
    send: (frame) => channel.send(frame),
    invoke: invokeNative,
    bufferedAmount: () => channel.bufferedAmount,
    whenDrained: () => {
      if (!drained) {
        let resolve;
        drained = { promise: new Promise((r) => { resolve = r; }), resolve };
      }
      return drained.promise;
    },
    onProgress: (event) => {
      if (event.status !== 'active') settle?.(event);
    },
  });
  window.bareEngine = {
    run(direction, path, destDir) {
      const start = performance.now();
      const ended = new Promise((resolve) => { settle = resolve; });
      if (direction === 'upload') engine.upload('/bench/source', path, kSizeBytes, destDir).catch((e) => settle({ status: 'failed', error: String(e) }));
      else engine.download(path, 'fetched.bin', '/bench');
      return ended.then((event) => ({ ms: performance.now() - start, event }));
    },
  };
}

const pair = await startSessionPair(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const { standin, a, b, guest } = pair;
let technicianBrowser, technician;
try {
  writeFileSync(join(b.home, 'panel.bin'), randomBytes(kSize));
  mkdirSync(join(b.home, 'back'));
  const page = await openConnectedViewer(b, standin, guest, { toolsOnly: true });
  const pane = (side) => page.locator(`.files-pane[data-side="${side}"]`);
  const completed = (direction) => page.locator(`.files-transfer[data-direction="${direction}"][data-status="completed"]`).count();
  await page.click('button[data-panel="files"]');
  await until("A's home listed", async () => (await pane('remote').locator('.files-path').getAttribute('data-path')) === a.home, 60000);
  await until("B's home listed", async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === b.home, 60000);

  await pane('local').getByRole('checkbox', { name: 'panel.bin' }).check();
  let t = Date.now();
  await pane('local').locator('[data-action="transfer"]').click();
  await until('the panel upload', async () => (await completed('upload')) === 1, kLimitMs);
  const panelUp = note('files panel, upload', rate(Date.now() - t));
  if (statSync(join(a.home, 'panel.bin')).size !== kSize) throw new Error('panel upload: wrong size');

  await pane('local').locator('button.files-folder', { hasText: 'back' }).click();
  await until('local pane in back', async () => (await pane('local').locator('.files-path').getAttribute('data-path')) === join(b.home, 'back'));
  await pane('remote').locator('[data-action="refresh"]').click();
  await pane('remote').getByRole('checkbox', { name: 'panel.bin' }).check();
  t = Date.now();
  await pane('remote').locator('[data-action="transfer"]').click();
  await until('the panel download', async () => (await completed('download')) === 1, kLimitMs);
  const panelDown = note('files panel, download', rate(Date.now() - t));
  if (!existsSync(join(b.home, 'back', 'panel.bin')) || statSync(join(b.home, 'back', 'panel.bin')).size !== kSize) throw new Error('panel download: wrong size');
  await invoke(await b.page('index.html'), 'session_window_release', { slot: 'session-1' }).catch(() => {});

  technicianBrowser = await launchChromium(kLoopbackWebRtcArgs);
  technician = await Technician.open(technicianBrowser, standin, kEngineFiles);
  await technician.connect({ id: guest.clientId, code: guest.code, toolsOnly: true });
  await technician.waitForConnected(60000);
  await technician.waitForChannelOpen('file');
  await technician.page.evaluate(bareEngine, kSize);
  const up = await technician.page.evaluate(([name, dir]) => window.bareEngine.run('upload', name, dir), ['bare.bin', a.home]);
  if (up.event.status !== 'completed' || statSync(join(a.home, 'bare.bin')).size !== kSize) throw new Error(`bare upload: ${JSON.stringify(up.event)}`);
  const down = await technician.page.evaluate((path) => window.bareEngine.run('download', path), join(a.home, 'panel.bin'));
  if (down.event.status !== 'completed' || down.event.savedPath !== `/bench/received-${kSize}`) throw new Error(`bare download: ${JSON.stringify(down.event)}`);
  const bareUp = note('bare engine, upload', rate(up.ms));
  const bareDown = note('bare engine, download', rate(down.ms));

  console.log(JSON.stringify({
    MiB: kSize / MiB,
    filesPanel: { upload: round2(panelUp), download: round2(panelDown) },
    bareEngine: { upload: round2(bareUp), download: round2(bareDown) },
    share: { upload: `${Math.round((panelUp / bareUp) * 100)}%`, download: `${Math.round((panelDown / bareDown) * 100)}%` },
  }));
} finally {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await pair.stop();
}
