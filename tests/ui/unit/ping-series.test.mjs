// The Charts tab's lines: live from the model's memory, or bucketed rows of
// a long range averaged per region; the pins' colours keep their place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chartLines, pinnedSeries, pinnedToken, kPinnedTokens, isKnownRange } from '../../../ui/js/ping/series.js';
import { kRegions } from '../../../ui/js/ping/model.js';

const kNow = 1_800_000_000_000;
const kMin = 60_000;

const emptyRegional = () => Object.fromEntries(kRegions.map((r) => [r.id, []]));
const entry = (key, service, location, latencyMs) => [key, { key, service, location, latencyMs }];

test('pinned series: known pins by place, then every custom target answered or not', () => {
  const latest = new Map([
    entry('a', 'CDN', 'London', 40),
    entry('b', 'DNS', '', null),
    entry('192.0.2.5', 'x', '', 12),
  ]);
  const series = pinnedSeries({
    pins: ['gone', 'b', 'a'],
    latest,
    customTargets: [
      { address: '192.0.2.5', label: 'NAS' },
      { address: '192.0.2.6', label: '' },
    ],
  });
  assert.deepEqual(series, [
    { key: 'b', label: 'DNS', token: kPinnedTokens[1], latest: null },
    { key: 'a', label: 'CDN (London)', token: kPinnedTokens[2], latest: 40 },
    { key: '192.0.2.5', label: 'Custom: NAS', token: '--color-ping-custom', latest: 12, custom: true },
    { key: '192.0.2.6', label: 'Custom: 192.0.2.6', token: '--color-ping-custom', latest: null, custom: true },
  ]);
  // The palette wraps round after its last colour.
  const many = Array.from({ length: kPinnedTokens.length + 1 }, (_, i) => `k${i}`);
  assert.equal(pinnedToken(many, many.at(-1)), kPinnedTokens[0]);
});

test('live lines: only the chosen range, broken where two points lie over 90 s apart', () => {
  const regional = emptyRegional();
  regional.eu = [
    { timestamp: kNow - 20 * kMin, avgLatency: 99 },
    { timestamp: kNow - 10 * kMin, avgLatency: 40 },
    { timestamp: kNow - 9 * kMin, avgLatency: 42 },
    { timestamp: kNow - 5 * kMin, avgLatency: 44 },
  ];
  const history = new Map([
    [
      'a',
      [
        { timestamp: kNow - 16 * kMin, latencyMs: 1 },
        { timestamp: kNow - 2 * kMin, latencyMs: null },
        { timestamp: kNow - kMin, latencyMs: 30 },
      ],
    ],
  ]);
  const pins = [{ key: 'a', label: 'A', token: kPinnedTokens[0] }];
  const lines = chartLines({ range: 15, rows: null, state: { regional, history }, pins, now: kNow });
  assert.deepEqual(
    lines.regional.map((r) => r.id),
    kRegions.map((r) => r.id),
  );
  assert.deepEqual(lines.regional[0].points, [
    { x: kNow - 10 * kMin, y: 40 },
    { x: kNow - 9 * kMin, y: 42 },
    { x: kNow - 9 * kMin + 1, y: null },
    { x: kNow - 5 * kMin, y: 44 },
  ]);
  assert.equal(lines.regional[0].token, '--color-ping-eu');
  assert.deepEqual(lines.pinned, [
    { key: 'a', label: 'A', token: kPinnedTokens[0], points: [{ x: kNow - kMin, y: 30 }] },
  ]);
});

test('bucketed lines: regions average their targets per bucket; gaps over two and a half buckets', () => {
  const bucket = 60_000;
  const row = (bucketTs, targetKey, address, location, avgLatencyMs) => ({
    bucketTs,
    targetKey,
    address,
    location,
    service: 'S',
    avgLatencyMs,
  });
  const rows = [
    row(kNow - 10 * bucket, 'lon', '198.51.100.1', 'London', 40),
    row(kNow - 10 * bucket, 'par', '198.51.100.2', 'Paris', 60),
    row(kNow - 9 * bucket, 'lon', '198.51.100.1', 'London', 30),
    row(kNow - 9 * bucket, 'par', '198.51.100.2', 'Paris', null),
    row(kNow - 5 * bucket, 'lon', '198.51.100.1', 'London', 20),
    row(kNow - 8 * bucket, 'ore', '198.51.100.3', 'Oregon', 70),
  ];
  const pins = [{ key: 'par', label: 'P', token: kPinnedTokens[0] }];
  const state = { regional: emptyRegional(), history: new Map() };
  const lines = chartLines({ range: 360, rows, state, pins, now: kNow });
  const byId = Object.fromEntries(lines.regional.map((r) => [r.id, r.points]));
  assert.deepEqual(byId.eu, [
    { x: kNow - 10 * bucket, y: 50 },
    { x: kNow - 9 * bucket, y: 30 },
    { x: kNow - 9 * bucket + 1, y: null },
    { x: kNow - 5 * bucket, y: 20 },
  ]);
  assert.deepEqual(byId.usWest, [{ x: kNow - 8 * bucket, y: 70 }]);
  assert.deepEqual(byId.asiaPacific, []);
  assert.deepEqual(lines.pinned[0].points, [{ x: kNow - 10 * bucket, y: 60 }]);
});

test('ranges: the three live ones and the two bucketed ones only', () => {
  for (const [minutes, known] of [
    [15, true],
    [30, true],
    [60, true],
    [360, true],
    [1440, true],
    [120, false],
    [NaN, false],
  ])
    assert.equal(isKnownRange(minutes), known, String(minutes));
});
