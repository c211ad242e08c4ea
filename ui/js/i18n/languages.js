// The 37 languages: code, native name and formatting locale, in picker order.
export const kLanguages = Object.freeze([
  ['en', 'English', 'en-GB'],
  ['de', 'Deutsch', 'de-DE'],
  ['fr', 'Français', 'fr-FR'],
  ['es', 'Español', 'es-ES'],
  ['pt-BR', 'Português (Brasil)', 'pt-BR'],
  ['it', 'Italiano', 'it-IT'],
  ['pt', 'Português (Europa)', 'pt-PT'],
  ['ro', 'Română', 'ro-RO'],
  ['sv', 'Svenska', 'sv-SE'],
  ['nb', 'Norsk bokmål', 'nb-NO'],
  ['da', 'Dansk', 'da-DK'],
  ['fi', 'Suomi', 'fi-FI'],
  ['is', 'Íslenska', 'is-IS'],
  ['pl', 'Polski', 'pl-PL'],
  ['cs', 'Čeština', 'cs-CZ'],
  ['sk', 'Slovenčina', 'sk-SK'],
  ['uk', 'Українська', 'uk-UA'],
  ['bg', 'Български', 'bg-BG'],
  ['hr', 'Hrvatski', 'hr-HR'],
  ['sr', 'Srpski', 'sr-Latn-RS'],
  ['sl', 'Slovenščina', 'sl-SI'],
  ['mk', 'Македонски', 'mk-MK'],
  ['nl', 'Nederlands', 'nl-NL'],
  ['hu', 'Magyar', 'hu-HU'],
  ['el', 'Ελληνικά', 'el-GR'],
  ['sq', 'Shqip', 'sq-AL'],
  ['et', 'Eesti', 'et-EE'],
  ['lv', 'Latviešu', 'lv-LV'],
  ['lt', 'Lietuvių', 'lt-LT'],
  ['mt', 'Malti', 'mt-MT'],
  ['tr', 'Türkçe', 'tr-TR'],
  ['ja', '日本語', 'ja-JP'],
  ['ko', '한국어', 'ko-KR'],
  ['id', 'Bahasa Indonesia', 'id-ID'],
  ['th', 'ไทย', 'th-TH'],
  ['ms', 'Bahasa Melayu', 'ms-MY'],
  ['fil', 'Filipino', 'fil-PH'],
]);

export const kSupportedLanguages = Object.freeze(kLanguages.map(([code]) => code));
export const LANGUAGE_NAMES = Object.freeze(Object.fromEntries(kLanguages.map(([code, name]) => [code, name])));
export const kLocales = Object.freeze(Object.fromEntries(kLanguages.map(([code, , locale]) => [code, locale])));

// A requested language (a system locale, a stored choice) to a supported code.
export function resolveLanguage(request) {
  if (request === null || request === undefined) return 'en';
  let r = String(request).trim();
  if (!r) return 'en';
  if (kSupportedLanguages.includes(r)) return r;
  r = r.replace('_', '-');
  if (kSupportedLanguages.includes(r)) return r;
  const base = r.split('-')[0].toLowerCase();
  if (base === 'pt') return r.startsWith('pt-BR') ? 'pt-BR' : 'pt';
  if (base === 'nb' || base === 'nn' || base === 'no') return 'nb';
  if (base === 'tl') return 'fil';
  if (kSupportedLanguages.includes(base)) return base;
  return 'en';
}
