// The Router view's panels: each draws into its box (a ref of the view's
// template) what ui/js/router/panel-model.js reads from the router's
// answers. Every text the router sends is set as text.
import { t } from '../i18n/i18n.js';
import { kDash, formatFixed } from '../core/format.js';
import { el } from '../core/dom.js';
import { field, isObject } from './fields.js';
import * as m from './model.js';
import * as pm from './panel-model.js';

// Marked for the page's privacy blur.
const sensitive = (node) => {
  node.classList.add('sensitive');
  return node;
};

const muted = (text) => el('div', 'text-muted', text);
const sub = (text) => el('div', 'router-sub', text);

function row(label, value, valueClass) {
  const r = el('div', 'router-row');
  r.append(el('span', 'router-label', label));
  const v = value instanceof Node ? value : el('span', 'router-value', value ?? kDash);
  if (valueClass) v.classList.add(...valueClass.split(' '));
  r.append(v);
  return r;
}

export function renderChain(box, status, averages) {
  const nodes = pm.chainNodes(status, averages);
  if (!nodes.length) {
    box.replaceChildren(muted(t('ping.emptyState')));
    return;
  }
  const out = [el('div', 'chain-node chain-client', t('router.client'))];
  for (const n of nodes) {
    const arrow = el('div', `chain-arrow hop-${n.colour}`);
    arrow.append(
      el('span', 'chain-arrow-line', '→'),
      el('span', 'chain-delta', m.deltaText(n.added)),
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

function waterfallRow(hop) {
  const r = el('div', 'waterfall-row');
  r.dataset.hop = hop.key;
  const track = el('div', 'waterfall-track');
  const bar = el('div', 'waterfall-bar');
  bar.append(el('span', 'waterfall-bar-label'));
  track.append(bar);
  r.append(
    el('span', 'waterfall-name'),
    track,
    el('span', 'waterfall-delta'),
    el('span', 'waterfall-type'),
    el('span', 'waterfall-drop'),
  );
  return r;
}

// Rows are kept across polls (their bars move rather than blink); a hop
// that stops answering loses its row.
export function renderWaterfall(box, status) {
  const present = new Set();
  for (const w of pm.waterfallRows(status)) {
    present.add(w.hop.key);
    let r = box.querySelector(`[data-hop="${w.hop.key}"]`);
    if (!r) box.append((r = waterfallRow(w.hop)));
    // Named again each time: a row made before a change of language keeps
    // its element, not its words.
    r.querySelector('.waterfall-name').textContent = t(w.hop.label);
    r.querySelector('.waterfall-type').textContent = t(`router.hopType.${w.hop.type}`);
    const bar = r.querySelector('.waterfall-bar');
    bar.className = `waterfall-bar hop-${w.colour}`;
    bar.style.width = w.width;
    bar.firstChild.textContent = w.total;
    const delta = r.querySelector('.waterfall-delta');
    delta.textContent = w.delta;
    delta.className = `waterfall-delta ${w.deltaTone}`;
    const drop = r.querySelector('.waterfall-drop');
    drop.textContent = w.drop;
    drop.className = `waterfall-drop ${w.dropTone}`;
    drop.title = t('router.waterfall.fiveMinDrop');
  }
  for (const r of [...box.children]) if (!present.has(r.dataset.hop)) r.remove();
}

// The first IPv6 address shown, the others folded away.
function v6Value(addresses) {
  const value = el('span', 'router-value');
  value.append(sensitive(el('span', 'mono', addresses[0])));
  if (addresses.length > 1) {
    const more = el('details', 'router-more');
    more.append(el('summary', '', `+${addresses.length - 1} (${addresses.length - 1})`));
    for (const a of addresses.slice(1)) more.append(sensitive(el('div', 'mono', a)));
    value.append(more);
  }
  return value;
}

export function renderWan(box, status) {
  const w = pm.wanFacts(status);
  let v4 = kDash;
  if (w.v4) {
    v4 = el('span', 'router-value');
    v4.append(sensitive(el('span', 'mono', w.v4.address)));
    if (w.v4.cgnat) v4.append(el('span', 'router-badge', t('router.wan.cgnat')));
  }
  const out = [row('IPv4', v4), row('IPv6', w.v6.length ? v6Value(w.v6) : kDash)];
  out.push(row(t('router.wan.wanLink'), w.link.text, w.link.tone));
  if (w.service) out.push(row(t('router.wan.status'), w.service.text, w.service.tone));
  if (w.unchanged !== null) out.push(row(t('router.wan.ipUnchanged'), w.unchanged));
  box.replaceChildren(...out);
}

export function renderFirmware(box, status, info, wifiConfig) {
  const f = pm.firmwareFacts(status, info, wifiConfig);
  const out = f.sides.map(([label, text]) => row(label, text, 'mono'));
  // The state says whether an update waits; it gets no label of its own.
  if (f.update !== null) out.push(el('div', 'router-update', f.update));
  if (f.modes.length) {
    const pills = el('div', 'router-pills router-mode-pills');
    for (const mode of f.modes) {
      const p = el('span', `router-pill${mode.on ? ' on' : ''}`, mode.label);
      p.dataset.mode = mode.key;
      pills.append(p);
    }
    out.push(pills);
  }
  if (!out.length) out.push(muted(kDash));
  box.replaceChildren(...out);
}

function wifiCard(card) {
  const box = el('div', 'wifi-card');
  const head = el('div', 'wifi-card-head');
  head.append(el('span', 'wifi-band', card.band), sensitive(el('span', 'wifi-ssid', card.ssid)));
  box.append(head, ...card.rows.map(([label, value, cls]) => row(label, value, cls)));
  if (card.airtime.length) {
    const grid = el('div', 'wifi-airtime');
    grid.append(...card.airtime.map(([label, value]) => row(label, value, 'mono')));
    box.append(sub(t('router.wifi.airtime')), grid);
  }
  return box;
}

export function renderWifi(box, status, config, temps) {
  const sets = pm.serviceSets(config);
  if (!sets.length) {
    box.replaceChildren(muted(t('router.wifi.noConfig')));
    return;
  }
  const rf2 = field(status, 'rf_2ghz_status');
  const rf5 = field(status, 'rf_5ghz_status');
  const grid = el('div', 'wifi-grid');
  for (const bss of sets) grid.append(wifiCard(pm.bssCard(bss, config, temps, m.is2g(field(bss, 'band')) ? rf2 : rf5)));
  const parts = [grid];
  if (!isObject(rf2) && !isObject(rf5)) parts.push(el('div', 'text-muted router-note', t('router.wifi.airtimeNote')));
  box.replaceChildren(...parts);
}

function ifaceCell({ label, value, private: isPrivate }) {
  const c = el('span', 'iface-cell');
  const v = el('span', 'mono', value);
  c.append(el('span', 'router-label', label), isPrivate ? sensitive(v) : v);
  return c;
}

export function renderInterfaces(box, list) {
  if (!list || !list.length) {
    box.replaceChildren(muted(t('router.noInterfaceData')));
    return;
  }
  const out = [];
  for (const group of m.groupInterfaces(list)) {
    out.push(el('h3', 'router-group', pm.interfaceGroupLabel(group.kind)));
    for (const iface of group.items) {
      const r = el('div', 'iface-row');
      r.append(
        el('span', `router-dot ${field(iface, 'up') ? 'dot-up' : 'dot-down'}`),
        el('span', 'iface-name mono', field(iface, 'name') ?? kDash),
        ...pm.interfaceCells(iface, group.kind).map(ifaceCell),
      );
      out.push(r);
    }
  }
  box.replaceChildren(...out);
}

function dhcpHead(s) {
  const head = el('div', 'dhcp-head');
  head.append(
    el('span', `router-dot dot-${s.colour}`),
    el('span', 'dhcp-domain', s.domain),
    sensitive(el('span', 'mono text-muted', s.subnet)),
  );
  if (s.pool !== null) head.append(el('span', 'mono text-muted dhcp-pool', s.pool));
  head.append(el('span', 'dhcp-count', s.count));
  if (s.exhausted) head.append(el('span', 'router-badge bad', t('router.dhcp.poolExhausted')));
  return head;
}

function leaseRow(lease) {
  const r = el('div', 'lease-row');
  r.append(
    el('span', `router-dot ${lease.active ? 'dot-up' : 'dot-down'}`),
    sensitive(el('span', 'lease-host', lease.host)),
    sensitive(el('span', 'lease-ip mono', lease.ip)),
    sensitive(el('span', 'lease-mac mono', lease.mac)),
    el('span', 'lease-left mono', lease.left),
  );
  return r;
}

export function renderDhcp(box, status, config, now) {
  const servers = field(status, 'dhcp_servers');
  if (!Array.isArray(servers) || !servers.length) {
    box.replaceChildren(muted(t('router.dhcp.noData')));
    return;
  }
  const out = [];
  for (const server of servers) {
    const s = pm.dhcpServer(server, field(config, 'networks'), now);
    out.push(dhcpHead(s), ...s.leases.map(leaseRow));
  }
  box.replaceChildren(...out);
}

export function renderAlerts(box, alerts) {
  const g = m.alertGroups(alerts);
  const noAlerts = () => el('div', 'router-no-alerts', t('router.noAlerts'));
  if (!g || g.empty) {
    box.replaceChildren(g ? noAlerts() : muted(kDash));
    return;
  }
  const out = [
    g.active > 0
      ? el('div', 'router-alerts-active text-error', t('router.alerts.active', { count: g.active }))
      : noAlerts(),
  ];
  for (const group of g.groups) {
    const section = el('div', 'alert-group');
    const pills = el('div', 'router-pills');
    for (const p of group.pills) {
      const pill = el('span', `router-pill alert-pill ${p.on ? 'bad' : 'muted'}`, p.label);
      pill.dataset.alert = p.name;
      pills.append(pill);
    }
    section.append(sub(t(`router.alertCategory.${group.category}`)), pills);
    out.push(section);
  }
  box.replaceChildren(...out);
}

export function renderQos(box, config) {
  const q = pm.qosSection(config);
  if (!q) {
    box.replaceChildren(muted(t('router.qos.noConfig')));
    return;
  }
  box.replaceChildren(sub(q.title), ...q.rows.map(([label, value]) => row(label, value, 'mono')));
}

function bootBar(b) {
  const r = el('div', 'boot-bar-row');
  const track = el('div', 'boot-track');
  const bar = el('div', `boot-bar c-${b.colour}`);
  bar.style.width = `${b.pct.toFixed(1)}%`;
  track.append(bar);
  r.append(el('span', 'boot-label', b.label), track, el('span', 'boot-count mono', b.count));
  return r;
}

export function renderSystem(box, status, info) {
  const s = pm.systemFacts(status, info);
  const boots = el('span', 'router-value', s.boots);
  if (s.lastReason !== null) boots.append(el('span', 'router-sub', ` ${s.lastReason}`));
  const out = [
    row(t('router.systemCard.uptime'), s.uptime),
    row(t('router.boots'), boots),
    row(t('router.systemCard.crashes'), String(s.crashes), s.crashes > 0 ? 'text-error' : ''),
    row(t('router.systemCard.hardware'), s.hardware),
  ];
  if (s.bars.length) out.push(sub(t('router.systemCard.bootReasons')), ...s.bars.map(bootBar));
  if (s.dishId) out.push(row(t('router.systemCard.terminal'), sensitive(el('span', 'router-value mono', s.dishId))));
  box.replaceChildren(...out);
}

// The PoE section and its divider show only for a router with PoE stats.
export function renderPoe(refs, stats) {
  const p = pm.poeFacts(stats);
  refs.poeDivider.hidden = !p;
  refs.poeSection.hidden = !p;
  if (!p) {
    refs.poeContent.replaceChildren();
    return;
  }
  const out = [el('span', `poe-state poe-${p.state.style}`, p.state.label)];
  out.push(...p.rows.map(([label, value]) => row(label, value, 'mono')));
  if (p.faults.length) {
    out.push(sub(t('router.poe.faultCounters')), ...p.faults.map(([label, n]) => row(label, n, 'text-error mono')));
  }
  refs.poeContent.replaceChildren(...out);
}
