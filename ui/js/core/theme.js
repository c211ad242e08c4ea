// The theme: a preference ("system", "dark", "light") resolved against the
// operating system's colour scheme, mirrored in local storage for the
// pre-paint script, applied as the root's `light` class and `data-theme`.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { invoke } from './bridge.js';

export const kThemeStorageKey = 'talvo-theme';
const kPreferences = ['system', 'dark', 'light'];
// Sent by the desktop host when the desktop's colour scheme changes.
const kHostSchemeEvent = 'talvo-system-theme';

let preference = 'dark';
let resolved = 'dark';
let media = null;
let mediaListener = null;

export const normaliseTheme = (p) => (kPreferences.includes(p) ? p : 'system');

// The desktop host tells the page the desktop's colour scheme (its settings
// portal, then the toolkit), which the web engine's media query does not
// follow; elsewhere the media query is the system's word.
function systemTheme() {
  if (typeof window.__TALVO_SYSTEM_DARK__ === 'boolean') return window.__TALVO_SYSTEM_DARK__ ? 'dark' : 'light';
  try {
    return window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
  } catch {
    return 'dark';
  }
}

export const resolveTheme = (p) => (normaliseTheme(p) === 'system' ? systemTheme() : normaliseTheme(p));

function paint(theme) {
  const root = document.documentElement;
  root.classList.toggle('light', theme === 'light');
  root.setAttribute('data-theme', theme);
}

async function setWindowTheme(theme) {
  try {
    await invoke('plugin:window|set_theme', { theme });
  } catch (err) {
    // Hosts without a window theme: the page's own colours still follow.
    if (!/not found/.test(String(err))) console.warn('[Theme] Could not set the window theme:', err);
  }
}

export function storeThemePreference(p) {
  try {
    localStorage.setItem(kThemeStorageKey, normaliseTheme(p));
  } catch (err) {
    console.warn('[Theme] Could not persist preference:', err);
  }
}

export function storedThemePreference() {
  try {
    return localStorage.getItem(kThemeStorageKey);
  } catch (err) {
    console.warn('[Theme] Could not read stored preference:', err);
    return null;
  }
}

export function applyTheme(p, { transition = false } = {}) {
  preference = normaliseTheme(p);
  if (preference === 'system') setWindowTheme(null);
  resolved = resolveTheme(preference);
  const root = document.documentElement;
  if (transition) {
    root.classList.add('theme-transition');
    setTimeout(() => root.classList.remove('theme-transition'), 250);
  }
  paint(resolved);
  if (media && mediaListener) media.removeEventListener('change', mediaListener);
  if (mediaListener) window.removeEventListener(kHostSchemeEvent, mediaListener);
  media = null;
  mediaListener = null;
  if (preference === 'system') {
    try {
      mediaListener = () => {
        if (preference !== 'system') return;
        const next = systemTheme();
        if (next === resolved) return;
        resolved = next;
        paint(resolved);
        bus.emit(EVENTS.THEME_CHANGE, { preference, resolved });
      };
      window.addEventListener(kHostSchemeEvent, mediaListener);
      media = window.matchMedia('(prefers-color-scheme: dark)');
      media.addEventListener('change', mediaListener);
    } catch {
      media = null;
    }
  } else {
    setWindowTheme(resolved);
  }
  bus.emit(EVENTS.THEME_CHANGE, { preference, resolved });
  return resolved;
}

// From the settings view: stored for the next pre-paint, applied with a fade.
export function setThemePreference(p) {
  storeThemePreference(p);
  return applyTheme(p, { transition: true });
}

export const currentTheme = () => ({ preference, resolved });

let fullscreenWatch = false;

export function startFullscreenWatch(isFullscreen) {
  const root = document.documentElement;
  if (fullscreenWatch || !root.classList.contains('platform-mac') || typeof isFullscreen !== 'function') return;
  fullscreenWatch = true;
  let timer = null;
  const check = async () => {
    if (document.hidden) return;
    try {
      root.classList.toggle('fullscreen', Boolean(await isFullscreen()));
    } catch {
      // A failed check changes nothing.
    }
  };
  const startTimer = () => {
    if (!timer) timer = setInterval(check, 1000);
  };
  window.addEventListener('resize', check);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      clearInterval(timer);
      timer = null;
    } else {
      startTimer();
      check();
    }
  });
  startTimer();
  check();
}

// A colour of the CSS theme, for what the stylesheet cannot reach (canvases,
// map layers, chart options): read at draw time, so a theme change is seen
// by the next draw. Empty outside a page (the DOM-free models' tests).
export function cssToken(name, root = typeof document === 'undefined' ? null : document.documentElement) {
  if (!root || typeof getComputedStyle !== 'function') return '';
  return getComputedStyle(root).getPropertyValue(name).trim();
}
