// The session module's place in the page: one Session for the page from
// the start (speed-test results, a terminal switch and the crash-recovery
// offer do not wait for the view), the view's set-up when its panel first
// loads, the marker-kinds dialog and the hand-offs to the rest of the page.
import { bus } from '../core/event-bus.js';
import { invoke, listen } from '../core/bridge.js';
import { announce } from '../core/a11y.js';
import { addLog } from '../core/activity-log.js';
import { showAlert, showConfirm } from '../core/dialogs.js';
import { clockTime } from '../core/format.js';
import { TemplateLoader } from '../core/template-loader.js';
import * as i18n from '../i18n/i18n.js';
import * as config from '../config/config.js';
import { createSessionCharts } from '../charts/session-charts.js';
import { createMiniCharts } from '../charts/mini-charts.js';
import { registerChartPlugins } from '../charts/chart-plugins.js';
import { createSession } from './session.js';
import { setupSessionView, askRecovery } from './view.js';
import { createMarkersDialog } from './markers-dialog.js';
import { createSavedSessions } from './saved.js';
import { registerSavedRowExtension, setPdfReportOpener } from './extensions.js';
import { createRouteMap, renderLegend } from './route-map.js';
import { createTileLayer } from '../maps/tiles.js';
import { currentTheme } from '../core/theme.js';
import { countUsage } from '../core/usage.js';

// The dish's location answer as a position, or none.
export function dishPosition(answer) {
  const loc = answer?.dishGetLocation ?? answer?.dish_get_location ?? answer;
  const lla = loc?.lla;
  const lat = Number(lla?.lat);
  const lon = Number(lla?.lon);
  if (!lla || !Number.isFinite(lat) || !Number.isFinite(lon)) return null;
  const alt = Number(lla.alt);
  return { lat, lon, alt: Number.isFinite(alt) ? alt : null, source: 'dish' };
}

// deps: controller, telemetry, position(), pageZoom(), chartModal()
export function setupSession({ controller, telemetry, position, pageZoom = () => 1, chartModal = () => null }) {
  const t = i18n.t;
  let view = null;
  let charts = null;
  let mini = null;
  let routeMap = null;

  const session = createSession({
    invoke,
    listen,
    t,
    addLog,
    announce,
    clock: (ts) => clockTime(ts),
    settings: {
      session: () => config.getSessionSettings(),
      weatherEnabled: () => config.getWeather().enabled === true,
      markers: () => config.getMarkers(),
      pollMs: () => config.getTelemetryIntervalMs(),
    },
    telemetry: () => telemetry.getTelemetry(),
    position,
    // The current weather reply arrives with the weather view.
    weather: () => null,
    saved: {
      reload: () => saved.reload(),
      open: (id) => openSaved(id),
      remove: (id) => saved.remove(id),
    },
    onSpeedTestResult: (r) => controller.speedTestResult(r),
    onAutoStop: () => addLog('info', t('log.recordingStoppedDurationLimit')),
    onRecordingStart: () => bus.emit('session:recording', { recording: true }),
    onRecordingStop: () => bus.emit('session:recording', { recording: false }),
    // The notifications module raises the session-finished notification from this.
    onSessionFinished: (payload) => bus.emit('session:finished', payload),
    onRouteClear: () => bus.emit('session:route-clear'),
    onRouteUpdate: (point) => bus.emit('session:route-point', point),
  });
  const saved = createSavedSessions({
    session,
    invoke,
    t,
    addLog,
    bus,
    showConfirm,
    countUsage,
    deviceName: (id) => (id ? config.getDeviceName(id) : null),
    locale: () => i18n.getLocale(),
    XLSX: () => globalThis.XLSX,
    get view() {
      return view;
    },
    get charts() {
      return charts;
    },
    get mini() {
      return mini;
    },
    get routeMap() {
      return routeMap;
    },
  });
  controller.setRecordingProbe(() => session.isRecording());
  session.init();

  // Opening a saved session waits for the view when it was never shown.
  let pendingOpen = null;
  function openSaved(id) {
    controller.switchView('session');
    if (view) return saved.open(id);
    pendingOpen = id;
    return Promise.resolve(false);
  }
  bus.on('session:return-to-empty', () => saved.returnToEmpty());

  function openSavedPanel() {
    controller.switchView('session');
    if (view && !session.state.panelOpen) view.setPanel(true);
    else pendingPanel = true;
  }
  let pendingPanel = false;
  bus.on('session:open-saved', openSavedPanel);

  const markersDialog = createMarkersDialog({
    mount: () => TemplateLoader.mountOnce('modals/markers-settings-modal'),
    translate: (root) => i18n.translatePage(root),
    t,
    config,
    addLog,
    showAlert,
    showConfirm,
    renderMarkersPalette: () => view?.renderPalette(),
  });
  bus.on('session:open-markers-settings', () => markersDialog.open());

  controller.registerViewSetup('session', (panel) => {
    registerChartPlugins(globalThis.Chart, { zoom: pageZoom });
    charts = createSessionCharts({
      container: document.getElementById('session-charts-container'),
      t,
      bus,
      pollMs: () => config.getTelemetryIntervalMs(),
      zoom: pageZoom,
      openUrl: () => {},
      onExpand: (key) => chartModal()?.open(key, { from: 'session' }),
    });
    mini = createMiniCharts({ pollMs: () => config.getTelemetryIntervalMs() });
    mini.build();
    session.attach({ charts, mini });
    view = setupSessionView(panel, { session, charts, mini, t, bus, config, reloadSaved: () => saved.reload() });
    view.setExporter((kind) => saved.exportAs(kind));
    saved.attachDom();
    setupRouteMap();
    bus.on('theme:change', () => {
      charts.applyTheme();
      mini.applyTheme();
    });
    bus.on('window:hidden', () => {
      charts.setPaused(true);
      mini.setPaused(true);
    });
    bus.on('window:shown', () => {
      charts.setPaused(false);
      mini.setPaused(false);
    });
    bus.on('view-panel:show', ({ viewId }) => viewId === 'session' && setTimeout(() => charts.resize(), 50));
    if (pendingPanel) {
      pendingPanel = false;
      view.setPanel(true);
    }
    if (pendingOpen !== null) {
      const id = pendingOpen;
      pendingOpen = null;
      saved.open(id);
    }
  });

  // The Route tab's map and its page wiring.
  function setupRouteMap() {
    const select = document.getElementById('session-route-color-metric');
    const legend = document.getElementById('route-color-legend');
    const showLegend = () => renderLegend(legend, select?.value || 'performance', { t });
    routeMap = createRouteMap({
      L: globalThis.L,
      element: document.getElementById('session-route-map'),
      t,
      tileLayer: () => createTileLayer({ light: currentTheme().resolved === 'light', language: i18n.getCurrentLanguage() }),
      livePosition: () => position(),
      savedPosition: () => config.getSavedPosition(),
      clock: (ts) => clockTime(ts),
    });
    routeMap.build();
    showLegend();
    select?.addEventListener('change', () => {
      routeMap.setMetric(select.value);
      showLegend();
    });
    bus.on('session:route-metric', ({ metric }) => {
      if (select) select.value = metric;
      showLegend();
    });
    bus.on('session-view:route-active', () => {
      routeMap.refresh();
      if (session.isRecording() && !routeMap.isLive()) routeMap.startLive();
      showLegend();
    });
    bus.on('session:route-clear', () => {
      routeMap.clear({ forRecording: true });
      document.getElementById('route-no-gps')?.classList.add('hidden');
      document.getElementById('mini-charts-strip')?.classList.remove('hidden');
      document.getElementById('session-pane-route')?.classList.remove('route-full');
    });
    bus.on('session:recording', ({ recording }) => {
      if (recording && session.viewTab() === 'route') routeMap.startLive();
      if (!recording) routeMap.finishLive();
    });
    bus.on('session:route-point', (point) => routeMap.addLivePoint(point));
    bus.on('gps:update', (u) => routeMap.centreIfEmpty(dishPosition(u) ?? (Number.isFinite(u?.lat) && Number.isFinite(u?.lon) ? u : null)));
    bus.on('theme:change', () => routeMap.setTiles());
    bus.on('i18n:languageChanged', showLegend);
  }

  return Object.assign(session, {
    view: () => view,
    charts: () => charts,
    markersDialog,
    saved,
    routeMap: () => routeMap,
    extensions: { registerSavedRowExtension, setPdfReportOpener },
    recover: () => session.checkIncompleteSessions((entry) => askRecovery(entry, { t, locale: i18n.getLocale() })),
  });
}
