// Wires the router history (for the life of the page) and the Router view
// (while it is on screen) into the main window.
import { createRouterHistory } from './history.js';
import { createRouterView } from './router-view.js';
import { createTrendCharts } from './trend-charts.js';
import { EVENTS } from '../events/names.js';

// deps: bus, invoke, routerRequest, telemetry (the telemetry service),
//       controller, mountDialog
export function setupRouter({ bus, invoke, routerRequest, telemetry, controller, mountDialog }) {
  let view = null;
  let charts = null;
  const history = createRouterHistory({
    bus,
    invoke,
    routerRequest,
    rawRouterData: () => telemetry.getRawRouterData(),
    routerOnline: () => telemetry.getTelemetry().routerOnline,
    terminalId: () => telemetry.getTerminalId() || null,
    isViewActive: () => view?.isActive() ?? false,
    onChange: (kind) => {
      if (kind === 'sample') charts?.refresh();
      else charts?.draw();
      if (kind !== 'sample') view?.render();
    },
  });
  charts = createTrendCharts({ history, mountDialog, isActive: () => view?.isActive() ?? false });
  view = createRouterView({
    bus,
    history,
    charts,
    routerRequest,
    telemetry: () => telemetry.getTelemetry(),
    onDiagnose: () => bus.emit(EVENTS.DEBUG_DIAGNOSE),
  });
  history.start();
  controller.registerViewSetup('router', (panel) => view.build(panel));
  bus.on(EVENTS.VIEW_PANEL_SHOW, ({ viewId }) => viewId === 'router' && view.show());
  bus.on(EVENTS.VIEW_PANEL_HIDE, ({ viewId }) => viewId === 'router' && view.leave());
  // Chart colours and legend texts follow the theme and the language; a
  // change made while another view is shown is drawn when this one shows.
  let stale = false;
  const redraw = () => {
    stale = !view.isActive();
    if (stale) return;
    charts.rebuildLegends();
    charts.draw();
    view.render();
  };
  bus.on(EVENTS.THEME_CHANGE, redraw);
  bus.on(EVENTS.LANGUAGE_CHANGED, redraw);
  bus.on(EVENTS.VIEW_PANEL_SHOW, ({ viewId }) => viewId === 'router' && stale && redraw());
  // After the page's own catch-ups when the window shows again.
  bus.on(EVENTS.WINDOW_CATCH_UP, () => history.catchUp());
  return { history, view, charts };
}
