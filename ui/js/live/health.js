// What the live view's header and footer show, worked out from the
// telemetry state without touching the page, so each rule can be checked
// on its own.
import { numberOr, formatUptime, kDash, bandwidthReasonModel, healthScore, kDisablementKeys } from '../core/format.js';

export const kRecentWindowMs = 3_600_000;

// Dish times are nanoseconds on the dish's own clock, often as decimal text
// because they do not fit a double exactly. With the dish's "now" at hand
// the age is taken from it, which keeps a dish whose clock is off (or counts
// from its own epoch) comparable with the page's wall clock; without it the
// nanoseconds are taken as wall-clock time.
function toBigNs(value) {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return BigInt(Math.trunc(value));
  if (typeof value === 'string' && /^-?\d+$/.test(value.trim())) return BigInt(value.trim());
  return null;
}

export function dishNsToWallMs(ns, referenceNs, nowMs) {
  const at = toBigNs(ns);
  if (at === null) return null;
  const ref = toBigNs(referenceNs);
  if (ref !== null && Number.isFinite(nowMs)) return nowMs - Number(ref - at) / 1e6;
  return Number(at) / 1e6;
}

// Events and outages that started after the later of an hour ago and the
// moment the user last looked at the alerts view. Raw dish events are
// placed against the log's "now"; outages are on GPS time, so the page
// hands over the alerts view's placed entries ({wallMs}).
export function recentEventCount(entries, { now, lastViewedAt = 0, currentTimestampNs = null } = {}) {
  if (!Array.isArray(entries)) return 0;
  const threshold = Math.max(now - kRecentWindowMs, numberOr(lastViewedAt, 0));
  let count = 0;
  for (const e of entries) {
    if (!e || typeof e !== 'object') continue;
    // An entry the alerts view already placed carries its wall-clock time.
    const at =
      typeof e.wallMs === 'number'
        ? e.wallMs
        : dishNsToWallMs(e.startTimestampNs ?? e.start_timestamp_ns, currentTimestampNs, now);
    if (at !== null && Number.isFinite(at) && at > threshold) count++;
  }
  return count;
}

export function alertsBannerModel(recent, alerts, t) {
  const parts = [];
  if (recent > 0) parts.push(t('live.events', { count: recent }));
  if (alerts > 0) parts.push(t('live.alerts', { count: alerts }));
  if (parts.length === 0) parts.push(t('live.events', { count: 0 }));
  return { text: parts.join(', '), visible: recent + alerts > 0 };
}

// The label and tone of a score: each band starts at its own number.
export function healthBand(score) {
  const key =
    score >= 90 ? 'excellent' : score >= 75 ? 'good' : score >= 50 ? 'fair' : score >= 25 ? 'poor' : 'offline';
  const cls = score < 50 ? 'critical' : score < 75 ? 'warning' : '';
  return { key, cls };
}

export function healthModel(latency, dropRate, uptimeSeconds, t) {
  const score = healthScore(latency, dropRate);
  const { key, cls } = healthBand(score);
  const up = numberOr(uptimeSeconds, 0);
  const detail = up > 0 ? t('live.health.stableDuration', { duration: formatUptime(up) }) : kDash;
  return { score, status: t(`live.health.${key}`), statusKey: `live.health.${key}`, cls, detail };
}

// With no answer from the dish there is nothing to score: before the first
// one the indicator waits, after an outage began it says offline.
export function missingHealthModel(everSeen, t) {
  return everSeen
    ? {
        score: kDash,
        status: t('live.health.offline'),
        statusKey: 'live.health.offline',
        cls: 'critical',
        detail: kDash,
        state: 'offline',
      }
    : {
        score: kDash,
        status: t('glance.waiting'),
        statusKey: 'glance.waiting',
        cls: '',
        detail: kDash,
        state: 'waiting',
      };
}

export function selfTestModel(selfTest, t) {
  if (!selfTest || selfTest.status !== 'FAILED') return { visible: false, text: '' };
  const codes = Array.isArray(selfTest.codes) ? selfTest.codes.filter((c) => c !== '' && c != null) : [];
  return {
    visible: true,
    text: codes.length ? t('live.selfTestFailed', { codes: codes.join(', ') }) : t('live.selfTestFailedUnknown'),
  };
}

// --- system-health bar ---------------------------------------------------

const kSubsystemNames = { cady: 'CADY', scp: 'SCP', l1l2: 'L1L2', xphy: 'XPHY', aap: 'AAP', rf: 'RF' };

export function subsystemPills(subsystems, t) {
  if (!subsystems || typeof subsystems !== 'object') return [];
  return Object.entries(subsystems).map(([name, ok]) => ({
    name: kSubsystemNames[name] ?? name.toUpperCase(),
    tooltip: kSubsystemNames[name] ? t(`utils.subsystems.${name}`) : name.toUpperCase(),
    ok: ok === true,
  }));
}

function prettify(code) {
  return String(code)
    .replace(/^DISABLEMENT_CODE_/, '')
    .split('_')
    .filter(Boolean)
    .map((w) => w.charAt(0) + w.slice(1).toLowerCase())
    .join(' ');
}

// null hides the service item.
export function serviceText(code, t) {
  const c = String(code ?? '').trim();
  if (c === '' || c === 'OKAY' || c === 'UNKNOWN') return null;
  return kDisablementKeys[c] ? t(`utils.disablement.${kDisablementKeys[c]}`) : prettify(c);
}

export function bandwidthModel(reason, t) {
  return bandwidthReasonModel(reason, t);
}

export function actuatorModel(value, t) {
  const v = String(value ?? '').trim();
  const short = v.replace(/^ACTUATOR_STATE_/, '');
  const keys = { IDLE: 'idle', FULL_TILT: 'fullTilt', ROTATE: 'rotating', TILT: 'tilting', STUCK: 'stuck' };
  const text = keys[short] ? t(`utils.actuator.${keys[short]}`) : short === 'UNKNOWN' || short === '' ? kDash : v;
  const tone = short === 'STUCK' ? 'error' : short === 'IDLE' || short === 'UNKNOWN' || short === '' ? '' : 'warning';
  return { text, tone };
}

export function snowMeltModel(mode, t) {
  if (mode === null || mode === undefined) return { visible: false, text: '', ok: false };
  const keys = { AUTO: 'snowMeltAuto', ALWAYS_ON: 'snowMeltOn', ALWAYS_OFF: 'snowMeltOff' };
  const text = keys[mode] ? t(`live.healthBar.${keys[mode]}`) : String(mode);
  return { visible: true, text, ok: mode === 'AUTO' || mode === 'ALWAYS_ON' };
}

export function ethernetText(speed) {
  const s = numberOr(speed, 0);
  return s ? `${s} Mbps` : kDash;
}

// --- time ranges ---------------------------------------------------------

// Every text of the window comes from the catalogue, the pills' short
// labels included ("2 min" where a language writes it so).
export const kTimeRanges = Object.freeze([
  { range: '2', labelKey: 'live.timeRange.2m' },
  { range: '5', labelKey: 'live.timeRange.5m' },
  { range: '15', labelKey: 'live.timeRange.15m' },
  { range: '60', labelKey: 'live.timeRange.1h' },
  { range: '360', labelKey: 'live.timeRange.6h' },
  { range: '1440', labelKey: 'live.timeRange.24h' },
  { range: 'archive', labelKey: 'history.archive' },
]);

export function rangeValue(range) {
  return range === 'archive' ? 'archive' : Number(range);
}
