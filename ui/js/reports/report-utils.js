// The figures and texts the PDF report shares with the session view: route
// colours, thinning, the latency band, dates in the report locale, marker
// names and details, the speed-test window, sample statistics, the track
// distance, the region of a ping target and the place of a position.
import { t, getLocale } from '../i18n/i18n.js';
import { kDash, numberOr, formatFixed } from '../core/format.js';
import { classifyPingRegion } from '../ping/model.js';
import { kBuiltInMarkers, kSessionStartMarker } from '../config/defaults.js';
import { speedTestPeaks, speedTestStartTime, summariseSessionWeather } from '../session/summary.js';

export const kDownsampleLimit = 2500;
export const kBandBuckets = 500;
export const kSpeedTestWindowMs = 50_000;
export const kEarthRadiusKm = 6371;
export const kGeocodeTimeoutMs = 5000;
export const kGeocodeZoom = 10;
// The public place-search service; tests point it at a loopback fake.
export const kDefaultGeocodeBase = 'https://nominatim.openstreetmap.org';

const finite = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
};

// A route segment's colour on the report's white map image: the document's
// colours, the same whichever theme the page shows.
export function latencyColour(sample) {
  if (!sample || sample.download === null || sample.download === undefined) return '#94a3b8';
  const latency = numberOr(sample.latency, 0);
  if (latency < 30) return '#22c55e';
  if (latency < 60) return '#eab308';
  if (latency < 150) return '#f97316';
  return '#ef4444';
}

export function downsample(list, limit = kDownsampleLimit) {
  if (!Array.isArray(list) || list.length <= limit) return list;
  const n = list.length;
  const out = [list[0]];
  for (let i = 1; i <= limit - 2; i++) out.push(list[Math.round((i * (n - 1)) / (limit - 1))]);
  out.push(list[n - 1]);
  return out;
}

export function latencyBand(samples, buckets = kBandBuckets) {
  const band = { avg: [], min: [], max: [] };
  const usable = (Array.isArray(samples) ? samples : []).filter(
    (s) =>
      typeof s?.latency === 'number' && Number.isFinite(s.latency) && s.timestamp !== null && s.timestamp !== undefined,
  );
  if (!usable.length) return band;
  const first = usable[0].timestamp;
  const last = usable[usable.length - 1];
  const span = last.timestamp - first;
  if (!(span > 0)) {
    band.avg.push({ x: last.timestamp, y: last.latency });
    return band;
  }
  const width = span / buckets;
  const cells = new Map();
  for (const s of usable) {
    const b = Math.min(buckets - 1, Math.floor((s.timestamp - first) / width));
    const c = cells.get(b) ?? { sum: 0, count: 0, lo: Infinity, hi: -Infinity };
    c.sum += s.latency;
    c.count += 1;
    c.lo = Math.min(c.lo, s.latency);
    c.hi = Math.max(c.hi, s.latency);
    cells.set(b, c);
  }
  for (const b of [...cells.keys()].sort((a, z) => a - z)) {
    const c = cells.get(b);
    const x = Math.round(first + b * width);
    band.avg.push({ x, y: c.sum / c.count });
    band.min.push({ x, y: c.lo });
    band.max.push({ x, y: c.hi });
  }
  return band;
}

export function timeZoneName(instant, locale = getLocale()) {
  try {
    const parts = new Intl.DateTimeFormat(locale, { timeZoneName: 'short' }).formatToParts(new Date(instant));
    return parts.find((p) => p.type === 'timeZoneName')?.value ?? '';
  } catch {
    return '';
  }
}

const sameLocalDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function formatDateRange(start, end, locale = getLocale()) {
  const s = new Date(start);
  const e = new Date(end);
  const date = (d) => d.toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric' });
  const time = (d) => d.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
  if (sameLocalDay(s, e)) return `${date(s)}, ${time(s)} – ${time(e)} ${timeZoneName(start, locale)}`.trimEnd();
  return `${date(s)} – ${date(e)}`;
}

export function formatGeneratedDate(instant, locale = getLocale()) {
  const text = new Date(instant).toLocaleString(locale, {
    day: 'numeric',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
  return `${text} ${timeZoneName(instant, locale)}`.trimEnd();
}

export function formatTimeOfDay(instant, locale = getLocale()) {
  return new Date(instant).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

const kMarkerTypeKeys = Object.freeze({
  'session-start': 'reports.markerTypes.sessionStart',
  outage: 'reports.markerTypes.outage',
  'speed-test': 'reports.markerTypes.speedTest',
  tunnel: 'reports.markerTypes.tunnel',
  obstruction: 'reports.markerTypes.obstruction',
  weather: 'reports.markerTypes.weatherEvent',
  note: 'reports.markerTypes.note',
});

// The built-in kinds the table above does not name take the palette's own
// names (so "tunnel-in" reads as the chip does, "Tunnel In", in every
// language); a kind of the user's is named by its marker's label.
const kKindKeys = new Map([...kBuiltInMarkers, kSessionStartMarker].map((k) => [k.id, k.labelKey]));

export function markerTypeLabel(type, label = null) {
  const key = kMarkerTypeKeys[type] ?? kKindKeys.get(type);
  if (key) return t(key);
  if (typeof label === 'string' && label.trim()) return label;
  const text = String(type ?? '');
  return (text.charAt(0).toUpperCase() + text.slice(1)).replaceAll('-', ' ');
}

export function markerDetails(marker, samples) {
  const list = Array.isArray(samples) ? samples : [];
  if (!list.length) return kDash;
  let nearest = list[0];
  let best = Math.abs(numberOr(list[0].timestamp) - numberOr(marker?.timestamp));
  for (const s of list) {
    const d = Math.abs(numberOr(s.timestamp) - numberOr(marker?.timestamp));
    if (d < best) {
      best = d;
      nearest = s;
    }
  }
  if (marker?.type === 'speed-test') return marker.label ? String(marker.label) : kDash;
  if (marker?.type === 'outage') return t('reports.connectionLost');
  if (finite(nearest.download) === null || finite(nearest.latency) === null) return kDash;
  return `${formatFixed(nearest.download, 0, { group: true })} Mbps, ${formatFixed(nearest.latency, 0, { group: true })}ms`;
}

export function speedTestWindow(at, previous = null, length = kSpeedTestWindowMs) {
  const from = previous === null || previous === undefined ? at - length : Math.max(at - length, previous + 1);
  return { from, to: at };
}

export const peakThroughput = speedTestPeaks;
export const throughputOnset = speedTestStartTime;
export const summariseWeather = summariseSessionWeather;

export function seriesStats(samples, member) {
  const values = (Array.isArray(samples) ? samples : []).map((s) => finite(s?.[member])).filter((v) => v !== null);
  if (!values.length) return { min: null, max: null, avg: null };
  return { min: Math.min(...values), max: Math.max(...values), avg: values.reduce((a, b) => a + b, 0) / values.length };
}

export function averageSatellites(samples) {
  const values = (Array.isArray(samples) ? samples : []).map((s) => numberOr(s?.satellites, 0)).filter((v) => v > 0);
  if (!values.length) return kDash;
  return formatFixed(values.reduce((a, b) => a + b, 0) / values.length, 0, { group: true });
}

export function trackDistanceKm(samples) {
  const rad = (d) => (d * Math.PI) / 180;
  let km = 0;
  const list = Array.isArray(samples) ? samples : [];
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1].gps;
    const b = list[i].gps;
    if (!a || !b) continue;
    const dPhi = rad(b.lat - a.lat);
    const dLambda = rad(b.lon - a.lon);
    const h = Math.sin(dPhi / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLambda / 2) ** 2;
    km += kEarthRadiusKm * 2 * Math.atan2(Math.sqrt(h), Math.sqrt(1 - h));
  }
  return km;
}

// The report names a target's region as the Network view places it.
const kRegionNames = Object.freeze({
  usEast: 'reports.regions.usEast',
  usWest: 'reports.regions.usWest',
  eu: 'reports.regions.europe',
  asiaPacific: 'reports.regions.asiaPacific',
  other: 'reports.regions.other',
});

export const classifyRegion = (target) => t(kRegionNames[classifyPingRegion(target ?? {})]);

// The place of a position: "City, State, Country" from the place-search
// service, or null (no answer within the time limit, a failure, no parts).
export async function reverseGeocode(
  lat,
  lon,
  { base = kDefaultGeocodeBase, fetchImpl = globalThis.fetch, timeoutMs = kGeocodeTimeoutMs } = {},
) {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const url = `${String(base).replace(/\/+$/, '')}/reverse?format=json&lat=${lat}&lon=${lon}&zoom=${kGeocodeZoom}`;
    const response = await fetchImpl(url, { headers: { 'User-Agent': 'TalvoPro/1.0' }, signal: abort.signal });
    if (!response.ok) return null;
    const address = (await response.json())?.address ?? {};
    const parts = [address.city ?? address.town ?? address.village, address.state, address.country].filter(
      (p) => p !== undefined && p !== null && p !== '',
    );
    return parts.length ? parts.join(', ') : null;
  } catch (err) {
    console.warn('[ReportUtils] Reverse geocoding failed:', err);
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// «TRP-{yyyymmdd}-{hhmmss}» of the session's first sample in local time: the
// reference follows the session, not the moment of generation.
export function reportReference(startMs) {
  const d = new Date(startMs);
  const two = (n) => String(n).padStart(2, '0');
  return `TRP-${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
}
