// The translation engine: i18next over English, built into the bundle, and
// the other languages' catalogues, each loaded when the page first shows
// that language. English is the fallback (then the key itself), "{{name}}"
// parameters are inserted without escaping (texts are set as text), plural
// forms "_one" / "_other" are chosen by `count`. `t()` reads what has been
// loaded so far; a language change waits for its catalogue.
import i18next from 'i18next';
import en from './locales/en.json' with { type: 'json' };
import { createCatalogues } from './catalogues.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { kSupportedLanguages, LANGUAGE_NAMES, kLocales, resolveLanguage } from './languages.js';

export { LANGUAGE_NAMES, resolveLanguage };

let started = false;

function start(language) {
  i18next.init({
    resources: { en: { translation: en } },
    lng: language,
    fallbackLng: 'en',
    supportedLngs: kSupportedLanguages,
    initAsync: false,
    returnNull: false,
    returnEmptyString: false,
    interpolation: { escapeValue: false },
    showSupportNotice: false,
  });
  started = true;
}

function ensure() {
  if (!started) start('en');
}

// The catalogues but English, declared by the page's entry
// (defineCatalogues) so that a page that never changes language (the
// popover) does not carry them.
let catalogues = null;

function install(code, texts) {
  ensure();
  // The module's own object goes in as it is: a copy would hold every text
  // of the language twice for the life of the page.
  i18next.addResourceBundle(code, 'translation', texts, true, true, { skipCopy: true });
}

// `table`: code -> () => import of that language's catalogue
// (./locales/index.js). A table declared again loads each language anew.
export function defineCatalogues(table) {
  catalogues = createCatalogues({ loaders: table, install });
}

// Resolves with whether `code`'s texts are in the engine (English always
// is); never rejects.
export function loadLanguage(code) {
  if (code === 'en') return Promise.resolve(true);
  if (!catalogues) defineCatalogues({});
  return catalogues.load(code);
}

function setDocumentLanguage(code) {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

// The language last asked for: a change whose catalogue arrives after a
// later request was made is dropped, so the last choice wins.
let requestedLast = null;

function switchTo(code) {
  if (started) i18next.changeLanguage(code);
  else start(code);
  setDocumentLanguage(code);
}

// The start-up language, announced even when it is English. A catalogue
// that cannot be loaded leaves the page in the language it has (English at
// start), unannounced. Resolves with the language shown.
export async function initI18n(requested) {
  const code = resolveLanguage(requested);
  requestedLast = code;
  const ready = await loadLanguage(code);
  if (requestedLast !== code) return getCurrentLanguage();
  if (!ready) {
    ensure();
    setDocumentLanguage(getCurrentLanguage());
    return getCurrentLanguage();
  }
  switchTo(code);
  bus.emit(EVENTS.LANGUAGE_CHANGED, { language: code });
  return code;
}

export function t(key, params) {
  ensure();
  const text = i18next.t(key, params);
  return typeof text === 'string' ? text : key;
}

// Whether the catalogues (the page's language or English) hold `key`.
export function hasKey(key) {
  ensure();
  return i18next.exists(key);
}

export function tEnglish(key, params) {
  ensure();
  const text = i18next.getFixedT('en')(key, params);
  return typeof text === 'string' ? text : key;
}

const kMarkupEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeMarkup = (s) => String(s).replace(/[&<>"']/g, (c) => kMarkupEscapes[c]);

// For keys whose text carries markup: parameters (names, addresses, texts
// from devices) are escaped so that they can never become markup.
export function tHtml(key, params = {}) {
  const safe = {};
  for (const [k, v] of Object.entries(params || {})) {
    safe[k] = k === 'count' && typeof v === 'number' ? v : escapeMarkup(v ?? '');
  }
  return t(key, safe);
}

export function getCurrentLanguage() {
  if (!started) return 'en';
  const lng = i18next.language;
  return kSupportedLanguages.includes(lng) ? lng : 'en';
}

export function getLocale() {
  const code = getCurrentLanguage();
  return kLocales[code] || code;
}

export function getSupportedLanguages() {
  return [...kSupportedLanguages];
}

// Loads the language's catalogue, then switches, translates the page and
// announces it. Resolves with whether the language changed: not for the
// one shown, a catalogue that could not be loaded, or a request overtaken
// by a later one.
export async function changeLanguage(requested) {
  const code = resolveLanguage(requested);
  requestedLast = code;
  if (started && code === getCurrentLanguage()) return false;
  const ready = await loadLanguage(code);
  if (!ready || requestedLast !== code) return false;
  if (started && code === getCurrentLanguage()) return false;
  switchTo(code);
  if (typeof document !== 'undefined') translatePage(document.body);
  bus.emit(EVENTS.LANGUAGE_CHANGED, { language: code });
  return true;
}

const kAttributeTargets = [
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-title', 'title'],
  ['data-i18n-aria-label', 'aria-label'],
  ['data-i18n-data-tip', 'data-tip'],
  ['data-i18n-hover-tip', 'data-hover-tip'],
];
const kSelector = ['[data-i18n]', '[data-i18n-html]', ...kAttributeTargets.map(([a]) => `[${a}]`)].join(',');

function paramsOf(el) {
  const raw = el.getAttribute('data-i18n-params');
  if (!raw) return {};
  try {
    const p = JSON.parse(raw);
    return p && typeof p === 'object' && !Array.isArray(p) ? p : {};
  } catch {
    return {};
  }
}

export function translateElement(el) {
  const params = paramsOf(el);
  const key = el.getAttribute('data-i18n');
  if (key) el.textContent = t(key, params);
  const html = el.getAttribute('data-i18n-html');
  if (html) el.innerHTML = tHtml(html, params);
  for (const [attr, target] of kAttributeTargets) {
    const k = el.getAttribute(attr);
    if (k) el.setAttribute(target, t(k, params));
  }
}

export function translatePage(root) {
  const scope = root || (typeof document !== 'undefined' ? document : null);
  if (!scope) return;
  if (scope.nodeType === 1 && scope.matches(kSelector)) translateElement(scope);
  for (const el of scope.querySelectorAll(kSelector)) translateElement(el);
}

export const kGlanceStringKeys = Object.freeze([
  'online',
  'offline',
  'obstructed',
  'rebooting',
  'disabled',
  'terminal',
  'justNow',
  'secondsAgo',
  'fiveMinutes',
  'latency',
  'obstruction',
  'power',
  'dropRate',
  'publicIp',
  'session',
  'clickToCopy',
  'copied',
  'waiting',
  'open',
  'quit',
  'menuGlance',
  'crashTitle',
  'crashBody',
  'crashRecording',
  'crashTryAgain',
  'recordingFull',
  'recordingFailed',
]);

// The popover's texts; "{{n}}" and "{{folder}}" stay for the popover to
// fill in itself.
// "locale" carries the formatting locale: the popover has no engine of its
// own to ask.
export function glanceStrings() {
  const strings = Object.fromEntries(
    kGlanceStringKeys.map((k) => [k, t(`glance.${k}`, { n: '{{n}}', folder: '{{folder}}' })]),
  );
  return { ...strings, locale: getLocale() };
}

export function engine() {
  ensure();
  return i18next;
}

// Sends the popover its texts after every language change (init included).
// A failed push is silent: the popover keeps the texts it has.
export function startGlanceStringPush(send) {
  return bus.on(EVENTS.LANGUAGE_CHANGED, () => {
    Promise.resolve()
      .then(() => send(glanceStrings()))
      .catch(() => {});
  });
}

// The language to start with: the stored choice, else the system's
// language, else the web view's, else English.
export async function startupLanguage(stored, getSystemLocale) {
  if (stored) return stored;
  try {
    const sys = await getSystemLocale();
    if (sys) return sys;
  } catch {
    // The web view's own language below.
  }
  return (typeof navigator !== 'undefined' && navigator.language) || 'en';
}
