// Serves the built pages on 127.0.0.1 with the program's content-security policy and opens them in
// Debian's Chromium with a recording stand-in of the host's bridge.

import { afterAll, beforeAll, inject } from 'vitest';
import { installFakeBridge, launchChromium, servePages } from './pagesServer.js';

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
