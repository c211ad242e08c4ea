// The Router view: the router's status answer drawn as a summary bar, the
// latency chain and waterfall, the trends and the panels of its WAN link,
// firmware, radios, interfaces, leases, alerts, shaping, system and PoE
// (ui/js/router/panels.js), with the extras it asks for while shown.
import { t } from '../i18n/i18n.js';
import { kDash, timeAgo } from '../core/format.js';
import { field, routerStatus } from './fields.js';
import * as m from './model.js';
import * as panels from './panels.js';
import { createRouterExtras } from './extras.js';
import { EVENTS } from '../events/names.js';
import { placeTip } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

// The info icons' tip: shown on hover and focus, hidden on leaving; returns
// the hide the view calls when it leaves.
function wireInfoTips(scope, refs) {
  const hide = () => {
    if (refs.routerTooltip) refs.routerTooltip.hidden = true;
  };
  const show = (icon, key) => {
    const tip = refs.routerTooltip;
    if (!tip) return;
    tip.textContent = t(key);
    tip.hidden = false;
    placeTip(tip, icon);
  };
  for (const [icon, key] of [
    [refs.latencyInfoIcon, 'router.tips.latencyChain'],
    [refs.waterfallInfoIcon, 'router.tips.waterfall'],
  ]) {
    if (!icon) continue;
    scope.listen(icon, 'mouseenter', () => show(icon, key));
    scope.listen(icon, 'focus', () => show(icon, key));
    scope.listen(icon, 'mouseleave', hide);
    scope.listen(icon, 'blur', hide);
  }
  return hide;
}

// Once the router has fallen silent the header says since when; the age
// moves on with the service's freshness tick.
function renderAge(refs, state, now) {
  const box = refs.routerStatusAge;
  if (!box) return;
  const show = !state.routerOnline && state.routerSeenAt > 0;
  box.hidden = !show;
  box.textContent = show
    ? t('common.lastAnswer', { ago: timeAgo(Math.max(0, (now - state.routerSeenAt) / 1000)) })
    : '';
}

// The header's state and the summary bar; false when there is nothing more
// to draw (the router is offline or sent no status).
function renderHeader(refs, state, status, fullInfo, now) {
  const online = Boolean(state.routerOnline);
  const silent = !online && Boolean(state.routerSilent);
  refs.routerStatusDot?.classList.toggle('online', online);
  refs.routerStatusDot?.classList.toggle('silent', silent);
  if (refs.routerStatusText)
    refs.routerStatusText.textContent = t(online ? 'common.online' : silent ? 'common.notAnswering' : 'common.offline');
  renderAge(refs, state, now);
  const shown = online && Boolean(status);
  refs.routerEmptyState.hidden = shown;
  refs.routerCards.hidden = !shown;
  const info = shown ? field(status, 'device_info') : null;
  const gen = shown ? m.hardwareGeneration(field(fullInfo ?? info, 'hardware_index')) : '';
  refs.routerModel.textContent = (shown && field(info, 'hardware_version')) || kDash;
  refs.routerHwGen.textContent = gen ? `(${gen})` : '';
  refs.routerFirmware.textContent = (shown && field(info, 'software_version')) || kDash;
  refs.routerUptime.textContent = shown ? m.duration(field(field(status, 'device_state'), 'uptime_s')) : kDash;
  return shown;
}

// Every panel from one status; a panel that trips over an odd answer leaves
// the others standing.
function renderPanels(refs, { status, extras, history, charts, now }) {
  const fullInfo = extras.deviceInfo ?? field(status, 'device_info');
  const config = extras.wifiConfig ?? field(status, 'config');
  const jobs = [
    () => panels.renderChain(refs.latencyChainContent, status, history.averages()),
    () => panels.renderWaterfall(refs.waterfallRows, status),
    () => panels.renderWan(refs.wanContent, status),
    () => panels.renderFirmware(refs.firmwareContent, status, fullInfo, extras.wifiConfig),
    () => panels.renderWifi(refs.wifiBssContent, status, config, history.selfTestTemps()),
    () => panels.renderInterfaces(refs.interfacesContent, extras.interfaces),
    () => panels.renderDhcp(refs.dhcpContent, status, config, now),
    () => panels.renderAlerts(refs.alertsContent, field(status, 'alerts')),
    () => panels.renderQos(refs.qosContent, config),
    () => panels.renderSystem(refs.systemContent, status, fullInfo),
    () => panels.renderPoe(refs, field(status, 'poe_stats')),
    () => charts?.renderHeader(),
  ];
  for (const job of jobs) {
    try {
      job();
    } catch (err) {
      console.error('[Router] Render failed:', err);
    }
  }
}

// deps: routerRequest(name), telemetry() → TelemetryState, history
//       (createRouterHistory), charts (createTrendCharts or null),
//       onDiagnose(), now, bus
export function createRouterView(deps) {
  const d = { now: () => Date.now(), onDiagnose: () => {}, ...deps };
  const history = d.history;
  const extras = createRouterExtras({ routerRequest: (name) => d.routerRequest(name), history, now: () => d.now() });
  let refs = {};
  let root = null;
  let active = false;
  let scope = null;
  let shown = null;
  let hideTip = () => {};

  function build(panel) {
    root = panel;
    scope?.dispose();
    scope = createViewScope(panel, { bus: d.bus, skipRefs: ['routerChartExpandBtn'] });
    refs = scope.refs;
    scope.listen(refs['router-empty-diagnose'], 'click', () => d.onDiagnose());
    hideTip = wireInfoTips(scope, refs);
    d.charts?.build(panel);
    render();
  }

  function render() {
    if (!root) return;
    const state = d.telemetry() ?? {};
    const status = routerStatus(state.rawRouterData);
    const info = extras.values.deviceInfo ?? field(status, 'device_info');
    if (!renderHeader(refs, state, status, info, d.now())) return;
    renderPanels(refs, { status, extras: extras.values, history, charts: d.charts, now: d.now() });
  }

  function onUpdate() {
    if (!active) return;
    if (d.telemetry()?.routerOnline) extras.fetchDue().then(render, render);
    render();
  }

  async function show() {
    if (!root) return;
    active = true;
    history.feed();
    render();
    if (!shown) {
      shown = scope.child();
      shown.on(EVENTS.TELEMETRY_UPDATE, onUpdate);
      shown.on(EVENTS.TELEMETRY_FRESHNESS, () => active && renderAge(refs, d.telemetry() ?? {}, d.now()));
    }
    d.charts?.draw();
    if (d.telemetry()?.routerOnline) {
      await extras.fetchDue();
      if (active) render();
    }
  }

  function leave() {
    if (!active) return;
    active = false;
    shown?.dispose();
    shown = null;
    d.charts?.closeDialog();
    d.charts?.destroy();
    hideTip();
    history.save();
    extras.clear();
  }

  return {
    build,
    show,
    leave,
    render,
    fetchDueExtras: extras.fetchDue,
    isActive: () => active,
    extras: () => ({ ...extras.values }),
  };
}
