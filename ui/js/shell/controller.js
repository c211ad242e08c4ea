// The main window's controller: view switching, shortcuts, UI scale, blur
// mode, screenshots, the action banner, window visibility, the update
// check and the two device actions of the live view.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { invoke, commands, plugins } from '../core/bridge.js';
import { announce } from '../core/a11y.js';
import { addLog, setOnLogAdded } from '../core/activity-log.js';
import { countUsage } from '../core/usage.js';
import { t, translatePage } from '../i18n/i18n.js';
import * as cfg from '../config/config.js';
import { createRebootDialog } from './reboot-dialog.js';
import { createIcon } from '../core/icons.js';
import { createUpdater, renderReleaseNotes } from './updater.js';
import { defaultViewSetup, runViewSetup } from './view-setups.js';
import { formatFixed } from '../core/format.js';
import { el } from '../core/dom.js';

export const kUpdateFirstCheckMs = 10000;
export const kUpdateIntervalMs = 3600000;
export const kSpeedTestWaitMs = 60000;
export const kCatchupGapMs = 60000;

const wait = (ms) => new Promise((r) => setTimeout(r, ms));

export const kViewLabels = Object.freeze({
  live: 'nav.live',
  session: 'nav.session',
  network: 'nav.network',
  tools: 'nav.tools',
  devices: 'nav.devices',
  router: 'nav.router',
  starlink: 'nav.starlink',
  alerts: 'nav.alerts',
  debug: 'nav.debug',
  settings: 'nav.settings',
});

// The About section's card renders the notes the same way.
export { renderReleaseNotes };

// The banner over the views: one text at a time, gone after `duration`
// (0: until dismissed).
function createActionBanner(doc) {
  const banner = doc.getElementById('action-banner');
  let bannerTimer = null;
  function show(text, type = 'info', duration = 5000) {
    if (!banner) return;
    clearTimeout(bannerTimer);
    banner.replaceChildren();
    const icon = createIcon('bolt', { size: 16, doc });
    const body = el('span', 'action-banner-text', String(text ?? ''), doc);
    const dismiss = el('button', 'action-banner-dismiss', '×', doc);
    dismiss.type = 'button';
    dismiss.setAttribute('aria-label', t('common.dismiss'));
    dismiss.addEventListener('click', hide);
    banner.append(icon, body, dismiss);
    banner.dataset.type = type;
    banner.classList.remove('hidden');
    if (duration > 0) bannerTimer = setTimeout(hide, duration);
  }
  function hide() {
    clearTimeout(bannerTimer);
    banner?.classList.add('hidden');
  }
  bus.on(EVENTS.ACTION_BANNER, (p) => show(p?.text, p?.type, p?.duration));
  return { show, hide };
}

// The picture is taken only once the blur is fully drawn: its fade is
// switched off for the capture and two frames are awaited, so no sensitive
// value is caught half-blurred.
function screenshotTaker(doc, state, showActionBanner) {
  const nextFrame = () => new Promise((r) => (doc.defaultView?.requestAnimationFrame ?? setTimeout)(() => r()));
  return async function captureScreenshot() {
    if (state.screenshotBusy) return;
    state.screenshotBusy = true;
    const item = doc.querySelector('[data-action="take-screenshot"]');
    item?.classList.add('opacity-40', 'pointer-events-none');
    if (item) item.disabled = true;
    const root = doc.documentElement;
    const addedBlur = !cfg.getPrivacyMode() && !root.classList.contains('privacy-mode');
    root.classList.add('privacy-capture');
    if (addedBlur) {
      root.classList.add('privacy-mode');
      await wait(100);
    }
    await nextFrame();
    await nextFrame();
    try {
      const filename = await commands.captureScreenshot();
      showActionBanner(t('screenshot.copiedToClipboard', { filename }), 'success');
    } catch (err) {
      console.error('[Index] Screenshot failed:', err);
      showActionBanner(t('screenshot.failed'), 'error');
    } finally {
      if (addedBlur) root.classList.remove('privacy-mode');
      root.classList.remove('privacy-capture');
      item?.classList.remove('opacity-40', 'pointer-events-none');
      if (item) item.disabled = false;
      state.screenshotBusy = false;
    }
  };
}

// Keyboard: screenshot and zoom (the rail handles its own keys).
function wireShortcuts(doc, setUiScale) {
  doc.addEventListener('keydown', (e) => {
    const mod = e.metaKey || e.ctrlKey;
    if (!mod) return;
    if (e.shiftKey && (e.key === 'C' || e.key === 'c')) {
      // The shortcut works only while the rail offers the Screenshot item.
      if (!doc.querySelector('.rail-item[data-item="screenshot"]')) return;
      e.preventDefault();
      bus.emit(EVENTS.SCREENSHOT_CAPTURE);
    } else if (e.key === '=' || e.key === '+') {
      e.preventDefault();
      setUiScale(cfg.getUiScale() + 5);
    } else if (e.key === '-') {
      e.preventDefault();
      setUiScale(cfg.getUiScale() - 5);
    } else if (e.key === '0') {
      e.preventDefault();
      setUiScale(100);
    }
  });
}

// Live-chart back-fills after a reconnection, a gap and a return of the
// window. `backfill`: { run(id), isBackfilled(), terminalId(), onResult(r),
// refreshView() }, set once the live view has its charts.
function createCatchup(doc, state) {
  let backfill = null;
  // Only charts that were back-filled since their last reset are topped up;
  // the others fill from live data or wait for their own first back-fill.
  async function topUpLiveCharts() {
    const id = backfill?.terminalId();
    if (!id || !backfill.isBackfilled()) return null;
    return backfill.run(id);
  }
  async function refreshAfterReconnect() {
    addLog('info', t('log.reconnectedRefreshing'));
    let r = null;
    try {
      r = await backfill?.run(backfill.terminalId() || null);
    } catch (err) {
      console.error('[Index] Refresh after reconnect failed:', err);
    }
    if (r?.success) {
      addLog('success', t('log.dataRefreshedAfterReconnect'));
      backfill.onResult?.(r);
    } else {
      addLog('warn', t('log.couldNotRefreshReconnect'));
    }
  }
  bus.on(EVENTS.TELEMETRY_CATCHUP, ({ gapMs } = {}) => {
    if (!(gapMs > kCatchupGapMs)) return;
    const seconds = Math.round(gapMs / 1000);
    console.log(`[Catchup] Gap of ${seconds}s detected — backfilling charts`);
    addLog('info', `Backfilling charts after ${seconds}s gap`);
    topUpLiveCharts().catch((err) => console.error('[Catchup] Back-fill failed:', err));
  });
  wireVisibility(doc, state, {
    refreshView: () => backfill?.refreshView?.(),
    topUp: topUpLiveCharts,
  });
  return { refreshAfterReconnect, setLiveBackfill: (b) => (backfill = b) };
}

// Window visibility. The back end keeps the last page's answer: a page that
// reloads was hidden on the way out, so the new one says where it stands.
function wireVisibility(doc, state, { refreshView, topUp }) {
  invoke('set_collector_ui_events', { enabled: !doc.hidden || state.recording() }).catch(() => {});
  doc.addEventListener('visibilitychange', async () => {
    const visible = !doc.hidden;
    bus.emit(visible ? EVENTS.WINDOW_SHOWN : EVENTS.WINDOW_HIDDEN);
    invoke('set_collector_ui_events', { enabled: visible || state.recording() }).catch(() => {});
    if (!visible || state.catchupRunning) return;
    state.catchupRunning = true;
    try {
      refreshView();
      await invoke('collector_flush_now').catch(() => {});
      await wait(300);
      await topUp().catch((err) => console.error('[Index] Back-fill after the window returned failed:', err));
      bus.emit(EVENTS.WINDOW_CATCH_UP);
    } finally {
      state.catchupRunning = false;
    }
  });
}

// The update check: in the background every hour, by hand in the About
// section; a found update shows the banner that opens that section.
function createUpdates(doc, state, switchView) {
  const updateBanner = doc.getElementById('update-banner');
  function showUpdateBanner(version) {
    if (!updateBanner) return;
    updateBanner.replaceChildren();
    const badge = el('span', 'update-badge', t('update.badge'), doc);
    const text = el('span', null, t('update.versionAvailable', { version }), doc);
    updateBanner.append(badge, text);
    updateBanner.classList.remove('hidden');
  }
  updateBanner?.addEventListener('click', () => {
    state.pendingSection = 'settings-about';
    state.showUpdateOnOpen = true;
    switchView('settings');
  });

  const updater = createUpdater({ updater: plugins.updater, opener: plugins.opener });
  // The notifications module takes this over once it is set up.
  let notifyUpdate = (version) =>
    plugins.notification.notify(
      t('settings.about.updateAvailable'),
      t('settings.about.updateAvailableBody', { version }),
    );
  async function checkForUpdate() {
    const r = await updater.check();
    if (r.available) state.update = updater.pending();
    return r;
  }

  async function backgroundUpdateCheck() {
    addLog('info', t('log.updateChecking'));
    try {
      const r = await checkForUpdate();
      if (r.available) {
        addLog('success', t('log.updateAvailable', { version: r.version }));
        showUpdateBanner(r.version);
        Promise.resolve(notifyUpdate(r.version)).catch(() => {});
      } else {
        addLog('info', t('log.updateUpToDate'));
      }
    } catch {
      // Silent in the background.
    }
  }

  return {
    checkForUpdate,
    backgroundUpdateCheck,
    downloadAndInstall: (onProgress) => updater.downloadAndInstall(onProgress),
    async relaunch() {
      try {
        await plugins.process.restart();
      } catch (err) {
        console.error('[Updater] Relaunch failed:', err);
      }
    },
    scheduleUpdateChecks() {
      setTimeout(() => {
        backgroundUpdateCheck();
        setInterval(backgroundUpdateCheck, kUpdateIntervalMs);
      }, kUpdateFirstCheckMs);
    },
    showUpdateBanner,
    setUpdateNotifier: (fn) => (notifyUpdate = fn),
  };
}

// The live view's speed test: run on the router, its result awaited for
// kSpeedTestWaitMs.
function createSpeedTest(state, showActionBanner) {
  function clearSpeedTest() {
    state.speedTestRunning = false;
    state.awaitingSpeedTest = false;
    clearTimeout(state.speedTestTimer);
    bus.emit(EVENTS.SPEED_TEST_STATE, { running: false });
  }
  async function routerReachable() {
    try {
      return Boolean(await commands.isRouterReachable());
    } catch {
      return false;
    }
  }
  async function runSpeedTest() {
    if (state.speedTestRunning) return;
    if (!state.routerOnline) {
      if (!(await routerReachable())) {
        addLog('warn', t('log.speedTestRouterUnavailable'));
        showActionBanner(t('log.speedTestRouterUnavailable'), 'error');
        return;
      }
      bus.emit(EVENTS.ROUTER_AVAILABILITY, { online: true });
    }
    state.speedTestRunning = true;
    state.awaitingSpeedTest = true;
    bus.emit(EVENTS.SPEED_TEST_STATE, { running: true });
    addLog('info', t('log.startingSpeedTest'));
    showActionBanner(t('log.speedTestStarted'), 'info');
    countUsage('speed_test_run');
    state.speedTestTimer = setTimeout(clearSpeedTest, kSpeedTestWaitMs);
    try {
      await commands.startRouterSpeedTest();
    } catch (err) {
      clearSpeedTest();
      addLog('error', t('log.speedTestFailed', { error: String(err) }));
      console.error('[Index] Speed test failed:', err);
    }
  }
  function speedTestResult({ download, upload, latency }) {
    if (!state.awaitingSpeedTest) return;
    clearSpeedTest();
    const text = t('session.speedTestResult', {
      down: formatFixed(download ?? 0, 1),
      up: formatFixed(upload ?? 0, 1),
      latency: formatFixed(latency ?? 0, 0),
    });
    if (!state.recording()) addLog('success', text);
    showActionBanner(text, 'success');
  }
  return { runSpeedTest, speedTestResult };
}

// The view switcher and the set-up of each view's panel the first time it
// loads; the settings view opens over the others.
function createViews(doc, state, rail) {
  const setUp = new Set();
  const viewSetups = {};
  function switchView(view) {
    if (!kViewLabels[view]) return;
    state.currentView = view;
    if (view !== 'settings') state.lastNonSettingsView = view;
    rail?.setActive(view);
    bus.emit(EVENTS.VIEW_CHANGE, { view });
    announce(t(kViewLabels[view]));
    if (view === 'alerts') cfg.setLastAlertsViewedAt(Date.now());
  }
  bus.on(EVENTS.RAIL_NAV_CHANGE, ({ view }) => switchView(view));

  function setUpView(viewId) {
    if (setUp.has(viewId)) return;
    setUp.add(viewId);
    const panel = doc.getElementById(`panel-${viewId}`);
    if (panel) translatePage(panel);
    if (viewId === 'settings') {
      panel
        ?.querySelector('[data-action="settings-back"]')
        ?.addEventListener('click', () => switchView(state.lastNonSettingsView));
    }
    runViewSetup(viewId, viewSetups[viewId] ?? defaultViewSetup(viewId), panel);
  }
  bus.on(EVENTS.VIEW_PANEL_READY, ({ viewId }) => setUpView(viewId));
  bus.on(EVENTS.VIEW_PANEL_SHOW, ({ viewId }) => {
    if (viewId !== 'settings') return;
    doc.body.classList.add('settings-overlay-active');
    bus.emit(EVENTS.SETTINGS_SHOWN, {
      section: state.pendingSection,
      update: state.showUpdateOnOpen ? state.update : null,
    });
    state.pendingSection = null;
    state.showUpdateOnOpen = false;
  });
  bus.on(EVENTS.VIEW_PANEL_HIDE, ({ viewId }) => {
    if (viewId === 'settings') doc.body.classList.remove('settings-overlay-active');
  });
  bus.on(EVENTS.SETTINGS_OPEN_GEOLOCATION, () => {
    state.pendingSection = 'settings-geolocation';
    switchView('settings');
  });
  return { switchView, setUpView, registerViewSetup: (viewId, fn) => (viewSetups[viewId] = fn) };
}

export function createController({ rail, document: doc = document } = {}) {
  const state = {
    currentView: 'live',
    lastNonSettingsView: 'live',
    pendingSection: null,
    update: null,
    showUpdateOnOpen: false,
    speedTestRunning: false,
    awaitingSpeedTest: false,
    speedTestTimer: null,
    routerOnline: false,
    screenshotBusy: false,
    catchupRunning: false,
    recording: () => false,
  };
  const banner = createActionBanner(doc);
  const views = createViews(doc, state, rail);

  // UI scale.
  function applyZoom(scale) {
    doc.documentElement.style.zoom = String(scale / 100);
  }
  function setUiScale(scale) {
    const s = Math.min(150, Math.max(80, Math.round(Number(scale) || 100)));
    applyZoom(s);
    cfg.setUiScale(s);
    cfg.saveConfig();
    countUsage('scale_changed');
    bus.emit(EVENTS.UI_SCALE_CHANGE, { scale: s });
    return s;
  }

  // Blur mode.
  function setPrivacy(enabled, { announceIt = true, save = true } = {}) {
    doc.documentElement.classList.toggle('privacy-mode', enabled);
    rail?.setPrivacyActive(enabled);
    if (save) {
      cfg.setPrivacyMode(enabled);
      cfg.saveConfig();
    }
    if (announceIt) banner.show(t(enabled ? 'blur.enabled' : 'blur.disabled'), 'info', 2000);
  }
  bus.on(EVENTS.PRIVACY_TOGGLE, ({ enabled }) => setPrivacy(Boolean(enabled)));

  const captureScreenshot = screenshotTaker(doc, state, banner.show);
  bus.on(EVENTS.SCREENSHOT_CAPTURE, captureScreenshot);
  wireShortcuts(doc, setUiScale);
  const catchup = createCatchup(doc, state);

  // Activity log: the Debug view redraws its log tab when it shows it.
  setOnLogAdded((entry) => bus.emit(EVENTS.LOG_ADDED, entry));

  const updates = createUpdates(doc, state, views.switchView);
  const speedTest = createSpeedTest(state, banner.show);
  const reboot = createRebootDialog({ reboot: () => commands.rebootDish(), container: doc.body });

  return {
    state,
    ...views,
    setUiScale,
    applyZoom,
    setPrivacy,
    captureScreenshot,
    showActionBanner: banner.show,
    hideActionBanner: banner.hide,
    ...updates,
    ...speedTest,
    setRouterOnline: (on) => (state.routerOnline = Boolean(on)),
    setRecordingProbe: (fn) => (state.recording = fn),
    ...catchup,
    reboot,
  };
}
