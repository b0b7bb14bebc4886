// Starts the stand-in (tools/standin) as a child process on free loopback ports, for end-to-end
// tests, and reads its log and drives its test actions over HTTP.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const kStandinDir = fileURLToPath(new URL('../../../tools/standin/', import.meta.url));

export async function startStandin(args = []) {
  if (!existsSync(`${kStandinDir}node_modules`)) {
    throw new Error(`the stand-in's packages are not installed: run "npm ci" in ${kStandinDir}`);
  }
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
    // The first log entry for which `predicate` holds, waiting at most `ms` for it.
    async waitForLog(predicate, ms = 10_000) {
      const deadline = Date.now() + ms;
      let seen = 0;
      for (;;) {
        const entries = await http('GET', `/__log?after=${seen}`);
        const found = entries.find(predicate);
        if (found) return found;
        seen += entries.length;
        if (Date.now() > deadline) throw new Error(`no matching stand-in log entry within ${ms} ms`);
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
