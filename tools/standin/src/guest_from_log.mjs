#!/usr/bin/env node
// Prints "ID CODE" of the last guest session the stand-in issued, read from its JSON-lines log
// (--log-file); exits with 3 while there is none yet.
import { readFileSync } from 'node:fs';

const [file] = process.argv.slice(2);
if (!file) {
  process.stderr.write('usage: guest_from_log.mjs LOG_FILE\n');
  process.exit(2);
}
let text = '';
try {
  text = readFileSync(file, 'utf8');
} catch (error) {
  if (error.code !== 'ENOENT') throw error;
}
const issued = text
  .split('\n')
  .filter((line) => line.trim() !== '')
  .map((line) => JSON.parse(line))
  .filter((entry) => entry.kind === 'http' && entry.method === 'POST' && entry.path === '/guest/sessions' && entry.status === 201);
if (issued.length === 0) process.exit(3);
const { clientId, code } = issued.at(-1).reply;
process.stdout.write(`${clientId} ${code}\n`);
