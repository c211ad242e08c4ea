// The live view's header (health, alerts banner, self-test line, range
// buttons, speed-test and reboot buttons) and its system-health footer.
// Every update looks its element up first: the view's template loads
// lazily and a missing element is simply skipped. Device texts are set as
// text, never as markup.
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

export function createLiveView({
  root = document,
  t,
  bus,
  now = () => Date.now(),
  lastAlertsViewedAt = () => 0,
  alertsViewReady = () => isControlReady('alertsView'),
  onTimeRangeChange = () => {},
  onSpeedTest = () => {},
  onReboot = () => {},
} = {}) {
  const $ = (id) => (root.getElementById ? root.getElementById(id) : root.querySelector(`#${id}`));
  const setText = (id, text) => {
    const el = $(id);
    if (el && el.textContent !== text) el.textContent = text;
    return el;
  };
  let lastScore = null;
  let lastStatus = null;
  let currentRange = '15';
  let lastEvents = [];
  let lastCurrentNs = null;
  let lastAlertCount = 0;

  function wire() {
    const banner = $('alerts-banner');
    if (banner && !banner.dataset.wired) {
      banner.dataset.wired = '1';
      banner.addEventListener('click', () => {
        if (alertsViewReady()) bus?.emit(EVENTS.RAIL_NAV_CHANGE, { view: 'alerts' });
      });
    }
    showAlertsViewButton();
    const ranges = $('time-range-buttons');
    if (ranges && !ranges.dataset.wired) {
      ranges.dataset.wired = '1';
      ranges.replaceChildren(
        ...kTimeRanges.map(({ range, label, labelKey }) => {
          const b = el(
            'button',
            'time-range-btn' + (range === currentRange ? ' active' : ''),
            labelKey ? t(labelKey) : label,
            root.createElement ? root : document,
          );
          b.type = 'button';
          b.dataset.range = range;
          if (labelKey) b.dataset.i18n = labelKey;
          b.setAttribute('aria-pressed', String(range === currentRange));
          return b;
        }),
      );
      ranges.addEventListener('click', (ev) => {
        const b = ev.target.closest?.('[data-range]');
        if (b) selectRange(b.dataset.range);
      });
    }
    for (const [id, fn] of [
      ['btn-speedtest-live', onSpeedTest],
      ['btn-reboot-live', onReboot],
    ]) {
      const b = $(id);
      if (b && !b.dataset.wired) {
        b.dataset.wired = '1';
        b.addEventListener('click', () => fn());
      }
    }
    // A template placed after the last update gets the reboot state too.
    setDishReachable(dishReachable);
  }

  // The View button only once there is an alerts view to go to.
  function showAlertsViewButton() {
    const banner = $('alerts-banner');
    if (!banner) return;
    const ready = alertsViewReady();
    const view = banner.querySelector('.alerts-view-btn');
    if (view && view.hidden === ready) view.hidden = !ready;
    banner.classList.toggle('is-link', ready);
  }

  function selectRange(range) {
    if (range === currentRange) return false;
    currentRange = range;
    for (const b of $('time-range-buttons')?.querySelectorAll('[data-range]') ?? []) {
      const on = b.dataset.range === range;
      b.classList.toggle('active', on);
      b.setAttribute('aria-pressed', String(on));
    }
    onTimeRangeChange(rangeValue(range));
    return true;
  }

  // Texts set in code, not by the page's translation pass: written again
  // when the language changes, since an offline dish sends no update that
  // would write them.
  let lastModel = null;
  function labelHealth(el, model) {
    const status = model.statusKey ? t(model.statusKey) : model.status;
    el.setAttribute('aria-label', `${t('live.health.score')}: ${model.score} (${status})`);
  }
  bus?.on?.(EVENTS.LANGUAGE_CHANGED, () => {
    const el = $('health-indicator');
    if (el && lastModel) labelHealth(el, lastModel);
    const b = $('btn-reboot-live');
    if (b && !dishReachable) b.title = t('live.rebootDishOffline');
  });

  function paintHealth(model) {
    const el = $('health-indicator');
    if (!el) return model;
    if (model.score !== lastScore || model.status !== lastStatus) {
      lastScore = model.score;
      lastStatus = model.status;
      setText('health-score', String(model.score));
      const status = setText('health-status', model.status);
      if (status) status.dataset.i18n = model.statusKey;
      el.classList.toggle('critical', model.cls === 'critical');
      el.classList.toggle('warning', model.cls === 'warning');
      el.dataset.state = model.state ?? 'live';
      labelHealth(el, model);
    }
    lastModel = model;
    setText('health-detail', model.detail);
    return model;
  }

  function updateHealth(latency, dropRate, uptimeSeconds) {
    return paintHealth(healthModel(latency, dropRate, uptimeSeconds, t));
  }

  // No answer from the dish: waiting before the first one, offline after.
  // The footer's items that came from the dish go back to "—" too.
  // The subsystem pills and the LIVE mark keep their last look only while
  // the dish answers: offline the pills turn grey (their last state stays
  // in the tooltip) and the mark says the dish is offline.
  function showNoDish(everSeen) {
    const model = paintHealth(missingHealthModel(everSeen, t));
    for (const id of ['bandwidth-dl-status', 'bandwidth-ul-status', 'actuator-status', 'eth-speed'])
      tone(setText(id, kDash), '');
    $('subsystem-pills')?.classList.add('is-stale');
    markLive(false);
    setDishReachable(false);
    return model;
  }

  // A reboot needs a dish that answers.
  let dishReachable = false;
  function setDishReachable(on) {
    dishReachable = on;
    const b = $('btn-reboot-live');
    if (!b) return;
    b.disabled = !on;
    if (on) b.removeAttribute('title');
    else b.title = t('live.rebootDishOffline');
  }

  function markLive(live) {
    const mark = $('live-indicator');
    if (!mark) return;
    const key = live ? 'obstruction.live' : 'common.offline';
    if (mark.dataset.i18n !== key) {
      mark.dataset.i18n = key;
      mark.textContent = t(key);
    }
    mark.classList.toggle('is-offline', !live);
  }

  // events: the dish's event-log entries and outages as received; the
  // reference is the event log's currentTimestampNs when it came with one.
  function updateAlertsBanner(events = lastEvents, activeAlerts = null, { currentTimestampNs = lastCurrentNs } = {}) {
    lastEvents = Array.isArray(events) ? events : [];
    lastCurrentNs = currentTimestampNs;
    if (Array.isArray(activeAlerts)) lastAlertCount = activeAlerts.length;
    const recent = recentEventCount(lastEvents, { now: now(), lastViewedAt: lastAlertsViewedAt(), currentTimestampNs });
    const model = alertsBannerModel(recent, lastAlertCount, t);
    setText('alerts-count', model.text);
    const banner = $('alerts-banner');
    if (banner && banner.hidden !== !model.visible) banner.hidden = !model.visible;
    showAlertsViewButton();
    return model;
  }

  function updateSelfTest(selfTest) {
    const model = selfTestModel(selfTest, t);
    const el = setText('self-test-status', model.text);
    if (el && el.hidden !== !model.visible) el.hidden = !model.visible;
  }

  function tone(el, name) {
    if (!el) return;
    for (const c of ['tone-success', 'tone-warning', 'tone-error']) el.classList.toggle(c, c === `tone-${name}`);
  }

  function updateHealthBar(state) {
    if (!state) return;
    const pills = $('subsystem-pills');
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
          pill.append(dot, document.createTextNode(name));
          return pill;
        }),
      );
    }
    const service = serviceText(state.disablementCode, t);
    const serviceEl = $('disablement-status');
    if (serviceEl) {
      if (serviceEl.hidden !== (service === null)) serviceEl.hidden = service === null;
      setText('disablement-status-value', service ?? '');
    }
    for (const [id, reason] of [
      ['bandwidth-dl-status', state.dlBandwidthRestriction],
      ['bandwidth-ul-status', state.ulBandwidthRestriction],
    ]) {
      const bw = bandwidthModel(reason, t);
      tone(setText(id, bw.text), bw.tone);
    }
    setText('eth-speed', ethernetText(state.ethSpeedMbps));
    const act = actuatorModel(state.actuatorState, t);
    tone(setText('actuator-status', act.text), act.tone);
    const snow = snowMeltModel(state.snowMeltMode, t);
    const snowBox = $('snow-melt-status-container');
    if (snowBox) snowBox.hidden = !snow.visible;
    tone(setText('snow-melt-status', snow.text), snow.ok ? 'success' : '');
    updatePowerFigures({ daily: state.powerDaily, peak: state.powerPeak, avg: state.powerAvg });
  }

  function updatePowerFigures({ daily, peak, avg } = {}) {
    const show = (v) => (v === undefined || v === null || v === '' ? kDash : String(v));
    setText('power-daily', show(daily));
    setText('power-peak', show(peak));
    setText('power-avg', show(avg));
  }

  // The per-update fan-out of the telemetry service.
  function update(state) {
    if (!state) return;
    $('subsystem-pills')?.classList.remove('is-stale');
    markLive(true);
    if (!dishReachable) setDishReachable(true);
    updateHealth(state.latency, state.dropRate, state.device?.uptimeSeconds);
    updateHealthBar(state);
    updateSelfTest(state.selfTest);
    updateAlertsBanner(lastEvents, state.activeAlerts);
  }

  function setSpeedTestBusy(busy) {
    const b = $('btn-speedtest-live');
    if (!b) return;
    if (busy && !b.dataset.idleLabel) {
      b.dataset.idleLabel = b.textContent;
      const spin = el('span', 'spinner');
      b.replaceChildren(spin, document.createTextNode(t('live.testing')));
    } else if (!busy && b.dataset.idleLabel !== undefined) {
      b.textContent = b.dataset.idleLabel;
      delete b.dataset.idleLabel;
    }
    b.dataset.busy = busy ? '1' : '';
    refreshSpeedTestEnabled(b);
  }

  let routerAvailable = true;
  function setRouterAvailable(available) {
    routerAvailable = available !== false;
    const b = $('btn-speedtest-live');
    if (b) refreshSpeedTestEnabled(b);
  }
  function refreshSpeedTestEnabled(b) {
    b.disabled = b.dataset.busy === '1' || !routerAvailable;
    if (!routerAvailable) b.title = t('live.speedTestRouterUnavailable');
    else b.removeAttribute('title');
  }

  wire();
  return {
    wire,
    update,
    showNoDish,
    updateHealth,
    updateHealthBar,
    updatePowerFigures,
    updateAlertsBanner,
    updateSelfTest,
    selectRange,
    setSpeedTestBusy,
    setRouterAvailable,
    currentRange: () => currentRange,
  };
}
