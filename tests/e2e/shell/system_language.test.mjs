// The program follows the system's language when the person has stored no choice: the pages take
// it from the browser, which reports the languages the program hands it from the locale
// variables, also one the browser has no texts of its own for.
import { test } from 'node:test';
import { startProgram, until } from '../support/program.mjs';

const kCases = [
  { name: 'a French system', env: { LANG: 'fr_FR.UTF-8' }, lang: 'fr' },
  { name: 'a language list whose first the browser lacks', env: { LANGUAGE: 'ha:fr', LANG: 'fr_FR.UTF-8' }, lang: 'ha' },
  { name: 'an English system', env: { LANG: 'en_GB.UTF-8' }, lang: 'en' },
];

for (const c of kCases) {
  test(`${c.name}: the pages speak ${c.lang}`, async () => {
    // Only the variables of the case name the locale.
    const run = await startProgram({ extraEnv: { LC_ALL: '', LC_MESSAGES: '', LANGUAGE: '', ...c.env } });
    try {
      for (const path of ['index.html', 'chat.html']) {
        const page = await run.page(path);
        await until(`${path} in ${c.lang}`, async () =>
          (await page.evaluate(() => document.documentElement.lang)).split('-')[0] === c.lang);
      }
    } finally {
      await run.stop();
    }
  });
}
