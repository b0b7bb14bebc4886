// Every language answers every plural base from its own table, with the form of the count's
// category and the count filled in: no French text in its place, never a key path.

import i18next from 'i18next';
import { expect, test } from 'vitest';
import { initTranslation } from '../../locales/i18n.js';
import { supportedLanguages } from '../../locales/languages.js';
import { tables } from '../../locales/tables.js';
import { kPluralBadges, kPluralBases } from '../../scripts/locales.mjs';

const kCounts = [0, 1, 2, 3, 5, 11, 21, 100, 1000000];

const i18n = initTranslation(i18next.createInstance(), tables);

test.each(supportedLanguages.map(({ code }) => code))('%s', (code) => {
  const rules = new Intl.PluralRules(code);
  const wrong = [];
  for (const base of kPluralBases) {
    for (const count of kCounts) {
      const category = rules.select(count);
      const form = category === 'one' && kPluralBadges.includes(base) ? base : `${base}_${category}`;
      const { res, usedLng, exactUsedKey } = i18n.t(base, { lng: code, count, returnDetails: true });
      const filled = res.includes(String(count)) && !res.includes('{{');
      if (usedLng !== code || exactUsedKey !== form || !filled) wrong.push(`${base} ${count}: ${usedLng} ${exactUsedKey} "${res}"`);
    }
  }
  expect(wrong).toEqual([]);
});
