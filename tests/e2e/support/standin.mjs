// Starts the stand-in (tools/standin) as a child process on free loopback ports, for end-to-end
// tests, and reads its log and drives its test actions over HTTP.
import { execFileSync, spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { scaled } from './wait_scale.mjs';

const kStandinDir = fileURLToPath(new URL('../../../tools/standin/', import.meta.url));

// The last value given for `flag`, as the stand-in's settings read it.
function lastValue(args, flag, otherwise) {
  const at = args.lastIndexOf(flag);
  return at >= 0 ? args[at + 1] : otherwise;
}

function portTaken(kind, host, port) {
  return new Promise((resolve) => {
    const probe = kind === 'tcp' ? createServer() : createSocket('udp4');
    probe.once('error', () => resolve(true));
    const bound = () => probe.close(() => resolve(false));
    if (kind === 'tcp') probe.listen(port, host, bound);
    else probe.bind(port, host, bound);
  });
}

// The pages are built for fixed ports (the run command's defaults), so a stand-in started for them
// needs those very ports. Another run that is still ending (its stand-in closing its connections)
// can hold them for a while: wait until they are free, and say once who holds them.
async function waitForPorts(args, ms = 120_000) {
  const host = lastValue(args, '--host', '127.0.0.1');
  const wanted = [['tcp', Number(lastValue(args, '--port', 0))], ['udp', Number(lastValue(args, '--stun-port', 0))]]
    .filter(([, port]) => port > 0);
  const deadline = Date.now() + ms;
  let told = false;
  for (;;) {
    const taken = [];
    for (const [kind, port] of wanted) if (await portTaken(kind, host, port)) taken.push([kind, port]);
    if (taken.length === 0) return;
    if (!told) {
      told = true;
      const holders = taken.map(([kind, port]) => {
        try {
          return execFileSync('ss', [kind === 'tcp' ? '-ltnp' : '-lunp', `sport = :${port}`], { encoding: 'utf8' }).trim();
        } catch {
          return `${kind} ${port}: (ss failed)`;
        }
      });
      process.stderr.write(`stand-in: waiting for ${taken.map(([k, p]) => `${k} ${host}:${p}`).join(', ')} to be free:\n${holders.join('\n')}\n`);
    }
    if (Date.now() > deadline) throw new Error(`the stand-in's ports stayed taken for ${ms / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

export async function startStandin(args = []) {
  if (!existsSync(`${kStandinDir}node_modules`)) {
    throw new Error(`the stand-in's packages are not installed: run "npm ci" in ${kStandinDir}`);
  }
  await waitForPorts(args);
  const child = spawn(process.execPath, [`${kStandinDir}src/main.mjs`, '--port', '0', '--stun-port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the stand-in ended with ${code} before listening`)));
  });
  const started = JSON.parse(first);
  const url = started.listening;

  async function http(method, path, body) {
    const response = await fetch(`${url}${path}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${reply.error}`);
    return reply;
  }

  return {
    url,
    signalingUrl: started.signaling,
    stunUrl: started.stun,
    technicianToken: started.technicianToken,
    // Every request and event the stand-in saw, oldest first.
    log: () => http('GET', '/__log'),
    // The first log entry for which `predicate` holds, waiting at most `ms` (scaled) for it.
    async waitForLog(predicate, ms = 10_000) {
      const deadline = Date.now() + scaled(ms);
      let seen = 0;
      for (;;) {
        const entries = await http('GET', `/__log?after=${seen}`);
        const found = entries.find(predicate);
        if (found) return found;
        seen += entries.length;
        if (Date.now() > deadline) throw new Error(`no matching stand-in log entry within ${scaled(ms)} ms`);
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    },
    // A server-side action: kick, revoke, terminate, wake or release (see tools/standin).
    admin: (action, body) => http('POST', `/__admin/${action}`, body),
    async stop() {
      if (child.exitCode !== null) return;
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    },
  };
}
