#!/usr/bin/env node
// Writes the language tables other than French and English: each is the English table with every
// text that locales/translations/<code>.json translates put in its place, so that all tables keep
// the same keys while translations arrive.
//
//   node scripts/locales.mjs          rewrite locales/<code>.json for the 48 other languages
//   node scripts/locales.mjs --check  fail when a written table is out of date; list, per
//                                     language, how many texts still hold the English text

import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { supportedLanguages } from '../locales/languages.js';

const localesDir = fileURLToPath(new URL('../locales/', import.meta.url));
const kAuthored = new Set(['fr', 'en']);

const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const format = (table) => `${JSON.stringify(table, null, 2)}\n`;

/** The English table with the texts of `translated` in place; counts what stayed English. */
export function mergeTranslations(english, translated, path = '') {
  let untranslated = 0;
  const unknown = [];
  const table = {};
  for (const [key, value] of Object.entries(english)) {
    const here = translated?.[key];
    if (typeof value === 'string') {
      if (typeof here === 'string') {
        table[key] = here;
      } else {
        table[key] = value;
        untranslated += 1;
      }
    } else {
      const nested = mergeTranslations(value, here, `${path}${key}.`);
      table[key] = nested.table;
      untranslated += nested.untranslated;
      unknown.push(...nested.unknown);
    }
  }
  for (const key of Object.keys(translated ?? {})) if (!(key in english)) unknown.push(`${path}${key}`);
  return { table, untranslated, unknown };
}

function main() {
  const check = process.argv.includes('--check');
  const english = readJson(`${localesDir}en.json`);
  const problems = [];
  const report = [];
  for (const { code } of supportedLanguages) {
    if (kAuthored.has(code)) continue;
    const source = `${localesDir}translations/${code}.json`;
    const translated = existsSync(source) ? readJson(source) : {};
    const { table, untranslated, unknown } = mergeTranslations(english, translated);
    if (unknown.length > 0) problems.push(`translations/${code}.json: keys absent from en.json: ${unknown.join(', ')}`);
    const target = `${localesDir}${code}.json`;
    if (check) {
      if (!existsSync(target) || readFileSync(target, 'utf8') !== format(table)) {
        problems.push(`${code}.json is out of date: run npm run locales`);
      }
    } else {
      writeFileSync(target, format(table));
    }
    report.push(`${code.padEnd(6)} ${untranslated}`);
  }
  console.log('Texts still in English, per language:');
  console.log(report.join('\n'));
  if (problems.length > 0) {
    console.error(problems.join('\n'));
    process.exit(1);
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
