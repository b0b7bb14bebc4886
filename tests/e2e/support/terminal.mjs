// A technician's terminal on the host, driven over its "term" channel.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './program.mjs';

export const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

// Everything `technician`'s terminal printed so far, decoded.
export async function termOutput(technician) {
  let out = '';
  for (const entry of await technician.received('term')) {
    if (entry.text === undefined) continue;
    const message = JSON.parse(entry.text);
    if (message.t === 'data') out += Buffer.from(message.d, 'base64').toString('utf8');
  }
  return out;
}

// Opens a terminal and waits until it takes input: the host page drops input until its open has
// been answered, so a probe is typed again until the shell has run it.
export async function openShell(technician) {
  await technician.send('term', { t: 'open', cols: 80, rows: 24 });
  await until('the shell', async () => {
    if ((await termOutput(technician)).includes('probe-42')) return true;
    await technician.send('term', { t: 'in', d: b64('echo probe-$((40+2))\n') });
    return false;
  });
}

// The events of `program`'s terminal.log, without their time.
export function terminalLogEvents(program) {
  const file = join(program.env.TLP_MACHINE_DATA_DIR, 'terminal.log');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => l.slice(l.indexOf('] ') + 2));
}
