// The record of every request and signaling event the stand-in saw, in arrival order. Tests read
// it over HTTP (GET /__log) or from the JSON-lines file given with --log-file. Credentials never
// enter it: a presented token is logged as the identity it stands for.
import { appendFileSync } from 'node:fs';

const kSecretKeys = new Set(['token', 'hostToken', 'guestToken', 'unattendedToken', 'password', 'credential']);

// A copy of `value` where every member named like a credential holds only its length.
export function redact(value) {
  if (Array.isArray(value)) return value.map(redact);
  if (value === null || typeof value !== 'object') return value;
  const copy = {};
  for (const [key, member] of Object.entries(value)) {
    copy[key] = kSecretKeys.has(key) && typeof member === 'string' ? `<redacted, ${member.length} chars>` : redact(member);
  }
  return copy;
}

export class EventLog {
  #entries = [];
  #file;

  constructor(file = null) {
    this.#file = file;
  }

  add(entry) {
    const record = { seq: this.#entries.length + 1, at: new Date().toISOString(), ...redact(entry) };
    this.#entries.push(record);
    if (this.#file) appendFileSync(this.#file, `${JSON.stringify(record)}\n`);
    return record;
  }

  // Entries whose sequence number is greater than `after`.
  since(after = 0) {
    return this.#entries.slice(Math.max(0, after));
  }
}
