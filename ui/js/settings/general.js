// The settings view's General section: language, translations, the tray
// and login switches and the two polling intervals.
import { commands, plugins, listen } from '../core/bridge.js';
import { countUsage } from '../core/usage.js';
import * as cfg from '../config/config.js';
import * as i18n from '../i18n/i18n.js';
import { EVENTS } from '../events/names.js';

export const kTelemetryIntervalsMs = [500, 1000, 2000, 5000];
export const kRouterIntervalsMs = [5000, 10000, 15000, 30000];

export async function saveMinimiseToTray(on) {
  try {
    await cfg.setMinimiseToTray(on);
    await commands.setMinimiseToTray(Boolean(on));
  } catch (err) {
    console.error('[Index] Failed to save tray settings:', err);
  }
}

export async function saveTrayTitle(on) {
  try {
    await cfg.setTrayTitle(on);
    await commands.setTrayTitle(Boolean(on));
  } catch (err) {
    console.error('[Index] Failed to save tray title setting:', err);
  }
}

export async function saveLaunchAtLogin(on) {
  try {
    await cfg.setLaunchAtLogin(on);
    await (on ? plugins.autostart.enable() : plugins.autostart.disable());
  } catch (err) {
    console.error('[Index] Failed to save launch-at-login settings:', err);
  }
}

// The registration is the truth: when it was changed outside the program
// the stored mirror follows it. Answers the state the switch should show.
export async function readLaunchAtLogin() {
  try {
    const actual = Boolean(await plugins.autostart.isEnabled());
    if (actual !== cfg.getLaunchAtLogin()) await cfg.setLaunchAtLogin(actual);
    return actual;
  } catch (err) {
    console.error('[Index] Failed to load launch-at-login settings:', err);
    return cfg.getLaunchAtLogin();
  }
}

// `which` is "telemetry" or "router". Only the telemetry interval reaches
// the collector; the router is polled with every dish poll.
export async function savePolling(which, value, { restartPolling, retimeCharts } = {}) {
  try {
    const ms = Math.trunc(Number(value));
    if (which === 'router') cfg.setRouterIntervalMs(ms);
    else cfg.setTelemetryIntervalMs(ms);
    await cfg.saveConfig();
    await restartPolling?.();
    retimeCharts?.(cfg.getTelemetryIntervalMs());
  } catch (err) {
    console.error('[Index] Failed to save polling settings:', err);
  }
}

// The language to apply when the user picks "follow the system".
export async function systemLanguage() {
  try {
    const sys = await commands.getSystemLocale();
    if (sys) return sys;
  } catch {
    // The web view's language below.
  }
  return (typeof navigator !== 'undefined' && navigator.language) || 'en';
}

function sectionNodes(refs) {
  return {
    picker: refs['setting-language'],
    minimise: refs['setting-minimise-to-tray'],
    trayTitle: refs['setting-tray-title'],
    trayTitleRow: refs['setting-tray-title-row'],
    trayMissing: refs['settings-tray-unavailable'],
    login: refs['setting-launch-at-login'],
    telemetry: refs['polling-telemetry'],
    router: refs['polling-router'],
    translationBlock: refs['settings-translation-section'],
    translationSwitch: refs['setting-translation-mode'],
    translationInfo: refs['settings-translation-info'],
  };
}

function updateTranslationBlock(n) {
  const on = cfg.getTranslationMode();
  if (n.translationSwitch) n.translationSwitch.checked = on;
  n.translationInfo?.classList.toggle('hidden', !on);
  n.translationBlock?.classList.toggle('hidden', i18n.getCurrentLanguage() === 'en');
}

async function onLanguage(n, code) {
  try {
    cfg.setLanguage(code || null);
    await cfg.saveConfig();
    const next = code || (await systemLanguage());
    await i18n.changeLanguage(next);
    countUsage('language_changed');
    i18n.translatePage(document.body);
  } catch (err) {
    console.error('[Index] Failed to change language:', err);
  }
  updateTranslationBlock(n);
}

function wireLanguage(scope, n, translationMode) {
  scope.listen(n.picker, 'language-picker:change', (e) => onLanguage(n, e.detail?.code));
  // The mode's owner saves the setting and announces every change (the
  // bar's Disable and a change to English included), which refreshes
  // this block.
  scope.listen(n.translationSwitch, 'change', async () => {
    const on = n.translationSwitch.checked;
    if (translationMode) await (on ? translationMode.start() : translationMode.stop());
    else await cfg.setTranslationMode(on);
    updateTranslationBlock(n);
  });
  scope.on(EVENTS.TRANSLATION_MODE_CHANGED, () => updateTranslationBlock(n));
}

function fillLanguage(n) {
  n.picker?.configure?.({
    i18n: {
      getSupportedLanguages: i18n.getSupportedLanguages,
      LANGUAGE_NAMES: i18n.LANGUAGE_NAMES,
      getCurrentLanguage: i18n.getCurrentLanguage,
      t: i18n.t,
    },
  });
  updateTranslationBlock(n);
}

// A desktop that shows no tray icons: the tray's switches are off and the
// note says why; they come back when a panel appears (the host's event).
function showTrayReach(n, shown) {
  const missing = shown === false;
  for (const input of [n.minimise, n.trayTitle]) if (input) input.disabled = missing;
  n.trayMissing?.classList.toggle('hidden', !missing);
}

function wireTray(scope, n) {
  const { minimise, trayTitle, login } = n;
  scope.listen(minimise, 'change', () => saveMinimiseToTray(minimise.checked));
  scope.listen(trayTitle, 'change', () => saveTrayTitle(trayTitle.checked));
  scope.listen(login, 'change', () => saveLaunchAtLogin(login.checked));
  Promise.resolve()
    .then(() => listen('tray-shown', (e) => showTrayReach(n, typeof e?.payload === 'boolean' ? e.payload : null)))
    .catch(() => {});
}

async function fillTray(n) {
  if (n.minimise) n.minimise.checked = cfg.getMinimiseToTray();
  if (n.trayTitle) n.trayTitle.checked = cfg.getTrayTitle();
  let supported = false;
  try {
    supported = (await commands.isTrayTitleSupported()) === true;
  } catch {
    supported = false;
  }
  n.trayTitleRow?.classList.toggle('hidden', !supported);
  let shown = null;
  try {
    shown = await commands.isTrayShown();
  } catch {
    shown = null;
  }
  showTrayReach(n, shown);
}

export function createGeneralSection(scope, { translationMode } = {}) {
  const n = sectionNodes(scope.refs);
  const { telemetry, router, login } = n;
  return {
    wire() {
      wireLanguage(scope, n, translationMode);
      wireTray(scope, n);
    },
    wirePolling(hooks) {
      scope.listen(telemetry, 'change', () => savePolling('telemetry', telemetry.value, hooks));
      scope.listen(router, 'change', () => savePolling('router', router.value, hooks));
    },
    fillLanguage: () => fillLanguage(n),
    fillTray: () => fillTray(n),
    async fillLogin() {
      const on = await readLaunchAtLogin();
      if (login) login.checked = on;
    },
    fillPolling() {
      if (telemetry) telemetry.value = String(cfg.getTelemetryIntervalMs());
      if (router) router.value = String(cfg.getRouterIntervalMs());
    },
    updateTranslationBlock: () => updateTranslationBlock(n),
  };
}
