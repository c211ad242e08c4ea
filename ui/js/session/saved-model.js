// What the Session module's saved side works out without the page: the
// overview's points, positions lent to them by the track, the saved list's
// search, the Summary tab's rows and the time bounds of what is shown.
import { clockHms, pointWeather } from './summary.js';
import { formatFixed } from '../core/format.js';
import { kBuiltInMarkers, kSessionStartMarker } from '../config/defaults.js';

// Opening waits this long for the overview before it gives up.
export const kOverviewTimeoutMs = 30_000;
// A track point this close in time lends its position to a data point.
export const kAttachReachMs = 60_000;

export const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
export const num = (v) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};
const fixed = (v, n) => (num(v) === null ? null : formatFixed(num(v), n));

// The overview's bucketed points as session points, absent values null.
export function overviewPoints(chartData) {
  return (Array.isArray(chartData) ? chartData : [])
    .filter((p) => num(p?.timestamp) !== null)
    .map((p) => ({
      timestamp: num(p.timestamp),
      download: num(p.download),
      upload: num(p.upload),
      latency: num(p.latency),
      dropRate: num(p.dropRate),
      power: num(p.power),
      satellites: num(p.satellites),
      latencyMin: num(p.latencyMin),
      latencyMax: num(p.latencyMax),
    }));
}

// One forward walk over the track: each data point takes the position of
// the nearest track point when it is less than 60 s away and no other data
// point is nearer to it. A track point is where the dish was at its own
// time: lent across seconds the GPS had no fix, it would place them where
// the dish no longer was (or not yet).
export function attachPositions(data, track) {
  const list = Array.isArray(track) ? track : [];
  let i = 0;
  data.forEach((p, j) => {
    if (list.length === 0) return;
    while (
      i + 1 < list.length &&
      Math.abs(list[i + 1].timestamp - p.timestamp) < Math.abs(list[i].timestamp - p.timestamp)
    )
      i++;
    const tp = list[i];
    const away = (q) => (q ? Math.abs(tp.timestamp - q.timestamp) : Infinity);
    const own = away(p);
    if (own < kAttachReachMs && own <= away(data[j - 1]) && own <= away(data[j + 1]))
      p.gps = { lat: tp.lat ?? null, lon: tp.lon ?? null, alt: tp.alt ?? null };
  });
  return data;
}

// The weather the collector took during the session ({timestamp, reply},
// oldest first) lent to its points: each takes the newest snapshot at or
// before it, those before the first snapshot the first one.
export function attachWeather(data, snapshots) {
  const list = (Array.isArray(snapshots) ? snapshots : [])
    .filter((w) => num(w?.timestamp) !== null && w.reply && typeof w.reply === 'object')
    .sort((a, b) => num(a.timestamp) - num(b.timestamp));
  if (list.length === 0) return data;
  let i = 0;
  for (const p of data) {
    while (i + 1 < list.length && num(list[i + 1].timestamp) <= p.timestamp) i++;
    p.weather = pointWeather(list[i].reply);
  }
  return data;
}

// The built-in kinds by id, for the labels a recording stored as they were.
const kBuiltInKinds = new Map([...kBuiltInMarkers, kSessionStartMarker].map((k) => [k.id, k]));

// The nearest track point to ts within the attach reach, or null.
function nearestTrackPoint(track, ts) {
  let best = null;
  for (const tp of track) {
    const gap = Math.abs(num(tp.timestamp) - ts);
    if (gap < kAttachReachMs && (best === null || gap < best.gap)) best = { tp, gap };
  }
  return best?.tp ?? null;
}

// A stored marker as the recorder's own markers look: its clock text, its
// stored position as `gps` (the altitude, which the marker row does not
// keep, from the track point of that moment) and, when its label is still
// the built-in kind's English default, that kind's translation key, so it
// follows the page's language as the palette does.
export function savedMarker(m, { clock, track = [] }) {
  const ts = num(m?.timestamp);
  const lat = num(m?.gpsLat ?? m?.gps?.lat);
  const lon = num(m?.gpsLon ?? m?.gps?.lon);
  const out = { ...m, time: ts === null ? '' : clock(ts) };
  if (lat !== null && lon !== null && !(lat === 0 && lon === 0)) {
    const alt = num(m?.gpsAlt ?? m?.gps?.alt) ?? num(nearestTrackPoint(track, ts)?.alt);
    out.gps = { lat, lon, alt };
  } else out.gps = null;
  const kind = kBuiltInKinds.get(m?.type);
  if (kind && !m.labelKey && (m.label === kind.label || !m.label)) out.labelKey = kind.labelKey;
  return out;
}

// The track as route points.
export const trackPoints = (track) =>
  (Array.isArray(track) ? track : []).map((tp) => ({
    timestamp: num(tp.timestamp),
    download: num(tp.download),
    upload: num(tp.upload),
    latency: num(tp.latency),
    dropRate: num(tp.dropRate),
    gps: { lat: num(tp.lat), lon: num(tp.lon), alt: num(tp.alt) },
  }));

export function withTimeout(promise, ms, setTimer) {
  return new Promise((resolve, reject) => {
    const timer = setTimer(() => reject(new Error(`timed out after ${ms} ms`)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

// The saved list's entries whose name or terminal holds the query (any case).
export function filterSessions(list, query, terminalName) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!q) return list;
  return list.filter(
    (e) =>
      String(e.name ?? '')
        .toLowerCase()
        .includes(q) || terminalName(e).toLowerCase().includes(q),
  );
}

// The first and last timestamps of the points, null when there are none.
export const timeBounds = (data) =>
  data.length ? { min: data[0].timestamp, max: data[data.length - 1].timestamp } : null;

// The Summary tab's rows, [label, value or null, unit]: the overview's
// times, the summary's figures, the counts and how long the overview took.
export function summaryRows(overview, summary, { t, locale, trackLength, queryMs }) {
  const o = overview ?? {};
  const sum = summary ?? {};
  const when = (ts) => {
    const n = num(ts);
    const date = n === null ? null : new Date(n);
    return date && !Number.isNaN(date.getTime()) ? date.toLocaleString(locale) : '—';
  };
  const start = num(o.startTime);
  const end = num(o.endTime);
  const duration = num(sum.duration) ?? (start !== null && end !== null ? end - start : 0);
  const label = (k) => t(`session.summaryLabels.${k}`);
  return [
    [t('session.start'), when(start)],
    [t('location.end'), end === null ? t('tools.trace.inProgress') : when(end)],
    [t('session.stats.duration'), clockHms(duration)],
    [label('avgDownload'), fixed(sum.avgDownload, 1), ' Mbps'],
    [label('peakDownload'), fixed(sum.peakDownload, 1), ' Mbps'],
    [label('avgUpload'), fixed(sum.avgUpload, 1), ' Mbps'],
    [label('peakUpload'), fixed(sum.peakUpload, 1), ' Mbps'],
    [label('avgLatency'), fixed(sum.avgLatency, 0), ' ms'],
    [label('bestLatency'), fixed(sum.bestLatency, 0), ' ms'],
    [label('avgDropRate'), fixed(sum.avgDropRate, 2), '%'],
    [label('avgPower'), fixed(sum.avgPower, 0), ' W'],
    [t('session.excelSummary.dataPoints'), (num(o.dataPoints) ?? num(sum.dataPoints) ?? 0).toLocaleString(locale)],
    [t('reports.pdf.gpsPoints'), trackLength.toLocaleString(locale)],
    [t('tools.dns.queryTime'), `${queryMs} ms`],
  ];
}
