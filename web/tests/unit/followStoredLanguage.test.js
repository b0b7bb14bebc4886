import i18next from 'i18next';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { initTranslation } from '../../locales/i18n.js';
import { applyStoredLanguage, startLanguageFollower } from '../../shell/followStoredLanguage.js';

const kTables = {
  fr: { chat: { title: 'Messagerie de session' } },
  en: { chat: { title: 'Session chat' } },
  de: { chat: { title: 'Sitzungschat' } },
};

function fakeStorage(initial = {}) {
  const values = new Map(Object.entries(initial));
  return {
    reads: 0,
    getItem(key) {
      this.reads += 1;
      return values.has(key) ? values.get(key) : null;
    },
    setItem(key, value) {
      values.set(key, String(value));
    },
  };
}

let hidden = false;
beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  hidden = false;
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => (hidden ? 'hidden' : 'visible'));
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['fr-FR']);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

function page(language = 'fr') {
  localStorage.setItem('tlp_lang', language);
  const i18n = initTranslation(i18next.createInstance(), kTables);
  const changes = [];
  i18n.on('languageChanged', (code) => changes.push(code));
  return { i18n, changes };
}

describe('applyStoredLanguage', () => {
  test.each([
    ['the same value: no change', 'fr', 'fr', []],
    ['nothing stored', 'fr', undefined, []],
    ['an empty value', 'fr', '', []],
    ['another language', 'fr', 'en', ['en']],
    ['a regional form of the current language', 'de', 'de-AT', ['de-AT']],
  ])('%s', (_, current, stored, want) => {
    const { i18n, changes } = page(current);
    applyStoredLanguage(i18n, fakeStorage(stored === undefined ? {} : { tlp_lang: stored }));
    expect(changes).toEqual(want);
  });

  test('unreadable storage: nothing happens, without a message', () => {
    const { i18n, changes } = page('fr');
    const storage = { getItem: () => { throw new DOMException('denied', 'SecurityError'); } };
    expect(() => applyStoredLanguage(i18n, storage)).not.toThrow();
    expect(changes).toEqual([]);
  });

  test('a value with no table becomes French, written back for every window', () => {
    const { i18n } = page('en');
    localStorage.setItem('tlp_lang', 'xx');
    applyStoredLanguage(i18n, localStorage);
    expect(i18n.language).toBe('fr');
    expect(localStorage.getItem('tlp_lang')).toBe('fr');
  });
});

describe('startLanguageFollower', () => {
  test('another window stores "en": adopted within 2000 ms, then quiet', () => {
    const { i18n, changes } = page('fr');
    const stop = startLanguageFollower(i18n, localStorage);
    localStorage.setItem('tlp_lang', 'en');
    vi.advanceTimersByTime(1999);
    expect(i18n.t('chat.title')).toBe('Messagerie de session');
    vi.advanceTimersByTime(1);
    expect(i18n.t('chat.title')).toBe('Session chat');
    vi.advanceTimersByTime(10000);
    expect(changes).toEqual(['en']);
    stop();
  });

  test('focus and return to visibility apply at once; a hidden window waits for its timer', () => {
    const { i18n } = page('fr');
    const storage = fakeStorage({ tlp_lang: 'fr' });
    const stop = startLanguageFollower(i18n, storage);
    storage.setItem('tlp_lang', 'en');
    window.dispatchEvent(new Event('focus'));
    expect(i18n.language).toBe('en');

    hidden = true;
    storage.setItem('tlp_lang', 'de');
    document.dispatchEvent(new Event('visibilitychange'));
    expect(i18n.language).toBe('en');
    vi.advanceTimersByTime(2000);
    expect(i18n.language).toBe('de');

    storage.setItem('tlp_lang', 'fr');
    hidden = false;
    document.dispatchEvent(new Event('visibilitychange'));
    expect(i18n.language).toBe('fr');
    stop();
  });

  test('the stop function ends the timer and both listeners', () => {
    const { i18n } = page('fr');
    const storage = fakeStorage({ tlp_lang: 'fr' });
    const stop = startLanguageFollower(i18n, storage);
    stop();
    const reads = storage.reads;
    vi.advanceTimersByTime(10000);
    window.dispatchEvent(new Event('focus'));
    document.dispatchEvent(new Event('visibilitychange'));
    expect(storage.reads).toBe(reads);
  });
});
