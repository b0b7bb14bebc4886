#!/usr/bin/env node
// Writes the language tables other than French and English: each is the English table with every
// text that the translation sources give put in its place, so that all tables keep the same keys
// while translations arrive. The sources of a language are locales/translations/<code>.json (every
// text but the plural forms) and its entry in locales/translations/plurals.json (the forms of the
// fifteen plural bases, one per category of the language's plural rules).
//
//   node scripts/locales.mjs          rewrite locales/<code>.json for the 48 other languages
//   node scripts/locales.mjs --check  fail when a written table is out of date, when a source
//                                     lacks a text or a plural form of its language, gives a key the
//                                     tables do not have, a plural form with other placeholders than
//                                     its "_other" text, or a text equal to the English one where the
//                                     French one differs (and the key is not listed in
//                                     locales/same-as-english.json); list, per language, how many
//                                     texts are missing

import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { supportedLanguages } from '../locales/languages.js';

const kAuthored = new Set(['fr', 'en']);

// The twelve pairs ("_one" and "_other") and the three badges whose singular is the bare key.
export const kPluralPairs = [
  'nav.sessionsActive', 'history.statSessions', 'contacts.statCount', 'interventions.statCount',
  'files.filesCount', 'files.foldersCount', 'files.selectedCount', 'files.queueSent', 'files.queueDownloaded',
  'files.queueFailed', 'files.queueCancelled', 'files.queueNotSent',
];
export const kPluralBadges = ['permLevel.badgeViewOnly', 'permLevel.badgeRestricted', 'permLevel.badgeMic'];
export const kPluralBases = [...kPluralPairs, ...kPluralBadges];

// The categories beyond "one" and "other", in the order the translation layer sorts them.
const kExtraCategories = ['zero', 'two', 'few', 'many'];

/** The plural categories that the platform's rules give for `code`. */
export const pluralCategories = (code) => new Intl.PluralRules(code).resolvedOptions().pluralCategories;

/**
 * The forms `code` needs beyond the key set that every table shares: for each plural base, one key
 * per category other than "one" and "other". Map: extra key path -> the "_other" key path it joins.
 */
export function extraPluralKeys(code) {
  const categories = new Set(pluralCategories(code));
  const extras = new Map();
  for (const base of kPluralBases) {
    for (const category of kExtraCategories) {
      if (categories.has(category)) extras.set(`${base}_${category}`, `${base}_other`);
    }
  }
  return extras;
}

/** Every key path of the plural bases that a table of `code` holds. */
export function pluralKeys(code) {
  const keys = new Set(extraPluralKeys(code).keys());
  for (const base of kPluralPairs) keys.add(`${base}_one`).add(`${base}_other`);
  for (const base of kPluralBadges) keys.add(base).add(`${base}_other`);
  return keys;
}

/** Whether `path` names a form of a plural base, in any category (bare badge keys included). */
function isPluralKey(path) {
  const match = /^(.*?)(?:_(zero|one|two|few|many|other))?$/.exec(path);
  if (match[2] === undefined) return kPluralBadges.includes(path);
  return kPluralBases.includes(match[1]);
}

export const placeholders = (text) => [...text.matchAll(/{{\s*([^}]*?)\s*}}/g)].map((m) => m[1]).sort().join();

/** Path -> value of every member that is not an object, at any depth. */
export function flatten(node, prefix = '', out = new Map()) {
  for (const [key, value] of Object.entries(node ?? {})) {
    if (value !== null && typeof value === 'object' && !Array.isArray(value)) flatten(value, `${prefix}${key}.`, out);
    else out.set(`${prefix}${key}`, value);
  }
  return out;
}

/**
 * The English table with the texts of `translated` in place, and the extra plural forms of `code`
 * after each "_other" text. Lists the key paths of the texts missing (English stays in their place;
 * a missing extra form is left out), keys the table cannot hold and extra forms whose placeholders
 * are not those of their "_other" text.
 */
export function mergeTranslations(english, translated, code) {
  const given = flatten(translated);
  const extras = extraPluralKeys(code);
  const englishTexts = flatten(english);
  const joining = new Map();
  for (const [extra, other] of extras) joining.set(other, [...(joining.get(other) ?? []), extra]);
  const missing = [];
  const badPlaceholders = [];

  const take = (table, key, path) => {
    const text = given.get(path);
    if (typeof text !== 'string') return false;
    table[key] = text;
    return true;
  };
  const build = (node, prefix) => {
    const table = {};
    for (const [key, value] of Object.entries(node)) {
      const path = `${prefix}${key}`;
      if (typeof value !== 'string') {
        table[key] = build(value, `${path}.`);
        continue;
      }
      if (!take(table, key, path)) {
        table[key] = value;
        missing.push(path);
      }
      for (const extra of joining.get(path) ?? []) {
        const extraKey = extra.slice(prefix.length);
        if (!take(table, extraKey, extra)) missing.push(extra);
        else if (placeholders(table[extraKey]) !== placeholders(value)) badPlaceholders.push(extra);
      }
    }
    return table;
  };
  const table = build(english, '');
  const unknown = [...given]
    .filter(([path, value]) => typeof value !== 'string' || !(englishTexts.has(path) || extras.has(path)))
    .map(([path]) => path);
  return { table, missing, unknown, badPlaceholders };
}

/**
 * Texts of `given` (path -> text) equal to the English text where the French one differs, other
 * than the listed ones (`listed`: path -> reason); and listed keys that are no longer such a text.
 */
export function sameAsEnglish(given, englishTexts, frenchTexts, listed = {}) {
  const isSame = (path) =>
    englishTexts.has(path) && given.get(path) === englishTexts.get(path) && frenchTexts.get(path) !== englishTexts.get(path);
  const unlisted = [...given.keys()].filter((path) => isSame(path) && !Object.hasOwn(listed, path));
  const stale = Object.entries(listed)
    .filter(([path, reason]) => !isSame(path) || typeof reason !== 'string' || reason.trim() === '')
    .map(([path]) => path);
  return { unlisted, stale };
}

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const format = (table) => `${JSON.stringify(table, null, 2)}\n`;
const preview = (text) => JSON.stringify(text.length > 60 ? `${text.slice(0, 57)}...` : text);

function main() {
  const localesDir = fileURLToPath(new URL('../locales/', import.meta.url));
  const check = process.argv.includes('--check');
  const english = readJson(`${localesDir}en.json`);
  const englishTexts = flatten(english);
  const frenchTexts = flatten(readJson(`${localesDir}fr.json`));
  const plurals = readJson(`${localesDir}translations/plurals.json`);
  const listedSame = readJson(`${localesDir}same-as-english.json`);
  const translatedCodes = supportedLanguages.map(({ code }) => code).filter((code) => !kAuthored.has(code));
  const problems = [];
  const report = [];

  for (const file of [['translations/plurals.json', plurals], ['same-as-english.json', listedSame]]) {
    const strangers = Object.keys(file[1]).filter((key) => key !== 'about' && !translatedCodes.includes(key));
    if (strangers.length > 0) problems.push(`${file[0]}: not a translated language: ${strangers.join(', ')}`);
  }

  for (const code of translatedCodes) {
    const source = `${localesDir}translations/${code}.json`;
    const own = existsSync(source) ? readJson(source) : {};
    const ownPlurals = [...flatten(own).keys()].filter(isPluralKey);
    if (ownPlurals.length > 0) {
      problems.push(`translations/${code}.json: plural forms belong in translations/plurals.json: ${ownPlurals.join(', ')}`);
    }
    const expectedPlurals = pluralKeys(code);
    const foreign = [...flatten(plurals[code]).keys()].filter((path) => !expectedPlurals.has(path));
    if (foreign.length > 0) {
      problems.push(`translations/plurals.json: ${code} has no plural form ${foreign.join(', ')} ` +
        `(its categories: ${pluralCategories(code).join(', ')})`);
    }
    const translated = structuredClone(own);
    for (const [path, text] of flatten(plurals[code])) {
      const keys = path.split('.');
      let node = translated;
      for (const key of keys.slice(0, -1)) node = node[key] ??= {};
      node[keys.at(-1)] = text;
    }

    const { table, missing, unknown, badPlaceholders } = mergeTranslations(english, translated, code);
    if (missing.length > 0) {
      const shown = missing.length > 10 ? [...missing.slice(0, 10), `and ${missing.length - 10} more`] : missing;
      problems.push(`${code}: texts missing from translations/${code}.json or its plural forms: ${shown.join(', ')}`);
    }
    if (unknown.length > 0) problems.push(`${code}: keys the tables do not have: ${unknown.join(', ')}`);
    if (badPlaceholders.length > 0) {
      problems.push(`${code}: plural forms without the placeholders of their "_other" text: ${badPlaceholders.join(', ')}`);
    }
    const same = sameAsEnglish(flatten(translated), englishTexts, frenchTexts, listedSame[code]);
    for (const path of same.unlisted) {
      problems.push(`${code}: ${path} is the English text ${preview(englishTexts.get(path))} while the French one ` +
        'differs: translate it, or list it in same-as-english.json with the reason it is rightly the same');
    }
    if (same.stale.length > 0) {
      problems.push(`same-as-english.json: ${code} lists keys whose text is not rightly the English one ` +
        `(or that have no reason): ${same.stale.join(', ')}`);
    }

    const target = `${localesDir}${code}.json`;
    if (check) {
      if (!existsSync(target) || readFileSync(target, 'utf8') !== format(table)) {
        problems.push(`${code}.json is out of date: run npm run locales`);
      }
    } else {
      writeFileSync(target, format(table));
    }
    report.push(`${code.padEnd(6)} ${missing.length}`);
  }
  console.log('Texts missing, per language:');
  console.log(report.join('\n'));
  if (problems.length > 0) {
    console.error(problems.join('\n'));
    process.exit(1);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
