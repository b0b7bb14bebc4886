// Benchmark of a page call, beside its anchor in the same run: a WebSocket message from the same
// page to a loopback echo server (this script). Under the X display it runs on:
//
//   cd tests/e2e && xvfb-run -a -s "-screen 0 1920x1080x24" node ../bench/page_call_bench.mjs
//
// For each road, in alternate rounds (BENCH_ROUNDS, 3 by default):
//   - isolated: BENCH_CALLS calls (100 by default), one every 100 ms: the round trip's p50, and the
//     CPU time of the program and all its browser processes per call, less what the same span costs
//     without calls;
//   - tight loop: 1000 calls back to back, each awaited: the mean round trip.
// The page call is the bridge's `invoke` as the pages use it (its window's connection, once open).
//
// Measure an optimised test build (TLP_BUILD_DIR=build/bench: RelWithDebInfo, TLP_TEST_BUILD=ON).
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { startProgram, until } from '../e2e/support/program.mjs';

const kRounds = Number(process.env.BENCH_ROUNDS ?? 3);
const kCalls = Number(process.env.BENCH_CALLS ?? 100);
const kCommand = 'get_status';
const round2 = (v) => Math.round(v * 100) / 100;
const median = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The anchor's far end: a WebSocket server that sends every message back (RFC 6455, unfragmented
// frames, which is what a page sends).
function echoServer() {
  const server = createServer();
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1').update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    let held = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      held = Buffer.concat([held, chunk]);
      for (;;) {
        if (held.length < 2) return;
        let size = held[1] & 0x7f;
        let at = 2;
        if (size === 126) { size = held.readUInt16BE(2); at = 4; } else if (size === 127) { size = Number(held.readBigUInt64BE(2)); at = 10; }
        if (held.length < at + 4 + size) return;
        const mask = held.subarray(at, at + 4);
        const payload = Buffer.from(held.subarray(at + 4, at + 4 + size));
        for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
        const opcode = held[0] & 0x0f;
        held = held.subarray(at + 4 + size);
        if (opcode === 8) { socket.end(); return; }
        const head = payload.length < 126 ? Buffer.from([0x80 | opcode, payload.length])
          : Buffer.from([0x80 | opcode, 126, payload.length >> 8, payload.length & 0xff]);
        socket.write(Buffer.concat([head, payload]));
      }
    });
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(server)));
}

// CPU seconds so far of `pids` (utime + stime).
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone */ }
  }
  return ticks / 100;
}

function programTree(root) {
  const below = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const ppid = Number(readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
        if (below.has(ppid) && !below.has(Number(name))) { below.add(Number(name)); grew = true; }
      } catch { /* gone */ }
    }
  }
  return [...below];
}

// In the page: `road` is 'bridge' or 'anchor'.
const kPageSide = `(() => {
  window.__bench = {
    async socket(url) {
      const s = new WebSocket(url);
      s.binaryType = 'arraybuffer';
      await new Promise((ok, no) => { s.onopen = ok; s.onerror = no; });
      window.__bench.ws = s;
    },
    once(road, command) {
      if (road === 'bridge') return window.__TLP_IPC__.invoke(command, {});
      return new Promise((ok) => { window.__bench.ws.onmessage = (e) => ok(e.data); window.__bench.ws.send('1 ' + command + '\\n{}'); });
    },
    async isolated(road, command, n) {
      const times = [];
      for (let i = 0; i < n; i++) {
        await new Promise((ok) => setTimeout(ok, 100));
        const t = performance.now();
        await window.__bench.once(road, command);
        times.push(performance.now() - t);
      }
      return times;
    },
    async idle(n) {
      for (let i = 0; i < n; i++) await new Promise((ok) => setTimeout(ok, 100));
    },
    async tight(road, command, n) {
      const t = performance.now();
      for (let i = 0; i < n; i++) await window.__bench.once(road, command);
      return (performance.now() - t) / n;
    },
  };
})()`;

const echo = await echoServer();
const program = await startProgram({ quietNetwork: true });
try {
  const main = await program.page('index.html');
  await until('the bridge', () => main.evaluate(() => !!window.__TLP_IPC__));
  await main.evaluate(kPageSide);
  await main.evaluate((url) => window.__bench.socket(url), `ws://127.0.0.1:${echo.address().port}/`);
  const pids = programTree(program.program.pid);
  const figures = { bridge: { p50: [], cpu: [], tight: [] }, anchor: { p50: [], cpu: [], tight: [] } };
  for (let round = 0; round < kRounds; round++) {
    const idleStart = cpuSeconds(pids);
    await main.evaluate((n) => window.__bench.idle(n), kCalls);
    const idleCpu = cpuSeconds(pids) - idleStart;
    for (const road of ['bridge', 'anchor']) {
      const start = cpuSeconds(pids);
      const times = await main.evaluate(([r, c, n]) => window.__bench.isolated(r, c, n), [road, kCommand, kCalls]);
      const cpu = cpuSeconds(pids) - start;
      figures[road].p50.push(median(times));
      figures[road].cpu.push(Math.max(0, (cpu - idleCpu) * 1000 / kCalls));
      figures[road].tight.push(await main.evaluate(([r, c]) => window.__bench.tight(r, c, 1000), [road, kCommand]));
      console.log(`round ${round + 1} ${road}: isolated p50 ${round2(median(times))} ms, ` +
        `${round2((cpu - idleCpu) * 1000 / kCalls)} ms CPU a call; tight loop ${round2(figures[road].tight.at(-1))} ms`);
    }
  }
  const m = (road, what) => median(figures[road][what]);
  console.log('\nmeasure                      page call  anchor (WebSocket message)  ratio');
  for (const [what, label] of [['p50', 'isolated round trip p50 ms'], ['cpu', 'isolated CPU ms a call'], ['tight', 'tight-loop round trip ms']]) {
    console.log(`${label.padEnd(28)} ${String(round2(m('bridge', what))).padStart(9)}  ${String(round2(m('anchor', what))).padStart(26)}  ${m('anchor', what) > 0 ? `${round2(m('bridge', what) / m('anchor', what))}x` : 'n/a (the idle span cost more: too noisy a machine)'}`);
  }
} finally {
  await program.stop();
  echo.close();
}
