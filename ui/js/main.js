// The application bundle of the main window: the core services, every
// custom element registered, then the page made visible.
import { bus } from './events/bus.js';
import { EVENTS } from './events/names.js';
import { relabelZoomButtons } from './maps/tiles.js';
import { TemplateLoader } from './core/template-loader.js';
import { invoke, listen, commands, plugins, appVersion, kBuiltInVersion } from './core/bridge.js';
import { initAnnouncer, announce } from './core/a11y.js';
import { installHoverTips } from './core/tips.js';
import { showConfirm, showAlert } from './core/dialogs.js';
import { addLog, getLogs, clearLogs } from './core/activity-log.js';
import { countUsage } from './core/usage.js';
import { defineChunks, loadChunk } from './core/chunks.js';
import * as i18n from './i18n/i18n.js';
import { kCatalogueLoaders } from './i18n/locales/index.js';
import { AppModal } from './components/app-modal.js';
import { LanguagePicker } from './components/language-picker.js';
import { RailNav } from './components/rail-nav.js';
import { ViewPanel } from './components/view-panel.js';
import { AppSplash } from './components/app-splash.js';
import { createController } from './shell/controller.js';
import { runStartup } from './shell/startup.js';
import { kEdition } from './config/defaults.js';
import * as config from './config/config.js';
import * as theme from './core/theme.js';
import { createTelemetryService } from './telemetry/service.js';
import { terminalDisplayName } from './core/format.js';
import { kStripCards } from './components/strip-cards.js';
import { renderStrip, labelStrip } from './telemetry/strip.js';
import { createLiveCharts } from './charts/live-charts.js';
import { createLiveView } from './live/live-view.js';
import { createChartModal } from './components/chart-modal.js';
import { registerChartPlugins, createUnifiedTooltip, followPageLocale } from './charts/chart-plugins.js';
import { createChartWindows } from './charts/chart-windows.js';
import { createViewOnScreen } from './charts/on-screen.js';
import { brushDrawPlugin } from './charts/brush.js';
import { createOfflineBanner } from './shell/offline-banner.js';
import { createRecordingNotice } from './shell/recording-notice.js';
import { setupSettingsView } from './settings/view.js';
import { LocationCard } from './location/location-card.js';
import { WeatherCard } from './weather/weather-card.js';
import { setupLocation } from './location/setup.js';
import { setupWeather } from './weather/setup.js';
import { createWeatherModal } from './weather/weather-modal.js';
import { createPing } from './ping/ping.js';
import { setupRouter } from './router/index.js';
import { createObstructionModal } from './obstruction/modal.js';
import { positionFromLocation } from './obstruction/analysis.js';
import { createAlertsView } from './alerts/alerts-view.js';
import { createNotifications } from './notifications/notifications.js';
import { isControlReady, setControlReady } from './shell/ready-controls.js';
import { setupSession } from './session/wiring.js';
import { createDebugView } from './debug/debug-view.js';
import { setupDevicesView } from './devices/wiring.js';
import { considerFirmwareSnapshot } from './shell/hardware-insights.js';
import { installSavedReportRows } from './reports/saved-rows.js';
import { createTranslationMode } from './translation/mode.js';
import { createReportOptions } from './reports/report-options.js';

// The lazily loaded entries, by the names ui/build.mjs gives them.
defineChunks({
  tools: () => import('./tools/view.js'),
  devices: () => import('./devices/view.js'),
  diagnostics: () => import('./debug/diagnostics.js'),
  'starlink-viewer': () => import('./starlink/viewer.js'),
  'pdf-report': () => import('./reports/export.js'),
});
// Each language's texts but English, loaded when the page first shows it.
i18n.defineCatalogues(kCatalogueLoaders);

for (const element of [
  AppModal,
  LanguagePicker,
  RailNav,
  ViewPanel,
  AppSplash,
  ...kStripCards,
  LocationCard,
  WeatherCard,
])
  element.register();

// The popover follows the main window's language.
i18n.startGlanceStringPush((strings) => commands.setGlanceStrings(strings));

// Translation mode. Off in English: a change to English switches it off
// and saves that; a change to another language marks the page again. At
// start-up (the first language event, after the settings file has loaded)
// a stored "on" turns it on.
const translationMode = createTranslationMode({
  t: i18n.t,
  tEnglish: i18n.tEnglish,
  language: () => i18n.getCurrentLanguage(),
  languageName: (code) => i18n.LANGUAGE_NAMES[code] || code,
  appVersion,
  builtInVersion: kBuiltInVersion,
  edition: kEdition,
  onBarDisable: () => setTranslationMode(false),
});
async function setTranslationMode(on) {
  if (on) translationMode.enableTranslationMode();
  else translationMode.disableTranslationMode();
  try {
    if (config.getTranslationMode() !== on) await config.setTranslationMode(on);
  } catch (err) {
    console.error('[TranslationMode] Failed to save the setting:', err);
  }
  bus.emit(EVENTS.TRANSLATION_MODE_CHANGED, { on });
}
// Leaflet names its zoom buttons when a map is built; the maps already
// built are named again.
bus.on(EVENTS.LANGUAGE_CHANGED, () => relabelZoomButtons());
bus.on(EVENTS.LANGUAGE_CHANGED, async ({ language }) => {
  if (language === 'en') {
    if (translationMode.isEnabled() || config.getTranslationMode()) await setTranslationMode(false);
    return;
  }
  if (translationMode.isEnabled()) {
    translationMode.retranslate();
    translationMode.markTranslatable(document.body);
  } else if (config.getTranslationMode()) {
    translationMode.enableTranslationMode();
  }
});
bus.on(EVENTS.VIEW_PANEL_READY, ({ viewId }) => {
  if (translationMode.isEnabled()) translationMode.markTranslatable(document.getElementById(`panel-${viewId}`));
});

// The features speak to the screen reader through the bus; the announcer
// (core/a11y.js) is its one listener.
const announceOnBus = (message, priority) => bus.emit(EVENTS.A11Y_ANNOUNCE, { message, priority });

// The page's parts, made as start-up goes, and what the wiring below
// remembers between events: each start step fills its own in.
function createApp() {
  return {
    controller: null,
    telemetry: null,
    liveCharts: null,
    liveView: null,
    liveTooltip: null,
    chartModal: null,
    chartWindows: null,
    ping: null,
    router: null,
    alerts: null,
    notifications: null,
    obstructionModal: null,
    location: null,
    weatherSetup: null,
    session: null,
    debugView: null,
    devicesView: null,
    dishPosition: null,
    routerAvailable: false,
    speedTestBusy: false,
  };
}
const app = createApp();

// The page's parts as the host's scripts and the tests ask for them: most
// by their own names, three by shorter ones.
function partHandles(parts) {
  const handles = { charts: 'chartWindows', debug: 'debugView', devices: 'devicesView' };
  const named =
    'controller telemetry liveCharts liveView liveTooltip chartModal location ping router alerts notifications obstructionModal session';
  for (const part of named.split(' ')) handles[part] = part;
  return Object.fromEntries(Object.entries(handles).map(([name, part]) => [name, () => parts[part]]));
}

// A handle for the host's scripts and the end-to-end tests; the modules
// themselves share these through imports.
Object.defineProperty(globalThis, 'talvo', {
  value: Object.freeze({
    bus,
    templates: TemplateLoader,
    invoke,
    listen,
    commands,
    plugins,
    appVersion,
    announce,
    showConfirm,
    showAlert,
    addLog,
    getLogs,
    clearLogs,
    countUsage,
    loadChunk,
    config,
    theme,
    ...partHandles(app),
    weather: () => app.weatherSetup?.weather ?? null,
    t: i18n.t,
    i18n,
    translationMode,
    setControlReady,
  }),
  configurable: false,
  writable: false,
});

// The live charts scroll only while the live view is in front of the user.
const liveOnScreen = createViewOnScreen('live', {
  pageVisible: !document.hidden,
  onChange: (on) => app.liveCharts?.setPaused(!on),
});

// A dialog's template, mounted once and put in the page's language.
async function mountTranslated(name) {
  const el = await TemplateLoader.mountOnce(name);
  if (el) i18n.translatePage(el);
  return el;
}

// The shell: the controller, notifications, the Outages and Debug views and
// the offline banner (whose Diagnose opens the Debug view).
function startShell(app) {
  initAnnouncer();
  installHoverTips();
  app.controller = createController({ rail: document.getElementById('app-rail') });
  app.notifications = createNotifications({
    invoke,
    bus,
    t: i18n.t,
    settings: () => config.getNotifications(),
    plugin: plugins.notification,
  });
  app.controller.setUpdateNotifier((version) => app.notifications.notifyUpdateAvailable(version));
  // The live view's banner counts what the Outages view shows, on its time base.
  app.alerts = createAlertsView({
    t: i18n.t,
    announce: announceOnBus,
    onDishRows: () => app.liveView?.updateAlertsBanner(app.alerts.dishEntries(), null),
  });
  app.controller.registerViewSetup('alerts', (panel) => app.alerts.attach(panel));
  bus.on(EVENTS.LANGUAGE_CHANGED, () => app.alerts.render());
  app.debugView = createDebugView({
    t: i18n.t,
    getLogs,
    clearLogs,
    telemetry: { getTelemetry: () => app.telemetry?.getTelemetry() ?? null },
    commands,
    network: () => config.getNetwork(),
    clipboard: (text) => navigator.clipboard.writeText(text),
  });
  app.controller.registerViewSetup('debug', (panel) => app.debugView.attach(panel));
  bus.on(EVENTS.LOG_ADDED, () => {
    if (app.controller.state.currentView === 'debug' && app.debugView.isLogShowing()) app.debugView.renderLog();
  });
  // The offline banner's and the Router view's Diagnose.
  const diagnose = () => {
    app.controller.switchView('debug');
    app.debugView.diagnose();
  };
  bus.on(EVENTS.DEBUG_DIAGNOSE, diagnose);
  bus.on(EVENTS.VIEW_CHANGE, ({ view }) => view === 'debug' && app.debugView.showTab(app.debugView.state.tab));
  // The page's styles place floating parts by the view on screen.
  bus.on(EVENTS.VIEW_CHANGE, ({ view }) => (document.documentElement.dataset.view = view));
  const banner = createOfflineBanner(document.getElementById('offline-banner'), {
    onDiagnose: diagnose,
    canDiagnose: () => isControlReady('diagnose'),
  });
  createRecordingNotice(document.getElementById('recording-notice'), {
    listen,
    invoke,
    t: i18n.t,
    addLog,
    onLanguage: (render) => bus.on(EVENTS.LANGUAGE_CHANGED, render),
  });
  return banner;
}

// The telemetry service and what each dish update is passed on to.
function startTelemetry(app, banner) {
  let lastIdentity;
  app.telemetry = createTelemetryService({
    invoke,
    listen,
    bus,
    onReconnect: () => app.controller.refreshAfterReconnect(),
    t: i18n.t,
    addLog,
    announce: announceOnBus,
    banner,
    isVisible: () => !document.hidden,
    config: {
      telemetryMs: () => config.getTelemetryIntervalMs(),
      routerAbsent: () => config.getNetwork().routerAbsent,
    },
    considerFirmwareSnapshot,
    onTelemetryUpdate: (state) => {
      if (app.controller.state.currentView === 'debug') app.debugView.renderRaw();
      app.devicesView?.update();
      app.session?.appendLiveSample(state);
      app.alerts?.setDishOffline(!state);
      if (!state) {
        // A null point ends the lines where the dish went offline.
        if (!document.hidden) app.liveCharts?.feed(null);
        app.liveView?.showNoDish(app.telemetry.getTelemetry().rawDishData !== null);
        return;
      }
      const identity =
        state.device.hardwareVersion !== '—'
          ? terminalDisplayName(state.device.id, state.device.hardwareVersion, config.getDevices())
          : null;
      if (identity !== lastIdentity) {
        commands.setGlanceIdentity(identity).then(
          () => (lastIdentity = identity),
          () => {},
        );
      }
      if (!document.hidden) app.liveCharts?.feed(state);
      app.liveView?.update(state);
      bus.emit(EVENTS.TELEMETRY_DISH, state);
    },
    onDerived: (state, peaks, publicIp, opts) =>
      renderStrip(state, peaks, publicIp, { devices: config.getDevices(), ...opts }),
    onTerminalSwitch: (id, hardware, model) => {
      addLog('info', i18n.t('log.terminalSwitched', { name: model, id }));
      if (app.session?.isRecording()) {
        addLog('info', i18n.t('log.stoppingRecordingTerminalSwitch'));
        app.session.stopRecording(false);
      }
      config.noteDeviceSeen(id, hardware);
      app.chartWindows?.resetLiveCharts();
      app.session?.clearLiveCharts();
      // The first dish's peaks, best latency and power average are not the
      // second one's.
      app.telemetry.resetSessionPeaks();
      document.getElementById('strip-satellites')?.setPeak?.('');
      app.telemetry.refreshTelemetryView();
      const refreshed = app.chartWindows ? app.chartWindows.backfillLiveCharts(id) : Promise.resolve(null);
      Promise.resolve(refreshed)
        .then((r) => {
          if (r?.success) app.alerts.updateAlerts(r.eventLog, r.outages);
          // Outside the streaming windows there is nothing to back-fill.
          else if (app.chartWindows?.mode() === 'stream') addLog('warn', i18n.t('log.couldNotRefreshTerminalSwitch'));
        })
        .catch((err) => {
          console.error('[Index] Back-fill after the terminal switch failed:', err);
          addLog('warn', i18n.t('log.couldNotRefreshTerminalSwitch'));
        });
    },
  });
  // A start in a hidden window (at login, --hidden) gets no dish updates
  // until it is shown, since the collector mutes them while no one looks:
  // the popover would name the dish generically ("Dish" where a shown start
  // says "Standard"). The dish is asked once for what it is.
  bus.once(EVENTS.STARTUP_COMPLETE, async ({ hidden }) => {
    if (!hidden || lastIdentity !== undefined) return;
    try {
      const identity = identityOfStatus(await commands.dishRequest('get_status'), config.getDevices());
      if (identity && lastIdentity === undefined) {
        await commands.setGlanceIdentity(identity);
        lastIdentity = identity;
      }
    } catch (err) {
      console.warn('[Index] The dish could not be named for the popover:', err);
    }
  });
}

// The popover's name of the dish from a status answer; null without one.
function identityOfStatus(answer, devices) {
  const status = answer?.dishGetStatus ?? answer?.dish_get_status ?? answer;
  const info = status?.deviceInfo ?? status?.device_info;
  const hardware = info?.hardwareVersion ?? info?.hardware_version;
  return hardware ? terminalDisplayName(info.id ?? null, String(hardware), devices) : null;
}

// The dish's events outside its updates: self-test edges, its position, the
// obstruction dialog and the Outages view's last look.
function startDishEvents(app) {
  bus.on(EVENTS.SELF_TEST_TRANSITION, ({ edge, state }) => {
    if (edge === 'fault') {
      const codes = (state.codes || []).join(', ');
      const message = codes ? i18n.t('alerts.selfTestFailed', { codes }) : i18n.t('alerts.selfTestFailedUnknown');
      addLog('warn', message);
      app.alerts.addPageEvent({ severity: 'EVENT_SEVERITY_WARNING', message, wallDate: new Date() });
      if (app.session?.isRecording()) app.session.addSessionMarker('hardware-fault');
    } else {
      const message = i18n.t('alerts.selfTestRecovered');
      addLog('info', message);
      app.alerts.addPageEvent({ severity: 'EVENT_SEVERITY_INFO', message, wallDate: new Date() });
    }
  });
  bus.on(EVENTS.GPS_UPDATE, (answer) => {
    app.dishPosition = positionFromLocation(answer) ?? app.dishPosition;
  });
  app.obstructionModal = createObstructionModal({
    bus,
    t: i18n.t,
    mount: () => mountTranslated('modals/obstruction-modal'),
    state: () => app.telemetry.getTelemetry(),
    position: () => app.dishPosition,
    countUsage,
    locale: () => i18n.getLocale(),
  });
  // Looking at the alerts view marks every event so far as seen.
  bus.on(EVENTS.VIEW_CHANGE, async ({ view }) => {
    if (view !== 'alerts') return;
    app.alerts.render();
    try {
      await config.setLastAlertsViewedAt(Date.now());
    } catch (err) {
      console.error('[Index] Failed to save the app.alerts view time:', err);
    }
    app.liveView?.updateAlertsBanner(app.alerts.dishEntries(), app.telemetry.getTelemetry().activeAlerts);
  });
  bus.on(EVENTS.WINDOW_SHOWN, () => app.telemetry.resetCatchup());
}

// The Network, Tools, Satellites and Router views.
function startNetworkViews(app) {
  app.ping = createPing({
    invoke,
    listen,
    bus,
    t: i18n.t,
    addLog,
    config,
    isDishLive: () => app.telemetry.isDishLive(),
    terminalId: () => app.telemetry.getTerminalId() || null,
    isVisible: () => !document.hidden,
  });
  app.controller.registerViewSetup('network', (panel) => app.ping.setupNetworkView(panel));
  app.controller.registerViewSetup('tools', async (panel) => {
    const tools = await loadChunk('tools');
    tools.initTools(panel, {
      telemetry: () => app.telemetry.getTelemetry(),
      terminalId: () => app.telemetry.getTerminalId() || null,
      sessionId: () => app.session?.recordingId() ?? null,
      config,
    });
  });
  // The Satellites view: its chunk on first show; its timers stop while
  // another view is shown.
  let starlinkViewer = null;
  app.controller.registerViewSetup('starlink', async (panel) => {
    starlinkViewer = await loadChunk('starlink-viewer');
    starlinkViewer.initStarlinkViewer(panel, {
      telemetry: () => app.telemetry.getTelemetry(),
      position: () => app.location?.currentPosition() ?? null,
      hint: () => app.location?.currentHint() ?? null,
      config,
      language: () => i18n.getCurrentLanguage(),
    });
    starlinkViewer.attachStarlinkViewerListeners();
  });
  bus.on(EVENTS.VIEW_CHANGE, ({ view }) => {
    if (view === 'starlink') starlinkViewer?.resumeStarlinkViewer();
    else starlinkViewer?.pauseStarlinkViewer();
  });
  // The ping histories are rebuilt from the database after a long gap and
  // when the window returns (the controller has flushed and waited by then).
  bus.on(EVENTS.TELEMETRY_CATCHUP, ({ gapMs } = {}) => {
    if (gapMs > 60_000) app.ping.backfillPingHistory(app.telemetry.getTerminalId() || null);
  });
  bus.on(EVENTS.WINDOW_CATCH_UP, () => app.ping.backfillPingHistory(app.telemetry.getTerminalId() || null));
  app.router = setupRouter({
    bus,
    invoke,
    routerRequest: commands.routerRequest,
    telemetry: app.telemetry,
    controller: app.controller,
    mountDialog: () => mountTranslated('modals/chart-modal'),
  });
}

// The session view with its reports, and the Devices view.
function startSessionViews(app) {
  // The recorder takes the page's one current position and weather reply.
  app.session = setupSession({
    controller: app.controller,
    telemetry: app.telemetry,
    position: () => app.location?.positionNow() ?? null,
    weather: () => app.weatherSetup?.weather.reply() ?? null,
    pageZoom: () => parseFloat(document.documentElement.style.zoom) || 1,
    chartModal: () => app.chartModal,
  });
  app.devicesView = setupDevicesView({ controller: app.controller, telemetry: app.telemetry, bus });
  bus.on(EVENTS.SESSION_FINISHED, (info) => app.notifications.notifySessionFinished(info).catch(() => {}));
  // The saved reports' rows under the saved sessions (drawn by the session
  // list through its row seam); a deleted report redraws the list.
  installSavedReportRows({ refreshSessions: () => app.session.saved.reload() });
  // The session view's PDF entry opens the report options.
  const reportOptions = createReportOptions({
    config,
    mountModal: mountTranslated,
    loadBuilder: async () => (await loadChunk('pdf-report')).exportPDFReport,
    addLog,
    banner: (text, type, duration) => bus.emit(EVENTS.ACTION_BANNER, { text, type, duration }),
    countUsage,
    liveState: () => app.telemetry.getTelemetry(),
    pingResults: () => app.ping.getLatestPingResults(),
  });
  app.session.extensions.setPdfReportOpener(reportOptions.requestPdfReport);
}

// The page's position and weather, each with its dialog.
function startLocationAndWeather(app) {
  app.location = setupLocation({
    invoke,
    listen,
    bus,
    config,
    t: i18n.t,
    plugins,
    countUsage,
    language: () => i18n.getCurrentLanguage(),
    isLight: () => theme.currentTheme().resolved === 'light',
    mountModal: () => mountTranslated('modals/location-modal'),
    dish: () => {
      const s = app.telemetry?.getTelemetry?.();
      return s ? { gpsValid: s.gpsValid, satellites: s.satellites } : null;
    },
    fetchWeatherIfNone: () => app.weatherSetup?.weather.fetchIfNone(),
  });
  const weatherModal = createWeatherModal({
    t: i18n.t,
    bus,
    config,
    countUsage,
    locale: () => i18n.getLocale(),
    mount: () => mountTranslated('modals/weather-modal'),
  });
  app.weatherSetup = setupWeather({
    invoke,
    bus,
    config,
    t: i18n.t,
    locale: () => i18n.getLocale(),
    currentPosition: () => app.location.currentPosition(),
    openModal: (w) => weatherModal.open(w),
  });
}

function startSettings(app) {
  app.controller.registerViewSetup('settings', (panel) =>
    setupSettingsView(panel, {
      controller: app.controller,
      telemetryState: () => app.telemetry.getTelemetry(),
      restartPolling: () => app.telemetry.restartPolling(),
      retimeCharts: (ms) => {
        (app.chartWindows || app.liveCharts)?.setPollInterval?.(ms);
        app.session?.setPollInterval(ms);
      },
      weather: {
        invoke,
        addLog,
        weather: app.weatherSetup.weather,
        render: () => app.weatherSetup.render(),
        hideCard: () => document.getElementById('weather-widget')?.classList.add('hidden'),
        currentPosition: () => app.location.currentPosition(),
        openGeolocation: () => bus.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION),
        locale: () => i18n.getLocale(),
      },
      location: {
        invoke,
        location: app.location,
        isLight: () => theme.currentTheme().resolved === 'light',
        fetch: (url, init) => fetch(url, init),
        clipboard: (text) => navigator.clipboard.writeText(text),
        dish: () => {
          const s = app.telemetry?.getTelemetry?.();
          return s ? { satellites: s.satellites } : null;
        },
      },
      pushNotifyConfig: () => app.notifications.pushConfig(),
      translationMode: {
        start: () => setTranslationMode(true),
        stop: () => setTranslationMode(false),
      },
    }),
  );
}

// The live view, set up when first shown: its charts and windows, the view
// itself and the chart dialog.
function setupLiveView(app) {
  const pageZoom = () => parseFloat(document.documentElement.style.zoom) || 1;
  registerChartPlugins(globalThis.Chart, { zoom: pageZoom });
  bus.on(EVENTS.LANGUAGE_CHANGED, () => followPageLocale(globalThis.Chart));
  const chartLabel = (def) => i18n.t(def.key === 'droprate' ? 'chart.dropRate' : `chart.${def.key}`);
  app.liveCharts = createLiveCharts({
    pollMs: config.getTelemetryIntervalMs(),
    label: chartLabel,
    plugins: [brushDrawPlugin],
  });
  if (app.liveCharts) {
    if (!liveOnScreen.onScreen()) app.liveCharts.setPaused(true);
    const titleCharts = () => {
      for (const { def, chart } of app.liveCharts.charts.values()) {
        chart.data.datasets[0].label = chartLabel(def);
        if (chart.canvas) chart.canvas.dataset.title = chartLabel(def);
      }
    };
    titleCharts();
    bus.on(EVENTS.LANGUAGE_CHANGED, titleCharts);
    app.liveTooltip = createUnifiedTooltip(() => app.liveCharts.charts.values(), { zoom: pageZoom, label: chartLabel });
    app.chartWindows = createChartWindows({
      live: app.liveCharts,
      query: {
        backfill: commands.queryChartBackfill,
        bucketed: commands.queryChartBackfillBucketed,
        archive: commands.queryChartArchive,
        dishHistory: () => commands.dishRequest('get_history'),
      },
      terminalId: () => app.telemetry.getTerminalId() || null,
      devices: () => config.getDevices(),
      isVisible: () => !document.hidden,
      t: i18n.t,
      zoom: pageZoom,
      onChartsRebuilt: () => {
        titleCharts();
        app.liveTooltip.attach();
      },
    });
    bus.on(EVENTS.LANGUAGE_CHANGED, () => app.chartWindows?.relabel());
  }
  app.liveView = createLiveView({
    t: i18n.t,
    bus,
    lastAlertsViewedAt: () => config.getLastAlertsViewedAt(),
    onTimeRangeChange: (range) => bus.emit(EVENTS.LIVE_RANGE_CHANGE, { range }),
    onSpeedTest: () => app.controller.runSpeedTest(),
    onReboot: () => app.controller.reboot.open(),
  });
  app.liveView.updateAlertsBanner(app.alerts.dishEntries(), null);
  app.chartModal = createChartModal({
    t: i18n.t,
    mount: () => mountTranslated('modals/chart-modal'),
    countUsage,
    liveChart: (key) => app.liveCharts?.charts.get(key)?.chart ?? null,
    sessionChart: (key) => app.session?.charts()?.chart(key) ?? null,
    sessionMarkers: () => app.session?.markers() ?? [],
    savedSessionShown: () => app.session?.state.viewingSaved === true,
    windowMinutes: () => {
      const r = app.liveView?.currentRange();
      return r === 'archive' ? 'archive' : Number(r);
    },
  });
  app.liveView.setRouterAvailable(app.routerAvailable);
  app.liveView.setSpeedTestBusy(app.speedTestBusy);
  const now = app.telemetry.getTelemetry();
  if (now.dishOnline) app.liveView.update(now);
  else app.liveView.showNoDish(now.rawDishData !== null);
}

// What the live view and its charts follow on the bus once it exists, the
// start-up back-fill, and the strip's labels.
function startLiveWiring(app) {
  document.addEventListener('click', (ev) => {
    const b = ev.target.closest?.('.live-chart [data-expand]');
    if (b) app.chartModal?.open(b.dataset.expand);
  });
  bus.on(EVENTS.ROUTER_AVAILABILITY, ({ online }) => {
    app.routerAvailable = Boolean(online);
    app.liveView?.setRouterAvailable(app.routerAvailable);
  });
  bus.on(EVENTS.TELEMETRY_UPDATE, ({ routerOnline }) => {
    if (app.controller.state.currentView === 'debug') app.debugView.renderRaw();
    app.devicesView?.update();
    if (typeof routerOnline !== 'boolean') return;
    app.routerAvailable = routerOnline;
    app.liveView?.setRouterAvailable(app.routerAvailable);
  });
  bus.on(EVENTS.SPEED_TEST_STATE, ({ running }) => {
    app.speedTestBusy = Boolean(running);
    app.liveView?.setSpeedTestBusy(app.speedTestBusy);
  });
  bus.on(EVENTS.WINDOW_HIDDEN, () => liveOnScreen.setPageVisible(false));
  bus.on(EVENTS.WINDOW_SHOWN, () => liveOnScreen.setPageVisible(true));
  bus.on(EVENTS.VIEW_CHANGE, ({ view }) => liveOnScreen.setView(view));
  bus.on(EVENTS.WINDOW_SHOWN, () => app.chartWindows?.refreshSnapshot());
  bus.on(EVENTS.LIVE_RANGE_CHANGE, ({ range }) => app.chartWindows?.selectWindow(range));
  bus.on(EVENTS.VIEW_CHANGE, () => app.chartWindows?.onViewChange());
  // The start-up back-fill of the live charts, for the terminal once known.
  bus.on(EVENTS.STARTUP_COMPLETE, () => {
    app.location.start().catch((err) => console.warn('[Geolocation] Start failed:', err));
    app.weatherSetup.weather.start().catch((err) => console.error('[Weather] Start failed:', err));
    app.ping
      .initPingTargets()
      .catch((err) => console.error('[Ping] Loading the targets failed:', err))
      .finally(() => app.ping.startPingListening());
  });
  bus.on(EVENTS.STARTUP_COMPLETE, async () => {
    const r = await app.chartWindows?.backfillLiveCharts(app.telemetry.getTerminalId() || null);
    if (!r) return;
    if (!r.success) {
      addLog('warn', i18n.t('log.couldNotBackfillCharts'));
      return;
    }
    addLog('success', i18n.t('log.liveChartsBackfilled'));
    app.telemetry.setPower(r.power);
    app.alerts.updateAlerts(r.eventLog, r.outages);
  });
  // The controller tops the live charts up after a reconnection, a gap and
  // the window's return.
  app.controller.setLiveBackfill({
    run: (id) => app.chartWindows?.backfillLiveCharts(id),
    isBackfilled: () => app.chartWindows?.isBackfilled() ?? false,
    terminalId: () => app.telemetry.getTerminalId(),
    refreshView: () => app.telemetry.refreshTelemetryView(),
    onResult: (r) => {
      app.telemetry.setPower(r.power);
      app.alerts.updateAlerts(r.eventLog, r.outages);
    },
  });
  bus.on(EVENTS.LANGUAGE_CHANGED, () => labelStrip());
  labelStrip();
  window.addEventListener('focus', () => app.telemetry.refreshPublicIp(false));
}

async function start() {
  const banner = startShell(app);
  startTelemetry(app, banner);
  startDishEvents(app);
  startNetworkViews(app);
  startSessionViews(app);
  startLocationAndWeather(app);
  startSettings(app);
  app.controller.registerViewSetup('live', () => setupLiveView(app));
  startLiveWiring(app);
  try {
    await runStartup({
      controller: app.controller,
      telemetry: app.telemetry,
      notifications: app.notifications,
      crashRecovery: () => app.session.recover(),
    });
  } catch (err) {
    console.error('[Index] Start-up failed:', err);
    document.getElementById('startup-backdrop')?.remove();
  }
  document.documentElement.dataset.startup = 'done';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start, { once: true });
else start();

document.documentElement.classList.add('ready');
