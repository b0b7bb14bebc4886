#!/usr/bin/env node
// Starts the stand-in and prints one JSON line with its addresses and the technician's token,
// which the run script and the tests read; ends on SIGINT or SIGTERM.
import { kUsage, parseSettings } from './settings.mjs';
import { startStandin } from './standin.mjs';

let settings;
try {
  settings = parseSettings(process.argv.slice(2));
} catch (error) {
  process.stderr.write(`${error.message}\n${kUsage}\n`);
  process.exit(2);
}
if (settings.help) {
  process.stdout.write(`${kUsage}\n`);
  process.exit(0);
}

const standin = await startStandin(settings);
process.stdout.write(`${JSON.stringify({
  listening: standin.url,
  signaling: `${standin.url}/signaling`,
  stun: standin.stunUrl,
  technicianToken: standin.technicianToken,
})}\n`);

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, async () => {
    await standin.close();
    process.exit(0);
  });
}
