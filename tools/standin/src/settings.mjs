// Settings of the stand-in, from its command line. Every address and port is a setting; the
// stand-in refuses to listen anywhere but on loopback.
import { randomBytes } from 'node:crypto';
import { isIP } from 'node:net';
import { parseArgs } from 'node:util';

const kOptions = {
  host: { type: 'string', default: '127.0.0.1' },
  port: { type: 'string', default: '0' },
  'stun-port': { type: 'string', default: '0' },
  'allowed-origin': { type: 'string', multiple: true, default: ['http://app.localhost'] },
  'technician-token': { type: 'string' },
  'technician-email': { type: 'string', default: 'technicien@standin.test' },
  'guest-ttl': { type: 'string', default: '3600' },
  'turn-url': { type: 'string' },
  'org-id': { type: 'string', default: 'org-standin' },
  'org-name': { type: 'string', default: 'Atelier de démonstration' },
  'org-color': { type: 'string', default: '#0f766e' },
  'release-latest': { type: 'string', default: '1.72.159' },
  'release-minimum': { type: 'string', default: '1.0.0' },
  'release-url': { type: 'string' },
  'log-file': { type: 'string' },
  help: { type: 'boolean', default: false },
};

export const kUsage = `usage: node src/main.mjs [options]
  --host ADDR              loopback address to listen on (default 127.0.0.1)
  --port N                 HTTP + signaling port, 0 = a free one (default 0)
  --stun-port N            UDP STUN port, 0 = a free one (default 0)
  --allowed-origin URL     page origin answered with CORS headers; repeatable (default http://app.localhost)
  --technician-token TEXT  signaling / API token of the technician (default: random, printed)
  --technician-email TEXT  the e-mail that token authenticates (default technicien@standin.test)
  --guest-ttl SECONDS      lifetime of a guest session (default 3600)
  --turn-url URL           urls of the TURN credentials (default: the stand-in's STUN address)
  --org-id, --org-name, --org-color   the technician's organisation and its public branding
  --release-latest V, --release-minimum V, --release-url URL   answer of /releases/latest
  --log-file PATH          also append every logged request and event to PATH (JSON lines)`;

// A technician access token shaped as the API server issues them (a JSON Web Token whose "exp"
// lies 12 h ahead); the stand-in only compares it, the pages read its expiry.
function technicianJwt() {
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const exp = Math.floor(Date.now() / 1000) + 12 * 3600;
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub: 'technician', exp })}.${randomBytes(18).toString('base64url')}`;
}

export function isLoopbackHost(host) {
  if (host === 'localhost') return true;
  if (isIP(host) === 4) return host.startsWith('127.');
  if (isIP(host) === 6) return host === '::1';
  return false;
}

function parsePort(text, name) {
  const port = Number(text);
  if (!/^\d+$/.test(text) || port > 65535) throw new Error(`--${name}: not a port number: ${text}`);
  return port;
}

function parsePositive(text, name) {
  const value = Number(text);
  if (!/^\d+$/.test(text) || value <= 0) throw new Error(`--${name}: not a positive whole number: ${text}`);
  return value;
}

// Throws an Error with a one-line reason for a bad command line.
export function parseSettings(argv) {
  const { values } = parseArgs({ args: argv, options: kOptions, strict: true });
  if (!isLoopbackHost(values.host)) throw new Error(`--host: not a loopback address: ${values.host}`);
  for (const origin of values['allowed-origin']) {
    let url;
    try {
      url = new URL(origin);
    } catch {
      throw new Error(`--allowed-origin: not a URL: ${origin}`);
    }
    if (url.origin !== origin) throw new Error(`--allowed-origin: not an origin (scheme://host[:port]): ${origin}`);
  }
  return {
    help: values.help,
    host: values.host,
    port: parsePort(values.port, 'port'),
    stunPort: parsePort(values['stun-port'], 'stun-port'),
    allowedOrigins: values['allowed-origin'],
    technicianToken: values['technician-token'] ?? technicianJwt(),
    technicianEmail: values['technician-email'],
    guestTtlSeconds: parsePositive(values['guest-ttl'], 'guest-ttl'),
    turnUrl: values['turn-url'] ?? null,
    organization: { id: values['org-id'], name: values['org-name'], colorPrimary: values['org-color'] },
    release: { latest: values['release-latest'], minimum: values['release-minimum'], url: values['release-url'] ?? null },
    logFile: values['log-file'] ?? null,
  };
}
