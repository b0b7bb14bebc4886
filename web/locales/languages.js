// The languages of the pages, in menu order. Right-to-left scripts: ar, he, fa, ur.

/** Local-storage key of the chosen language, shared by every window. */
export const kLanguageStorageKey = 'tlp_lang';

export const supportedLanguages = [
  { code: 'fr', nativeName: 'Français', englishName: 'French', dir: 'ltr' },
  { code: 'en', nativeName: 'English', englishName: 'English', dir: 'ltr' },
  { code: 'es', nativeName: 'Español', englishName: 'Spanish', dir: 'ltr' },
  { code: 'de', nativeName: 'Deutsch', englishName: 'German', dir: 'ltr' },
  { code: 'it', nativeName: 'Italiano', englishName: 'Italian', dir: 'ltr' },
  { code: 'pt', nativeName: 'Português', englishName: 'Portuguese', dir: 'ltr' },
  { code: 'nl', nativeName: 'Nederlands', englishName: 'Dutch', dir: 'ltr' },
  { code: 'pl', nativeName: 'Polski', englishName: 'Polish', dir: 'ltr' },
  { code: 'ru', nativeName: 'Русский', englishName: 'Russian', dir: 'ltr' },
  { code: 'uk', nativeName: 'Українська', englishName: 'Ukrainian', dir: 'ltr' },
  { code: 'tr', nativeName: 'Türkçe', englishName: 'Turkish', dir: 'ltr' },
  { code: 'ar', nativeName: 'العربية', englishName: 'Arabic', dir: 'rtl' },
  { code: 'he', nativeName: 'עברית', englishName: 'Hebrew', dir: 'rtl' },
  { code: 'fa', nativeName: 'فارسی', englishName: 'Persian', dir: 'rtl' },
  { code: 'ur', nativeName: 'اردو', englishName: 'Urdu', dir: 'rtl' },
  { code: 'hi', nativeName: 'हिन्दी', englishName: 'Hindi', dir: 'ltr' },
  { code: 'bn', nativeName: 'বাংলা', englishName: 'Bengali', dir: 'ltr' },
  { code: 'ta', nativeName: 'தமிழ்', englishName: 'Tamil', dir: 'ltr' },
  { code: 'te', nativeName: 'తెలుగు', englishName: 'Telugu', dir: 'ltr' },
  { code: 'zh', nativeName: '简体中文', englishName: 'Chinese (Simplified)', dir: 'ltr' },
  { code: 'zh-TW', nativeName: '繁體中文', englishName: 'Chinese (Traditional)', dir: 'ltr' },
  { code: 'ja', nativeName: '日本語', englishName: 'Japanese', dir: 'ltr' },
  { code: 'ko', nativeName: '한국어', englishName: 'Korean', dir: 'ltr' },
  { code: 'th', nativeName: 'ไทย', englishName: 'Thai', dir: 'ltr' },
  { code: 'vi', nativeName: 'Tiếng Việt', englishName: 'Vietnamese', dir: 'ltr' },
  { code: 'id', nativeName: 'Bahasa Indonesia', englishName: 'Indonesian', dir: 'ltr' },
  { code: 'ms', nativeName: 'Bahasa Melayu', englishName: 'Malay', dir: 'ltr' },
  { code: 'fil', nativeName: 'Filipino', englishName: 'Filipino', dir: 'ltr' },
  { code: 'sw', nativeName: 'Kiswahili', englishName: 'Swahili', dir: 'ltr' },
  { code: 'am', nativeName: 'አማርኛ', englishName: 'Amharic', dir: 'ltr' },
  { code: 'ha', nativeName: 'Hausa', englishName: 'Hausa', dir: 'ltr' },
  { code: 'yo', nativeName: 'Yorùbá', englishName: 'Yoruba', dir: 'ltr' },
  { code: 'af', nativeName: 'Afrikaans', englishName: 'Afrikaans', dir: 'ltr' },
  { code: 'el', nativeName: 'Ελληνικά', englishName: 'Greek', dir: 'ltr' },
  { code: 'cs', nativeName: 'Čeština', englishName: 'Czech', dir: 'ltr' },
  { code: 'sk', nativeName: 'Slovenčina', englishName: 'Slovak', dir: 'ltr' },
  { code: 'hu', nativeName: 'Magyar', englishName: 'Hungarian', dir: 'ltr' },
  { code: 'ro', nativeName: 'Română', englishName: 'Romanian', dir: 'ltr' },
  { code: 'bg', nativeName: 'Български', englishName: 'Bulgarian', dir: 'ltr' },
  { code: 'sr', nativeName: 'Српски', englishName: 'Serbian', dir: 'ltr' },
  { code: 'hr', nativeName: 'Hrvatski', englishName: 'Croatian', dir: 'ltr' },
  { code: 'fi', nativeName: 'Suomi', englishName: 'Finnish', dir: 'ltr' },
  { code: 'sv', nativeName: 'Svenska', englishName: 'Swedish', dir: 'ltr' },
  { code: 'da', nativeName: 'Dansk', englishName: 'Danish', dir: 'ltr' },
  { code: 'nb', nativeName: 'Norsk Bokmål', englishName: 'Norwegian', dir: 'ltr' },
  { code: 'ca', nativeName: 'Català', englishName: 'Catalan', dir: 'ltr' },
  { code: 'eu', nativeName: 'Euskara', englishName: 'Basque', dir: 'ltr' },
  { code: 'gl', nativeName: 'Galego', englishName: 'Galician', dir: 'ltr' },
  { code: 'lt', nativeName: 'Lietuvių', englishName: 'Lithuanian', dir: 'ltr' },
  { code: 'lv', nativeName: 'Latviešu', englishName: 'Latvian', dir: 'ltr' },
];

/**
 * The supported language for `code`: the exact entry, else the entry of its primary subtag (the
 * part before the first "-"), else undefined.
 */
export function findLanguage(code) {
  if (typeof code !== 'string') return undefined;
  const exact = supportedLanguages.find((language) => language.code === code);
  if (exact) return exact;
  const primary = code.split('-')[0];
  return supportedLanguages.find((language) => language.code === primary);
}

/** Sets `lang` and `dir` of the document's root element for `code`. */
export function applyDocumentLanguage(code) {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.setAttribute('lang', code);
  root.setAttribute('dir', findLanguage(code)?.dir === 'rtl' ? 'rtl' : 'ltr');
}

/** Orders resource codes by their menu position; unknown codes go last. */
export function sortByMenuOrder(codes) {
  const position = (code) => {
    const index = supportedLanguages.findIndex((language) => language.code === code);
    return index === -1 ? 999 : index;
  };
  return [...codes].sort((a, b) => position(a) - position(b));
}
