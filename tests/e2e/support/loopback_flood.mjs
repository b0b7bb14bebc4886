// Another local account flooding the program's loopback listener: `processes` children running as
// `uid` (nobody by default) connect to every TCP port the program listens on, as fast as they
// can, each keeping up to 64 connections under way with half a request sent. The ports are read
// from the program's own sockets (its descriptors matched in the kernel's socket table) every few
// milliseconds, so the flood reaches them from the program's start. Needs root, to start the
// children as another account.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';

// The flooder, run by each child: the ports come as JSON lines on its input; the number of
// connections it opened goes to its output when it is told to end.
const kFlooder = `
const net = require('node:net');
const half = 'GET /reply/x HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nX-Slow: ';
let ports = [];
let opened = 0;
let active = 0;
require('node:readline').createInterface({ input: process.stdin }).on('line', (line) => { ports = JSON.parse(line); });
function pump() {
  while (ports.length > 0 && active < 64) {
    const port = ports[opened % ports.length];
    opened += 1;
    active += 1;
    const s = net.connect({ host: '127.0.0.1', port });
    s.on('connect', () => s.write(half));
    s.on('error', () => {});
    s.setTimeout(2000, () => s.destroy());
    s.on('close', () => { active -= 1; setImmediate(pump); });
  }
}
setInterval(pump, 10);
process.on('SIGTERM', () => process.stdout.write(String(opened), () => process.exit(0)));
`;

// The loopback ports the process `pid` listens on.
export function listeningPorts(pid) {
  const inodes = new Set();
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) inodes.add(m[1]);
    } catch { /* closed meanwhile */ }
  }
  const ports = [];
  for (const line of readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    // sl local remote st ... inode: a listening socket (0A) of the process
    if (f.length < 10 || f[3] !== '0A' || !inodes.has(f[9])) continue;
    ports.push(parseInt(f[1].split(':')[1], 16));
  }
  return ports.sort((a, b) => a - b);
}

export function startFlood(pid, { processes = 4, uid = 65534 } = {}) {
  const children = [];
  for (let i = 0; i < processes; i += 1) {
    children.push(spawn(process.execPath, ['-e', kFlooder], { uid, gid: uid, cwd: '/', stdio: ['pipe', 'pipe', 'ignore'] }));
  }
  const outputs = children.map((c) => {
    let text = '';
    c.stdout.on('data', (d) => { text += d; });
    return new Promise((ok) => c.once('exit', () => ok(Number(text) || 0)));
  });
  let known = '[]';
  const watch = setInterval(() => {
    const now = JSON.stringify(listeningPorts(pid));
    if (now === known || now === '[]') return;
    known = now;
    for (const c of children) c.stdin.write(`${now}\n`);
  }, 5);
  return {
    // The ports flooded so far.
    ports: () => JSON.parse(known),
    // Ends the flood; resolves with the connections opened in all.
    stop: async () => {
      clearInterval(watch);
      for (const c of children) c.kill('SIGTERM');
      return (await Promise.all(outputs)).reduce((a, b) => a + b, 0);
    },
  };
}
