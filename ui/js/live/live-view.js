// The live view's header (health, alerts banner, self-test line, range
// buttons, speed-test and reboot buttons) and its system-health footer.
// Its elements are the data-ref nodes of its panel, collected once by its
// scope; an element the panel lacks is simply skipped. Device texts are set
// as text, never as markup.
import {
  alertsBannerModel,
  recentEventCount,
  healthModel,
  missingHealthModel,
  selfTestModel,
  subsystemPills,
  serviceText,
  bandwidthModel,
  actuatorModel,
  snowMeltModel,
  ethernetText,
  kTimeRanges,
  rangeValue,
} from './health.js';
import { kDash } from '../core/format.js';
import { isControlReady } from '../shell/ready-controls.js';
import { EVENTS } from '../events/names.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

// The range buttons (15 min ... archive): built once into their row, one
// pressed at a time.
function createRangeButtons({ scope, refs, t, onChange }) {
  let current = '15';
  function wire() {
    const ranges = refs.ranges;
    if (!ranges || ranges.dataset.wired) return;
    ranges.dataset.wired = '1';
    ranges.replaceChildren(
      ...kTimeRanges.map(({ range, label, labelKey }) => {
        const b = el(
          'button',
          'time-range-btn' + (range === current ? ' active' : ''),
          labelKey ? t(labelKey) : label,
          ranges.ownerDocument,
        );
        b.type = 'button';
        b.dataset.range = range;
        if (labelKey) b.dataset.i18n = labelKey;
        b.setAttribute('aria-pressed', String(range === current));
        return b;
      }),
    );
    scope.listen(ranges, 'click', (ev) => {
      const b = ev.target.closest?.('[data-range]');
      if (b) select(b.dataset.range);
    });
  }
  function select(range) {
    if (range === current) return false;
    current = range;
    for (const b of refs.ranges?.querySelectorAll('[data-range]') ?? []) {
      const on = b.dataset.range === range;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', String(on));
    }
    onChange(rangeValue(range));
    return true;
  }
  return { wire, select, current: () => current };
}

// The speed-test and reboot buttons: a reboot needs a dish that answers, a
// speed test the router and no test already running.
function createLiveButtons({ scope, refs, t, onSpeedTest, onReboot }) {
  let dishReachable = false;
  let routerAvailable = true;
  function wire() {
    for (const [b, fn] of [
      [refs.speedTest, onSpeedTest],
      [refs.reboot, onReboot],
    ]) {
      if (b && !b.dataset.wired) {
        b.dataset.wired = '1';
        scope.listen(b, 'click', () => fn());
      }
    }
    // The reboot button starts in the state last set: offline until the dish answers.
    setDishReachable(dishReachable);
  }
  function setDishReachable(on) {
    dishReachable = on;
    const b = refs.reboot;
    if (!b) return;
    b.disabled = !on;
    if (on) delete b.dataset.hoverTip;
    else b.dataset.hoverTip = t('live.rebootDishOffline');
  }
  function setSpeedTestBusy(busy) {
    const b = refs.speedTest;
    if (!b) return;
    if (busy && !b.dataset.idleLabel) {
      b.dataset.idleLabel = b.textContent;
      const spin = el('span', 'spinner');
      b.replaceChildren(spin, t('live.testing'));
    } else if (!busy && b.dataset.idleLabel !== undefined) {
      b.textContent = b.dataset.idleLabel;
      delete b.dataset.idleLabel;
    }
    b.dataset.busy = busy ? '1' : '';
    refreshSpeedTestEnabled(b);
  }
  function setRouterAvailable(available) {
    routerAvailable = available !== false;
    if (refs.speedTest) refreshSpeedTestEnabled(refs.speedTest);
  }
  function refreshSpeedTestEnabled(b) {
    b.disabled = b.dataset.busy === '1' || !routerAvailable;
    if (!routerAvailable) b.dataset.hoverTip = t('live.speedTestRouterUnavailable');
    else delete b.dataset.hoverTip;
  }
  // The reason written in code, again in a new language.
  function relabel() {
    const b = refs.reboot;
    if (b && !dishReachable) b.dataset.hoverTip = t('live.rebootDishOffline');
  }
  return {
    wire,
    setDishReachable,
    dishReachable: () => dishReachable,
    setSpeedTestBusy,
    setRouterAvailable,
    relabel,
  };
}

function tone(el, name) {
  if (!el) return;
  for (const c of ['tone-success', 'tone-warning', 'tone-error']) el.classList.toggle(c, c === `tone-${name}`);
}

// The system-health footer: subsystem pills, service, bandwidth, Ethernet,
// actuator, snow melt and power figures.
function createHealthFooter({ refs, setText, t }) {
  function update(state) {
    const pills = refs.pills;
    const rows = subsystemPills(state.subsystems, t);
    // Rebuilt only when a flag or a name changed, not on every update.
    const signature = JSON.stringify(rows);
    if (pills && rows.length && pills.dataset.signature !== signature) {
      pills.dataset.signature = signature;
      pills.replaceChildren(
        ...rows.map(({ name, tooltip, ok }) => {
          const pill = el('span', 'subsystem-pill');
          pill.title = tooltip;
          const dot = el('span', `subsystem-dot ${ok ? 'ok' : 'bad'}`);
          pill.append(dot, name);
          return pill;
        }),
      );
    }
    const service = serviceText(state.disablementCode, t);
    const serviceEl = refs.service;
    if (serviceEl) {
      if (serviceEl.hidden !== (service === null)) serviceEl.hidden = service === null;
      setText(refs.serviceValue, service ?? '');
    }
    for (const [node, reason] of [
      [refs.bwDown, state.dlBandwidthRestriction],
      [refs.bwUp, state.ulBandwidthRestriction],
    ]) {
      const bw = bandwidthModel(reason, t);
      tone(setText(node, bw.text), bw.tone);
    }
    setText(refs.ethSpeed, ethernetText(state.ethSpeedMbps));
    const act = actuatorModel(state.actuatorState, t);
    tone(setText(refs.actuator, act.text), act.tone);
    const snow = snowMeltModel(state.snowMeltMode, t);
    if (refs.snowBox) refs.snowBox.hidden = !snow.visible;
    tone(setText(refs.snowMelt, snow.text), snow.ok ? 'success' : '');
    updatePowerFigures({ daily: state.powerDaily, peak: state.powerPeak, avg: state.powerAvg });
  }
  function updatePowerFigures({ daily, peak, avg } = {}) {
    const show = (v) => (v === undefined || v === null || v === '' ? kDash : String(v));
    setText(refs.powerDaily, show(daily));
    setText(refs.powerPeak, show(peak));
    setText(refs.powerAvg, show(avg));
  }
  // The dish answers again, or no longer: the pills keep their last look
  // only while it answers (offline they turn grey, their last state stays in
  // the tooltip); the items that came from the dish go back to "—".
  function setStale(stale) {
    const pills = refs.pills;
    // Removing a class the element does not have still writes its class
    // attribute (a mutation and a style check once a second).
    if (pills && pills.classList.contains('is-stale') !== stale) pills.classList.toggle('is-stale', stale);
    if (!stale) return;
    for (const node of [refs.bwDown, refs.bwUp, refs.actuator, refs.ethSpeed]) tone(setText(node, kDash), '');
  }
  return { update, updatePowerFigures, setStale };
}

// The alerts banner: the dish's recent events and its active alerts, a link
// to the alerts view once there is one.
function createAlertsBanner({ scope, refs, setText, t, bus, now, lastAlertsViewedAt, alertsViewReady }) {
  let lastEvents = [];
  let lastCurrentNs = null;
  let lastAlertCount = 0;
  function wire() {
    const banner = refs.alertsBanner;
    if (banner && !banner.dataset.wired) {
      banner.dataset.wired = '1';
      scope.listen(banner, 'click', () => {
        if (alertsViewReady()) bus?.emit(EVENTS.RAIL_NAV_CHANGE, { view: 'alerts' });
      });
    }
    showViewButton();
  }
  // The View button only once there is an alerts view to go to.
  function showViewButton() {
    const banner = refs.alertsBanner;
    if (!banner) return;
    const ready = alertsViewReady();
    const view = banner.querySelector('.alerts-view-btn');
    if (view && view.hidden === ready) view.hidden = !ready;
    banner.classList.toggle('is-link', ready);
  }
  // events: the dish's event-log entries and outages as received; the
  // reference is the event log's currentTimestampNs when it came with one.
  function update(events = lastEvents, activeAlerts = null, { currentTimestampNs = lastCurrentNs } = {}) {
    lastEvents = Array.isArray(events) ? events : [];
    lastCurrentNs = currentTimestampNs;
    if (Array.isArray(activeAlerts)) lastAlertCount = activeAlerts.length;
    const recent = recentEventCount(lastEvents, { now: now(), lastViewedAt: lastAlertsViewedAt(), currentTimestampNs });
    const model = alertsBannerModel(recent, lastAlertCount, t);
    setText(refs.alertsCount, model.text);
    const banner = refs.alertsBanner;
    if (banner && banner.hidden !== !model.visible) banner.hidden = !model.visible;
    showViewButton();
    return model;
  }
  return { wire, update, events: () => lastEvents };
}

// The health score, its status and detail in the header.
function createHealthIndicator({ refs, setText, t }) {
  let lastScore = null;
  let lastStatus = null;
  let lastModel = null;
  function label(el, model) {
    const status = model.statusKey ? t(model.statusKey) : model.status;
    el.setAttribute('aria-label', `${t('live.health.score')}: ${model.score} (${status})`);
  }
  function paint(model) {
    const el = refs.healthIndicator;
    if (!el) return model;
    if (model.score !== lastScore || model.status !== lastStatus) {
      lastScore = model.score;
      lastStatus = model.status;
      setText(refs.healthScore, String(model.score));
      const status = setText(refs.healthStatus, model.status);
      if (status) status.dataset.i18n = model.statusKey;
      el.classList.toggle('critical', model.cls === 'critical');
      el.classList.toggle('warning', model.cls === 'warning');
      el.dataset.state = model.state ?? 'live';
      label(el, model);
    }
    lastModel = model;
    setText(refs.healthDetail, model.detail);
    return model;
  }
  function relabel() {
    const el = refs.healthIndicator;
    if (el && lastModel) label(el, lastModel);
  }
  return { paint, relabel };
}

// The LIVE mark, or that the dish is offline.
function markLive(refs, t, live) {
  const mark = refs.liveMark;
  if (!mark) return;
  const key = live ? 'obstruction.live' : 'common.offline';
  if (mark.dataset.i18n !== key) {
    mark.dataset.i18n = key;
    mark.textContent = t(key);
  }
  mark.classList.toggle('is-offline', !live);
}

export function createLiveView({
  root = document.getElementById('panel-live') ?? document,
  t,
  bus,
  now = () => Date.now(),
  lastAlertsViewedAt = () => 0,
  alertsViewReady = () => isControlReady('alertsView'),
  onTimeRangeChange = () => {},
  onSpeedTest = () => {},
  onReboot = () => {},
} = {}) {
  const scope = createViewScope(root, bus ? { bus } : {});
  const { refs } = scope;
  const setText = (node, text) => {
    if (node && node.textContent !== text) node.textContent = text;
    return node;
  };
  const ranges = createRangeButtons({ scope, refs, t, onChange: onTimeRangeChange });
  const buttons = createLiveButtons({ scope, refs, t, onSpeedTest, onReboot });
  const footer = createHealthFooter({ refs, setText, t });
  const alerts = createAlertsBanner({ scope, refs, setText, t, bus, now, lastAlertsViewedAt, alertsViewReady });
  const health = createHealthIndicator({ refs, setText, t });

  function wire() {
    alerts.wire();
    ranges.wire();
    buttons.wire();
  }

  // Texts set in code, not by the page's translation pass: written again
  // when the language changes, since an offline dish sends no update that
  // would write them.
  scope.on(EVENTS.LANGUAGE_CHANGED, () => {
    health.relabel();
    buttons.relabel();
  });

  function updateHealth(latency, dropRate, uptimeSeconds) {
    return health.paint(healthModel(latency, dropRate, uptimeSeconds, t));
  }

  // No answer from the dish: waiting before the first one, offline after;
  // the LIVE mark says the dish is offline.
  function showNoDish(everSeen) {
    const model = health.paint(missingHealthModel(everSeen, t));
    footer.setStale(true);
    markLive(refs, t, false);
    buttons.setDishReachable(false);
    return model;
  }

  function updateSelfTest(selfTest) {
    const model = selfTestModel(selfTest, t);
    const el = setText(refs.selfTest, model.text);
    if (el && el.hidden !== !model.visible) el.hidden = !model.visible;
  }

  function updateHealthBar(state) {
    if (state) footer.update(state);
  }

  // The per-update fan-out of the telemetry service.
  function update(state) {
    if (!state) return;
    footer.setStale(false);
    markLive(refs, t, true);
    if (!buttons.dishReachable()) buttons.setDishReachable(true);
    updateHealth(state.latency, state.dropRate, state.device?.uptimeSeconds);
    footer.update(state);
    updateSelfTest(state.selfTest);
    alerts.update(alerts.events(), state.activeAlerts);
  }

  wire();
  return {
    wire,
    update,
    showNoDish,
    updateHealth,
    updateHealthBar,
    updatePowerFigures: footer.updatePowerFigures,
    updateAlertsBanner: alerts.update,
    updateSelfTest,
    selectRange: ranges.select,
    setSpeedTestBusy: buttons.setSpeedTestBusy,
    setRouterAvailable: buttons.setRouterAvailable,
    currentRange: ranges.current,
    dispose: scope.dispose,
  };
}
