// Benchmark of the "file" channel with the real program, the stand-in and the technician client on
// loopback, under the X display it runs on (xvfb-run -a -s "-screen 0 1920x1080x24"):
//
//   1. 64 MiB uploaded by the technician to the host, and 64 MiB downloaded from it;
//   2. the same bytes each way on a bare data channel between the same two pages (the host page
//      reached through the test build's DevTools port), in 64 KiB frames with the 512 KiB drain
//      level: the ceiling of what the pages and the connection carry.
//
// Prints MiB/s for each and the file channel's share of the bare channel's throughput.
//
//   cd tests/e2e && node ../bench/file_channel_bench.mjs
//
// Figures of the dev build (-O0) say little: its JSON reader handles every megabyte of a write
// several times slower than an optimised one. Measure a test build that is optimised
// (TLP_BUILD_DIR=build/bench: CMAKE_BUILD_TYPE=RelWithDebInfo, TLP_TEST_BUILD=ON), on an idle
// machine.
import { writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startProgram } from '../e2e/support/program.mjs';
import { startStandin } from '../e2e/support/standin.mjs';
import { kLoopbackWebRtcArgs } from '../e2e/support/chromium.mjs';
import { connectTechnician } from '../e2e/technician/technician.mjs';

const MiB = 1024 * 1024;
// BENCH_MIB: another size, for a quick look on a loaded machine.
const kSize = Number(process.env.BENCH_MIB ?? 64) * MiB;
const round1 = (v) => Math.round(v * 10) / 10;
// The technician waits for each transfer's end as long as it takes at 64 KiB/s: a loaded machine
// gives slow figures rather than none.
const kWaitMs = Math.max(600000, (kSize / 65536) * 1000);

function madeUp(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

// In a page: a peer connection whose every candidate is in its description (no trickle).
const kBarePeer = `(() => {
  window.__bench = {
    async make(offer) {
      const pc = new RTCPeerConnection({ iceServers: [] });
      window.__bench.pc = pc;
      const opened = new Promise((resolve) => {
        const take = (channel) => {
          channel.binaryType = 'arraybuffer';
          window.__bench.channel = channel;
          channel.onmessage = ({ data }) => {
            window.__bench.got += typeof data === 'string' ? 0 : data.byteLength;
            if (window.__bench.got >= window.__bench.want) window.__bench.done?.();
          };
          if (channel.readyState === 'open') resolve();
          else channel.onopen = () => resolve();
        };
        if (offer) pc.ondatachannel = ({ channel }) => take(channel);
        else take(pc.createDataChannel('bench', { ordered: true }));
      });
      window.__bench.opened = opened;
      if (offer) {
        await pc.setRemoteDescription(offer);
        await pc.setLocalDescription(await pc.createAnswer());
      } else {
        await pc.setLocalDescription(await pc.createOffer());
      }
      await new Promise((resolve) => {
        if (pc.iceGatheringState === 'complete') resolve();
        pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
      });
      return { type: pc.localDescription.type, sdp: pc.localDescription.sdp };
    },
    async send(n, seed) {
      const channel = window.__bench.channel;
      const frame = new Uint8Array(65536);
      for (let sent = 0; sent < n; sent += frame.length) {
        while (channel.bufferedAmount > 524288) await new Promise((r) => setTimeout(r, 2));
        for (let i = 0; i < frame.length; i += 1) frame[i] = ((sent + i) * 31 + seed) & 0xff;
        channel.send(frame);
      }
    },
  };
})()`;

async function bareThroughput(from, to, seed) {
  await to.evaluate((n) => {
    window.__bench.got = 0;
    window.__bench.want = n;
    window.__bench.arrived = new Promise((resolve) => { window.__bench.done = resolve; });
  }, kSize);
  const startedAt = Date.now();
  await from.evaluate(([n, s]) => window.__bench.send(n, s), [kSize, seed]);
  await to.evaluate(() => window.__bench.arrived);
  return kSize / MiB / ((Date.now() - startedAt) / 1000);
}

const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
let technicianBrowser;
let technician;
try {
  const home = program.env.HOME;
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  let main;
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['file']));

  let t = Date.now();
  const up = await technician.fileUpload({ name: 'bench.bin', size: kSize, seed: 2, waitMs: kWaitMs });
  const upload = kSize / MiB / ((Date.now() - t) / 1000);
  if (up.outcome?.t !== 'done') throw new Error(`upload: ${JSON.stringify(up.outcome)}`);

  writeFileSync(join(home, 'bench-down.bin'), madeUp(kSize, 4));
  t = Date.now();
  const down = await technician.fileGet({ path: join(home, 'bench-down.bin'), waitMs: kWaitMs });
  const download = kSize / MiB / ((Date.now() - t) / 1000);
  if (down.size !== kSize) throw new Error(`download: ${JSON.stringify(down)}`);

  await main.evaluate(kBarePeer);
  await technician.page.evaluate(kBarePeer);
  const offer = await technician.page.evaluate(() => window.__bench.make(null));
  const answer = await main.evaluate((o) => window.__bench.make(o), offer);
  await technician.page.evaluate((a) => window.__bench.pc.setRemoteDescription(a), answer);
  await Promise.all([technician.page.evaluate(() => window.__bench.opened), main.evaluate(() => window.__bench.opened)]);
  const bareUp = await bareThroughput(technician.page, main, 2);
  const bareDown = await bareThroughput(main, technician.page, 4);

  console.log(JSON.stringify({
    MiB: kSize / MiB,
    fileChannel: { upload: round1(upload), download: round1(download) },
    bareChannel: { upload: round1(bareUp), download: round1(bareDown) },
    share: { upload: `${Math.round((upload / bareUp) * 100)}%`, download: `${Math.round((download / bareDown) * 100)}%` },
  }));
} finally {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  await program.stop();
  await standin.stop();
}
