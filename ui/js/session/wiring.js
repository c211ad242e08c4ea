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
      // The saved-session list fills the Saved tab with the saved-sessions work.
      reload: () => bus.emit('session:list-changed'),
      open: () => openSavedPanel(),
      remove: (id) => invoke('delete_session_cmd', { sessionId: id }).then(() => addLog('info', t('log.sessionDeleted'))),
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
  controller.setRecordingProbe(() => session.isRecording());
  session.init();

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
    view = setupSessionView(panel, { session, charts, mini, t, bus, config });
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
  });

  return Object.assign(session, {
    view: () => view,
    charts: () => charts,
    markersDialog,
    recover: () => session.checkIncompleteSessions((entry) => askRecovery(entry, { t, locale: i18n.getLocale() })),
  });
}
