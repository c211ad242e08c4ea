// The translation engine: i18next over the catalogues compiled into the
// bundle, English as the fallback (then the key itself), "{{name}}"
// parameters inserted without escaping (texts are set as text), plural
// forms "_one" / "_other" chosen by `count`.
import i18next from 'i18next';
import en from './locales/en.json' with { type: 'json' };
import others from './locales/index.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { kSupportedLanguages, LANGUAGE_NAMES, kLocales, resolveLanguage } from './languages.js';

export { LANGUAGE_NAMES, resolveLanguage };

let started = false;

function resources() {
  const out = { en: { translation: en } };
  for (const code of kSupportedLanguages) {
    if (code !== 'en') out[code] = { translation: others[code] || {} };
  }
  return out;
}

function start(language) {
  i18next.init({
    resources: resources(),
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

function setDocumentLanguage(code) {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

export function initI18n(requested) {
  const code = resolveLanguage(requested);
  if (started) i18next.changeLanguage(code);
  else start(code);
  setDocumentLanguage(code);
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

export function changeLanguage(requested) {
  const code = resolveLanguage(requested);
  if (started && code === getCurrentLanguage()) return false;
  if (started) i18next.changeLanguage(code);
  else start(code);
  setDocumentLanguage(code);
  if (typeof document !== 'undefined') translatePage(document.body);
  bus.emit(EVENTS.LANGUAGE_CHANGED, { language: code });
  return true;
}

const kAttributeTargets = [
  ['data-i18n-placeholder', 'placeholder'],
  ['data-i18n-title', 'title'],
  ['data-i18n-aria-label', 'aria-label'],
  ['data-i18n-data-tip', 'data-tip'],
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
]);

// The popover's texts; "{{n}}" stays for the popover to fill in itself.
// "locale" carries the formatting locale: the popover has no engine of its
// own to ask.
export function glanceStrings() {
  const strings = Object.fromEntries(kGlanceStringKeys.map((k) => [k, t(`glance.${k}`, { n: '{{n}}' })]));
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
