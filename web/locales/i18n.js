// The translation layer of a page, started once when the page's first script is evaluated, before
// the page's own code runs: the stored choice ("tlp_lang") wins over the browser's languages,
// French fills every gap, and the document's `lang` and `dir` follow the language.

import i18n from 'i18next';
import LanguageDetector from 'i18next-browser-languagedetector';
import { initReactI18next } from 'react-i18next';
import { applyDocumentLanguage, kLanguageStorageKey, sortByMenuOrder } from './languages.js';
import { tables } from './tables.js';

/** Starts `instance` with the tables; returns it. Exported for tests, which use fresh instances. */
// The detector's own local-storage lookup probes storage once and then trusts it; a later failure
// (quota, storage switched off) would throw out of `changeLanguage`. This one skips any failure.
const kGuardedStorage = {
  name: 'tlpLocalStorage',
  lookup({ lookupLocalStorage }) {
    try {
      return window.localStorage.getItem(lookupLocalStorage) || undefined;
    } catch {
      return undefined;
    }
  },
  cacheUserLanguage(code, { lookupLocalStorage }) {
    try {
      window.localStorage.setItem(lookupLocalStorage, code);
    } catch {
      // Not stored: the next start decides from the browser's languages again.
    }
  },
};

export function initTranslation(instance, resourceTables = tables) {
  const detector = new LanguageDetector();
  detector.addDetector(kGuardedStorage);
  const resources = Object.fromEntries(
    Object.entries(resourceTables).map(([code, table]) => [code, { translation: table }]),
  );
  instance
    .use(detector)
    .use(initReactI18next)
    .init({
      resources,
      fallbackLng: 'fr',
      supportedLngs: sortByMenuOrder(Object.keys(resources)),
      nonExplicitSupportedLngs: true,
      interpolation: { escapeValue: false },
      react: { useSuspense: false },
      initAsync: false,
      showSupportNotice: false,
      detection: {
        order: [kGuardedStorage.name, 'navigator'],
        lookupLocalStorage: kLanguageStorageKey,
        caches: [kGuardedStorage.name],
      },
    });
  applyDocumentLanguage(instance.language || 'fr');
  instance.on('languageChanged', (code) => applyDocumentLanguage(code));
  return instance;
}

initTranslation(i18n);

export default i18n;
