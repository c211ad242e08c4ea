// The session module's place in the page: one Session for the page from
// the start (speed-test results, a terminal switch and the crash-recovery
// offer do not wait for the view), the view's set-up when its panel first
// loads, the marker-kinds dialog and the hand-offs to the rest of the page.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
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
import { trackPoints } from './saved-model.js';
import { registerSavedRowExtension, setPdfReportOpener } from './extensions.js';
import { createRouteMap, renderLegend, routeStatistics, hasPosition } from './route-map.js';
import { positionFromUpdate } from '../location/position.js';
import { createTileLayer } from '../maps/tiles.js';
import { currentTheme } from '../core/theme.js';
import { countUsage } from '../core/usage.js';

// The page's one Session, with its hand-offs to the rest of the page; the
// saved sessions it reloads, opens and removes come through `links`, made
// after it.
function createPageSession({ controller, telemetry, position, weather }, links) {
  const t = i18n.t;
  return createSession({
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
    },
    telemetry: () => telemetry.getTelemetry(),
    position,
    weather,
    saved: {
      reload: () => links.saved.reload(),
      open: (id) => links.openSaved(id),
      remove: (id) => links.saved.remove(id),
    },
    onSpeedTestResult: (r) => controller.speedTestResult(r),
    onAutoStop: () => addLog('info', t('log.recordingStoppedDurationLimit')),
    onRecordingStart: () => bus.emit(EVENTS.SESSION_RECORDING, { recording: true }),
    onRecordingStop: () => bus.emit(EVENTS.SESSION_RECORDING, { recording: false }),
    // The notifications module raises the session-finished notification from this.
    onSessionFinished: (payload) => bus.emit(EVENTS.SESSION_FINISHED, payload),
    onRouteClear: () => bus.emit(EVENTS.SESSION_ROUTE_CLEAR),
    onRouteUpdate: (point) => bus.emit(EVENTS.SESSION_ROUTE_POINT, point),
    onMarkersChanged: () => bus.emit(EVENTS.SESSION_MARKERS_CHANGED),
  });
}

// The route figures: live from the recorded points; at the stop from the
// stored track, as the saved session shows them when it is opened.
function routeFigures(session) {
  function show(st) {
    const set = (id, text) => {
      const el = document.getElementById(id);
      if (el) el.textContent = text;
    };
    set('route-stat-distance', st.distance);
    set('route-stat-duration', st.duration);
    set('route-stat-markers', String(st.markers));
  }
  const live = () => show(routeStatistics(session.data().filter(hasPosition), session.markers().length));
  async function atStop() {
    const id = session.state.recordingId;
    live();
    if (!id) return;
    try {
      const answer = await invoke('get_session_overview', { sessionId: id });
      const overview = typeof answer === 'string' ? JSON.parse(answer) : answer;
      if (session.isRecording() || session.state.viewingSaved || session.state.recordingId !== id) return;
      const points = trackPoints(
        (Array.isArray(overview?.gpsTrack) ? overview.gpsTrack : []).filter(
          (tp) => Number.isFinite(Number(tp?.timestamp)) && tp?.timestamp !== null,
        ),
      );
      show(routeStatistics(points.length >= 2 ? points : [], session.markers().length));
    } catch (err) {
      console.warn('[Session] Stored track unavailable, route figures from the recording:', err);
    }
  }
  return { show, live, atStop };
}

// The route map's answers to the recording: live tracking, the cleared map
// of a new recording, the figures.
function followRecording(session, routeMap) {
  const figures = routeFigures(session);
  // Live tracking shown after the recording began draws what was recorded so far.
  const startLiveTrack = () => {
    routeMap.startLive();
    for (const p of session.data()) if (hasPosition(p)) routeMap.addLivePoint(p);
  };
  bus.on(EVENTS.SESSION_ROUTE_CLEAR, () => {
    routeMap.clear({ forRecording: true });
    figures.show(routeStatistics([], 0));
    document.getElementById('route-no-gps')?.classList.add('hidden');
    document.getElementById('mini-charts-strip')?.classList.remove('hidden');
    document.getElementById('session-pane-route')?.classList.remove('route-full');
  });
  bus.on(EVENTS.SESSION_RECORDING, ({ recording }) => {
    if (recording && session.viewTab() === 'route') startLiveTrack();
    if (!recording) {
      routeMap.finishLive();
      figures.atStop();
    } else figures.live();
  });
  bus.on(EVENTS.SESSION_ROUTE_POINT, (point) => {
    routeMap.addLivePoint(point);
    figures.live();
  });
  bus.on(EVENTS.SESSION_MARKERS_CHANGED, () => {
    if (!session.state.viewingSaved) figures.live();
  });
  return startLiveTrack;
}

// The Route tab's map and its page wiring.
function setupRouteMap(session, { position, t }) {
  const select = document.getElementById('session-route-color-metric');
  const legend = document.getElementById('route-color-legend');
  const showLegend = () => renderLegend(legend, select?.value || 'performance', { t });
  const routeMap = createRouteMap({
    L: globalThis.L,
    element: document.getElementById('session-route-map'),
    t,
    tileLayer: () =>
      createTileLayer({ light: currentTheme().resolved === 'light', language: i18n.getCurrentLanguage() }),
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
  bus.on(EVENTS.SESSION_ROUTE_METRIC, ({ metric }) => {
    if (select) select.value = metric;
    showLegend();
  });
  const startLiveTrack = followRecording(session, routeMap);
  bus.on(EVENTS.SESSION_VIEW_ROUTE_ACTIVE, () => {
    routeMap.refresh();
    if (session.isRecording() && !routeMap.isLive()) startLiveTrack();
    showLegend();
  });
  bus.on(EVENTS.GPS_UPDATE, (u) => routeMap.centreIfEmpty(positionFromUpdate(u)));
  bus.on(EVENTS.THEME_CHANGE, () => routeMap.setTiles());
  bus.on(EVENTS.LANGUAGE_CHANGED, showLegend);
  return routeMap;
}

// The session view's charts, built when its panel first loads, and their
// pause and theme with the window's.
function createViewCharts({ pageZoom, chartModal }) {
  registerChartPlugins(globalThis.Chart, { zoom: pageZoom });
  const charts = createSessionCharts({
    container: document.getElementById('session-charts-container'),
    t: i18n.t,
    bus,
    pollMs: () => config.getTelemetryIntervalMs(),
    zoom: pageZoom,
    openUrl: () => {},
    onExpand: (key) => chartModal()?.open(key, { from: 'session' }),
  });
  const mini = createMiniCharts({ pollMs: () => config.getTelemetryIntervalMs() });
  mini.build();
  bus.on(EVENTS.THEME_CHANGE, () => {
    charts.applyTheme();
    mini.applyTheme();
  });
  bus.on(EVENTS.WINDOW_HIDDEN, () => {
    charts.setPaused(true);
    mini.setPaused(true);
  });
  bus.on(EVENTS.WINDOW_SHOWN, () => {
    charts.setPaused(false);
    mini.setPaused(false);
  });
  bus.on(EVENTS.VIEW_PANEL_SHOW, ({ viewId }) => viewId === 'session' && setTimeout(() => charts.resize(), 50));
  return { charts, mini };
}

function createPageMarkersDialog(view) {
  const dialog = createMarkersDialog({
    mount: () => TemplateLoader.mountOnce('modals/markers-settings-modal'),
    translate: (root) => i18n.translatePage(root),
    t: i18n.t,
    config,
    addLog,
    showAlert,
    showConfirm,
    renderMarkersPalette: () => view()?.renderPalette(),
  });
  bus.on(EVENTS.SESSION_OPEN_MARKERS_SETTINGS, () => dialog.open());
  return dialog;
}

// The saved sessions, reading the view's parts once they exist.
function createPageSaved(session, parts) {
  return createSavedSessions({
    session,
    invoke,
    t: i18n.t,
    addLog,
    bus,
    showConfirm,
    countUsage,
    deviceName: (id) => (id ? config.getDeviceName(id) : null),
    locale: () => i18n.getLocale(),
    XLSX: () => globalThis.XLSX,
    get view() {
      return parts.view;
    },
    get charts() {
      return parts.charts;
    },
    get mini() {
      return parts.mini;
    },
    get routeMap() {
      return parts.routeMap;
    },
  });
}

// deps: controller, telemetry, position() (the page's current position),
// weather() (the current weather reply), pageZoom(), chartModal()
export function setupSession({
  controller,
  telemetry,
  position,
  weather = () => null,
  pageZoom = () => 1,
  chartModal = () => null,
}) {
  const t = i18n.t;
  // The view's parts, made when its panel first loads.
  const parts = { view: null, charts: null, mini: null, routeMap: null };
  // Opening a saved session or the saved list waits for the view when it was never shown.
  const pending = { open: null, panel: false };
  const links = {};
  const session = createPageSession({ controller, telemetry, position, weather }, links);
  const saved = createPageSaved(session, parts);
  links.saved = saved;
  links.openSaved = (id) => {
    controller.switchView('session');
    if (parts.view) return saved.open(id);
    pending.open = id;
    return Promise.resolve(false);
  };
  controller.setRecordingProbe(() => session.isRecording());
  session.init();

  bus.on(EVENTS.SESSION_RETURN_TO_EMPTY, () => saved.returnToEmpty());
  bus.on(EVENTS.SESSION_OPEN_SAVED, () => {
    controller.switchView('session');
    if (parts.view && !session.state.panelOpen) parts.view.setPanel(true);
    else pending.panel = true;
  });
  const markersDialog = createPageMarkersDialog(() => parts.view);

  controller.registerViewSetup('session', (panel) => {
    Object.assign(parts, createViewCharts({ pageZoom, chartModal }));
    session.attach({ charts: parts.charts, mini: parts.mini });
    const { charts, mini } = parts;
    parts.view = setupSessionView(panel, { session, charts, mini, t, bus, config, reloadSaved: () => saved.reload() });
    parts.view.setExporter((kind) => saved.exportAs(kind));
    saved.attachDom();
    parts.routeMap = setupRouteMap(session, { position, t });
    if (pending.panel) {
      pending.panel = false;
      parts.view.setPanel(true);
    }
    if (pending.open !== null) {
      const id = pending.open;
      pending.open = null;
      saved.open(id);
    }
  });

  return Object.assign(session, {
    view: () => parts.view,
    charts: () => parts.charts,
    markersDialog,
    saved,
    routeMap: () => parts.routeMap,
    extensions: { registerSavedRowExtension, setPdfReportOpener },
    recover: () => session.checkIncompleteSessions((entry) => askRecovery(entry, { t, locale: i18n.getLocale() })),
  });
}
