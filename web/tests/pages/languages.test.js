// The four pages in German, Russian, Japanese and Arabic, through the states they can show: no
// visible text (text, tooltips, field placeholders, accessible names, window titles) is a key path,
// or an English text where the language's table has a text of its own; Arabic is right-to-left.
// A table holds the English text only where locales/same-as-english.json lists it as rightly the same
// (`npm run locales -- --check` fails on any text missing from a translation).

import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { flatten } from '../../scripts/locales.mjs';
import { guestSession, routeApi, usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();

const kTargets = ['de', 'ru', 'ja', 'ar'];
// A walk opens a page and goes through several states: more than one page test's time.
const kWalkTimeoutMs = 120000;

const readTable = (code) => flatten(JSON.parse(readFileSync(new URL(`../../locales/${code}.json`, import.meta.url), 'utf8')));
const english = readTable('en');
const french = readTable('fr');
const groups = new Set([...english.keys()].map((path) => path.split('.')[0]));

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const pattern = (text) => new RegExp(`^${text.split(/{{[^}]*}}/).map(escape).join('.+')}$`, 's');

/** The problems among `texts` for `code`: key paths, and English texts the language has its own text for. */
function problemsIn(code, texts) {
  const own = readTable(code);
  const leaks = [...english]
    .filter(([path, text]) => french.get(path) !== text && own.get(path) !== text)
    .map(([path, text]) => [path, pattern(text), pattern(own.get(path))]);
  const problems = [];
  for (const text of texts) {
    if (/^[A-Za-z]+(\.[\w-]+)+$/.test(text) && groups.has(text.split('.')[0])) problems.push(`key path: ${text}`);
    for (const [path, englishText, ownText] of leaks) {
      if (englishText.test(text) && !ownText.test(text)) problems.push(`English text of ${path}: ${text}`);
    }
  }
  return problems;
}

// Everything a person can read or hear on the page, and the window titles it asked for.
async function visibleTexts(tab) {
  const shown = await tab.evaluate(() => {
    const out = [document.title];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (node.data.trim() && node.parentElement.checkVisibility()) out.push(node.data.trim());
    }
    for (const element of document.querySelectorAll('[title], [placeholder], [aria-label], img[alt]')) {
      for (const name of ['title', 'placeholder', 'aria-label', 'alt']) {
        const value = element.getAttribute(name)?.trim();
        if (value) out.push(value);
      }
    }
    return out;
  });
  const titles = await tab.evaluate(() => window.__calls.filter((c) => c.name === 'chat_set_title').map((c) => c.args.title));
  return [...shown, ...titles.map((title) => title.replace(/^Velmora Lite — /, ''))];
}

const apiAnswers = (answers, release) => (tab) => routeApi(tab, { answers, release });

const setReply = (tab, name, value) => tab.evaluate(([n, v]) => (window.__replies[n] = v), [name, value]);

// Each walk opens a page and reaches its states one after the other; `seen` checks every state.
const kWalks = [
  {
    name: 'main page: errors, a session with an available update, its end',
    page: 'index.html',
    before: apiAnswers([{ status: 500 }, { status: 429 }, guestSession(3600)], { latest: '1.72.160', minimum: '1.70.0' }),
    async walk(tab, seen) {
      await tab.locator('.guest-error').waitFor();
      const failed = await tab.textContent('.guest-error p');
      await seen('creation failed');
      await tab.locator('.guest-error button').click();
      await expect.poll(() => tab.locator('.guest-error p').textContent()).not.toBe(failed);
      await seen('too many attempts');
      await tab.locator('.guest-error button').click();
      await tab.locator('[data-testid=guest-id]').waitFor();
      await tab.locator('.update-banner').waitFor();
      await seen('session shown, update available');
      await tab.locator('.guest-stop').click();
      await tab.locator('.guest-ended').waitFor();
      await seen('session ended');
    },
  },
  {
    name: 'main page: an expired session with a required update, then a new one being created',
    page: 'index.html',
    before: apiAnswers([guestSession(-60), null], { latest: '1.80.0', minimum: '1.73.0' }),
    async walk(tab, seen) {
      await tab.locator('.guest-expired').waitFor();
      await tab.locator('.update-banner').waitFor();
      await seen('session expired, update required');
      await tab.locator('.guest-expired button').click();
      await tab.locator('.guest-page > .guest-muted').waitFor();
      await seen('creating');
    },
  },
  {
    name: 'chat page: empty, then with messages',
    page: 'chat.html',
    replies: { chat_drain_pending: [] },
    async walk(tab, seen) {
      await tab.locator('.empty-hint').waitFor();
      await seen('empty');
      await setReply(tab, 'chat_drain_pending', [{ seq: 1, from: 'tech', text: '…' }]);
      await tab.locator('.chat-bubble.remote').waitFor();
      await seen('with messages');
    },
  },
  {
    name: 'security-code page: no code yet, then codes',
    page: 'safety.html',
    replies: { safety_pull: '[]' },
    async walk(tab, seen) {
      await tab.locator('.empty-hint').waitFor();
      await seen('no code');
      await setReply(tab, 'safety_pull', JSON.stringify([{ viewerId: 'v1', code: '482913', requesterEmail: 'a@example.org' }]));
      await tab.locator('.safety-code').waitFor();
      await seen('codes');
    },
  },
  {
    name: 'session page: waiting for a session',
    page: 'session.html',
    replies: { client_station_status: { present: false } },
    async walk(tab, seen) {
      await tab.locator('.empty-hint').waitFor();
      await seen('idle');
    },
  },
];

describe.each(kTargets)('%s', (code) => {
  test.each(kWalks)('$name', async ({ page, replies = {}, before, walk }) => {
    const { tab, context, problems } = await pages.open(page, { replies, before, stored: code });
    const found = [];
    await walk(tab, async (state) => {
      for (const problem of problemsIn(code, await visibleTexts(tab))) found.push(`${state}: ${problem}`);
    });
    expect(found).toEqual([]);
    expect(await tab.evaluate(() => [document.documentElement.lang, document.documentElement.dir])).toEqual([
      code,
      code === 'ar' ? 'rtl' : 'ltr',
    ]);
    expect(problems).toEqual([]);
    await context.close();
  }, kWalkTimeoutMs);
});
