// The lines of the Network view's Charts tab: one a region and one a pinned
// or custom target, live from the model's memory or from the database's
// buckets for the long ranges. No DOM here: colours are theme tokens the
// view resolves when it draws.
import { kRegions, classifyPingRegion, insertGaps } from './model.js';

export const kLiveRanges = Object.freeze([15, 30, 60]);
export const kSnapshotRanges = Object.freeze({
  360: { bucketMs: 60_000, refreshMs: 30_000 },
  1440: { bucketMs: 300_000, refreshMs: 120_000 },
});
const kLiveGapMs = 90_000;

export const isKnownRange = (minutes) => kLiveRanges.includes(minutes) || Boolean(kSnapshotRanges[minutes]);

// A pinned target's colour stays with its place in the pin list.
export const pinnedToken = (pins, key) => kPinnedTokens[pins.indexOf(key) % kPinnedTokens.length];
export const kPinnedTokens = Object.freeze([
  '--color-ping-pin-1',
  '--color-ping-pin-2',
  '--color-ping-pin-3',
  '--color-ping-pin-4',
  '--color-ping-pin-5',
  '--color-ping-pin-6',
]);
export const kCustomToken = '--color-ping-custom';

export const targetLabel = (e) => (e.location ? `${e.service} (${e.location})` : e.service);

// The pinned targets the model knows, then every custom target (answered or
// not), each with its legend label, colour token and latest latency.
export function pinnedSeries({ pins, latest, customTargets = [] }) {
  const series = [];
  for (const key of pins) {
    const e = latest.get(key);
    if (e) series.push({ key, label: targetLabel(e), token: pinnedToken(pins, key), latest: e.latencyMs });
  }
  for (const c of customTargets) {
    series.push({
      key: c.address,
      label: `Custom: ${c.label || c.address}`,
      token: kCustomToken,
      latest: latest.get(c.address)?.latencyMs ?? null,
      custom: true,
    });
  }
  return series;
}

// The buckets of one region: every target of it averaged per bucket.
function regionBuckets(rows, regionId) {
  const buckets = new Map();
  for (const row of rows) {
    if (row.avgLatencyMs == null) continue;
    const target = { address: row.address ?? row.targetKey, service: row.service, location: row.location };
    if (classifyPingRegion(target) !== regionId) continue;
    if (!buckets.has(row.bucketTs)) buckets.set(row.bucketTs, []);
    buckets.get(row.bucketTs).push(row.avgLatencyMs);
  }
  return [...buckets].sort((a, b) => a[0] - b[0]).map(([x, v]) => ({ x, y: v.reduce((s, n) => s + n, 0) / v.length }));
}

function targetPoints(key, { rows, history, from }) {
  if (rows)
    return rows
      .filter((row) => row.targetKey === key && row.avgLatencyMs != null)
      .map((row) => ({ x: row.bucketTs, y: row.avgLatencyMs }));
  return (history.get(key) ?? [])
    .filter((p) => p.timestamp >= from && p.latencyMs != null)
    .map((p) => ({ x: p.timestamp, y: p.latencyMs }));
}

// `rows`: the bucketed answer of a long range, or null for a live one;
// `state`: the model's state; `pins`: the series of pinnedSeries. Each line's
// points break where two of them lie further apart than the range's gap.
export function chartLines({ range, rows, state, pins, now }) {
  const from = now - range * 60_000;
  const gap = kSnapshotRanges[range] ? 2.5 * kSnapshotRanges[range].bucketMs : kLiveGapMs;
  const regional = kRegions.map((r) => {
    const points = rows
      ? regionBuckets(rows, r.id)
      : state.regional[r.id].filter((p) => p.timestamp >= from).map((p) => ({ x: p.timestamp, y: p.avgLatency }));
    return { id: r.id, labelKey: r.key, token: r.token, points: insertGaps(points, gap) };
  });
  const pinned = pins.map((s) => ({
    key: s.key,
    label: s.label,
    token: s.token,
    points: insertGaps(targetPoints(s.key, { rows, history: state.history, from }), gap),
  }));
  return { regional, pinned };
}
