// The page's ping module: one target model for the run, fed by the
// collector's sweeps and on-demand pings, drawn by the Network view once
// that view is first made ready.
import { createPingModel } from './model.js';
import { createPingView } from './view.js';
import { EVENTS } from '../events/names.js';

// deps: invoke, listen, bus, t, addLog, config (the settings module),
// isDishLive(), terminalId(), isVisible(), now (optional), Chart (optional).
export function createPing(deps) {
  const { bus, config } = deps;
  let view = null;
  let listening = false;
  let currentView = null;
  let firstRunWaits = false;

  const model = createPingModel({
    invoke: deps.invoke,
    t: deps.t,
    addLog: deps.addLog,
    now: deps.now,
    wait: deps.wait,
    customTargets: () => config.getCustomPingTargets(),
    pinnedTargets: () => config.getPinnedPingTargets(),
    unpin: (key) => config.unpinPingTarget(key).catch((err) => console.error('[Ping] Unpin failed:', err)),
    isDishLive: deps.isDishLive,
    terminalId: deps.terminalId,
    onChange: () => view?.redraw(),
  });

  function startPingListening() {
    if (listening) return;
    listening = true;
    Promise.resolve(deps.listen('collector:ping', (ev) => model.takeSweep(ev?.payload))).catch((err) =>
      console.error('[Ping] Listening failed:', err),
    );
    bus.on(EVENTS.PING_TARGETS_CHANGED, () => model.remergeCustom());
    setTimeout(() => model.initPingTargets(), 1000);
  }

  function setupNetworkView(panel) {
    view = createPingView(panel, {
      model,
      t: deps.t,
      now: deps.now,
      invoke: deps.invoke,
      terminalId: deps.terminalId,
      isDishLive: deps.isDishLive,
      Chart: deps.Chart,
      config: {
        pinned: () => config.getPinnedPingTargets(),
        togglePin: (key) => config.togglePingTargetPin(key),
        customTargets: () => config.getCustomPingTargets(),
      },
    });
    if (currentView === 'network' && deps.isVisible()) view.startSummaryTimer();
    // The first visit pings at once rather than waiting up to a minute for
    // the collector's sweep. Shortly after start-up the dish may not have
    // sent its first sample yet: that is not a dish that is offline, so the
    // run waits for the sample instead of failing and saying it is.
    if (model.state.latest.size === 0) {
      if (deps.isDishLive()) view.refreshNow();
      else firstRunWaits = true;
    }
    return view;
  }

  bus.on(EVENTS.TELEMETRY_DISH, () => {
    if (!firstRunWaits || !deps.isDishLive()) return;
    firstRunWaits = false;
    if (model.state.latest.size === 0) view?.refreshNow();
  });

  // The summary clock only ticks while the view can be seen.
  bus.on(EVENTS.VIEW_CHANGE, ({ view: id }) => {
    currentView = id;
    if (id === 'network' && deps.isVisible()) view?.startSummaryTimer();
    else view?.stopSummaryTimer();
  });
  bus.on(EVENTS.WINDOW_HIDDEN, () => view?.stopSummaryTimer());
  bus.on(EVENTS.WINDOW_SHOWN, () => {
    if (currentView === 'network') view?.startSummaryTimer();
  });
  bus.on(EVENTS.LANGUAGE_CHANGED, () => {
    model.retranslatePingFallbacks();
    view?.redraw();
  });

  return {
    model,
    initPingTargets: () => model.initPingTargets(),
    startPingListening,
    runOnDemandPing: () => model.runOnDemandPing(),
    backfillPingHistory: (id) => model.backfillPingHistory(id),
    retranslatePingFallbacks: () => model.retranslatePingFallbacks(),
    getLatestPingResults: () => model.getLatestPingResults(),
    setupNetworkView,
    view: () => view,
  };
}
