// The Router view's rules: hop colours, labels of the router's codes and
// names, and the formats of its panels. No DOM here.
import { t } from '../i18n/i18n.js';
import { kDash, formatUptime, formatFixed, timeAmount } from '../core/format.js';
import { field, num, isObject } from './fields.js';

// key, label key, hop, hop type, parent
export const kHops = Object.freeze([
  { key: 'dish_ping', label: 'router.waterfall.terminal', hop: 'dish', type: 'lan', parent: null },
  { key: 'pop_ping', label: 'router.waterfall.pop', hop: 'pop', type: 'satellite', parent: 'dish_ping' },
  { key: 'pop_ipv6_ping', label: 'router.waterfall.popIpv6', hop: 'pop', type: 'satellite', parent: 'dish_ping' },
  { key: 'ping', label: 'router.waterfall.internet', hop: 'internet', type: 'internet', parent: 'pop_ping' },
]);
export const kChainHops = Object.freeze(kHops.filter((h) => h.key !== 'pop_ipv6_ping'));

const kHopLimits = { dish: [2, 5], pop: [40, 80], internet: [40, 80] };

export function hopColour(latency, drop, hop) {
  const [warn, bad] = kHopLimits[hop] ?? kHopLimits.internet;
  const d = num(drop) ?? 0;
  const l = num(latency);
  if (d >= 0.01 || l === null) return 'bad';
  if (l > bad) return 'bad';
  if (l >= warn || d > 0) return 'warn';
  return 'good';
}

// 100.64.0.0/10, the carrier-grade NAT range.
export function isCgnat(address) {
  const m = /^(\d{1,3})\.(\d{1,3})\.\d{1,3}\.\d{1,3}$/.exec(String(address ?? '').trim());
  if (!m) return false;
  const second = Number(m[2]);
  return Number(m[1]) === 100 && second >= 64 && second <= 127;
}

export const stripPrefix = (address) => String(address ?? '').split('/')[0];

const words = (text) =>
  String(text ?? '')
    .split('_')
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(' ');

const kDisablement = {
  OKAY: 'ok',
  NO_ACTIVE_ACCOUNT: 'noActiveAccount',
  TOO_FAR_FROM_SERVICE_ADDRESS: 'tooFarFromService',
  IN_OCEAN: 'inOcean',
  BLOCKED_COUNTRY: 'blockedCountry',
  DATA_OVERAGE_SANDBOX_POLICY: 'dataOverage',
  CELL_IS_DISABLED: 'cellDisabled',
  ROAM_RESTRICTED: 'roamRestricted',
  UNKNOWN_LOCATION: 'unknownLocation',
  ACCOUNT_DISABLED: 'accountDisabled',
  UNSUPPORTED_VERSION: 'unsupportedVersion',
  MOVING_TOO_FAST_FOR_POLICY: 'movingTooFast',
  UNDER_AVIATION_FLYOVER_LIMITS: 'aviationFlyoverLimits',
  BLOCKED_AREA: 'blockedArea',
};

// The enum is written even when the router never set it; its zero value
// says nothing, so it counts as no code.
export function disablementCode(status) {
  const code = field(status, 'dish_disablement_code');
  if (code === undefined || code === null || code === '' || code === 'UNKNOWN_STATE') return null;
  return String(code);
}

export function disablementText(code) {
  const key = kDisablement[code];
  return key ? t(`router.disablement.${key}`) : words(code);
}

export const disablementOk = (code) => code === 'OKAY' || code === '0';

export const kAlertCategories = Object.freeze([
  ['thermalHardware', ['thermal_throttle', 'eth_switch_error', 'lan_eth_slow_link_10', 'lan_eth_slow_link_100']],
  ['mesh', ['mesh_topology_changing_often', 'mesh_unreliable_backhaul', 'wired_mesh_not_using_wan_iface']],
  ['connection', ['wan_eth_poor_connection', 'high_cable_ping_drop_rate']],
  [
    'poe',
    [
      'poe_on_dish_unreachable',
      'poe_fuse_blown',
      'poe_router_overcurrent',
      'poe_off_current_nominal',
      'poe_vin_overvoltage',
      'poe_vin_undervoltage',
    ],
  ],
  ['network', ['offline_networks_disabled', 'sandbox_disabled', 'only_overflight_blocked']],
  ['setup', ['install_pending', 'freshly_fused', 'radius_missing_process']],
]);

// The router's alerts by category: every present name in either spelling.
// Null when `alerts` is not an object.
export function alertGroups(alerts) {
  if (!isObject(alerts)) return null;
  const values = Object.values(alerts);
  const active = values.filter((v) => v === true).length;
  const groups = [];
  for (const [category, names] of kAlertCategories) {
    const pills = [];
    for (const name of names) {
      const v = field(alerts, name);
      if (v !== undefined) pills.push({ name, label: t(`router.alerts.${name}`), on: v === true });
    }
    if (pills.length) groups.push({ category, pills });
  }
  return { empty: values.length === 0, active, groups };
}

export const kBootReasons = Object.freeze({
  0: ['unknown', 'muted'],
  1: ['forgotten', 'blue'],
  2: ['powerCycle', 'orange'],
  3: ['command', 'accent'],
  4: ['softwareUpdate', 'accent'],
  5: ['configUpdate', 'purple'],
  6: ['uptimeFdir', 'error'],
  7: ['repeaterFdir', 'error'],
  9: ['kernelPanic', 'error'],
  13: ['softwareWatchdog', 'error'],
  15: ['hardwareWatchdog', 'error'],
});

// The router names its last boot reason by enum name.
const kBootReasonNames = {
  BOOT_REASON_UNKNOWN: 0,
  FORGOTTEN: 1,
  POWER_CYCLE: 2,
  COMMAND: 3,
  SOFTWARE_UPDATE: 4,
  CONFIG_UPDATE: 5,
  UPTIME_FDIR: 6,
  REPEATER_FDIR: 7,
  KERNEL_PANIC: 9,
  SOFTWARE_WATCHDOG: 13,
  HARDWARE_WATCHDOG: 15,
};

export function bootReason(code) {
  const n = num(code) ?? kBootReasonNames[String(code)];
  const known = n === undefined || n === null ? null : kBootReasons[n];
  if (known) return { label: t(`router.bootReasonLabel.${known[0]}`), colour: known[1] };
  if (typeof n === 'number') return { label: t('router.bootReason.reasonN', { n }), colour: 'muted' };
  return { label: words(code), colour: 'muted' };
}

// countByReason is a map keyed by the reason number; a list of entries is
// read too.
export function bootBars(countByReason) {
  let entries = [];
  if (Array.isArray(countByReason)) {
    entries = countByReason.map((e) => [e?.key ?? e?.reason, e?.value ?? e?.count]);
  } else if (isObject(countByReason)) {
    entries = Object.entries(countByReason);
  }
  const rows = entries
    .map(([k, v]) => ({ code: k, count: num(v) ?? 0 }))
    .filter((r) => r.code !== undefined && r.code !== null);
  const largest = Math.max(1, ...rows.map((r) => r.count));
  return rows.map((r) => ({ ...bootReason(r.code), count: r.count, pct: (r.count / largest) * 100 }));
}

export function hardwareGeneration(index) {
  if (!index) return '';
  return String(index)
    .replace(/^ROUTER_/, '')
    .replace(/_/g, ' ');
}

export function duration(seconds) {
  const s = num(seconds);
  return s === null ? kDash : formatUptime(s);
}

export function bytes(value) {
  const n = num(value);
  if (n === null) return kDash;
  if (n === 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${Math.round(v)} B` : `${formatFixed(v, 1)} ${units[i]}`;
}

export function linkSpeed(mbps) {
  const n = num(mbps);
  if (!n) return kDash;
  if (n >= 1000) {
    const g = n / 1000;
    return `${Number.isInteger(g) ? g : formatFixed(g, 1)} Gbps`;
  }
  return `${n} Mbps`;
}

// "2026-06-20 12:00:00.5 +0000" (and the ISO form with T and Z), as UTC.
export function parseExpiry(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})(\.\d+)?\s*(\+0000|Z)?$/.exec(
    String(text ?? '').trim(),
  );
  if (!m) return null;
  const ms = m[7] ? Math.round(Number(m[7]) * 1000) : 0;
  return Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6], ms);
}

// Seconds until a lease expires, or null when the lease does not say.
export function leaseSecondsLeft(lease, now = Date.now()) {
  const direct = num(field(lease, 'seconds_until_dhcp_lease_expires'));
  if (direct !== null) return direct;
  const at = parseExpiry(field(lease, 'expires_time'));
  return at === null ? null : (at - now) / 1000;
}

export function leaseTimeLeft(lease, now = Date.now()) {
  const s = leaseSecondsLeft(lease, now);
  if (s === null) return kDash;
  if (s <= 0) return t('router.dhcp.expired');
  const hours = Math.floor(s / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  return hours > 0 ? `${timeAmount(hours, 'h')} ${timeAmount(minutes, 'm')}` : timeAmount(minutes, 'm');
}

// The long-int address of a DHCP pool end, or a dotted one, as written.
export const poolEnd = (v) => (v === undefined || v === null || v === '' ? null : String(v));

export function domainColour(domain) {
  const d = String(domain ?? '').toLowerCase();
  if (d === 'lan') return 'accent';
  if (d === 'backhaul') return 'warning';
  if (d === 'hiddenlan') return 'purple';
  return 'muted';
}

export function bandLabel(band) {
  if (band === undefined || band === null || band === '') return t('common.unknown');
  const b = String(band).toUpperCase();
  if (b.includes('2G')) return t('router.wifi.band2g');
  if (b.includes('5G_HIGH') || b.includes('5GHIGH') || b.includes('5GHZ_HIGH')) return t('router.wifi.band5gHigh');
  if (b.includes('5G')) return t('router.wifi.band5g');
  return String(band);
}

export const is2g = (band) =>
  String(band ?? '')
    .toUpperCase()
    .includes('2G');

// The set's security: its own text, else the auth member it carries.
export function authLabel(bss) {
  const own = field(bss, 'auth_type') ?? field(bss, 'auth');
  if (typeof own === 'string' && own) {
    if (own === 'WPA2_PERSONAL') return 'WPA2';
    if (own === 'WPA3_PERSONAL') return 'WPA3';
    return own;
  }
  const member = Object.keys(bss ?? {}).find((k) => /^auth[A-Z]/.test(k));
  if (!member) return null;
  return member
    .slice(4)
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .toUpperCase()
    .replace(/^WPA2 WPA3$/, 'WPA2/WPA3')
    .replace(/ /g, '_');
}

export function tempClass(celsius) {
  if (celsius >= 55 && celsius <= 70) return 'warn';
  if (celsius > 70) return 'bad';
  return 'good';
}

export function updateText(stats) {
  const state = field(stats, 'software_update_state') ?? field(stats, 'state');
  if (state === undefined || state === null || state === '') return null;
  const s = String(state);
  if (s === 'NO_UPDATE_REQUIRED' || s === '0') return t('router.firmware.noUpdateRequired');
  const progress = num(field(stats, 'software_download_progress'));
  if (s.includes('DOWNLOADING') && progress !== null)
    return t('router.firmware.downloading', { pct: formatFixed(progress * 100, 0) });
  if (s.includes('REBOOT_PENDING')) return t('router.firmware.rebootPending');
  return s.replace(/_/g, ' ');
}

// The PoE state without the enum's prefix, and the style it takes.
export function poeState(stats) {
  const raw = field(stats, 'poe_state');
  const state = raw === undefined || raw === null || raw === '' ? 'UNKNOWN' : String(raw).replace(/^POE_STATE_/, '');
  let style = 'fault';
  if (state === 'ON') style = 'active';
  else if (state === 'DISABLED') style = 'disabled';
  else if (state === 'NEGOTIATING' || state === 'ON_RAMPUP') style = 'negotiating';
  const key = `router.poe.state.${state.toLowerCase()}`;
  const label = t(key);
  return { state, style, label: label === key ? words(state) : label };
}

// The kind of a network interface: the member the router filled.
export function interfaceKind(iface) {
  const named = iface?.interface ?? iface?.type;
  if (typeof named === 'string' && named) return named.toLowerCase();
  for (const k of ['ethernet', 'wifi', 'bridge']) if (isObject(iface?.[k])) return k;
  return 'unknown';
}

export function groupInterfaces(list) {
  const groups = new Map();
  for (const iface of Array.isArray(list) ? list : []) {
    const kind = interfaceKind(iface);
    if (!groups.has(kind)) groups.set(kind, []);
    groups.get(kind).push(iface);
  }
  const order = ['ethernet', 'bridge', 'wifi'];
  const keys = [...order.filter((k) => groups.has(k)), ...[...groups.keys()].filter((k) => !order.includes(k))];
  return keys.map((kind) => ({ kind, items: groups.get(kind) }));
}

export function duplexText(ethernet) {
  const full = field(ethernet, 'full_duplex');
  if (full === true) return t('router.iface.full');
  if (full === false) return t('router.iface.half');
  const duplex = String(field(ethernet, 'duplex') ?? '').toUpperCase();
  if (duplex.includes('FULL')) return t('router.iface.full');
  if (duplex.includes('HALF')) return t('router.iface.half');
  return kDash;
}

export const deltaText = (ms) => (ms < 1 ? '≈0 ms' : `+${formatFixed(ms, 1)} ms`);
