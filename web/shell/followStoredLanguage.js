// Keeps a secondary page in the language another window stored under "tlp_lang", without reload.
// It polls: storage events are not relied on.

import { kLanguageStorageKey } from '../locales/languages.js';

export const kFollowPeriodMs = 2000;

function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** Switches `i18n` to the stored language when it differs from the current one. */
export function applyStoredLanguage(i18n, storage = pageStorage()) {
  let stored;
  try {
    stored = storage.getItem(kLanguageStorageKey);
  } catch {
    return;
  }
  if (stored && stored !== i18n.language) i18n.changeLanguage(stored);
}

/** Applies the stored language now, every period and on return to the page; returns the stop. */
export function startLanguageFollower(i18n, storage = pageStorage(), periodMs = kFollowPeriodMs) {
  const apply = () => applyStoredLanguage(i18n, storage);
  const applyUnlessHidden = () => {
    if (document.visibilityState !== 'hidden') apply();
  };
  apply();
  const timer = setInterval(apply, periodMs);
  document.addEventListener('visibilitychange', applyUnlessHidden);
  window.addEventListener('focus', applyUnlessHidden);
  return () => {
    clearInterval(timer);
    document.removeEventListener('visibilitychange', applyUnlessHidden);
    window.removeEventListener('focus', applyUnlessHidden);
  };
}
