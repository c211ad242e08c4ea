// The settings view's General section: language, translations, the tray
// and login switches and the two polling intervals.
import { commands, plugins, listen } from '../core/bridge.js';
import { countUsage } from '../core/usage.js';
import * as cfg from '../config/config.js';
import * as i18n from '../i18n/i18n.js';
import { bus } from '../events/bus.js';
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

export function createGeneralSection(root, { translationMode } = {}) {
  const $ = (id) => root.querySelector(`#${id}`);
  const picker = $('setting-language');
  const minimise = $('setting-minimise-to-tray');
  const trayTitle = $('setting-tray-title');
  const trayTitleRow = $('setting-tray-title-row');
  const trayMissing = $('settings-tray-unavailable');
  const login = $('setting-launch-at-login');
  const telemetry = $('polling-telemetry');
  const router = $('polling-router');
  const translationBlock = $('settings-translation-section');
  const translationSwitch = $('setting-translation-mode');
  const translationInfo = $('settings-translation-info');

  function updateTranslationBlock() {
    const on = cfg.getTranslationMode();
    if (translationSwitch) translationSwitch.checked = on;
    translationInfo?.classList.toggle('hidden', !on);
    translationBlock?.classList.toggle('hidden', i18n.getCurrentLanguage() === 'en');
  }

  async function onLanguage(code) {
    try {
      cfg.setLanguage(code || null);
      await cfg.saveConfig();
      const next = code || (await systemLanguage());
      i18n.changeLanguage(next);
      countUsage('language_changed');
      i18n.translatePage(document.body);
    } catch (err) {
      console.error('[Index] Failed to change language:', err);
    }
    updateTranslationBlock();
  }

  function wire() {
    picker?.addEventListener('language-picker:change', (e) => onLanguage(e.detail?.code));
    // The mode's owner saves the setting and announces every change (the
    // bar's Disable and a change to English included), which refreshes
    // this block.
    translationSwitch?.addEventListener('change', async () => {
      const on = translationSwitch.checked;
      if (translationMode) await (on ? translationMode.start() : translationMode.stop());
      else await cfg.setTranslationMode(on);
      updateTranslationBlock();
    });
    bus.on(EVENTS.TRANSLATION_MODE_CHANGED, updateTranslationBlock);
    minimise?.addEventListener('change', () => saveMinimiseToTray(minimise.checked));
    trayTitle?.addEventListener('change', () => saveTrayTitle(trayTitle.checked));
    login?.addEventListener('change', () => saveLaunchAtLogin(login.checked));
    Promise.resolve()
      .then(() => listen('tray-shown', (e) => showTrayReach(typeof e?.payload === 'boolean' ? e.payload : null)))
      .catch(() => {});
  }

  function wirePolling(hooks) {
    telemetry?.addEventListener('change', () => savePolling('telemetry', telemetry.value, hooks));
    router?.addEventListener('change', () => savePolling('router', router.value, hooks));
  }

  function fillLanguage() {
    picker?.configure?.({
      i18n: {
        getSupportedLanguages: i18n.getSupportedLanguages,
        LANGUAGE_NAMES: i18n.LANGUAGE_NAMES,
        getCurrentLanguage: i18n.getCurrentLanguage,
        t: i18n.t,
      },
    });
    updateTranslationBlock();
  }

  async function fillTray() {
    if (minimise) minimise.checked = cfg.getMinimiseToTray();
    if (trayTitle) trayTitle.checked = cfg.getTrayTitle();
    let supported = false;
    try {
      supported = (await commands.isTrayTitleSupported()) === true;
    } catch {
      supported = false;
    }
    trayTitleRow?.classList.toggle('hidden', !supported);
    let shown = null;
    try {
      shown = await commands.isTrayShown();
    } catch {
      shown = null;
    }
    showTrayReach(shown);
  }

  // A desktop that shows no tray icons: the tray's switches are off and the
  // note says why; they come back when a panel appears (the host's event).
  function showTrayReach(shown) {
    const missing = shown === false;
    for (const input of [minimise, trayTitle]) if (input) input.disabled = missing;
    trayMissing?.classList.toggle('hidden', !missing);
  }

  async function fillLogin() {
    const on = await readLaunchAtLogin();
    if (login) login.checked = on;
  }

  function fillPolling() {
    if (telemetry) telemetry.value = String(cfg.getTelemetryIntervalMs());
    if (router) router.value = String(cfg.getRouterIntervalMs());
  }

  return { wire, wirePolling, fillLanguage, fillTray, fillLogin, fillPolling, updateTranslationBlock };
}
