// Serves the built pages on 127.0.0.1 with the program's content-security policy and opens them in
// Debian's Chromium with a recording stand-in of the host's bridge.

import { createReadStream, existsSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { afterAll, beforeAll, inject } from 'vitest';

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
function installFakeBridge({ replies, languages, stored }) {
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

/**
 * Opens `page` (e.g. "chat.html") with the fake bridge. `languages` are the browser's languages
 * (an unsupported one by default, so the fallback decides); `stored` seeds "tlp_lang".
 */
export async function openPage(browser, origin, page, { replies = {}, languages = ['xx-YY'], stored, before } = {}) {
  const context = await browser.newContext();
  const tab = await context.newPage();
  const problems = [];
  tab.on('console', (message) => {
    if (message.type() === 'error' && /Content Security Policy/.test(message.text())) problems.push(message.text());
  });
  tab.on('pageerror', (error) => problems.push(String(error)));
  await tab.addInitScript(installFakeBridge, { replies, languages, stored });
  if (before) await before(tab);
  await tab.goto(`${origin}/${page}`);
  return { tab, context, problems, calls: (name) => tab.evaluate((n) => window.__calls.filter((c) => c.name === n), name) };
}

const kApiCors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': 'Content-Type, Authorization',
  'Access-Control-Allow-Methods': 'GET, POST, DELETE',
};

/** A guest session as the API server creates it, expiring `expiresInSeconds` from now. */
export const guestSession = (expiresInSeconds) => ({
  status: 201,
  body: {
    clientId: '123456789',
    code: 'AB39KF',
    hostToken: 'host-token',
    expiresAt: new Date(Date.now() + expiresInSeconds * 1000).toISOString(),
    expiresIn: Math.max(expiresInSeconds, 0),
  },
});

/**
 * Routes the API server's guest-session creation to `answers` ({status, body}) in turn, the last
 * one answering from then on (null: the request never gets an answer), and its release check to
 * `release`.
 */
export async function routeApi(tab, { answers = [guestSession(3600)], release }) {
  const queue = [...answers];
  await tab.route(`${inject('apiUrl')}/guest/sessions`, (route) => {
    if (route.request().method() === 'OPTIONS') return route.fulfill({ status: 204, headers: kApiCors });
    const answer = queue.length > 1 ? queue.shift() : queue[0];
    if (answer === null) return undefined;
    return route.fulfill({
      status: answer.status,
      contentType: 'application/json',
      headers: kApiCors,
      body: JSON.stringify(answer.body ?? {}),
    });
  });
  await tab.route(`${inject('apiUrl')}/releases/latest?**`, (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      headers: kApiCors,
      body: JSON.stringify({ platform: 'desktop', variant: 'portable', url: 'https://example.org/velmora', ...release }),
    }),
  );
}

/** Serves the built pages and starts Chromium for the tests of one file; returns both, once ready. */
export function usePagesInChromium() {
  const env = {};
  beforeAll(async () => {
    env.server = await servePages(inject('pagesDir'));
    env.browser = await launchChromium();
    env.open = (page, options) => openPage(env.browser, env.server.origin, page, options);
  });
  afterAll(async () => {
    await env.browser?.close();
    env.server?.close();
  });
  return env;
}
