// The four pages in Chromium: they mount, speak French unless told otherwise, follow a stored
// language and turn right-to-left for Arabic; the main page beats and checks for updates.

import { describe, expect, test } from 'vitest';
import { routeApi, usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();

const kPages = [
  { page: 'index.html', selector: 'h1', fr: 'Velmora Lite', en: 'Velmora Lite' },
  { page: 'chat.html', selector: '.empty-hint', fr: 'Les messages de la personne', en: 'Messages from the person' },
  { page: 'safety.html', selector: '.empty-hint', fr: "Le code de sécurité n'est pas", en: "The security code isn't" },
  { page: 'session.html', selector: '.empty-hint', fr: 'Velmora — Session', en: 'Velmora — Session' },
];

const kReplies = { safety_pull: '[]', chat_drain_pending: [], client_station_status: { present: false } };

function documentLanguage(tab) {
  return tab.evaluate(() => [document.documentElement.lang, document.documentElement.dir]);
}

describe.each(kPages)('$page', ({ page, selector, fr, en }) => {
  test('mounts in French when no language is stored and the browser speaks none of ours', async () => {
    const { tab, context, problems } = await pages.open(page, { replies: kReplies });
    await expect.poll(() => tab.textContent(selector)).toContain(fr);
    expect(await documentLanguage(tab)).toEqual(['fr', 'ltr']);
    expect(await tab.evaluate(() => localStorage.getItem('tlp_lang'))).toBe('fr');
    expect(problems).toEqual([]);
    await context.close();
  });

  test('follows a stored "en"', async () => {
    const { tab, context } = await pages.open(page, { replies: kReplies, stored: 'en' });
    await expect.poll(() => tab.textContent(selector)).toContain(en);
    expect(await documentLanguage(tab)).toEqual(['en', 'ltr']);
    await context.close();
  });

  test('turns right-to-left for a stored "ar"', async () => {
    const { tab, context } = await pages.open(page, { replies: kReplies, stored: 'ar' });
    await expect.poll(() => documentLanguage(tab)).toEqual(['ar', 'rtl']);
    await context.close();
  });
});

test('a browser language with a region picks its language and is stored as given', async () => {
  const { tab, context } = await pages.open('safety.html', {
    replies: kReplies,
    languages: ['de-AT', 'en'],
  });
  await expect.poll(() => documentLanguage(tab)).toEqual(['de-AT', 'ltr']);
  expect(await tab.evaluate(() => localStorage.getItem('tlp_lang'))).toBe('de-AT');
  await context.close();
});

test('the main page beats at once, before its first render, and then every 10 s', async () => {
  const { tab, context, calls } = await pages.open('index.html', {
    replies: kReplies,
    before: (t) => t.clock.install(),
  });
  await expect.poll(async () => (await calls('ui_heartbeat')).length).toBe(1);
  const [first] = await calls('ui_heartbeat');
  expect(first.args.diag).toMatchObject({ beatLateMs: 0, lagMs: 0, visibility: 'visible' });
  expect(typeof first.args.diag.heapMb).toBe('number');
  expect(typeof first.args.diag.domNodes).toBe('number');
  await tab.clock.runFor(10000);
  expect((await calls('ui_heartbeat')).length).toBe(2);
  expect((await calls('ui_breadcrumb'))[0].args).toEqual({ crumb: 'ui:start visible' });
  await context.close();
});

test('a refused heartbeat is logged once per page life', async () => {
  const { tab, context, calls } = await pages.open('index.html', {
    replies: { ...kReplies, ui_heartbeat: { error: 'Command ui_heartbeat not found' } },
    before: (t) => t.clock.install(),
  });
  await tab.clock.runFor(30000);
  expect((await calls('ui_heartbeat')).length).toBe(4);
  expect((await calls('log_frontend')).map((c) => c.args.message)).toEqual([
    '[5.169] ui_heartbeat refusé : Command ui_heartbeat not found',
  ]);
  await context.close();
});

// The release check runs in the guest session screen, so the API also hands out a guest session.
const serveRelease = (release) => (tab) => routeApi(tab, { release });

test('the main page shows an available update in its language; "Voir" opens it, "Plus tard" puts it aside', async () => {
  const { tab, context, calls } = await pages.open('index.html', {
    replies: kReplies,
    before: serveRelease({ latest: '1.72.160', minimum: '1.70.0' }),
  });
  await expect.poll(() => tab.textContent('.update-banner')).toContain('Mise à jour disponible');
  expect(await tab.textContent('.update-banner')).toContain('La version 1.72.160 est disponible.');
  await tab.getByRole('button', { name: 'Voir' }).click();
  expect(await calls('open_external_url')).toEqual([{ name: 'open_external_url', args: { url: 'https://example.org/velmora' } }]);
  await tab.getByRole('button', { name: 'Plus tard' }).click();
  expect(await tab.locator('.update-banner').count()).toBe(0);
  expect(await tab.evaluate(() => localStorage.getItem('tlp_dismissed_update_version'))).toBe('1.72.160');
  await context.close();
});

test('a required update speaks the stored language and cannot be put aside', async () => {
  const { tab, context } = await pages.open('index.html', {
    replies: kReplies,
    stored: 'en',
    before: serveRelease({ latest: '1.80.0', minimum: '1.73.0' }),
  });
  await expect.poll(() => tab.textContent('.update-banner')).toContain('Update required');
  expect(await tab.textContent('.update-banner')).toContain('Install version 1.80.0 to keep using the app.');
  expect(await tab.locator('.update-banner').getByRole('button').allTextContents()).toEqual(['View']);
  await context.close();
});
