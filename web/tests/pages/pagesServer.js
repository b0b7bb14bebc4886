// The built pages on 127.0.0.1 with the program's content-security policy, and Debian's Chromium to
// open them with a recording stand-in of the host's bridge: shared by the page tests and the
// first-render benchmark.

import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const kPolicy =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "connect-src 'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* https: ws: wss:; " +
  "img-src 'self' data: blob: asset: https://asset.localhost; media-src 'self' blob:; font-src 'self' data:;";

const kTypes = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

export function servePages(root) {
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const file = join(root, path);
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['Content-Security-Policy'] = kPolicy;
    response.writeHead(200, headers);
    createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() });
    });
  });
}

export function launchChromium(extraArgs = []) {
  const args = [
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    ...extraArgs,
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
}

// Runs in the page before any page script: records every call and answers from `replies`
// (command -> reply value, or {error} to reject). `window.__replies` may be changed later.
export function installFakeBridge({ replies, languages, stored }) {
  Object.defineProperty(navigator, 'languages', { get: () => languages });
  Object.defineProperty(navigator, 'language', { get: () => languages[0] });
  if (stored !== undefined && !sessionStorage.getItem('tlp-test-seeded')) {
    localStorage.setItem('tlp_lang', stored);
    sessionStorage.setItem('tlp-test-seeded', '1');
  }
  window.__calls = [];
  window.__replies = replies;
  window.__TLP_IPC__ = {
    invoke(name, args) {
      window.__calls.push({ name, args });
      const reply = window.__replies[name];
      if (reply && typeof reply === 'object' && 'error' in reply) return Promise.reject(reply.error);
      return Promise.resolve(reply === undefined ? null : reply);
    },
    Channel: class {},
  };
}
