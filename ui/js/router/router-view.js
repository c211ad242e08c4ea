// The Router view: the router's status answer drawn as a summary bar, the
// latency chain and waterfall, the trends and the panels of its WAN link,
// firmware, radios, interfaces, leases, alerts, shaping, system and PoE.
// Every text the router sends is set as text.
import { t } from '../i18n/i18n.js';
import { kDash, formatFixed, formatPercent, timeAgo } from '../core/format.js';
import { field, num, isObject, routerStatus, hopValue } from './fields.js';
import * as m from './model.js';
import { EVENTS } from '../events/names.js';
import { el, placeTip } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

export const kExtras = Object.freeze({
  interfaces: { request: 'get_network_interfaces', periodMs: 15_000, clock: 'interfaces' },
  selfTest: { request: 'wifi_self_test', periodMs: 60_000, clock: 'selfTest' },
  deviceInfo: { request: 'get_device_info', periodMs: 300_000, clock: 'deviceInfo' },
});

const parseJson = (v) => (typeof v === 'string' ? JSON.parse(v) : v);

const sensitive = (node) => {
  node.classList.add('sensitive');
  return node;
};

function row(label, value, valueClass) {
  const r = el('div', 'router-row');
  r.append(el('span', 'router-label', label));
  const v = value instanceof Node ? value : el('span', 'router-value', value ?? kDash);
  if (valueClass) v.classList.add(...valueClass.split(' '));
  r.append(v);
  return r;
}

const pct1 = (fraction) => formatPercent(fraction * 100, 1);

// The answer's member of the real wire name, else the other names it has
// been called, else the answer itself.
function answerMember(answer, names) {
  if (!isObject(answer)) return answer;
  for (const n of names) if (answer[n] !== undefined) return answer[n];
  return answer;
}

export const readInterfaces = (answer) => {
  const body = answerMember(answer, ['getNetworkInterfaces', 'get_network_interfaces', 'wifiGetNetworkInterfaces']);
  const list = field(body, 'network_interfaces');
  return Array.isArray(list) ? list : [];
};
export const readDeviceInfo = (answer) => {
  const body = answerMember(answer, ['getDeviceInfo', 'get_device_info', 'getDeviceInfoResponse']);
  return isObject(body) ? (field(body, 'device_info') ?? body) : null;
};
export const readWifiConfig = (answer) => {
  const body = answerMember(answer, ['wifiGetConfig', 'wifi_get_config', 'wifiGetConfigResponse']);
  return isObject(body) ? (field(body, 'wifi_config') ?? body) : null;
};

// deps: routerRequest(name), telemetry() → TelemetryState, history
//       (createRouterHistory), charts (createTrendCharts or null),
//       onDiagnose(), now, bus
export function createRouterView(deps) {
  const d = { now: () => Date.now(), onDiagnose: () => {}, ...deps };
  const history = d.history;
  const extras = { interfaces: null, deviceInfo: null, wifiConfig: null };
  const refs = {};
  let root = null;
  let active = false;
  let scope = null;
  let shown = null;

  function build(panel) {
    root = panel;
    scope?.dispose();
    scope = createViewScope(panel, { bus: d.bus, skipRefs: ['routerChartExpandBtn'] });
    Object.assign(refs, scope.refs);
    scope.listen(refs['router-empty-diagnose'], 'click', () => d.onDiagnose());
    wireTip(refs.latencyInfoIcon, 'router.tips.latencyChain');
    wireTip(refs.waterfallInfoIcon, 'router.tips.waterfall');
    d.charts?.build(panel);
    render();
  }

  function wireTip(icon, key) {
    if (!icon) return;
    scope.listen(icon, 'mouseenter', () => showTip(icon, key));
    scope.listen(icon, 'focus', () => showTip(icon, key));
    scope.listen(icon, 'mouseleave', hideTip);
    scope.listen(icon, 'blur', hideTip);
  }

  function showTip(icon, key) {
    const tip = refs.routerTooltip;
    if (!tip) return;
    tip.textContent = t(key);
    tip.hidden = false;
    placeTip(tip, icon);
  }

  function hideTip() {
    if (refs.routerTooltip) refs.routerTooltip.hidden = true;
  }

  // Asks for every extra whose period has passed; each failure keeps the
  // value held before.
  async function fetchDueExtras() {
    const now = d.now();
    const clocks = history.requestedAt;
    const jobs = [];
    const due = (x) => now - clocks[x.clock] >= x.periodMs;
    const ask = async (name, apply) => {
      try {
        apply(parseJson(await d.routerRequest(name)));
      } catch (err) {
        console.error(`[Router] ${name} failed:`, err);
      }
    };
    if (due(kExtras.interfaces)) {
      clocks.interfaces = now;
      jobs.push(ask('get_network_interfaces', (a) => (extras.interfaces = readInterfaces(a))));
    }
    if (due(kExtras.selfTest)) jobs.push(history.requestSelfTest());
    if (due(kExtras.deviceInfo)) {
      clocks.deviceInfo = now;
      jobs.push(ask('get_device_info', (a) => (extras.deviceInfo = readDeviceInfo(a))));
      jobs.push(ask('wifi_get_config', (a) => (extras.wifiConfig = readWifiConfig(a))));
    }
    await Promise.all(jobs);
  }

  function onUpdate() {
    if (!active) return;
    if (d.telemetry()?.routerOnline) fetchDueExtras().then(render, render);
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
      shown.on(EVENTS.TELEMETRY_FRESHNESS, () => active && renderAge());
    }
    d.charts?.draw();
    if (d.telemetry()?.routerOnline) {
      await fetchDueExtras();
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
    extras.interfaces = null;
    extras.deviceInfo = null;
    extras.wifiConfig = null;
  }

  // ---- render ----

  function render() {
    if (!root) return;
    const state = d.telemetry() ?? {};
    const online = Boolean(state.routerOnline);
    const silent = !online && Boolean(state.routerSilent);
    refs.routerStatusDot?.classList.toggle('online', online);
    refs.routerStatusDot?.classList.toggle('silent', silent);
    if (refs.routerStatusText)
      refs.routerStatusText.textContent = t(
        online ? 'common.online' : silent ? 'common.notAnswering' : 'common.offline',
      );
    renderAge();
    const status = routerStatus(state.rawRouterData);
    if (!online || !status) {
      refs.routerEmptyState.hidden = false;
      refs.routerCards.hidden = true;
      refs.routerModel.textContent = kDash;
      refs.routerFirmware.textContent = kDash;
      refs.routerUptime.textContent = kDash;
      refs.routerHwGen.textContent = '';
      return;
    }
    refs.routerEmptyState.hidden = true;
    refs.routerCards.hidden = false;
    const info = field(status, 'device_info');
    const fullInfo = extras.deviceInfo ?? info;
    const config = extras.wifiConfig ?? field(status, 'config');
    refs.routerModel.textContent = field(info, 'hardware_version') || kDash;
    const gen = m.hardwareGeneration(field(fullInfo, 'hardware_index'));
    refs.routerHwGen.textContent = gen ? `(${gen})` : '';
    refs.routerFirmware.textContent = field(info, 'software_version') || kDash;
    refs.routerUptime.textContent = m.duration(field(field(status, 'device_state'), 'uptime_s'));
    const panels = [
      () => renderChain(status),
      () => renderWaterfall(status),
      () => renderWan(status),
      () => renderFirmware(status, fullInfo, extras.wifiConfig),
      () => renderWifi(status, config),
      () => renderInterfaces(extras.interfaces),
      () => renderDhcp(status, config),
      () => renderAlerts(field(status, 'alerts')),
      () => renderQos(config),
      () => renderSystem(status, fullInfo),
      () => renderPoe(field(status, 'poe_stats')),
      () => d.charts?.renderHeader(),
    ];
    // A panel that trips over an odd answer leaves the others standing.
    for (const p of panels) {
      try {
        p();
      } catch (err) {
        console.error('[Router] Render failed:', err);
      }
    }
  }

  // Once the router has fallen silent the header says since when; the age
  // moves on with the service's freshness tick.
  function renderAge() {
    const box = refs.routerStatusAge;
    if (!box) return;
    const state = d.telemetry() ?? {};
    const show = !state.routerOnline && state.routerSeenAt > 0;
    box.hidden = !show;
    box.textContent = show
      ? t('common.lastAnswer', { ago: timeAgo(Math.max(0, (d.now() - state.routerSeenAt) / 1000)) })
      : '';
  }

  function hopLatency(status, key) {
    const v = num(hopValue(status, key, '_latency_ms'));
    return v === null || v === 0 ? null : v;
  }
  const hopDrop = (status, key, suffix = '_drop_rate') => num(hopValue(status, key, suffix)) ?? 0;

  function renderChain(status) {
    const box = refs.latencyChainContent;
    const avg = history.averages();
    const nodes = [];
    for (const hop of m.kChainHops) {
      const latency = avg[hop.key] ?? hopLatency(status, hop.key);
      if (latency === null) continue;
      nodes.push({ hop, latency, colour: m.hopColour(latency, hopDrop(status, hop.key), hop.hop) });
    }
    if (!nodes.length) {
      box.replaceChildren(el('div', 'text-muted', t('ping.emptyState')));
      return;
    }
    const out = [el('div', 'chain-node chain-client', t('router.client'))];
    for (const n of nodes) {
      // What this hop adds: its latency less its parent's (the first hop, or
      // one whose parent reported nothing, adds all of it).
      const parent = n.hop.parent ? nodes.find((x) => x.hop.key === n.hop.parent) : null;
      const added = Math.max(0, n.latency - (parent?.latency ?? 0));
      const arrow = el('div', `chain-arrow hop-${n.colour}`);
      arrow.append(
        el('span', 'chain-arrow-line', '→'),
        el('span', 'chain-delta', m.deltaText(added)),
        el('span', 'chain-type', t(`router.hopType.${n.hop.type}`)),
      );
      const node = el('div', `chain-node hop-${n.colour}`);
      node.dataset.hop = n.hop.key;
      node.append(
        el('span', 'chain-label', t(n.hop.label)),
        el('span', 'chain-value', `${formatFixed(n.latency, 1)} ms`),
      );
      out.push(arrow, node);
    }
    box.replaceChildren(...out);
  }

  function renderWaterfall(status) {
    const box = refs.waterfallRows;
    const present = new Set();
    for (const hop of m.kHops) {
      const total = hopLatency(status, hop.key);
      if (total === null) continue;
      present.add(hop.key);
      let r = box.querySelector(`[data-hop="${hop.key}"]`);
      if (!r) {
        r = el('div', 'waterfall-row');
        r.dataset.hop = hop.key;
        const bar = el('div', 'waterfall-bar');
        bar.append(el('span', 'waterfall-bar-label'));
        r.append(
          el('span', 'waterfall-name', t(hop.label)),
          el('div', 'waterfall-track'),
          el('span', 'waterfall-delta'),
          el('span', 'waterfall-type', t(`router.hopType.${hop.type}`)),
          el('span', 'waterfall-drop'),
        );
        r.querySelector('.waterfall-track').append(bar);
        box.append(r);
      }
      const colour = m.hopColour(total, hopDrop(status, hop.key), hop.hop);
      const bar = r.querySelector('.waterfall-bar');
      bar.className = `waterfall-bar hop-${colour}`;
      bar.style.width = `max(46px, ${Math.min(100, (total / 80) * 100).toFixed(2)}%)`;
      bar.firstChild.textContent = formatFixed(total, 1);
      const parentTotal = hop.parent ? hopLatency(status, hop.parent) : null;
      const delta = Math.max(0, total - (parentTotal ?? 0));
      const deltaEl = r.querySelector('.waterfall-delta');
      deltaEl.textContent = m.deltaText(delta);
      deltaEl.className = `waterfall-delta ${delta < 1 ? 'text-muted' : 'text-accent'}`;
      const drop5 = hopDrop(status, hop.key, '_drop_rate_5m') * 100;
      const dropEl = r.querySelector('.waterfall-drop');
      dropEl.textContent = formatPercent(drop5, 1);
      dropEl.className = `waterfall-drop ${drop5 >= 1 ? 'text-error' : drop5 > 0 ? 'text-warning' : 'text-success'}`;
      dropEl.title = t('router.waterfall.fiveMinDrop');
    }
    for (const r of [...box.children]) if (!present.has(r.dataset.hop)) r.remove();
  }

  function renderWan(status) {
    const out = [];
    const v4 = field(status, 'ipv4_wan_address');
    if (v4) {
      const value = el('span', 'router-value');
      const addr = m.stripPrefix(v4);
      value.append(sensitive(el('span', 'mono', addr)));
      if (m.isCgnat(addr)) value.append(el('span', 'router-badge', t('router.wan.cgnat')));
      out.push(row('IPv4', value));
    } else {
      out.push(row('IPv4', kDash));
    }
    const v6 = field(status, 'ipv6_wan_addresses');
    const list = Array.isArray(v6) ? v6.filter((a) => a) : [];
    if (list.length) {
      const value = el('span', 'router-value');
      value.append(sensitive(el('span', 'mono', list[0])));
      if (list.length > 1) {
        const more = el('details', 'router-more');
        more.append(el('summary', '', `+${list.length - 1} (${list.length - 1})`));
        for (const a of list.slice(1)) more.append(sensitive(el('div', 'mono', a)));
        value.append(more);
      }
      out.push(row('IPv6', value));
    } else {
      out.push(row('IPv6', kDash));
    }
    const noWan = field(status, 'no_wan_link');
    const link = noWan === false ? t('router.wan.active') : noWan === true ? t('router.wan.down') : kDash;
    out.push(row(t('router.wan.wanLink'), link, noWan === true ? 'text-error' : noWan === false ? 'text-success' : ''));
    const code = m.disablementCode(status);
    if (code !== null)
      out.push(
        row(t('router.wan.status'), m.disablementText(code), m.disablementOk(code) ? 'text-success' : 'text-error'),
      );
    const since = num(field(status, 'secs_since_last_public_ipv4_change'));
    if (since !== null)
      out.push(row(t('router.wan.ipUnchanged'), since === 0 ? t('router.justNow') : m.duration(since)));
    refs.wanContent.replaceChildren(...out);
  }

  function renderFirmware(status, info, wifiConfig) {
    const out = [];
    const boot = field(info, 'boot');
    const side = (version, api) => {
      if (!version) return kDash;
      return api === undefined || api === null || api === '' ? String(version) : `${version} (API ${api})`;
    };
    if (isObject(boot)) {
      out.push(
        row(
          t('router.firmware.even'),
          side(field(boot, 'even_side_software_version'), field(boot, 'api_version_even_side')),
          'mono',
        ),
      );
      out.push(
        row(
          t('router.firmware.odd'),
          side(field(boot, 'odd_side_software_version'), field(boot, 'api_version_odd_side')),
          'mono',
        ),
      );
    }
    const update = m.updateText(field(status, 'software_update_stats'));
    // The state says whether an update waits; it gets no label of its own.
    if (update !== null) out.push(el('div', 'router-update', update));
    const pills = el('div', 'router-pills router-mode-pills');
    for (const [key, name] of [
      ['bypass', 'bypass_mode'],
      ['apMode', 'ap_mode'],
      ['repeater', 'is_repeater'],
      ['secureDns', 'secure_dns'],
    ]) {
      const v = field(wifiConfig, name);
      if (typeof v !== 'boolean') continue;
      const p = el('span', `router-pill${v ? ' on' : ''}`, t(`router.mode.${key}`));
      p.dataset.mode = key;
      pills.append(p);
    }
    if (pills.childElementCount) out.push(pills);
    if (!out.length) out.push(el('div', 'text-muted', kDash));
    refs.firmwareContent.replaceChildren(...out);
  }

  function renderWifi(status, config) {
    const out = [];
    const nets = field(config, 'networks');
    const sets = [];
    for (const net of Array.isArray(nets) ? nets : []) {
      const list = field(net, 'basic_service_sets');
      for (const bss of Array.isArray(list) ? list : []) sets.push(bss);
    }
    if (!sets.length) {
      refs.wifiBssContent.replaceChildren(el('div', 'text-muted', t('router.wifi.noConfig')));
      return;
    }
    const temps = history.selfTestTemps();
    const rf2 = field(status, 'rf_2ghz_status');
    const rf5 = field(status, 'rf_5ghz_status');
    for (const bss of sets) {
      const band = field(bss, 'band');
      const two = m.is2g(band);
      const card = el('div', 'wifi-card');
      const head = el('div', 'wifi-card-head');
      head.append(
        el('span', 'wifi-band', m.bandLabel(band)),
        sensitive(el('span', 'wifi-ssid', field(bss, 'ssid') ?? kDash)),
      );
      card.append(head);
      const bandKey = String(band ?? '')
        .toUpperCase()
        .includes('HIGH')
        ? '5ghz_high'
        : two
          ? '2ghz'
          : '5ghz';
      const channel = field(bss, 'channel') ?? field(config, `channel_${bandKey}`);
      if (channel !== undefined && channel !== null) {
        const auto = field(bss, 'channel_auto') === true || channel === 0;
        const text = channel === 0 ? t('router.auto') : `${channel}${auto ? ` (${t('router.auto')})` : ''}`;
        card.append(row(t('router.channel'), text));
      }
      const auth = m.authLabel(bss);
      if (auth) card.append(row(t('router.auth'), auth));
      if (field(bss, 'hidden') === true) card.append(row(t('router.hidden'), t('common.yes')));
      const power = field(bss, 'tx_power_level') ?? field(config, `tx_power_level_${bandKey}`);
      if (power !== undefined && power !== null && power !== '')
        card.append(row(t('router.wifi.txPower'), `${String(power).replace(/^TX_POWER_LEVEL_/, '')}%`));
      const temp = two ? temps.radio_2ghz_temp : temps.radio_5ghz_temp;
      card.append(
        temp
          ? row(t('router.wifi.temp'), `${Math.round(temp)}°C`, `temp-${m.tempClass(temp)}`)
          : row(t('router.wifi.temp'), kDash),
      );
      const air = two ? rf2 : rf5;
      if (isObject(air)) {
        const grid = el('div', 'wifi-airtime');
        for (const [label, name] of [
          [t('router.wifi.chanBusy'), 'chan_busy_time_fraction'],
          ['TX', 'tx_air_time_fraction'],
          ['RX', 'rx_air_time_fraction'],
          ['OBSS', 'obss_air_time_fraction'],
        ]) {
          const v = num(field(air, name));
          if (v !== null) grid.append(row(label, pct1(v), 'mono'));
        }
        if (grid.childElementCount) {
          card.append(el('div', 'router-sub', t('router.wifi.airtime')), grid);
        }
      }
      out.push(card);
    }
    const box = el('div', 'wifi-grid');
    box.append(...out);
    const parts = [box];
    if (!isObject(rf2) && !isObject(rf5)) parts.push(el('div', 'text-muted router-note', t('router.wifi.airtimeNote')));
    refs.wifiBssContent.replaceChildren(...parts);
  }

  function renderInterfaces(list) {
    if (!list || !list.length) {
      refs.interfacesContent.replaceChildren(el('div', 'text-muted', t('router.noInterfaceData')));
      return;
    }
    const out = [];
    for (const group of m.groupInterfaces(list)) {
      const key = `router.ifaceType.${group.kind}`;
      const label = t(key);
      out.push(el('h3', 'router-group', label === key ? group.kind : label));
      for (const iface of group.items) {
        const r = el('div', 'iface-row');
        r.append(
          el('span', `router-dot ${field(iface, 'up') ? 'dot-up' : 'dot-down'}`),
          el('span', 'iface-name mono', field(iface, 'name') ?? kDash),
        );
        const v4 = field(iface, 'ipv4_addresses');
        const first4 = Array.isArray(v4) ? v4[0] : null;
        if (group.kind === 'ethernet') {
          const eth = field(iface, 'ethernet') ?? {};
          r.append(
            cell(t('router.iface.ip'), first4 ?? kDash, true),
            cell(t('router.iface.speed'), m.linkSpeed(field(eth, 'speed_mbps') ?? field(eth, 'link_speed_mbps'))),
            cell(t('router.iface.duplex'), m.duplexText(eth)),
          );
        } else if (group.kind === 'wifi') {
          r.append(
            cell(t('router.channel'), field(field(iface, 'wifi'), 'channel') ?? kDash),
            cell(t('router.iface.status'), t(field(iface, 'up') ? 'router.iface.up' : 'router.iface.down')),
          );
        } else if (group.kind === 'bridge') {
          const bridge = field(iface, 'bridge');
          const members = field(bridge, 'member_names') ?? field(bridge, 'members');
          r.append(
            cell(t('router.iface.subnet'), first4 ?? kDash, true),
            cell(t('router.iface.members'), Array.isArray(members) && members.length ? members.join(', ') : kDash),
          );
        }
        const rx = field(field(iface, 'rx_stats'), 'bytes') ?? field(iface, 'rx_bytes');
        const tx = field(field(iface, 'tx_stats'), 'bytes') ?? field(iface, 'tx_bytes');
        r.append(cell('RX', m.bytes(rx)), cell('TX', m.bytes(tx)));
        out.push(r);
      }
    }
    refs.interfacesContent.replaceChildren(...out);
  }

  function cell(label, value, private_ = false) {
    const c = el('span', 'iface-cell');
    c.append(el('span', 'router-label', label));
    const v = el('span', 'mono', value);
    c.append(private_ ? sensitive(v) : v);
    return c;
  }

  function renderDhcp(status, config) {
    const servers = field(status, 'dhcp_servers');
    if (!Array.isArray(servers) || !servers.length) {
      refs.dhcpContent.replaceChildren(el('div', 'text-muted', t('router.dhcp.noData')));
      return;
    }
    const nets = Array.isArray(field(config, 'networks')) ? field(config, 'networks') : [];
    const now = d.now();
    const out = [];
    for (const server of servers) {
      const domain = field(server, 'domain') ?? field(server, 'domain_name') ?? '';
      const leases = Array.isArray(field(server, 'leases')) ? field(server, 'leases') : [];
      const head = el('div', 'dhcp-head');
      head.append(
        el('span', `router-dot dot-${m.domainColour(domain)}`),
        el('span', 'dhcp-domain', domain || kDash),
        sensitive(el('span', 'mono text-muted', field(server, 'subnet') ?? '')),
      );
      const net = nets.find((n) => String(field(n, 'domain') ?? '').toLowerCase() === String(domain).toLowerCase());
      const start = m.poolEnd(field(net, 'dhcpv4_start'));
      const end = m.poolEnd(field(net, 'dhcpv4_end'));
      if (start !== null && end !== null) head.append(el('span', 'mono text-muted dhcp-pool', `.${start}–.${end}`));
      head.append(el('span', 'dhcp-count', t('router.leases', { count: leases.length })));
      if (field(server, 'ip_exhausted') === true)
        head.append(el('span', 'router-badge bad', t('router.dhcp.poolExhausted')));
      out.push(head);
      for (const lease of leases) {
        const r = el('div', 'lease-row');
        const activeLease = field(lease, 'dhcp_lease_active') ?? field(lease, 'active');
        r.append(
          el('span', `router-dot ${activeLease ? 'dot-up' : 'dot-down'}`),
          sensitive(el('span', 'lease-host', field(lease, 'hostname') || t('router.dhcp.unnamed'))),
          sensitive(el('span', 'lease-ip mono', field(lease, 'ip_address') ?? kDash)),
          sensitive(el('span', 'lease-mac mono', field(lease, 'mac_address') ?? kDash)),
          el('span', 'lease-left mono', m.leaseTimeLeft(lease, now)),
        );
        out.push(r);
      }
    }
    refs.dhcpContent.replaceChildren(...out);
  }

  function renderAlerts(alerts) {
    const g = m.alertGroups(alerts);
    if (!g) {
      refs.alertsContent.replaceChildren(el('div', 'text-muted', kDash));
      return;
    }
    const noAlerts = () => el('div', 'router-no-alerts', t('router.noAlerts'));
    if (g.empty) {
      refs.alertsContent.replaceChildren(noAlerts());
      return;
    }
    const out = [];
    if (g.active > 0)
      out.push(el('div', 'router-alerts-active text-error', t('router.alerts.active', { count: g.active })));
    else out.push(noAlerts());
    for (const group of g.groups) {
      const box = el('div', 'alert-group');
      box.append(el('div', 'router-sub', t(`router.alertCategory.${group.category}`)));
      const pills = el('div', 'router-pills');
      for (const p of group.pills) {
        const pill = el('span', `router-pill alert-pill ${p.on ? 'bad' : 'muted'}`, p.label);
        pill.dataset.alert = p.name;
        pills.append(pill);
      }
      box.append(pills);
      out.push(box);
    }
    refs.alertsContent.replaceChildren(...out);
  }

  function renderQos(config) {
    const mbps = (v) => (num(v) === null ? null : `${num(v)} Mbps`);
    const rtt = (v) => (num(v) ? `${num(v)} ms` : t('router.qos.auto'));
    const out = [];
    const rows = (title, list) => {
      out.push(el('div', 'router-sub', title));
      for (const [label, value] of list)
        if (value !== null && value !== undefined && value !== '') out.push(row(label, String(value), 'mono'));
    };
    const control = field(config, 'wan_traffic_control');
    const ack =
      field(config, 'wan_ack_suppression') ??
      (isObject(control) && (control.wanAckSuppression ?? (control.htbAckQueueRate !== undefined ? control : null)));
    const cake = field(config, 'wan_cake_rate_limit') ?? (isObject(control) && control.cakeRateLimit);
    if (isObject(ack)) {
      const aggressive = ack.cakeAckFilterAggressive;
      rows(t('router.qos.ackSuppression'), [
        [t('router.qos.htbRate'), mbps(ack.htbAckQueueRate)],
        [t('router.qos.htbCeiling'), mbps(ack.htbAckQueueCeil)],
        [t('router.qos.cakeBw'), mbps(ack.cakeQueueBandwidth)],
        [
          t('router.qos.ackFilter'),
          typeof aggressive === 'boolean' ? t(aggressive ? 'router.qos.aggressive' : 'router.qos.normal') : null,
        ],
        [t('router.qos.manualRtt'), rtt(ack.cakeManualRtt)],
      ]);
    } else if (isObject(cake)) {
      rows(t('router.qos.cakeRateLimit'), [
        [t('router.qos.bandwidth'), mbps(cake.bandwidth)],
        [t('router.qos.priorityQueue'), cake.priorityQueueParameter ?? null],
        [t('router.qos.ackFilter'), cake.ackFilter ?? null],
        [t('router.qos.manualRtt'), rtt(cake.manualRtt)],
      ]);
    } else {
      out.push(el('div', 'text-muted', t('router.qos.noConfig')));
    }
    refs.qosContent.replaceChildren(...out);
  }

  function renderSystem(status, info) {
    const boot = field(info, 'boot');
    const out = [row(t('router.systemCard.uptime'), m.duration(field(field(status, 'device_state'), 'uptime_s')))];
    const boots = field(info, 'bootcount') ?? field(boot, 'bootcount');
    const bootsValue = el('span', 'router-value', boots ?? kDash);
    const last = field(boot, 'last_reason');
    if (last !== undefined && last !== null && last !== '') {
      bootsValue.append(
        el('span', 'router-sub', ` ${t('router.systemCard.lastReason', { reason: m.bootReason(last).label })}`),
      );
    }
    out.push(row(t('router.boots'), bootsValue));
    const crashes = num(field(boot, 'crash_boot_count')) ?? 0;
    out.push(row(t('router.systemCard.crashes'), String(crashes), crashes > 0 ? 'text-error' : ''));
    out.push(row(t('router.systemCard.hardware'), m.hardwareGeneration(field(info, 'hardware_index')) || kDash));
    const bars = m.bootBars(field(boot, 'count_by_reason'));
    if (bars.length) {
      out.push(el('div', 'router-sub', t('router.systemCard.bootReasons')));
      for (const b of bars) {
        const r = el('div', 'boot-bar-row');
        const track = el('div', 'boot-track');
        const bar = el('div', `boot-bar c-${b.colour}`);
        bar.style.width = `${b.pct.toFixed(1)}%`;
        track.append(bar);
        r.append(el('span', 'boot-label', b.label), track, el('span', 'boot-count mono', b.count));
        out.push(r);
      }
    }
    const dishId = field(status, 'dish_id');
    if (dishId) {
      const v = sensitive(el('span', 'router-value mono', dishId));
      out.push(row(t('router.systemCard.terminal'), v));
    }
    refs.systemContent.replaceChildren(...out);
  }

  function renderPoe(stats) {
    const has = isObject(stats);
    refs.poeDivider.hidden = !has;
    refs.poeSection.hidden = !has;
    if (!has) {
      refs.poeContent.replaceChildren();
      return;
    }
    const st = m.poeState(stats);
    const badge = el('span', `poe-state poe-${st.style}`, st.label);
    const out = [badge];
    const power = num(field(stats, 'poe_power'));
    if (power !== null) out.push(row(t('router.poe.power'), `${formatFixed(power, 1)} W`, 'mono'));
    const vin = num(field(stats, 'vsns_vin'));
    if (vin !== null) out.push(row(t('router.poe.inputVoltage'), `${formatFixed(vin, 1)} V`, 'mono'));
    const faults = [
      ['fastOvercurrent', 'poe_faults_fast_overcurrent'],
      ['slowOvercurrent', 'poe_faults_slow_overcurrent'],
      ['overvoltage', 'poe_faults_overvoltage'],
      ['undervoltage', 'poe_faults_undervoltage'],
    ].map(([k, f]) => [k, num(field(stats, f)) ?? 0]);
    if (faults.reduce((a, [, n]) => a + n, 0) > 0) {
      out.push(el('div', 'router-sub', t('router.poe.faultCounters')));
      for (const [k, n] of faults) if (n > 0) out.push(row(t(`router.poe.${k}`), String(n), 'text-error mono'));
    }
    refs.poeContent.replaceChildren(...out);
  }

  return {
    build,
    show,
    leave,
    render,
    fetchDueExtras,
    isActive: () => active,
    extras: () => ({ ...extras }),
  };
}
