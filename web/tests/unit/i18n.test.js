import i18next from 'i18next';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { initTranslation } from '../../locales/i18n.js';
import { applyDocumentLanguage, findLanguage, sortByMenuOrder, supportedLanguages } from '../../locales/languages.js';

// Small tables with the shapes that matter: plural pairs with the forms of each language's plural
// categories, a bare-key singular and placeholders.
const kTables = {
  fr: {
    nav: {
      sessionsActive_one: '{{count}} session en cours',
      sessionsActive_other: '{{count}} sessions en cours',
      sessionsActive_many: '{{count}} sessions en cours',
    },
    permLevel: { badgeMic: '{{count}} micro distant ouvert', badgeMic_other: '{{count}} micros distants ouverts' },
    guest: { title: 'Velmora Lite', subtitle: 'Communiquez cet ID', idLabel: 'Votre ID' },
    branding: { guestServicedBy: 'Vous êtes dépanné par {{name}}' },
    common: { saved: '' },
  },
  en: {
    nav: { sessionsActive_one: '{{count}} active session', sessionsActive_other: '{{count}} active sessions' },
    permLevel: { badgeMic: '{{count}} remote mic open', badgeMic_other: '{{count}} remote mics open' },
    guest: { title: 'Velmora Lite', subtitle: 'Share this ID', idLabel: 'Your ID' },
    branding: { guestServicedBy: 'You are being helped by {{name}}' },
    common: { saved: 'Saved' },
  },
  de: { guest: { subtitle: 'Teilen Sie diese ID' } },
  ru: {
    nav: {
      sessionsActive_one: '{{count}} активный сеанс',
      sessionsActive_other: '{{count}} активного сеанса',
      sessionsActive_few: '{{count}} активных сеанса',
      sessionsActive_many: '{{count}} активных сеансов',
    },
    permLevel: {
      badgeMic: '{{count}} удалённый микрофон включён',
      badgeMic_other: '{{count}} удалённого микрофона включено',
      badgeMic_few: '{{count}} удалённых микрофона включены',
      badgeMic_many: '{{count}} удалённых микрофонов включено',
    },
  },
  ar: {
    nav: {
      sessionsActive_zero: '{{count}} جلسة نشطة',
      sessionsActive_one: '{{count}} جلسة نشطة',
      sessionsActive_two: '{{count}} جلستان نشطتان',
      sessionsActive_few: '{{count}} جلسات نشطة',
      sessionsActive_many: '{{count}} جلسةً نشطةً',
      sessionsActive_other: '{{count}} جلسة نشطة',
    },
  },
  ur: { guest: { subtitle: 'یہ آئی ڈی شیئر کریں' } },
  zh: { guest: { subtitle: '分享此 ID（简体）' } },
  'zh-TW': { guest: { subtitle: '分享此 ID' } },
};

function start({ stored, languages = ['en-US', 'en'] } = {}) {
  if (stored !== undefined) localStorage.setItem('tlp_lang', stored);
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0]);
  return initTranslation(i18next.createInstance(), kTables);
}

function documentLanguage() {
  return [document.documentElement.lang, document.documentElement.dir];
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('choosing the language', () => {
  test.each([
    ['browser de-AT, nothing stored', { languages: ['de-AT'] }, 'de-AT', 'Teilen Sie diese ID', 'ltr'],
    ['browser languages all unsupported', { languages: ['xx-YY', 'kl'] }, 'fr', 'Communiquez cet ID', 'ltr'],
    ['stored ar', { stored: 'ar', languages: ['en'] }, 'ar', 'Communiquez cet ID', 'rtl'],
    ['stored ur-PK', { stored: 'ur-PK', languages: ['en'] }, 'ur-PK', 'یہ آئی ڈی شیئر کریں', 'rtl'],
    ['stored value naming no language', { stored: 'klingon', languages: ['en-GB'] }, 'en-GB', 'Share this ID', 'ltr'],
    ['stored wins over the browser', { stored: 'en', languages: ['de'] }, 'en', 'Share this ID', 'ltr'],
    ['the only code with a region', { languages: ['zh-TW'] }, 'zh-TW', '分享此 ID', 'ltr'],
    ['first unsupported, second supported', { languages: ['xx', 'de'] }, 'de', 'Teilen Sie diese ID', 'ltr'],
  ])('%s', (_, setup, language, subtitle, dir) => {
    const i18n = start(setup);
    expect(i18n.language).toBe(language);
    expect(i18n.t('guest.subtitle')).toBe(subtitle);
    expect(documentLanguage()).toEqual([language, dir]);
    expect(localStorage.getItem('tlp_lang')).toBe(language);
  });

  test('the supported list follows the menu order whatever the order of the tables', () => {
    const i18n = start();
    expect(i18n.options.supportedLngs.slice(0, 8)).toEqual(['fr', 'en', 'de', 'ru', 'ar', 'ur', 'zh', 'zh-TW']);
    expect(sortByMenuOrder(['lv', 'zz', 'fr'])).toEqual(['fr', 'lv', 'zz']);
  });

  test.each([
    ['a code without a table falls to French', 'xx', 'fr'],
    ['a regional code keeps its region', 'de-CH', 'de-CH'],
  ])('changeLanguage: %s', async (_, code, want) => {
    const i18n = start({ languages: ['en'] });
    await i18n.changeLanguage(code);
    expect(i18n.language).toBe(want);
    expect(localStorage.getItem('tlp_lang')).toBe(want);
    expect(document.documentElement.lang).toBe(want);
  });

  const denied = () => {
    throw new DOMException('denied', 'SecurityError');
  };
  test.each([
    ['not available at all', () => [vi.spyOn(window, 'localStorage', 'get')]],
    ['failing on reads and writes', () => [vi.spyOn(Storage.prototype, 'getItem'), vi.spyOn(Storage.prototype, 'setItem')]],
  ])('storage %s: the browser decides and nothing breaks', async (_, spiesOnStorage) => {
    localStorage.setItem('tlp_lang', 'de');
    for (const spy of spiesOnStorage()) spy.mockImplementation(denied);
    const i18n = start({ languages: ['en-US'] });
    expect(i18n.language).toBe('en-US');
    await i18n.changeLanguage('de');
    expect(i18n.t('guest.subtitle')).toBe('Teilen Sie diese ID');
  });
});

describe('looking texts up', () => {
  test.each([
    ['fr', 'nav.sessionsActive', 0, '0 session en cours'],
    ['fr', 'nav.sessionsActive', 1, '1 session en cours'],
    ['fr', 'nav.sessionsActive', 2, '2 sessions en cours'],
    ['en', 'nav.sessionsActive', 1, '1 active session'],
    ['en', 'nav.sessionsActive', 0, '0 active sessions'],
    ['fr', 'permLevel.badgeMic', 1, '1 micro distant ouvert'],
    ['fr', 'permLevel.badgeMic', 3, '3 micros distants ouverts'],
    // French "many" (exact millions), Russian "few" and "many", Arabic "two": each table holds the
    // forms of its language's plural categories, so none of these falls through to French.
    ['fr', 'nav.sessionsActive', 1000000, '1000000 sessions en cours'],
    ['ru', 'nav.sessionsActive', 3, '3 активных сеанса'],
    ['ru', 'nav.sessionsActive', 1, '1 активный сеанс'],
    ['ru', 'nav.sessionsActive', 21, '21 активный сеанс'],
    ['ru', 'nav.sessionsActive', 11, '11 активных сеансов'],
    ['ru', 'permLevel.badgeMic', 1, '1 удалённый микрофон включён'],
    ['ru', 'permLevel.badgeMic', 3, '3 удалённых микрофона включены'],
    ['ar', 'nav.sessionsActive', 2, '2 جلستان نشطتان'],
    ['ar', 'nav.sessionsActive', 0, '0 جلسة نشطة'],
    // A table without the key at all still falls through to French.
    ['de', 'nav.sessionsActive', 2, '2 sessions en cours'],
  ])('%s %s count %i', async (language, key, count, want) => {
    const i18n = start({ stored: language });
    expect(i18n.t(key, { count })).toBe(want);
  });

  test('an empty text counts as found', () => {
    expect(start({ stored: 'fr' }).t('common.saved')).toBe('');
  });

  test('a key in no table shows its path unless a default is given', () => {
    const i18n = start({ stored: 'en' });
    expect(i18n.t('chat.title')).toBe('chat.title');
    expect(i18n.t('chat.title', { defaultValue: 'Session chat' })).toBe('Session chat');
  });

  test('a gap in a regional table is filled by its language, then by French', () => {
    const i18n = start({ languages: ['de-AT'] });
    expect(i18n.t('guest.idLabel')).toBe('Votre ID');
  });

  test('placeholder values are inserted unescaped; the renderer escapes them', () => {
    const i18n = start({ stored: 'fr' });
    expect(i18n.t('branding.guestServicedBy', { name: '<b>Atelier & Co</b>' })).toBe('Vous êtes dépanné par <b>Atelier & Co</b>');
  });
});

describe('findLanguage and applyDocumentLanguage', () => {
  test.each([
    ['fr', 'fr'],
    ['zh-TW', 'zh-TW'],
    ['zh-HK', 'zh'],
    ['pt-BR', 'pt'],
    ['he-IL', 'he'],
    ['xx', undefined],
    ['', undefined],
  ])('findLanguage(%s)', (code, want) => {
    expect(findLanguage(code)?.code).toBe(want);
  });

  test('fifty languages, four of them right-to-left', () => {
    expect(supportedLanguages).toHaveLength(50);
    expect(supportedLanguages.filter((l) => l.dir === 'rtl').map((l) => l.code)).toEqual(['ar', 'he', 'fa', 'ur']);
  });

  test.each([
    ['fa-IR', 'rtl'],
    ['he', 'rtl'],
    ['en', 'ltr'],
    ['qq', 'ltr'],
  ])('applyDocumentLanguage(%s)', (code, dir) => {
    applyDocumentLanguage(code);
    expect(documentLanguage()).toEqual([code, dir]);
  });
});
