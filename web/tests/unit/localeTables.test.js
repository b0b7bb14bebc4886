// @vitest-environment node
// Every language table has the key set shared by all tables plus the plural forms its language
// needs, texts only, with the French placeholders, so that no language can show a key path or
// lose a value in a text. The checks of scripts/locales.mjs over the translation sources.

import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { supportedLanguages } from '../../locales/languages.js';
import { tables } from '../../locales/tables.js';
import {
  extraPluralKeys,
  kPluralBadges,
  kPluralPairs,
  mergeTranslations,
  placeholders,
  sameAsEnglish,
} from '../../scripts/locales.mjs';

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

const french = leaves(readTable('fr.json'));
const frenchTexts = new Map(french.texts);
const frenchExtras = extraPluralKeys('fr');
// The key paths every table shares, in table order (the French ones without French plural forms).
const sharedPaths = french.texts.map(([path]) => path).filter((path) => !frenchExtras.has(path));

/** The key paths of a table of `code`: the shared ones, its extra plural forms after each "_other". */
function expectedPaths(code) {
  const joining = new Map();
  for (const [extra, other] of extraPluralKeys(code)) joining.set(other, [...(joining.get(other) ?? []), extra]);
  return sharedPaths.flatMap((path) => [path, ...(joining.get(path) ?? [])]);
}

const kGroups = [
  ['remoteUnlockConsent', 8], ['common', 14], ['nav', 6], ['login', 38], ['home', 70], ['sessionWindow', 2],
  ['settings', 268], ['sessions', 17], ['history', 30], ['contacts', 31], ['interventions', 41], ['host', 15],
  ['session', 125], ['files', 102], ['terminal', 6], ['reboot', 8], ['security', 8], ['androidActions', 8],
  ['guest', 20], ['branding', 23], ['watermark', 6], ['signup', 14], ['passwordPolicy', 5], ['liveStats', 10],
  ['quality', 11], ['viewOnly', 3], ['permLevel', 11], ['annotations', 8], ['sessionSummary', 15],
  ['scriptsLibrary', 44], ['procMgr', 44], ['appInstall', 51], ['inventory', 71], ['support', 14], ['chat', 4],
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
  test('holds the 43 groups in order, 1,320 shared keys in all, and the fifteen "many" forms', () => {
    const table = readTable('fr.json');
    expect(Object.keys(table)).toEqual(kGroups.map(([group]) => group));
    for (const [group, count] of kGroups) {
      const shared = leaves(table[group], [group]).texts.filter(([path]) => !frenchExtras.has(path));
      expect([group, shared.length]).toEqual([group, count]);
    }
    expect(sharedPaths).toHaveLength(1320);
    expect([...frenchExtras.keys()].filter((path) => !frenchTexts.has(path))).toEqual([]);
    expect(french.texts).toHaveLength(1320 + 15);
    expect(french.problems).toEqual([]);
  });

  test('plural pairs and bare-key singulars are complete', () => {
    for (const base of kPluralPairs) {
      expect(frenchTexts.has(`${base}_one`) && frenchTexts.has(`${base}_other`), base).toBe(true);
    }
    for (const base of kPluralBadges) {
      expect(frenchTexts.has(base) && frenchTexts.has(`${base}_other`), base).toBe(true);
    }
  });
});

describe.each(supportedLanguages.map(({ code }) => code))('the %s table', (code) => {
  const table = leaves(readTable(`${code}.json`));

  const extras = extraPluralKeys(code);

  test('has the shared key paths and the plural forms of its language, texts only', () => {
    expect(table.problems).toEqual([]);
    expect(table.texts.map(([path]) => path)).toEqual(expectedPaths(code));
  });

  test('keeps the placeholders of each French text; a plural form those of its "_other" text', () => {
    const differing = table.texts
      .filter(([path, text]) => placeholders(text) !== placeholders(frenchTexts.get(extras.get(path) ?? path)))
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

test('the pages receive one table per listed language and no other file of the folder', () => {
  expect(Object.keys(tables).sort()).toEqual(supportedLanguages.map(({ code }) => code).sort());
});

test('the quick-support inventory names 39 keys that exist', () => {
  expect(kQuickSupportKeys).toHaveLength(39);
  expect(kQuickSupportKeys.filter((key) => !frenchTexts.has(key))).toEqual([]);
});

describe('merging a translation into the English table', () => {
  const english = {
    nav: { connection: 'Connection', sessionsActive_one: '{{count}} active session', sessionsActive_other: '{{count}} active sessions' },
  };
  const kAllNav = ['nav.connection', 'nav.sessionsActive_one', 'nav.sessionsActive_other'];
  const russian = { sessionsActive_one: '{{count}} сеанс', sessionsActive_other: '{{count}} сеанса', sessionsActive_few: '{{count}} сеанса' };

  test.each([
    ['every form of its categories, after "_other"', 'ru', { ...russian, sessionsActive_many: '{{count}} сеансов' },
      { keys: ['connection', 'sessionsActive_one', 'sessionsActive_other', 'sessionsActive_few', 'sessionsActive_many'],
        missing: ['nav.connection'] }],
    ['a missing form is listed and left out', 'ru', russian,
      { keys: ['connection', 'sessionsActive_one', 'sessionsActive_other', 'sessionsActive_few'],
        missing: ['nav.connection', 'nav.sessionsActive_many'] }],
    ['a form its language does not use is refused', 'de', { sessionsActive_few: '{{count}} Sitzungen' },
      { keys: ['connection', 'sessionsActive_one', 'sessionsActive_other'], missing: kAllNav, unknown: ['nav.sessionsActive_few'] }],
    ['a form needs the placeholders of its "_other" text', 'ru', { ...russian, sessionsActive_many: '{{n}} сеансов' },
      { keys: ['connection', 'sessionsActive_one', 'sessionsActive_other', 'sessionsActive_few', 'sessionsActive_many'],
        missing: ['nav.connection'], badPlaceholders: ['nav.sessionsActive_many'] }],
    ['keys and values the tables cannot hold', 'de', { connection: { deep: 'x' }, sessionsActive: 'Sitzung' },
      { keys: ['connection', 'sessionsActive_one', 'sessionsActive_other'], missing: kAllNav,
        unknown: ['nav.connection.deep', 'nav.sessionsActive'] }],
  ])('%s', (_, code, nav, want) => {
    const merged = mergeTranslations(english, { nav }, code);
    expect(Object.keys(merged.table.nav)).toEqual(want.keys);
    expect(merged.missing).toEqual(want.missing);
    expect(merged.unknown).toEqual(want.unknown ?? []);
    expect(merged.badPlaceholders).toEqual(want.badPlaceholders ?? []);
    if (!('connection' in nav)) expect(merged.table.nav.connection).toBe('Connection');
  });
});

test('texts equal to the English one where the French differs must be listed, and listed ones must still be', () => {
  const englishTexts = new Map([['u.later', 'Later'], ['u.status', 'Status'], ['u.new', 'New'], ['u.contacts', 'Contacts']]);
  const frenchTexts = new Map([['u.later', 'Plus tard'], ['u.status', 'Statut'], ['u.new', 'Nouveau'], ['u.contacts', 'Contacts']]);
  const given = new Map([['u.later', 'Later'], ['u.status', 'Status'], ['u.new', 'Neu'], ['u.contacts', 'Contacts']]);
  const listed = { 'u.status': 'the same word', 'u.new': 'was the same word', 'u.absent': 'never written' };
  expect(sameAsEnglish(given, englishTexts, frenchTexts, listed)).toEqual({
    unlisted: ['u.later'],
    stale: ['u.new', 'u.absent'],
  });
  expect(sameAsEnglish(given, englishTexts, frenchTexts, { 'u.later': ' ', 'u.status': 'same' }).stale).toEqual(['u.later']);
});
