// Display helpers shared by the views: the devices' values turned into the
// texts and labels the page shows. Every text comes from the catalogue.
import { t, getLocale } from '../i18n/i18n.js';
import { fixedIn, integerIn, percentIn, dateTimeIn } from './locale-format.js';

export const kDash = '—';

const kEscapes = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => kEscapes[c]);
}

export function valueAtPath(obj, path, fallback = undefined) {
  let node = obj;
  for (const step of String(path).split('.')) {
    if (node === null || typeof node !== 'object' || !(step in node)) return fallback;
    node = node[step];
  }
  return node === undefined ? fallback : node;
}

// Lenient numbers: numeric text is accepted, anything else gives the default.
export function numberOr(value, fallback = 0) {
  if (value === null || value === undefined || value === '' || typeof value === 'boolean') return fallback;
  const n = typeof value === 'number' ? value : Number(String(value).trim());
  return Number.isFinite(n) ? n : fallback;
}

export function fixedOrDash(value, decimals = 0, dash = kDash) {
  if (value === null || value === undefined || value === '') return dash;
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n.toFixed(decimals) : dash;
}

// Numbers, dates and times as the current language writes them; a value
// that is not one gives the dash (or the text asked for).
export function formatFixed(value, decimals = 0, { group = false, dash = kDash } = {}) {
  return fixedIn(getLocale(), value, decimals, group) ?? dash;
}

// A whole number with the language's digit grouping ("1,234", "1.234").
export function formatInteger(value, { dash = kDash } = {}) {
  return integerIn(getLocale(), value) ?? dash;
}

// `percent` is already in per cent (12.5 for "12.5%", "12,5 %").
export function formatPercent(percent, decimals = 0, { dash = kDash } = {}) {
  return percentIn(getLocale(), percent, decimals) ?? dash;
}

// A number already written in the machine form ("12.50", "-3") shown as the
// language writes it, keeping its decimals; any other text is left as it is.
export function localizeNumberText(text) {
  const s = text === null || text === undefined ? '' : String(text);
  const m = /^-?\d+(?:\.(\d+))?$/.exec(s);
  return m ? formatFixed(Number(s), m[1] ? m[1].length : 0) : s;
}

// `options` are Intl.DateTimeFormat's; the default is the date and the time.
export function formatDateTime(value, options = { dateStyle: 'medium', timeStyle: 'short' }, { dash = kDash } = {}) {
  return dateTimeIn(getLocale(), value, options) ?? dash;
}

export function formatDate(value, options = { dateStyle: 'medium' }, extra) {
  return formatDateTime(value, options, extra);
}

export function formatTime(value, options = { hour: '2-digit', minute: '2-digit', hour12: false }, extra) {
  return formatDateTime(value, options, extra);
}

const unit = (u) => t(`utils.time.${u}`);
// A number with a time unit, as the language joins them ("5m", "5 min", "5 นาที").
export const timeAmount = (n, u) => t('utils.time.amount', { n, unit: unit(u) });

export function formatUptime(seconds) {
  const s = typeof seconds === 'string' ? (seconds.trim() === '' ? NaN : Number(seconds)) : seconds;
  if (typeof s !== 'number' || !Number.isFinite(s) || s <= 0) return kDash;
  const days = Math.floor(s / 86400);
  const hours = Math.floor((s % 86400) / 3600);
  const minutes = Math.floor((s % 3600) / 60);
  if (days > 0) return `${timeAmount(days, 'd')} ${timeAmount(hours, 'h')}`;
  if (hours > 0) return `${timeAmount(hours, 'h')} ${timeAmount(minutes, 'm')}`;
  return timeAmount(minutes, 'm');
}

export function formatElapsed(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return kDash;
  if (seconds < 1) return `<${timeAmount(1, 's')}`;
  const s = Math.floor(seconds);
  if (s < 60) return timeAmount(s, 's');
  if (s < 3600) return `${timeAmount(Math.floor(s / 60), 'm')} ${timeAmount(s % 60, 's')}`;
  return `${timeAmount(Math.floor(s / 3600), 'h')} ${timeAmount(Math.floor((s % 3600) / 60), 'm')}`;
}

export function timeAgo(seconds) {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return kDash;
  if (seconds < 0) return '';
  if (seconds < 60) return t('utils.timeAgo.seconds', { n: Math.floor(seconds) });
  if (seconds < 3600) return t('utils.timeAgo.minutes', { n: Math.floor(seconds / 60) });
  if (seconds < 86400) return t('utils.timeAgo.hours', { n: Math.floor(seconds / 3600) });
  return t('utils.timeAgo.days', { n: Math.floor(seconds / 86400) });
}

export function clockTime(date = new Date()) {
  return formatTime(date, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }, { dash: '' });
}

const pad2 = (n) => String(n).padStart(2, '0');

export function durationHMS(ms) {
  const total = Math.max(0, Math.floor(numberOr(ms, 0) / 1000));
  return `${pad2(Math.floor(total / 3600))}:${pad2(Math.floor((total % 3600) / 60))}:${pad2(total % 60)}`;
}

export function bandLabel(band) {
  const b = String(band ?? '').trim();
  const upper = b.toUpperCase();
  if (upper === 'ETH') return t('utils.band.ethernet');
  // The router names a client's radio as its radio list does (RF_2GHZ...).
  if (['WIFI2G', 'WIFI_2G', 'RA0', 'RF_2GHZ'].includes(upper)) return '2.4GHz';
  if (['WIFI5G', 'WIFI_5G', 'RAX0', 'RF_5GHZ', 'RF_5GHZ_HIGH'].includes(upper)) return '5GHz';
  return b || t('common.unknown');
}

function obstructionBand(percent) {
  const p = numberOr(percent, 0);
  if (p < 1) return 0;
  if (p <= 5) return 1;
  if (p <= 10) return 2;
  return 3;
}

export function obstructionStatus(percent) {
  return t(`utils.obstructionStatus.${['clear', 'minor', 'significant', 'severe'][obstructionBand(percent)]}`);
}

export function obstructionRating(percent) {
  const band = obstructionBand(percent);
  const rating = ['excellent', 'good', 'moderate', 'poor'][band];
  const drops = ['noDrops', 'minorDrops', 'frequentDrops', 'severeDrops'][band];
  return { rating: t(`obstruction.${rating}`), description: t(`obstruction.${drops}`) };
}

// latency in ms, drop rate in per cent.
export function healthScore(latency, dropRatePercent) {
  let score = 100;
  const l = numberOr(latency, 0);
  const d = numberOr(dropRatePercent, 0);
  if (l > 50) score -= Math.min(30, (l - 50) / 2);
  if (d > 0) score -= Math.min(40, d * 10);
  return Math.round(Math.max(0, score));
}

export function healthLabel(score) {
  const bands = [
    [90, 'excellent', '#10b981'],
    [75, 'good', '#22d3ee'],
    [50, 'fair', '#facc15'],
    [25, 'poor', '#f97316'],
  ];
  for (const [min, key, color] of bands) if (score >= min) return { key, label: t(`utils.health.${key}`), color };
  return { key: 'critical', label: t('utils.health.critical'), color: '#ef4444' };
}

export function actuatorState(state) {
  const s = String(state ?? '').trim();
  const short = s.replace(/^ACTUATOR_STATE_/, '');
  const map = { IDLE: 'idle', FULL_TILT: 'fullTilt', ROTATE: 'rotating', TILT: 'tilting', STUCK: 'stuck' };
  if (map[short]) return t(`utils.actuator.${map[short]}`);
  if (short === '' || short === 'UNKNOWN') return kDash;
  return s;
}

// The dish reports its rate limit with the RateLimitReason enumeration
// (older firmware with DL_/UL_ reason names); every value is said in words.
// "tone" is "success" when nothing limits the link, "warning" for a known
// limit and "" (neutral) for a value this program does not know.
const kBandwidthLimits = {
  POLICY_LIMIT: 'utils.bandwidth.network',
  LOW_SPEED_POLICY_LIMIT: 'utils.bandwidth.network',
  NETWORK_LIMITED: 'utils.bandwidth.network',
  USER_CUSTOM_LIMIT: 'ping.custom',
  OVERAGE_LIMIT: 'router.disablement.dataOverage',
  THERMAL: 'utils.bandwidth.thermal',
  NO_SCHEDULE: 'utils.bandwidth.noSchedule',
  DISABLED: 'utils.bandwidth.disabled',
};
const kUnrestrictedReasons = new Set(['', 'UNKNOWN', 'NONE', 'NO_LIMIT']);

export function bandwidthReasonModel(value, tr = t) {
  const v = String(value ?? '').trim();
  const short = v.replace(/^(DL_|UL_|DISABLEMENT_CODE_)/, '');
  if (kUnrestrictedReasons.has(v) || kUnrestrictedReasons.has(short)) {
    return { text: tr('utils.bandwidth.unrestricted'), restricted: false, tone: 'success' };
  }
  const key = kBandwidthLimits[short];
  if (key) return { text: tr(key), restricted: true, tone: 'warning' };
  return { text: enumToWords(short), restricted: false, tone: '' };
}

export function bandwidthRestriction(value) {
  return bandwidthReasonModel(value).text;
}

export function enumToWords(value) {
  if (value === null || value === undefined) return kDash;
  const stripped = String(value).replace(
    /^(DISABLEMENT_CODE_|MOBILITY_CLASS_|BANDWIDTH_|EVENT_REASON_|EVENT_SEVERITY_)/,
    '',
  );
  return stripped
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/_/g, ' ')
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => w.charAt(0).toUpperCase() + w.slice(1).toLowerCase())
    .join(' ');
}

export function mobilityLabel(value) {
  const v = String(value ?? '').trim();
  if (v === 'STATIONARY' || v === 'MOBILITY_CLASS_STATIONARY') return t('utils.mobility.stationary');
  if (v === 'MOBILE' || v === 'MOBILITY_CLASS_MOBILE') return t('utils.mobility.mobile');
  if (v === 'MOBILITY_CLASS_PORTABLE') return t('utils.mobility.portable');
  if (v === 'NOMADIC') return t('utils.mobility.nomadic');
  if (v === 'UNKNOWN') return kDash;
  return enumToWords(value);
}

// The dish's disablement codes with a text of their own ("utils.disablement.<key>").
export const kDisablementKeys = Object.freeze({
  NO_ACTIVE_ACCOUNT: 'noActiveAccount',
  ACCOUNT_DISABLED: 'accountDisabled',
  UNEXPECTED_LOCATION: 'unexpectedLocation',
  MOVING_TOO_FAST: 'movingTooFast',
  BLOCKED_AREA: 'blockedArea',
  UNSUPPORTED_VERSION: 'unsupportedFirmware',
  CELL_IS_DISABLED: 'cellDisabled',
});

// null when the terminal is not disabled.
export function disablementLabel(value) {
  const v = String(value ?? '').trim();
  if (v === '' || v === 'OKAY' || v === 'UNKNOWN') return null;
  const key = kDisablementKeys[v];
  return key ? t(`utils.disablement.${key}`) : enumToWords(v);
}

const kDishAlerts = [
  ['motorsStuck', 'motors_stuck', 'motorsStuck', 'error'],
  ['thermalShutdown', 'thermal_shutdown', 'thermalShutdown', 'error'],
  ['thermalThrottle', 'thermal_throttle', 'thermalThrottle', 'warning'],
  ['unexpectedLocation', 'unexpected_location', 'unexpectedLocation', 'warning'],
  ['mastNotNearVertical', 'mast_not_near_vertical', 'mastNotVertical', 'warning'],
  ['powerSupplyThermalThrottle', 'power_supply_thermal_throttle', 'psuThrottle', 'warning'],
  ['dbfTelemStale', 'dbf_telem_stale', 'dbfTelemStale', 'warning'],
  ['lowMotorCurrent', 'low_motor_current', 'lowMotorCurrent', 'warning'],
  ['lowerSignalThanPredicted', 'lower_signal_than_predicted', 'lowerSignal', 'warning'],
  ['dishWaterDetected', 'dish_water_detected', 'dishWater', 'warning'],
  ['routerWaterDetected', 'router_water_detected', 'routerWater', 'warning'],
  ['noEthernetLink', 'no_ethernet_link', 'noEthernetLink', 'warning'],
  ['slowEthernetSpeeds', 'slow_ethernet_speeds', 'slowEthernet', 'info'],
  ['slowEthernetSpeeds100', 'slow_ethernet_speeds_100', 'ethernet100', 'info'],
  ['roaming', 'roaming', 'roaming', 'info'],
  ['installPending', 'install_pending', 'installPending', 'info'],
  ['isHeating', 'is_heating', 'dishHeating', 'info'],
  ['isPowerSaveIdle', 'is_power_save_idle', 'powerSave', 'info'],
  ['obstructionMapReset', 'obstruction_map_reset', 'obstructionMapReset', 'info'],
  ['upsuRouterPortSlow', 'upsu_router_port_slow', 'routerPortSlow', 'info'],
];
const kAlertByName = new Map();
for (const [camel, snake, key, severity] of kDishAlerts) {
  kAlertByName.set(camel, { key, severity });
  kAlertByName.set(snake, { key, severity });
}

// Every member of the dish's alert object that is exactly true.
export function dishAlerts(alerts) {
  const rows = [];
  if (!alerts || typeof alerts !== 'object') return rows;
  const seen = new Set();
  for (const [name, value] of Object.entries(alerts)) {
    if (value !== true) continue;
    const known = kAlertByName.get(name);
    const label = known ? t(`utils.dishAlerts.${known.key}`) : enumToWords(name);
    if (seen.has(label)) continue;
    seen.add(label);
    rows.push({ name, label, severity: known ? known.severity : 'warning' });
  }
  return rows;
}

export const kReadinessFlags = ['cady', 'scp', 'l1l2', 'xphy', 'aap', 'rf'];

export function readinessLabels() {
  return kReadinessFlags.map((flag) => ({ flag, label: flag.toUpperCase(), tooltip: t(`utils.subsystems.${flag}`) }));
}

export function snowMeltMode(mode) {
  const map = { AUTO: 'snowMeltAuto', ALWAYS_ON: 'snowMeltOn', ALWAYS_OFF: 'snowMeltOff' };
  return map[mode] ? t(`live.healthBar.${map[mode]}`) : mode;
}

export function terminalModel(hardware) {
  const raw = String(hardware ?? '').trim();
  if (raw === '' || raw === kDash) return t('common.unknown');
  const hw = raw.toLowerCase();
  if (hw.startsWith('mini1')) return t('utils.terminal.mini');
  if (hw.startsWith('hp1_aviation')) return t('utils.terminal.hpAviation');
  if (hw.startsWith('hp1') || hw.startsWith('rev4_hp')) return t('utils.terminal.highPerformance');
  if (hw.startsWith('rev4')) return t('utils.terminal.standard');
  if (hw.startsWith('rev3')) return t('utils.terminal.standardActuated');
  if (hw.startsWith('rev2') || hw.startsWith('rev1')) return t('utils.terminal.round');
  return raw;
}

export function hardwareParts(hardware) {
  const hw = String(hardware ?? '').toLowerCase();
  let processor = kDash;
  if (hw.includes('catapult') || hw.startsWith('mini1') || hw.startsWith('rev4_panda') || hw.startsWith('rev4_hp')) {
    processor = 'Catapult';
  } else if (/^(rev[1-4]|hp1)/.test(hw)) {
    processor = 'Catson';
  }
  let module = kDash;
  for (const name of ['Panda', 'Bamboo', 'Pulsar', 'Peanut']) {
    if (hw.includes(name.toLowerCase())) {
      module = name;
      break;
    }
  }
  return { processor, module };
}

// `devices`: the settings file's map of terminal id to the user's name.
export function terminalDisplayName(terminalId, hardware, devices = {}) {
  const name = devices?.[terminalId];
  const given = typeof name === 'string' ? name : name?.name;
  if (typeof given === 'string' && given.trim()) return given.trim();
  return terminalModel(hardware);
}
