// Benchmark of the "file" channel with the real program, the stand-in and the technician client on
// loopback, under the X display it runs on (xvfb-run -a -s "-screen 0 1920x1080x24"):
//
//   1. 64 MiB uploaded by the technician to the host, and 64 MiB downloaded from it;
//   2. the same bytes each way on a bare data channel between the same two pages (opened through
//      the test build's DevTools port), in 64 KiB frames with the 512 KiB drain level: the
//      ceiling of what the pages and the connection carry.
//
// Both run in alternate rounds (BENCH_ROUNDS, 3 by default) during one session, whose screen
// video shares the connection and the machine with them; the figures are each round's and the
// medians, and the file channel's share is the ratio of the medians.
//
// The harness's DevTools connection to the program's browser is closed once the bare channel is
// open: it records every request of the host page (its Network domain), and with it each of the
// host page's native calls costs several times what it costs in a real session. Every
// measurement is driven from the technician's page; the host end of the bare channel sends when
// asked over the channel itself.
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
import { connectToProgram, kLoopbackWebRtcArgs } from '../e2e/support/chromium.mjs';
import { connectTechnician } from '../e2e/technician/technician.mjs';

const MiB = 1024 * 1024;
// BENCH_MIB: another size, for a quick look on a loaded machine.
const kSize = Number(process.env.BENCH_MIB ?? 64) * MiB;
const kRounds = Number(process.env.BENCH_ROUNDS ?? 3);
const round1 = (v) => Math.round(v * 10) / 10;
// The technician waits for each transfer's end as long as it takes at 64 KiB/s: a loaded machine
// gives slow figures rather than none.
const kWaitMs = Math.max(600000, (kSize / 65536) * 1000);

function madeUp(size, seed) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// In a page: a peer connection whose every candidate is in its description (no trickle), with one
// data channel. A text {n, seed} on the channel asks the other end to send n bytes.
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
            if (typeof data === 'string') {
              const { n, seed } = JSON.parse(data);
              void window.__bench.send(n, seed);
              return;
            }
            window.__bench.got += data.byteLength;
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
    // n bytes from the other end; resolves once they have all arrived.
    receive(n, seed) {
      window.__bench.got = 0;
      window.__bench.want = n;
      const arrived = new Promise((resolve) => { window.__bench.done = resolve; });
      window.__bench.channel.send(JSON.stringify({ n, seed }));
      return arrived;
    },
    // n bytes to the other end; resolves once the last has left this page's buffer.
    async push(n, seed) {
      await window.__bench.send(n, seed);
      while (window.__bench.channel.bufferedAmount > 0) await new Promise((r) => setTimeout(r, 2));
    },
  };
})()`;

// MiB/s of `run`.
async function timed(run) {
  const startedAt = Date.now();
  await run();
  return kSize / MiB / ((Date.now() - startedAt) / 1000);
}

const standin = await startStandin(['--host', '127.0.0.1', '--port', '47800', '--stun-port', '47801']);
const program = await startProgram({ extraEnv: { TLP_TEST_BROWSER_SWITCHES: kLoopbackWebRtcArgs.join(' ') } });
let technicianBrowser;
let technician;
try {
  const home = program.env.HOME;
  mkdirSync(join(home, 'Downloads'), { recursive: true });
  writeFileSync(join(home, 'bench-down.bin'), madeUp(kSize, 4));
  let main;
  ({ browser: technicianBrowser, technician, main } = await connectTechnician(program, standin, ['file']));
  const page = technician.page;
  await main.evaluate(kBarePeer);
  await page.evaluate(kBarePeer);
  const offer = await page.evaluate(() => window.__bench.make(null));
  const answer = await main.evaluate((o) => window.__bench.make(o), offer);
  await page.evaluate((a) => window.__bench.pc.setRemoteDescription(a), answer);
  await Promise.all([page.evaluate(() => window.__bench.opened), main.evaluate(() => window.__bench.opened)]);
  await program.browser.close();

  const figures = { bareUp: [], fileUp: [], bareDown: [], fileDown: [] };
  for (let round = 0; round < kRounds; round += 1) {
    figures.bareUp.push(await timed(() => page.evaluate(([n, s]) => window.__bench.push(n, s), [kSize, 2])));
    figures.fileUp.push(await timed(async () => {
      const up = await technician.fileUpload({ name: `bench-${round}.bin`, size: kSize, seed: 2, waitMs: kWaitMs });
      if (up.outcome?.t !== 'done') throw new Error(`upload: ${JSON.stringify(up.outcome)}`);
    }));
    figures.bareDown.push(await timed(() => page.evaluate(([n, s]) => window.__bench.receive(n, s), [kSize, 4])));
    figures.fileDown.push(await timed(async () => {
      const down = await technician.fileGet({ path: join(home, 'bench-down.bin'), waitMs: kWaitMs });
      if (down.size !== kSize) throw new Error(`download: ${JSON.stringify(down)}`);
    }));
  }
  const m = Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, median(v)]));
  console.log(JSON.stringify({
    MiB: kSize / MiB,
    rounds: Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, v.map(round1)])),
    fileChannel: { upload: round1(m.fileUp), download: round1(m.fileDown) },
    bareChannel: { upload: round1(m.bareUp), download: round1(m.bareDown) },
    share: { upload: `${Math.round((m.fileUp / m.bareUp) * 100)}%`, download: `${Math.round((m.fileDown / m.bareDown) * 100)}%` },
  }));
} finally {
  await technician?.close().catch(() => {});
  await technicianBrowser?.close().catch(() => {});
  // The program's browser is ended through a new connection (the first one is closed).
  const observer = await connectToProgram(program).catch(() => null);
  const session = await observer?.newBrowserCDPSession().catch(() => null);
  await session?.send('Browser.close').catch(() => {});
  await program.stop();
  await standin.stop();
}
