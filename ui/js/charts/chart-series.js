// The data side of the live and archive charts: the time windows and their
// buckets, gap insertion, the series built from the database's chart points,
// the dish's own history ring and the merge of the two for the back-fill.
// Pure functions, no page or chart objects.

import { timeAmount } from '../core/format.js';

export const kMaxPoints = 900;
export const kWindows = Object.freeze([2, 5, 15, 60, 360, 1440, 'archive']);
export const kStartWindow = 15;
export const kArchiveRangeMs = 5_184_000_000;
export const kArchiveRetentionDays = 60;
export const kRawGapMs = 5000;
export const kBackfillSpanMs = 900_000;
export const kDishSampleMs = 1000;

// Bucket and refresh period of the refreshed (snapshot) windows.
export const kSnapshotSettings = Object.freeze({
  60: Object.freeze({ bucketMs: 4800, refreshMs: 15_000 }),
  360: Object.freeze({ bucketMs: 28_800, refreshMs: 30_000 }),
  1440: Object.freeze({ bucketMs: 115_200, refreshMs: 120_000 }),
});

// The series the chart queries answer, in the order of the chart points.
export const kSeriesKeys = Object.freeze(['download', 'upload', 'latency', 'dropRate', 'power']);
export const kBandKeys = Object.freeze(['latencyMin', 'latencyMax']);

// A window as the range buttons give it ("60", 60, "archive"); null when it
// is none of the seven.
export function normaliseWindow(value) {
  if (value === 'archive') return 'archive';
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && kWindows.includes(n) ? n : null;
}

export function modeOf(window) {
  if (window === 'archive') return 'archive';
  return window >= 60 ? 'snapshot' : 'stream';
}

// The four offsets under a chart before its last one ("Now"), in seconds;
// the archive's in days.
const kTimeOffsets = {
  2: [120, 90, 60, 30],
  5: [300, 225, 150, 75],
  15: [900, 675, 450, 225],
  60: [3600, 2700, 1800, 900],
  360: [21600, 16200, 10800, 5400],
  1440: [86400, 64800, 43200, 21600],
};
const kArchiveDays = [60, 45, 30, 15];

// "-11m15s" in English, "-11 min 15 s" in German: the pieces are joined
// as the language joins a number and its unit.
function offsetLabel(seconds) {
  const pieces = [];
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  if (h) pieces.push(timeAmount(h, 'h'));
  if (m) pieces.push(timeAmount(m, 'm'));
  if (s) pieces.push(timeAmount(s, 's'));
  const gap = pieces.some((p) => p.includes(' ')) ? ' ' : '';
  return `-${pieces.join(gap)}`;
}

export function timeLabels(window) {
  if (window === 'archive') return kArchiveDays.map((n) => `-${timeAmount(n, 'd')}`);
  return (kTimeOffsets[window] ?? kTimeOffsets[kStartWindow]).map(offsetLabel);
}

// How many points a streaming chart shows: the window plus what the
// display delay holds back, plus one.
export function visiblePointCount(windowMinutes, delayMs) {
  return windowMinutes * 60 + Math.ceil(delayMs / 1000) + 1;
}

// The archive's bucket for a span in minutes (0: raw points).
export function bucketForSpan(spanMinutes) {
  if (spanMinutes <= 15) return 0;
  if (spanMinutes <= 60) return 10_000;
  if (spanMinutes <= 360) return 30_000;
  if (spanMinutes <= 1440) return 120_000;
  if (spanMinutes <= 10_080) return 720_000;
  if (spanMinutes <= 20_160) return 1_440_000;
  if (spanMinutes <= 43_200) return 2_880_000;
  return 5_760_000;
}

// A null point just after every hole wider than the threshold, so that the
// line breaks there instead of bridging the missing time.
export function insertGaps(points, thresholdMs) {
  const out = [];
  for (let i = 0; i < points.length; i++) {
    if (i > 0 && points[i].x - points[i - 1].x > thresholdMs) out.push({ x: points[i - 1].x + 1, y: null });
    out.push(points[i]);
  }
  return out;
}

const isValue = (v) => typeof v === 'number' && Number.isFinite(v);

// Series of the chart points (objects with `timestamp` and one member per
// key). keepNull: absent values stay as null points (the snapshot keeps the
// holes of its buckets), else they are left out.
export function seriesFromPoints(rows, keys = [...kSeriesKeys, ...kBandKeys], { keepNull = false } = {}) {
  const out = Object.fromEntries(keys.map((k) => [k, []]));
  for (const row of Array.isArray(rows) ? rows : []) {
    const x = Number(row?.timestamp);
    if (!Number.isFinite(x)) continue;
    for (const k of keys) {
      const v = row[k];
      if (isValue(v)) out[k].push({ x, y: v });
      else if (keepNull) out[k].push({ x, y: null });
    }
  }
  return out;
}

// The snapshot's series: value series with their holes kept, the latency
// band only where the bucket had a minimum or maximum, gaps at 2 buckets.
export function snapshotSeries(rows, bucketMs) {
  const values = seriesFromPoints(rows, kSeriesKeys, { keepNull: true });
  const band = seriesFromPoints(rows, kBandKeys);
  const out = {};
  for (const [k, pts] of Object.entries({ ...values, ...band })) out[k] = insertGaps(pts, 2 * bucketMs);
  return out;
}

// The archive's series: present values only, gaps at 5 s for raw points,
// else at 2 buckets. The charts take their points in time order (the gaps,
// the fill and the axis's ends are found from it): an answer joined from
// the five-minute rows and the raw samples is put in order if it came
// otherwise.
export function archiveSeries(rows, bucketMs) {
  const threshold = bucketMs === 0 ? kRawGapMs : 2 * bucketMs;
  const list = Array.isArray(rows) ? rows : [];
  const stamp = (row) => Number(row?.timestamp);
  const ordered = list.every((row, i) => i === 0 || !(stamp(row) < stamp(list[i - 1])))
    ? list
    : [...list].sort((a, b) => stamp(a) - stamp(b));
  const out = {};
  for (const [k, pts] of Object.entries(seriesFromPoints(ordered))) out[k] = insertGaps(pts, threshold);
  return out;
}

const member = (o, camel, snake) => (o && typeof o === 'object' ? (o[camel] ?? o[snake]) : undefined);

// The ring is written at `current`: rotating left by it puts the oldest
// sample first.
export function rotateLeft(values, current) {
  const list = Array.isArray(values) ? values : [];
  const n = list.length;
  if (!n) return [];
  const c = Number(current);
  const shift = Number.isFinite(c) ? ((Math.trunc(c) % n) + n) % n : 0;
  return [...list.slice(shift), ...list.slice(0, shift)];
}

// The dish's `get_history` answer as series on the wall clock: the newest
// sample at now, one second apart; throughput in Mbps, drop rate in per cent.
export function dishHistorySeries(answer, now) {
  const h = member(answer, 'dishGetHistory', 'dish_get_history');
  if (!h || typeof h !== 'object') return null;
  const current = member(h, 'current', 'current') ?? 0;
  const arrays = {
    download: [member(h, 'downlinkThroughputBps', 'downlink_throughput_bps'), (v) => v / 1_000_000],
    upload: [member(h, 'uplinkThroughputBps', 'uplink_throughput_bps'), (v) => v / 1_000_000],
    // -1 ms and 0 W are seconds the dish did not measure: gaps.
    latency: [member(h, 'popPingLatencyMs', 'pop_ping_latency_ms'), (v) => (v >= 0 ? v : null)],
    dropRate: [member(h, 'popPingDropRate', 'pop_ping_drop_rate'), (v) => v * 100],
    power: [member(h, 'powerIn', 'power_in'), (v) => (v > 0 ? v : null)],
  };
  // `current` counts the samples written since the dish booted. Until the
  // ring is full only indices 0 … current − 1 hold data; the rest are the
  // ring's unwritten zeros, which are no measurement and are left out (the
  // chart then shows a gap before the first sample, not a run of zeros).
  const written = Number(current);
  const ringLength = (arrays.download[0] ?? []).length;
  const partial = Number.isFinite(written) && written >= 0 && written < ringLength;
  const ordered = (values) =>
    partial ? (Array.isArray(values) ? values.slice(0, Math.trunc(written)) : []) : rotateLeft(values, current);
  const rotated = Object.fromEntries(Object.entries(arrays).map(([k, [values]]) => [k, ordered(values)]));
  const f = rotated.download.length;
  const series = {};
  for (const [k, [, scale]] of Object.entries(arrays)) {
    series[k] = [];
    rotated[k].forEach((raw, i) => {
      const v = Number(raw);
      if (raw === null || raw === undefined || !Number.isFinite(v)) return;
      series[k].push({ x: now - (f - i - 1) * kDishSampleMs, y: scale(v) });
    });
  }
  const power = rotated.power.length ? Number(rotated.power[rotated.power.length - 1]) || 0 : 0;
  return {
    series,
    power,
    eventLog: member(h, 'eventLog', 'event_log') ?? null,
    outages: member(h, 'outages', 'outages') ?? [],
  };
}

// One series of the back-fill: database points in a second the dish also
// covers are dropped (the dish's own sample wins), the rest sorted by time,
// gaps at 5 s, the newest 900 kept.
export function mergeSeries(dbPoints = [], dishPoints = []) {
  const dishSeconds = new Set(dishPoints.map((p) => Math.round(p.x / 1000)));
  const kept = dbPoints.filter((p) => !dishSeconds.has(Math.round(p.x / 1000)));
  const all = [...kept, ...dishPoints].sort((a, b) => a.x - b.x);
  return insertGaps(all, kRawGapMs).slice(-kMaxPoints);
}

export function mergeBackfill(dbSeries, dishSeries) {
  const out = {};
  for (const k of kSeriesKeys) out[k] = mergeSeries(dbSeries?.[k] ?? [], dishSeries?.[k] ?? []);
  return out;
}

// The archive's query for one range: `query(deviceId, from, to, bucket)`
// answers the chart points.
export async function archiveQuery(query, deviceId, from, to, bucketMs) {
  const rows = await query(deviceId, from, to, bucketMs);
  return { bucketMs, from, to, series: archiveSeries(rows, bucketMs) };
}

export async function detailQuery(query, deviceId, from, to) {
  return archiveQuery(query, deviceId, from, to, bucketForSpan((to - from) / 60_000));
}

// The overview: the detail query over the whole range and, when the data
// covers a shorter span whose bucket is finer, once more over the whole
// range with that bucket.
export async function overviewQuery(query, deviceId, from, to) {
  const first = await detailQuery(query, deviceId, from, to);
  const times = first.series.download.filter((p) => p.y !== null).map((p) => p.x);
  if (!times.length) return first;
  // The points come oldest first.
  const lo = Math.max(from, times[0] - 2 * first.bucketMs);
  const hi = Math.min(to, times[times.length - 1] + 2 * first.bucketMs);
  const finer = bucketForSpan((hi - lo) / 60_000);
  if (finer >= first.bucketMs) return first;
  return archiveQuery(query, deviceId, from, to, finer);
}
