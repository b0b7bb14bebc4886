// @vitest-environment node
// Every language table has exactly the French table's keys, texts only, with the same
// placeholders, so that no language can show a key path or lose a value in a text.

import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { supportedLanguages } from '../../locales/languages.js';

const localesDir = new URL('../../locales/', import.meta.url);
const readTable = (name) => JSON.parse(readFileSync(new URL(name, localesDir), 'utf8'));

/** [path, value] of every leaf, and the problems of shape found on the way. */
function leaves(node, path = [], out = { texts: [], problems: [] }) {
  for (const [key, value] of Object.entries(node)) {
    const here = [...path, key];
    if (typeof value === 'string') out.texts.push([here.join('.'), value]);
    else if (value !== null && typeof value === 'object' && !Array.isArray(value)) leaves(value, here, out);
    else out.problems.push(`${here.join('.')}: ${JSON.stringify(value)} is not a text`);
    if (here.length > 4) out.problems.push(`${here.join('.')}: more than three levels below its group`);
  }
  return out;
}

const placeholders = (text) => [...text.matchAll(/{{\s*([^}]*?)\s*}}/g)].map((m) => m[1]).sort();

const french = leaves(readTable('fr.json'));
const frenchTexts = new Map(french.texts);

const kGroups = [
  ['remoteUnlockConsent', 8], ['common', 14], ['nav', 6], ['login', 38], ['home', 70], ['sessionWindow', 2],
  ['settings', 268], ['sessions', 17], ['history', 30], ['contacts', 31], ['interventions', 41], ['host', 15],
  ['session', 104], ['files', 97], ['terminal', 6], ['reboot', 8], ['security', 8], ['androidActions', 8],
  ['guest', 20], ['branding', 23], ['watermark', 6], ['signup', 14], ['passwordPolicy', 5], ['liveStats', 10],
  ['quality', 11], ['viewOnly', 3], ['permLevel', 11], ['annotations', 8], ['sessionSummary', 14],
  ['scriptsLibrary', 44], ['procMgr', 43], ['appInstall', 50], ['inventory', 69], ['support', 14], ['chat', 4],
  ['unlock', 12], ['ai', 23], ['handoff', 1], ['notificationPanel', 3], ['lockHandoff', 2], ['secondFactor', 4],
  ['update', 6], ['clientStation', 118],
];

// What the quick-support pages show (main, chat and security-code pages): every language translates these.
const kQuickSupportKeys = [
  ...['title', 'subtitle', 'idLabel', 'codeLabel', 'copyCode', 'shareHint', 'expiresIn', 'waiting',
    'connectedBanner', 'connectedHint', 'stop', 'expired', 'expiredHint', 'recreate', 'errCreate', 'errTooMany',
    'retry', 'creating', 'backToLogin', 'endedTitle'].map((k) => `guest.${k}`),
  'common.copyId', 'common.loading', 'common.cancel', 'branding.guestServicedBy',
  ...['availableTitle', 'availableBody', 'requiredTitle', 'requiredBody', 'later', 'open'].map((k) => `update.${k}`),
  ...['title', 'empty', 'placeholder', 'send'].map((k) => `chat.${k}`),
  ...['title', 'unavailableHint', 'requester', 'dismiss', 'hostBody'].map((k) => `security.${k}`),
];

describe('the French table', () => {
  test('holds the 43 groups in order, 1,289 keys in all', () => {
    const table = readTable('fr.json');
    expect(Object.keys(table)).toEqual(kGroups.map(([group]) => group));
    for (const [group, count] of kGroups) expect([group, leaves(table[group]).texts.length]).toEqual([group, count]);
    expect(french.texts).toHaveLength(1289);
    expect(french.problems).toEqual([]);
  });

  test('plural pairs and bare-key singulars are complete', () => {
    const bases = ['nav.sessionsActive', 'history.statSessions', 'contacts.statCount', 'interventions.statCount',
      'files.filesCount', 'files.foldersCount', 'files.selectedCount', 'files.queueSent', 'files.queueDownloaded',
      'files.queueFailed', 'files.queueCancelled', 'files.queueNotSent'];
    for (const base of bases) {
      expect(frenchTexts.has(`${base}_one`) && frenchTexts.has(`${base}_other`), base).toBe(true);
    }
    for (const base of ['permLevel.badgeViewOnly', 'permLevel.badgeRestricted', 'permLevel.badgeMic']) {
      expect(frenchTexts.has(base) && frenchTexts.has(`${base}_other`), base).toBe(true);
    }
  });
});

describe.each(supportedLanguages.map(({ code }) => code))('the %s table', (code) => {
  const table = leaves(readTable(`${code}.json`));

  test('has the French key paths, texts only', () => {
    expect(table.problems).toEqual([]);
    expect(table.texts.map(([path]) => path)).toEqual(french.texts.map(([path]) => path));
  });

  test('keeps the placeholders of each French text', () => {
    const differing = table.texts
      .filter(([path, text]) => placeholders(text).join() !== placeholders(frenchTexts.get(path)).join())
      .map(([path]) => path);
    expect(differing).toEqual([]);
  });
});

describe.each(supportedLanguages.map(({ code }) => code).filter((code) => code !== 'fr' && code !== 'en'))(
  'translations of %s',
  (code) => {
    test('cover every text the quick-support pages show', () => {
      const translated = new Map(leaves(readTable(`translations/${code}.json`)).texts);
      expect(kQuickSupportKeys.filter((key) => !translated.has(key))).toEqual([]);
    });
  },
);

test('the quick-support inventory names 39 keys that exist', () => {
  expect(kQuickSupportKeys).toHaveLength(39);
  expect(kQuickSupportKeys.filter((key) => !frenchTexts.has(key))).toEqual([]);
});
