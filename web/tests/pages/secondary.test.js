// The chat and security-code pages against a scripted host bridge.

import { expect, test } from 'vitest';
import { usePagesInChromium } from './harness.js';

const pages = usePagesInChromium();

const setReply = (tab, name, value) => tab.evaluate(([n, v]) => (window.__replies[n] = v), [name, value]);

test('chat: drained messages appear once, replies are sent, the title follows the language', async () => {
  const { tab, context, calls } = await pages.open('chat.html', {
    replies: { chat_drain_pending: [{ seq: 1, from: 'tech', text: 'Bonjour, je regarde.' }] },
  });
  await expect.poll(() => tab.locator('.chat-bubble.remote').count()).toBe(1);
  await setReply(tab, 'chat_drain_pending', [
    { seq: 1, from: 'tech', text: 'Bonjour, je regarde.' },
    { seq: 2, from: 'tech', text: 'Cliquez sur Démarrer.' },
  ]);
  await expect.poll(() => tab.locator('.chat-bubble.remote').allTextContents()).toEqual([
    expect.stringContaining('Bonjour, je regarde.'),
    expect.stringContaining('Cliquez sur Démarrer.'),
  ]);
  await tab.waitForTimeout(1000);
  expect(await tab.locator('.chat-bubble.remote').count()).toBe(2);

  const input = tab.locator('textarea');
  const sendButton = tab.getByRole('button', { name: 'Envoyer' });
  expect(await sendButton.isDisabled()).toBe(true);
  await input.fill('   ');
  await input.press('Enter');
  await input.fill('Première ligne');
  await input.press('Shift+Enter');
  await input.pressSequentially('seconde ligne');
  expect(await input.inputValue()).toBe('Première ligne\nseconde ligne');
  await input.evaluate((element) =>
    element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true, bubbles: true })),
  );
  expect(await calls('chat_send')).toEqual([]);
  await input.press('Enter');
  expect(await input.inputValue()).toBe('');
  expect(await calls('chat_send')).toEqual([{ name: 'chat_send', args: { text: 'Première ligne\nseconde ligne' } }]);
  expect(await tab.locator('.chat-bubble.own .chat-text').textContent()).toBe('Première ligne\nseconde ligne');
  expect(await tab.locator('.chat-bubble.own .chat-time').textContent()).toMatch(/^\d\d:\d\d$/);

  expect((await calls('chat_set_title')).map((c) => c.args.title)).toEqual(['Velmora Lite — Messagerie de session']);
  await tab.evaluate(() => localStorage.setItem('tlp_lang', 'en'));
  await tab.evaluate(() => window.dispatchEvent(new Event('focus')));
  await expect.poll(() => tab.textContent('header')).toBe('Session chat');
  expect((await calls('chat_set_title')).map((c) => c.args.title)).toEqual([
    'Velmora Lite — Messagerie de session',
    'Velmora Lite — Session chat',
  ]);
  await context.close();
});

test('chat: a failed send stays in the list and only reaches the console', async () => {
  const { tab, context } = await pages.open('chat.html', {
    replies: { chat_drain_pending: { error: 'Command chat_drain_pending not found' }, chat_send: { error: 'Command chat_send not found' } },
  });
  const consoleErrors = [];
  tab.on('console', (message) => message.type() === 'error' && consoleErrors.push(message.text()));
  await tab.locator('textarea').fill('Allô ?');
  await tab.getByRole('button', { name: 'Envoyer' }).click();
  await expect.poll(() => consoleErrors).toEqual(['[CHAT] chat_send failed: Command chat_send not found']);
  expect(await tab.locator('.chat-bubble.own').count()).toBe(1);
  await context.close();
});

test('chat: a render crash is contained by the boundary and logged', async () => {
  const { tab, context, calls, problems } = await pages.open('chat.html', {
    replies: { chat_drain_pending: [{ seq: 7, from: 'tech', text: 'Bonjour' }] },
    before: (t) =>
      t.addInitScript(() => {
        Date.prototype.getHours = () => {
          throw new Error('horloge illisible');
        };
      }),
  });
  await expect.poll(() => tab.textContent('#root')).toContain('HostChatWindow — erreur de rendu :\nhorloge illisible\n\nError: horloge illisible');
  const [logged] = await calls('log_frontend');
  expect(logged.args.message).toMatch(/^\[chat-diag\] HostChatWindow a planté: horloge illisible\nError: horloge illisible\n/);
  expect(await tab.evaluate(() => getComputedStyle(document.querySelector('[role=alert]')).backgroundColor)).toBe('rgb(127, 29, 29)');
  expect(problems.filter((p) => !p.includes('horloge illisible'))).toEqual([]);
  await context.close();
});

test('security code: valid entries are shown, a dismissed one never comes back', async () => {
  const entries = JSON.stringify([
    { viewerId: 'v1', code: '482913', requesterEmail: 'alice@example.org' },
    { viewerId: 'v2', code: '105577' },
    { viewerId: 3, code: '000000' },
    { viewerId: 'v4', code: '771100', requesterEmail: '<img src=x onerror="window.__injected=1">' },
  ]);
  const { tab, context, calls } = await pages.open('safety.html', { replies: { safety_pull: entries } });
  await expect.poll(() => tab.locator('.safety-code').allTextContents()).toEqual(['482913', '105577', '771100']);
  expect(await tab.locator('.safety-requester').allTextContents()).toEqual([
    'Technicien : alice@example.org',
    'Technicien : v2',
    'Technicien : <img src=x onerror="window.__injected=1">',
  ]);
  expect(await tab.evaluate(() => window.__injected)).toBeUndefined();
  await tab.getByRole('button', { name: 'Masquer' }).first().click();
  expect(await tab.locator('.safety-code').allTextContents()).toEqual(['105577', '771100']);
  expect(await calls('safety_dismiss')).toEqual([{ name: 'safety_dismiss', args: { viewerId: 'v1' } }]);
  await tab.waitForTimeout(1200);
  expect(await tab.locator('.safety-code').allTextContents()).toEqual(['105577', '771100']);

  await setReply(tab, 'safety_pull', 'pas du JSON');
  await expect.poll(() => tab.textContent('.empty-hint')).toBe("Le code de sécurité n'est pas encore disponible.");
  await context.close();
});
