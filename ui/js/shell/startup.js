// The main window's start-up routine, in its fixed order: templates,
// settings, language, theme, zoom, blur, notifications seed, the splash
// (unless started at login), the settings pushes, the module set-ups, the
// splash's removal, then the collector and the update schedule.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { invoke, listen, commands, plugins, appVersion } from '../core/bridge.js';
import { loadTemplates } from '../core/template-loader.js';
import { initAnnouncer } from '../core/a11y.js';
import { addLog } from '../core/activity-log.js';
import * as i18n from '../i18n/i18n.js';
import * as cfg from '../config/config.js';
import { applyTheme, storeThemePreference, startFullscreenWatch } from '../core/theme.js';
import { createConsents } from './consent.js';
import { configurePageAnalytics, startAnalytics } from './analytics.js';
import { configurePageHardwareInsights, startHardwareInsights } from './hardware-insights.js';
import { loadChunk } from '../core/chunks.js';
import { kEdition } from '../config/defaults.js';
import { el } from '../core/dom.js';

// Usage analytics over the back end's upload command.
function pageAnalytics(telemetry) {
  configurePageAnalytics(
    {
      submit: (payload) => commands.submitAnalytics(payload),
      host: { appVersion, osType: () => plugins.os.type(), osArch: () => plugins.os.arch() },
      language: () => i18n.getCurrentLanguage(),
      dishOnline: () => Boolean(telemetry?.getTelemetry?.()?.dishOnline),
    },
    [() => cfg.getConfig(), () => cfg.saveConfig(), bus, kEdition],
  );
  return { start: startAnalytics };
}

// Hardware insights over the back end's survey and upload commands; the
// first redaction pass comes with the diagnostics chunk.
function pageHardwareInsights(telemetry) {
  configurePageHardwareInsights(
    {
      collect: (dish, router) => commands.collectFirmwareReport(dish, router),
      submit: (payload) => commands.submitFirmwareSnapshot(payload),
      sanitise: async () => (await loadChunk('diagnostics')).sanitiseBundle,
      host: { appVersion, osType: () => plugins.os.type(), osArch: () => plugins.os.arch() },
    },
    [
      () => cfg.getHardwareInsights(),
      (partial) => cfg.setHardwareInsights(partial),
      () => cfg.saveConfig(),
      kEdition,
      () => Boolean(telemetry?.getTelemetry?.()?.dishOnline),
      () => Boolean(telemetry?.getTelemetry?.()?.routerOnline),
    ],
  );
  return { start: startHardwareInsights };
}

export const kPreloadedTemplates = Object.freeze([
  'components/metric-card',
  'components/power-card',
  'components/obstruction-card',
  'components/location-card',
  'components/weather-card',
  'components/strip-footer',
  'components/rail-nav',
  'components/app-modal',
  'components/session-bar',
  'components/view-header',
  'components/data-table',
  'views/live',
  'views/session',
  'views/ping',
  'views/devices',
  'views/alerts',
  'views/debug',
  'views/export',
  'views/settings',
]);

const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));

// Only what differs from the built-in defaults goes out, beside the two
// flags that always do.
export function settingsPushes(network, { minimiseToTray, trayTitle }) {
  const pushes = [
    ['set_minimise_to_tray', { enabled: minimiseToTray }],
    ['set_tray_title', { enabled: trayTitle }],
  ];
  // Only a name the user picked from this machine's interfaces is bound to.
  if (network.bindInterfaceEnabled && network.bindInterface)
    pushes.push(['set_bind_interface', { interface: network.bindInterface }]);
  if (network.dishAddress || network.routerAddress) {
    pushes.push([
      'set_device_addresses',
      { dishAddress: network.dishAddress || null, routerAddress: network.routerAddress || null },
    ]);
  }
  const connect = Number(network.connectTimeoutSecs) || 5;
  const request = Number(network.requestTimeoutSecs) || 10;
  if (connect !== 5 || request !== 10)
    pushes.push(['set_connection_timeouts', { connectSecs: connect, requestSecs: request }]);
  return pushes;
}

async function setRouterAbsent(value) {
  await cfg.setNetwork({ routerAbsent: Boolean(value) });
  try {
    await invoke('set_collector_router_absent', { absent: Boolean(value) });
  } catch (err) {
    console.error('[Index] Failed to sync router-absent flag to collector:', err);
  }
}

function removeSplash(splash) {
  return new Promise((resolve) => {
    if (!splash) return resolve();
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      splash.remove();
      resolve();
    };
    splash.classList.add('splash-leaving');
    splash.addEventListener('transitionend', finish, { once: true });
    setTimeout(finish, 800);
  });
}

// Templates, settings, language, theme, zoom, blur and the notifications
// seed: all the page needs before anything is shown.
async function prepare(controller) {
  const loaded = await Promise.allSettled(kPreloadedTemplates.map((n) => loadTemplates([n])));
  void loaded;
  await wait(50);

  await cfg.loadConfig();

  const language = await i18n.startupLanguage(cfg.getLanguage(), () => commands.getSystemLocale());
  await i18n.initI18n(language);

  storeThemePreference(cfg.getTheme());
  applyTheme(cfg.getTheme());
  startFullscreenWatch(() => invoke('plugin:window|is_fullscreen'));

  const scale = cfg.getUiScale();
  if (scale !== 100) controller.applyZoom(Math.min(150, Math.max(80, scale)));

  if (cfg.getPrivacyMode()) controller.setPrivacy(true, { announceIt: false, save: false });

  await cfg.seedNotifications();
}

// A start at login runs hidden. Loaded again after the page's web process
// ended (the desktop host says so before the page runs): the back end went
// on, connected and recording, so the start-up screen and its questions
// are not shown again.
async function startKind() {
  let hidden = false;
  try {
    hidden = Boolean(await commands.isAutostartLaunch());
  } catch {
    hidden = false;
  }
  const reloaded = Boolean(globalThis.__TALVO_RELOADED__);
  return { hidden: hidden || reloaded, reloaded };
}

// The splash's connection check; resolves with what it found.
async function runSplash() {
  const splash = el('app-splash');
  document.body.appendChild(splash);
  await customElements.whenDefined('app-splash');
  await nextFrame();
  const done = new Promise((resolve) => bus.once(EVENTS.SPLASH_COMPLETE, (p) => resolve(p?.connection ?? null)));
  splash.init({
    i18n,
    config: {
      set: (key, value) => {
        const c = cfg.getConfig();
        if (c) c[key] = value;
      },
      save: () => cfg.saveConfig(),
      getRouterAbsent: () => cfg.getNetwork().routerAbsent,
      setRouterAbsent,
      getNetwork: () => cfg.getNetwork(),
    },
    probe: {
      isDishReachable: () => commands.isDishReachable(),
      isRouterReachable: () => commands.isRouterReachable(),
      getDishStatus: () => commands.dishRequest('get_status'),
      getDishHistory: () => commands.dishRequest('get_history'),
    },
  });
  return { splash, connection: await done };
}

// The router's availability as the splash found it, then as telemetry
// sees it; a router that answers clears the "no router" setting.
function trackRouter(controller, connection) {
  let routerOnline = Boolean(connection?.router);
  controller.setRouterOnline(routerOnline);
  bus.emit(EVENTS.ROUTER_AVAILABILITY, { online: routerOnline });
  bus.on(EVENTS.TELEMETRY_UPDATE, async (update) => {
    const online = Boolean(update?.routerOnline);
    if (online !== routerOnline) {
      routerOnline = online;
      controller.setRouterOnline(online);
      bus.emit(EVENTS.ROUTER_AVAILABILITY, { online });
    }
    if (online && cfg.getNetwork().routerAbsent) {
      await setRouterAbsent(false);
      bus.emit(EVENTS.SETTINGS_ROUTER_ABSENT, { absent: false });
      addLog('info', i18n.t('log.routerDetected'));
    }
  });
}

async function pushSettings() {
  const pushes = settingsPushes(cfg.getNetwork(), {
    minimiseToTray: cfg.getMinimiseToTray(),
    trayTitle: cfg.getTrayTitle(),
  });
  const results = await Promise.allSettled(pushes.map(([name, args]) => invoke(name, args)));
  results.forEach((r, i) => {
    // One rejected push must not keep the window from starting.
    if (r.status === 'rejected') console.error(`[Index] Failed to push ${pushes[i][0]}:`, r.reason);
  });
}

function consentsFor(analytics, hardwareInsights) {
  return createConsents({
    config: {
      getAnalytics: cfg.getAnalytics,
      setAnalytics: cfg.setAnalytics,
      getHardwareInsights: cfg.getHardwareInsights,
      setHardwareInsights: cfg.setHardwareInsights,
      save: () => cfg.saveConfig(),
    },
    translate: (root) => i18n.translatePage(root),
    start: { analytics: () => analytics?.start?.(), hardware: () => hardwareInsights?.start?.() },
  });
}

// Written once the splash has its language: a log keeps its lines as
// they were written.
function logStart(connection, reloaded) {
  addLog('info', i18n.t('log.talvoProInitialised'));
  addLog('info', i18n.t('log.readyToConnect'));
  if (reloaded) addLog('warn', i18n.t('log.pageReloaded'));
  // Only what the splash found: a dish that did not answer is not connected.
  if (connection?.dish) addLog('info', i18n.t('log.connectedToDish'));
  else if (connection) addLog('warn', i18n.t('log.dishNotReachableAtStart'));
  addLog('info', i18n.t('log.fetchingHistoryData'));
}

async function startTelemetry(telemetry) {
  try {
    await telemetry.resetDeviceChannels();
  } catch (err) {
    console.error('[Telemetry] Failed to reset channels:', err);
  }
  await telemetry.start();
}

async function startAllowedModules(analytics, hardwareInsights) {
  for (const [on, module, name] of [
    [cfg.getAnalytics().enabled, analytics, 'analytics'],
    [cfg.getHardwareInsights().enabled, hardwareInsights, 'hardware insights'],
  ]) {
    try {
      if (on) await module?.start?.();
    } catch (err) {
      console.error(`[Index] Could not start ${name}:`, err);
    }
  }
}

// A history database that could not be used was kept aside, at start or
// when it was found damaged while recording (the back end's event): the
// banner says so and where it is, until dismissed.
async function watchDatabaseNotice() {
  const showDatabaseNotice = async () => {
    try {
      const notice = await commands.takeDatabaseNotice();
      if (notice?.movedTo) {
        const why = notice.code && i18n.hasKey(`errors.${notice.code}`) ? i18n.t(`errors.${notice.code}`) : '';
        const text = [i18n.t('settings.dataStorage.damagedNotice', { path: notice.movedTo }), why].join(' ').trim();
        bus.emit(EVENTS.ACTION_BANNER, { text, type: 'error', duration: 0 });
      }
    } catch (err) {
      console.error('[Index] Could not read the database notice:', err);
    }
  };
  try {
    await listen('store:database-notice', () => showDatabaseNotice());
  } catch (err) {
    console.error('[Index] Could not listen for the database notice:', err);
  }
  await showDatabaseNotice();
}

// The views whose panels loaded before start-up are set up now; the
// recording left unfinished is offered, not waited for.
function setUpPage(controller, { reloaded, crashRecovery }) {
  initAnnouncer();
  i18n.translatePage(document.body);
  for (const panel of document.querySelectorAll('view-panel')) {
    if (panel.isLoaded?.()) controller.setUpView(panel.getViewId());
  }
  // After a reload the recording the back end holds is not a left-over of
  // an earlier run: it goes on, and is not offered for recovery.
  Promise.resolve()
    .then(() => (reloaded ? null : crashRecovery?.()))
    .catch((err) => console.error('[Index] Crash recovery failed:', err));
}

// `analytics` and `hardwareInsights`: the modules the consents allow, each
// `{ start }`; an absent one leaves an acceptance as the stored choice alone.
// `notifications`: the page's notifications module, set up once the
// settings are loaded and before the collector starts.
// `crashRecovery`: the offer of a recording left unfinished, started with
// the module set-ups and not waited for.
export async function runStartup({
  controller,
  telemetry,
  analytics = pageAnalytics(telemetry),
  hardwareInsights = pageHardwareInsights(telemetry),
  notifications,
  crashRecovery,
} = {}) {
  const backdrop = el('div');
  backdrop.id = 'startup-backdrop';
  document.body.prepend(backdrop);
  await prepare(controller);

  const { hidden, reloaded } = await startKind();
  const { splash, connection } = hidden ? { splash: null, connection: null } : await runSplash();
  trackRouter(controller, connection);
  await pushSettings();

  try {
    await notifications?.setUp();
  } catch (err) {
    console.error('[Index] Could not set up notifications:', err);
  }
  setUpPage(controller, { reloaded, crashRecovery });

  // A start at login runs in a hidden window where no one can answer, and
  // waiting there would keep the collector from starting: the questions
  // wait for the next start the user sees.
  const consents = consentsFor(analytics, hardwareInsights);
  if (!hidden) await consents.runStartup();

  await removeSplash(splash);
  backdrop.remove();

  controller.switchView('live');
  logStart(connection, reloaded);
  await Promise.allSettled([startTelemetry(telemetry)]);
  await startAllowedModules(analytics, hardwareInsights);
  if (!hidden) consents.scheduleLate();

  controller.scheduleUpdateChecks();
  await watchDatabaseNotice();
  bus.emit(EVENTS.STARTUP_COMPLETE, { connection, hidden });
  return { connection, hidden };
}
