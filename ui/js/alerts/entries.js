// The rows of the outages-and-alerts view, worked out without the page: the
// dish's event log, its outage list and the page's own events brought onto
// one wall-clock time base, and the texts each row and the status line show.
import { formatElapsed, timeAgo } from '../core/format.js';

// GPS time started on 6 January 1980 and has not counted the 18 leap
// seconds UTC added since, so it runs 18 s ahead of the Unix clock.
export const kGpsEpochOffsetMs = 315_964_800_000;
export const kGpsLeapSecondsMs = 18_000;
export const kMaxPageEvents = 100;
export const kRecentAlertS = 300;

// Nanoseconds arrive as decimal text (they do not fit a double), numbers or
// 64-bit integers; anything unreadable counts as 0.
export function toNs(value) {
  if (typeof value === 'bigint') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? BigInt(Math.floor(value)) : 0n;
  if (typeof value === 'string' && /^\s*-?\d+\s*$/.test(value)) return BigInt(value.trim());
  return 0n;
}

const member = (o, camel, snake) =>
  o && typeof o === 'object' ? (o[camel] !== undefined ? o[camel] : o[snake]) : undefined;
const nsToMs = (ns) => Number(ns) / 1e6;

export const gpsNsToWallMs = (ns) => nsToMs(toNs(ns)) + kGpsEpochOffsetMs - kGpsLeapSecondsMs;

// Dish events are stamped on the dish's own clock: placed against the
// event log's "now", taken at the moment the log was received.
export function dishEventEntries(eventLog, receivedAtMs) {
  const events = Array.isArray(eventLog?.events) ? eventLog.events : [];
  const current = toNs(member(eventLog, 'currentTimestampNs', 'current_timestamp_ns'));
  return events
    .filter((e) => e && typeof e === 'object')
    .map((e) => {
      const start = toNs(member(e, 'startTimestampNs', 'start_timestamp_ns'));
      return {
        type: 'event',
        source: 'event_log',
        severity: e.severity ?? '',
        text: String(e.reason ?? ''),
        durationNs: toNs(member(e, 'durationNs', 'duration_ns')),
        wallMs: current > 0n ? receivedAtMs - nsToMs(current - start) : null,
        didSwitch: null,
      };
    });
}

export function outageEntries(outages) {
  return (Array.isArray(outages) ? outages : [])
    .filter((o) => o && typeof o === 'object')
    .map((o) => ({
      type: 'outage',
      source: 'outages',
      severity: null,
      text: String(o.cause ?? ''),
      durationNs: toNs(member(o, 'durationNs', 'duration_ns')),
      wallMs: gpsNsToWallMs(member(o, 'startTimestampNs', 'start_timestamp_ns')),
      didSwitch: member(o, 'didSwitch', 'did_switch') ?? null,
    }));
}

export function pageEventEntry({ severity, message, wallDate } = {}, nowMs) {
  const at = wallDate instanceof Date ? wallDate.getTime() : typeof wallDate === 'number' ? wallDate : nowMs;
  return {
    type: 'event',
    source: 'app',
    severity: severity ?? '',
    text: String(message ?? ''),
    durationNs: 0n,
    wallMs: Number.isFinite(at) ? at : nowMs,
    didSwitch: null,
  };
}

// Newest first; rows without a usable time go last, in their own order.
export function mergeEntries(...lists) {
  const all = lists.flat();
  return all
    .map((e, i) => ({ e, i }))
    .sort((a, b) => {
      const x = a.e.wallMs;
      const y = b.e.wallMs;
      if (x === null && y === null) return a.i - b.i;
      if (x === null) return 1;
      if (y === null) return -1;
      return y - x || a.i - b.i;
    })
    .map(({ e }) => e);
}

export function filterEntries(entries, filter) {
  if (filter === 'events') return entries.filter((e) => e.type === 'event');
  if (filter === 'outages') return entries.filter((e) => e.type === 'outage');
  return entries;
}

const kSeverityKeys = {
  EVENT_SEVERITY_WARNING: 'alerts.badges.warning',
  EVENT_SEVERITY_ADVISORY: 'alerts.badges.advisory',
  EVENT_SEVERITY_ERROR: 'common.error',
  EVENT_SEVERITY_INFO: 'modals.debugLog.info',
};

// A severity the catalogue does not know is shown as the dish names it.
export function severityLabel(severity, t) {
  const s = String(severity ?? '');
  if (s === '') return t(kSeverityKeys.EVENT_SEVERITY_INFO);
  if (kSeverityKeys[s]) return t(kSeverityKeys[s]);
  return s.replace(/^EVENT_SEVERITY_/, '').replace(/_/g, ' ');
}

const kOutageCauseKeys = {
  UNKNOWN: 'unknown',
  BOOTING: 'booting',
  STOWED: 'stowed',
  THERMAL_SHUTDOWN: 'thermalShutdown',
  NO_SCHEDULE: 'noSchedule',
  NO_SATS: 'noSats',
  OBSTRUCTED: 'obstructed',
  NO_DOWNLINK: 'noDownlink',
  NO_PINGS: 'noPings',
  ACTUATOR_ACTIVITY: 'actuatorActivity',
  CABLE_TEST: 'cableTest',
  SLEEPING: 'sleeping',
  SKY_SEARCH: 'skySearch',
  INHIBIT_RF: 'inhibitRf',
};

// An outage cause in the page's language; one the catalogue does not know
// (a newer dish) as its words.
export function outageCauseLabel(cause, t) {
  const c = String(cause ?? '');
  const key = kOutageCauseKeys[c];
  return key ? t(`alerts.eventTypes.${key}`) : c.replace(/_/g, ' ');
}

export function severityTone(severity) {
  const s = String(severity ?? '');
  if (s.includes('ERROR')) return 'error';
  if (s.includes('WARNING')) return 'warning';
  if (s.includes('ADVISORY')) return 'advisory';
  return 'info';
}

// The words of a row: a page event's message as it is, a dish event's
// reason or an outage's cause as words.
export function entryText(entry, t) {
  if (entry.source === 'app') return entry.text;
  if (entry.type === 'outage') return outageCauseLabel(entry.text, t);
  return entry.text.replace(/^EVENT_REASON_/, '').replace(/_/g, ' ');
}

export const durationSeconds = (entry) => Number(entry.durationNs) / 1e9;
export const durationLabel = (seconds) => formatElapsed(seconds);

const pad = (n) => String(n).padStart(2, '0');
// Day, month, four-digit year and a 24-hour time, whatever the language.
export function dateTimeLabel(wallMs) {
  if (typeof wallMs !== 'number' || !Number.isFinite(wallMs)) return '—';
  const d = new Date(wallMs);
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The status line over every row: the lost connection while the dish does
// not answer (no list of its can then be called all clear), the newest row
// while it is a recent outage, warning or error, else the total downtime.
export function statusLine(entries, nowMs, t, { dishOffline = false } = {}) {
  if (dishOffline) return { tone: 'error', text: t('connection.lost') };
  if (!entries.length) return { tone: null, text: t('alerts.noRecentAlerts') };
  const newest = entries[0];
  const severity = String(newest.severity ?? '');
  const alerting = newest.type === 'outage' || severity.includes('WARNING') || severity.includes('ERROR');
  if (newest.wallMs !== null && alerting) {
    const age = Math.max(0, Math.floor((nowMs - (newest.wallMs + Number(newest.durationNs) / 1e6)) / 1000));
    if (age < kRecentAlertS) {
      return {
        tone: severity.includes('ERROR') ? 'error' : 'warning',
        text: `${entryText(newest, t)} — ${timeAgo(age)}`,
      };
    }
  }
  const total = entries.reduce((sum, e) => sum + durationSeconds(e), 0);
  return {
    tone: null,
    text: `${t('alerts.noRecentAlerts')} (${t('alerts.totalDowntime', { duration: durationLabel(total) })})`,
  };
}

export function countLabel(entries, t) {
  const events = entries.filter((e) => e.type === 'event').length;
  const outages = entries.filter((e) => e.type === 'outage').length;
  if (events === 0 && outages === 0) return t('alerts.noEventsRecorded');
  return t('alerts.summary', {
    events: t('alerts.eventCount', { count: events }),
    outages: t('alerts.outageCount', { count: outages }),
  });
}

// The cause of the outage that started last, as words.
export function newestOutageCause(outages, t) {
  let best = null;
  let bestStart = null;
  for (const o of Array.isArray(outages) ? outages : []) {
    if (!o || typeof o !== 'object') continue;
    const start = toNs(member(o, 'startTimestampNs', 'start_timestamp_ns'));
    if (bestStart === null || start > bestStart) {
      best = o;
      bestStart = start;
    }
  }
  return outageCauseLabel(best?.cause ? String(best.cause) : 'UNKNOWN', t);
}
