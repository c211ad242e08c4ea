// The Router view's panels as data: the rows, texts and tones each panel
// shows, read from the router's status, its Wi-Fi config and the extras.
// No DOM here; ui/js/router/panels.js only draws what these return.
import { t } from '../i18n/i18n.js';
import { kDash, formatFixed, formatPercent } from '../core/format.js';
import { field, num, isObject, hopValue } from './fields.js';
import * as m from './model.js';

const given = (v) => v !== undefined && v !== null && v !== '';
const pct1 = (fraction) => formatPercent(fraction * 100, 1);
const list = (v) => (Array.isArray(v) ? v : []);

// A hop's latency; the router writes 0 for a hop that did not answer.
export function hopLatency(status, key) {
  const v = num(hopValue(status, key, '_latency_ms'));
  return v === null || v === 0 ? null : v;
}

export const hopDrop = (status, key, suffix = '_drop_rate') => num(hopValue(status, key, suffix)) ?? 0;

// The chain's hops that answered (at the page's rolling average where it
// has one), each with what it adds: its latency less its parent's, all of
// it for the first hop or one whose parent reported nothing.
export function chainNodes(status, averages = {}) {
  const nodes = [];
  for (const hop of m.kChainHops) {
    const latency = averages[hop.key] ?? hopLatency(status, hop.key);
    if (latency === null) continue;
    nodes.push({ hop, latency, colour: m.hopColour(latency, hopDrop(status, hop.key), hop.hop) });
  }
  for (const n of nodes) {
    const parent = n.hop.parent ? nodes.find((x) => x.hop.key === n.hop.parent) : null;
    n.added = Math.max(0, n.latency - (parent?.latency ?? 0));
  }
  return nodes;
}

// One waterfall row per hop that answered in this poll; the bar is full at
// 80 ms and never narrower than its label.
export function waterfallRows(status) {
  const rows = [];
  for (const hop of m.kHops) {
    const total = hopLatency(status, hop.key);
    if (total === null) continue;
    const parentTotal = hop.parent ? hopLatency(status, hop.parent) : null;
    const delta = Math.max(0, total - (parentTotal ?? 0));
    const drop5 = hopDrop(status, hop.key, '_drop_rate_5m') * 100;
    rows.push({
      hop,
      colour: m.hopColour(total, hopDrop(status, hop.key), hop.hop),
      width: `max(46px, ${Math.min(100, (total / 80) * 100).toFixed(2)}%)`,
      total: formatFixed(total, 1),
      delta: m.deltaText(delta),
      deltaTone: delta < 1 ? 'text-muted' : 'text-accent',
      drop: formatPercent(drop5, 1),
      dropTone: drop5 >= 1 ? 'text-error' : drop5 > 0 ? 'text-warning' : 'text-success',
    });
  }
  return rows;
}

// The WAN panel: the addresses (the IPv4 one without its prefix) and the
// link, service and address-age rows.
export function wanFacts(status) {
  const v4 = field(status, 'ipv4_wan_address');
  const address = v4 ? m.stripPrefix(v4) : null;
  const noWan = field(status, 'no_wan_link');
  const code = m.disablementCode(status);
  const since = num(field(status, 'secs_since_last_public_ipv4_change'));
  return {
    v4: address === null ? null : { address, cgnat: m.isCgnat(address) },
    v6: list(field(status, 'ipv6_wan_addresses')).filter((a) => a),
    link: {
      text: noWan === false ? t('router.wan.active') : noWan === true ? t('router.wan.down') : kDash,
      tone: noWan === true ? 'text-error' : noWan === false ? 'text-success' : '',
    },
    service:
      code === null
        ? null
        : { text: m.disablementText(code), tone: m.disablementOk(code) ? 'text-success' : 'text-error' },
    unchanged: since === null ? null : since === 0 ? t('router.justNow') : m.duration(since),
  };
}

const sideText = (version, api) => {
  if (!version) return kDash;
  return given(api) ? `${version} (API ${api})` : String(version);
};

const kModes = [
  ['bypass', 'bypass_mode'],
  ['apMode', 'ap_mode'],
  ['repeater', 'is_repeater'],
  ['secureDns', 'secure_dns'],
];

// The firmware panel: both boot partitions (when the device info has its
// boot record), the update state and the modes the config states.
export function firmwareFacts(status, info, wifiConfig) {
  const boot = field(info, 'boot');
  const sides = isObject(boot)
    ? [
        [
          t('router.firmware.even'),
          sideText(field(boot, 'even_side_software_version'), field(boot, 'api_version_even_side')),
        ],
        [
          t('router.firmware.odd'),
          sideText(field(boot, 'odd_side_software_version'), field(boot, 'api_version_odd_side')),
        ],
      ]
    : [];
  const modes = [];
  for (const [key, name] of kModes) {
    const on = field(wifiConfig, name);
    if (typeof on === 'boolean') modes.push({ key, on, label: t(`router.mode.${key}`) });
  }
  return { sides, update: m.updateText(field(status, 'software_update_stats')), modes };
}

// Every basic service set of every network of the config.
export const serviceSets = (config) =>
  list(field(config, 'networks')).flatMap((net) => list(field(net, 'basic_service_sets')));

// The config names per-band values by this suffix.
const bandKey = (band, two) => {
  if (
    String(band ?? '')
      .toUpperCase()
      .includes('HIGH')
  )
    return '5ghz_high';
  return two ? '2ghz' : '5ghz';
};

// 0 is the router's "automatic"; a set channel may still be one it chose.
function channelText(bss, channel) {
  if (channel === 0) return t('router.auto');
  return field(bss, 'channel_auto') === true ? `${channel} (${t('router.auto')})` : String(channel);
}

// A Wi-Fi card: its band and SSID, then [label, value, class] rows; temps
// from the self test, the radio's air-time fractions from the status.
export function bssCard(bss, config, temps = {}, air = null) {
  const band = field(bss, 'band');
  const two = m.is2g(band);
  const key = bandKey(band, two);
  const rows = [];
  const channel = field(bss, 'channel') ?? field(config, `channel_${key}`);
  if (channel !== undefined && channel !== null) rows.push([t('router.channel'), channelText(bss, channel)]);
  const auth = m.authLabel(bss);
  if (auth) rows.push([t('router.auth'), auth]);
  if (field(bss, 'hidden') === true) rows.push([t('router.hidden'), t('common.yes')]);
  const power = field(bss, 'tx_power_level') ?? field(config, `tx_power_level_${key}`);
  if (given(power)) rows.push([t('router.wifi.txPower'), `${String(power).replace(/^TX_POWER_LEVEL_/, '')}%`]);
  const temp = two ? temps.radio_2ghz_temp : temps.radio_5ghz_temp;
  rows.push(
    temp
      ? [t('router.wifi.temp'), `${Math.round(temp)}°C`, `temp-${m.tempClass(temp)}`]
      : [t('router.wifi.temp'), kDash],
  );
  return { band: m.bandLabel(band), ssid: field(bss, 'ssid') ?? kDash, rows, airtime: airtimeRows(air) };
}

const kAirtime = [
  [() => t('router.wifi.chanBusy'), 'chan_busy_time_fraction'],
  [() => 'TX', 'tx_air_time_fraction'],
  [() => 'RX', 'rx_air_time_fraction'],
  [() => 'OBSS', 'obss_air_time_fraction'],
];

function airtimeRows(air) {
  if (!isObject(air)) return [];
  const rows = [];
  for (const [label, name] of kAirtime) {
    const v = num(field(air, name));
    if (v !== null) rows.push([label(), pct1(v)]);
  }
  return rows;
}

const firstV4 = (iface) => {
  const v4 = field(iface, 'ipv4_addresses');
  return Array.isArray(v4) ? v4[0] : null;
};

// An interface row's cells after its name, by the interface's kind:
// { label, value, private } (private values are addresses), RX and TX last.
export function interfaceCells(iface, kind) {
  const cells = [];
  const add = (label, value, isPrivate = false) => cells.push({ label, value, private: isPrivate });
  if (kind === 'ethernet') {
    const eth = field(iface, 'ethernet') ?? {};
    add(t('router.iface.ip'), firstV4(iface) ?? kDash, true);
    add(t('router.iface.speed'), m.linkSpeed(field(eth, 'speed_mbps') ?? field(eth, 'link_speed_mbps')));
    add(t('router.iface.duplex'), m.duplexText(eth));
  } else if (kind === 'wifi') {
    add(t('router.channel'), field(field(iface, 'wifi'), 'channel') ?? kDash);
    add(t('router.iface.status'), t(field(iface, 'up') ? 'router.iface.up' : 'router.iface.down'));
  } else if (kind === 'bridge') {
    const bridge = field(iface, 'bridge');
    const members = field(bridge, 'member_names') ?? field(bridge, 'members');
    add(t('router.iface.subnet'), firstV4(iface) ?? kDash, true);
    add(t('router.iface.members'), Array.isArray(members) && members.length ? members.join(', ') : kDash);
  }
  add('RX', m.bytes(field(field(iface, 'rx_stats'), 'bytes') ?? field(iface, 'rx_bytes')));
  add('TX', m.bytes(field(field(iface, 'tx_stats'), 'bytes') ?? field(iface, 'tx_bytes')));
  return cells;
}

// A group's heading: the kind's name, or the kind itself where the
// catalogue has none.
export function interfaceGroupLabel(kind) {
  const key = `router.ifaceType.${kind}`;
  const label = t(key);
  return label === key ? kind : label;
}

// A DHCP server's head and leases; its pool comes from the config's network
// of the same domain (case aside).
export function dhcpServer(server, networks, now) {
  const domain = field(server, 'domain') ?? field(server, 'domain_name') ?? '';
  const leases = list(field(server, 'leases'));
  const net = list(networks).find(
    (n) => String(field(n, 'domain') ?? '').toLowerCase() === String(domain).toLowerCase(),
  );
  const start = m.poolEnd(field(net, 'dhcpv4_start'));
  const end = m.poolEnd(field(net, 'dhcpv4_end'));
  return {
    domain: domain || kDash,
    colour: m.domainColour(domain),
    subnet: field(server, 'subnet') ?? '',
    pool: start !== null && end !== null ? `.${start}–.${end}` : null,
    count: t('router.leases', { count: leases.length }),
    exhausted: field(server, 'ip_exhausted') === true,
    leases: leases.map((lease) => ({
      active: Boolean(field(lease, 'dhcp_lease_active') ?? field(lease, 'active')),
      host: field(lease, 'hostname') || t('router.dhcp.unnamed'),
      ip: field(lease, 'ip_address') ?? kDash,
      mac: field(lease, 'mac_address') ?? kDash,
      left: m.leaseTimeLeft(lease, now),
    })),
  };
}

const mbps = (v) => (num(v) === null ? null : `${num(v)} Mbps`);
const rttText = (v) => (num(v) ? `${num(v)} ms` : t('router.qos.auto'));

// The shaping the config states: ACK suppression first, else the CAKE rate
// limit, as a title and its [label, value] rows with a value; null for none.
export function qosSection(config) {
  const control = field(config, 'wan_traffic_control');
  const ack =
    field(config, 'wan_ack_suppression') ??
    (isObject(control) && (control.wanAckSuppression ?? (control.htbAckQueueRate !== undefined ? control : null)));
  const cake = field(config, 'wan_cake_rate_limit') ?? (isObject(control) && control.cakeRateLimit);
  let section = null;
  if (isObject(ack)) {
    const aggressive = ack.cakeAckFilterAggressive;
    section = [
      t('router.qos.ackSuppression'),
      [
        [t('router.qos.htbRate'), mbps(ack.htbAckQueueRate)],
        [t('router.qos.htbCeiling'), mbps(ack.htbAckQueueCeil)],
        [t('router.qos.cakeBw'), mbps(ack.cakeQueueBandwidth)],
        [
          t('router.qos.ackFilter'),
          typeof aggressive === 'boolean' ? t(aggressive ? 'router.qos.aggressive' : 'router.qos.normal') : null,
        ],
        [t('router.qos.manualRtt'), rttText(ack.cakeManualRtt)],
      ],
    ];
  } else if (isObject(cake)) {
    section = [
      t('router.qos.cakeRateLimit'),
      [
        [t('router.qos.bandwidth'), mbps(cake.bandwidth)],
        [t('router.qos.priorityQueue'), cake.priorityQueueParameter ?? null],
        [t('router.qos.ackFilter'), cake.ackFilter ?? null],
        [t('router.qos.manualRtt'), rttText(cake.manualRtt)],
      ],
    ];
  }
  if (!section) return null;
  const [title, rows] = section;
  return { title, rows: rows.filter(([, v]) => given(v)).map(([label, v]) => [label, String(v)]) };
}

// The system panel's figures: uptime, boots and the last reason, crashes,
// the hardware generation, the boot-reason bars and the terminal's id.
export function systemFacts(status, info) {
  const boot = field(info, 'boot');
  const last = field(boot, 'last_reason');
  return {
    uptime: m.duration(field(field(status, 'device_state'), 'uptime_s')),
    boots: field(info, 'bootcount') ?? field(boot, 'bootcount') ?? kDash,
    lastReason: given(last) ? t('router.systemCard.lastReason', { reason: m.bootReason(last).label }) : null,
    crashes: num(field(boot, 'crash_boot_count')) ?? 0,
    hardware: m.hardwareGeneration(field(info, 'hardware_index')) || kDash,
    bars: m.bootBars(field(boot, 'count_by_reason')),
    dishId: field(status, 'dish_id') || null,
  };
}

const kPoeFaults = [
  ['fastOvercurrent', 'poe_faults_fast_overcurrent'],
  ['slowOvercurrent', 'poe_faults_slow_overcurrent'],
  ['overvoltage', 'poe_faults_overvoltage'],
  ['undervoltage', 'poe_faults_undervoltage'],
];

// The PoE panel, or null for a router without PoE stats: its state, the
// power and input voltage it reports, and the fault counters above zero.
export function poeFacts(stats) {
  if (!isObject(stats)) return null;
  const rows = [];
  const power = num(field(stats, 'poe_power'));
  if (power !== null) rows.push([t('router.poe.power'), `${formatFixed(power, 1)} W`]);
  const vin = num(field(stats, 'vsns_vin'));
  if (vin !== null) rows.push([t('router.poe.inputVoltage'), `${formatFixed(vin, 1)} V`]);
  const counts = kPoeFaults.map(([k, f]) => [t(`router.poe.${k}`), num(field(stats, f)) ?? 0]);
  const faults =
    counts.reduce((a, [, n]) => a + n, 0) > 0 ? counts.filter(([, n]) => n > 0).map(([l, n]) => [l, String(n)]) : [];
  return { state: m.poeState(stats), rows, faults };
}
