// The stub supervisor (src/tlp-supervisor of the build under test, TLP_BUILD_DIR) for end-to-end
// runs: a pipe folder, a machine data folder and an event prefix of its own, which the program
// under test is given through `env`. Its JSON events are collected; control lines change its replies while it runs.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { forgetNamedEvents, kBuildDir, until } from './program.mjs';

export const kStubSupervisor = join(kBuildDir, 'src/tlp-supervisor');

// `script` is the stub's starting script (see its main.cc); `extraEnv` adds to its environment
// (TLP_STUB_SYSFS_ROOT, say).
export async function startSupervisor({ script = {}, extraEnv = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'tlp-supervisor-'));
  const env = {
    TLP_PIPE_DIR: join(root, 'pipe'),
    TLP_MACHINE_DATA_DIR: join(root, 'machine'),
    TLP_EVENT_PREFIX: `tlp-e2e-${process.pid}-${Date.now()}-`,
  };
  // Run as another user, the stub is trusted only where test builds are told its uid.
  if (process.getuid() !== 0) env.TLP_SUPERVISOR_UID = String(process.getuid());
  const scriptFile = join(root, 'script.json');
  writeFileSync(scriptFile, JSON.stringify(script));
  const child = spawn(kStubSupervisor, ['--script', scriptFile, '--control-stdin'], {
    env: { ...process.env, ...env, ...extraEnv },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const events = [];
  const taken = new Set();
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    for (let eol = buffer.indexOf('\n'); eol >= 0; eol = buffer.indexOf('\n')) {
      const line = buffer.slice(0, eol);
      buffer = buffer.slice(eol + 1);
      try {
        events.push(JSON.parse(line));
      } catch {
        events.push({ event: 'unreadable', line });
      }
    }
  });

  // The first event named `name` that matches `match` and was not taken before.
  const waitFor = (name, match = () => true, ms = 20000) =>
    until(`the stub's ${name} event`, () => {
      const i = events.findIndex((e, n) => !taken.has(n) && e.event === name && match(e));
      if (i < 0) return undefined;
      taken.add(i);
      return events[i];
    }, ms);

  const requests = (pipe) => events.filter((e) => e.event === 'request' && e.pipe === pipe);

  async function control(command) {
    const acks = events.filter((e) => e.event === 'ack' || e.event === 'control_error').length;
    child.stdin.write(`${JSON.stringify(command)}\n`);
    await until('the stub acknowledging', () =>
      events.filter((e) => e.event === 'ack' || e.event === 'control_error').length > acks);
  }

  async function stop() {
    child.stdin.end();
    await until('the stub gone', () => child.exitCode !== null || child.signalCode !== null, 10000)
      .catch(() => child.kill('SIGKILL'));
    forgetNamedEvents(env.TLP_EVENT_PREFIX);
    rmSync(root, { recursive: true, force: true });
  }

  await waitFor('ready', () => true, 10000).catch(async (e) => {
    await stop();
    throw e;
  });
  return { env, events, waitFor, requests, control, stop, machineDir: env.TLP_MACHINE_DATA_DIR };
}
