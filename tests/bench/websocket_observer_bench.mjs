// What a DevTools client with the Network domain on (Playwright enables it on every page it
// attaches to) costs a page that receives large WebSocket messages: the page's renderer hands each
// message, payload included, to DevTools on its main thread, and the browser's main thread forwards
// it. One Chromium of the system, headless, one page, a loopback server (this script) that answers
// every message of the page with a 1.4 MB binary message (the size of a 1 MiB read of a file being
// sent); the anchor is the same run without the observer:
//
//   node --experimental-websocket tests/bench/websocket_observer_bench.mjs
//
// Prints, for BENCH_MESSAGES round trips (50 by default), the wall time and the CPU time of each
// Chromium thread that took more than 50 ms.
import { createServer } from 'node:http';
import { createHash } from 'node:crypto';
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const kMessages = Number(process.env.BENCH_MESSAGES ?? 50);
const kBytes = 1400000;

const server = createServer((request, response) => response.end('<!doctype html><title>bench</title>'));
server.on('upgrade', (request, socket) => {
  const accept = createHash('sha1').update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.setNoDelay(true);
  const head = Buffer.alloc(10);
  head[0] = 0x82;
  head[1] = 127;
  head.writeBigUInt64BE(BigInt(kBytes), 2);
  const message = Buffer.concat([head, Buffer.alloc(kBytes, 65)]);
  socket.on('error', () => {});
  // Every frame of the page is a small "go" (one TCP read); a close frame ends it.
  socket.on('data', (d) => ((d[0] & 0x0f) === 8 ? socket.end() : socket.write(message)));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const port = server.address().port;
const profile = mkdtempSync(join(tmpdir(), 'tlp-ws-observer-'));
const chrome = spawn('chromium', ['--headless=new', '--no-sandbox', '--remote-debugging-port=0', `--user-data-dir=${profile}`,
  `http://127.0.0.1:${port}/`], { stdio: ['ignore', 'ignore', 'pipe'] });

try {
  const endpoint = await new Promise((ok) => {
    let text = '';
    chrome.stderr.on('data', (d) => {
      text += d;
      const m = text.match(/ws:\/\/\S+/);
      if (m) ok(m[0]);
    });
  });
  const devtools = new URL(endpoint).port;
  let target;
  while (!target) {
    await new Promise((r) => setTimeout(r, 200));
    const list = await (await fetch(`http://127.0.0.1:${devtools}/json/list`)).json();
    target = list.find((t) => t.type === 'page' && t.url.startsWith(`http://127.0.0.1:${port}`));
  }
  async function client() {
    const socket = new WebSocket(target.webSocketDebuggerUrl);
    await new Promise((ok) => { socket.onopen = ok; });
    let id = 0;
    let received = 0;
    const waiting = new Map();
    socket.onmessage = (e) => {
      received += e.data.length;
      const m = JSON.parse(e.data);
      if (m.id) waiting.get(m.id)?.(m);
    };
    return {
      send: (method, params = {}) => new Promise((ok) => { const i = ++id; waiting.set(i, ok); socket.send(JSON.stringify({ id: i, method, params })); }),
      received: () => received,
      close: () => socket.close(),
    };
  }
  const page = await client();
  const roundTrips = async () => {
    for (;;) {
      const r = await page.send('Runtime.evaluate', { awaitPromise: true, returnByValue: true, expression: `new Promise((ok) => {
        const s = new WebSocket('ws://127.0.0.1:${port}/'); s.binaryType = 'arraybuffer'; let k = 0; let t0 = 0;
        s.onopen = () => { t0 = performance.now(); s.send('go'); };
        s.onmessage = () => { if (++k === ${kMessages}) { s.close(); ok(performance.now() - t0); } else s.send('go'); };
      })` });
      if (r.result?.result) return r.result.result.value;
      await new Promise((ok) => setTimeout(ok, 500));  // the first document was still loading
    }
  };
  // CPU milliseconds so far of each thread of this Chromium.
  const threads = () => {
    const out = {};
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
      try {
        const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
        if (!args.includes(profile)) continue;
        const type = args.match(/--type=([a-z-]+)/)?.[1] ?? 'browser';
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
          const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
          out[`${type} ${pid}/${tid} ${name}`] = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]) / 1e6;
        }
      } catch { /* gone */ }
    }
    return out;
  };
  await roundTrips();  // warm-up
  for (const mode of ['anchor: no observer', 'a client with Network.enable', 'anchor: no observer']) {
    const observer = mode.startsWith('anchor') ? null : await client();
    await observer?.send('Network.enable');
    const before = threads();
    const wall = await roundTrips();
    const after = threads();
    const busy = Object.entries(after).map(([k, v]) => [k, v - (before[k] ?? 0)]).filter(([, v]) => v > 50).sort((a, b) => b[1] - a[1]);
    console.log(`${mode}: ${kMessages} messages of ${kBytes / 1e6} MB in ${wall.toFixed(0)} ms (${(wall / kMessages).toFixed(1)} ms each)` +
      (observer ? `; the observer received ${(observer.received() / 1e6).toFixed(0)} MB of events` : ''));
    for (const [k, v] of busy.slice(0, 6)) console.log(`  ${(v / kMessages).toFixed(1).padStart(7)} ms CPU a message  ${k}`);
    observer?.close();
  }
} finally {
  chrome.kill();
  server.close();
  await new Promise((r) => setTimeout(r, 500));
  rmSync(profile, { recursive: true, force: true });
}
