import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  visibleRangeMax,
  chartDescription,
  nearestIndex,
  tooltipRows,
  tooltipPosition,
} from '../../../ui/js/charts/chart-plugins.js';
import { kChartDefs } from '../../../ui/js/charts/live-charts.js';

test('visible-range maximum looks only at the points on screen', () => {
  const now = 10_000_000;
  const delay = 1500;
  const duration = 60_000;
  const pts = [
    { x: now - delay - duration - 1, y: 900 }, // scrolled out
    { x: now - delay - 30_000, y: 200 },
    { x: now - delay - 10_000, y: null },
    { x: now - 100, y: 800 }, // not yet drawn (inside the delay)
  ];
  for (const [suggestedMax, want] of [
    [100, 220],
    [300, 300],
  ]) {
    assert.ok(
      Math.abs(visibleRangeMax(pts, { now, delay, duration, suggestedMax }) - want) < 1e-9,
      String(suggestedMax),
    );
  }
  assert.equal(visibleRangeMax([], { now, delay, duration, suggestedMax: 40 }), 40);
  // Duration defaults to 15 minutes.
  assert.ok(Math.abs(visibleRangeMax([{ x: now - 800_000, y: 50 }], { now, suggestedMax: 2 }) - 55) < 1e-9);
});

test('accessible chart description', () => {
  const fmt = (ms) => `t${ms}`;
  const cases = [
    [{ title: '', datasets: [] }, 'Chart.'],
    [
      {
        title: 'Latency',
        datasets: [
          {
            label: 'Latency',
            data: [
              { x: 1, y: 10 },
              { x: 2, y: 20 },
              { x: 3, y: null },
            ],
          },
        ],
      },
      'Latency from t1 to t3. Latency: average 15.0, peak 20.0.',
    ],
    [
      {
        title: 'Usage',
        labels: ['Mon', 'Tue', 'Wed'],
        datasets: [
          { label: 'Down', data: [1, 2, 6] },
          { label: '__guide', data: [100] },
        ],
      },
      'Usage from Mon to Wed. Down: average 3.0, peak 6.0.',
    ],
    [{ title: 'Power', datasets: [{ label: 'Power', data: [{ x: 5, y: null }] }] }, 'Power.'],
  ];
  for (const [input, want] of cases) assert.equal(chartDescription(input, fmt), want);
});

test('unified tooltip: nearest point, reach and row texts', () => {
  const pts = [
    { x: 1000, y: 1 },
    { x: 2000, y: 2 },
    { x: 3000, y: 3 },
    { x: 4000, y: 4 },
  ];
  for (const [t, want] of [
    [4100, 3],
    [2900, 2],
    [2400, 1],
    [-50, 0],
    [99999, 3],
  ])
    assert.equal(nearestIndex(pts, t), want, String(t));
  assert.equal(nearestIndex([], 5), -1);

  const [down, , latency, drop] = kChartDefs;
  const rows = tooltipRows(
    [
      { def: down, points: [{ x: 10_000, y: 123.456 }] },
      { def: latency, points: [{ x: 7_000, y: 30 }] }, // 3 s away: out of reach
      { def: drop, points: [{ x: 10_500, y: null }] },
    ],
    10_000,
  );
  assert.deepEqual(
    rows.map((r) => r.text),
    ['123.5 Mbps', '—', '—'],
  );
  assert.deepEqual(
    rows.map((r) => r.index),
    [0, -1, -1],
  );
});

test('tooltip box placement: offset, flip at the right edge, kept inside, zoom divided out', () => {
  const vp = { width: 1000, height: 800 };
  const box = { width: 200, height: 100 };
  for (const [at, zoom, want] of [
    [{ x: 100, y: 400 }, 1, { left: 114, top: 290 }],
    [{ x: 900, y: 400 }, 1, { left: 686, top: 290 }],
    [{ x: 100, y: 50 }, 1, { left: 114, top: 8 }],
    [{ x: 200, y: 800 }, 2, { left: 114, top: 290 }],
  ])
    assert.deepEqual(tooltipPosition({ ...at, ...box }, vp, zoom), want, JSON.stringify([at, zoom]));
});

test("chart times follow the page language's locale, not the runtime's: 24-hour for English (en-GB)", async () => {
  const { hhmmss } = await import('../../../ui/js/charts/chart-plugins.js');
  const { changeLanguage } = await import('../../../ui/js/i18n/i18n.js');
  changeLanguage('en');
  const at = new Date(2026, 0, 5, 13, 5, 9).getTime();
  assert.equal(hhmmss(at), '13:05:09');
});

test('the hidden time axis draws its grid at the quarters its labels name', async () => {
  const { quarterTicks } = await import('../../../ui/js/charts/live-charts.js');
  const axis = { min: 1_000_000, max: 1_900_000, ticks: [] };
  quarterTicks(axis);
  assert.deepEqual(
    axis.ticks.map((t) => t.value),
    [1_000_000, 1_225_000, 1_450_000, 1_675_000, 1_900_000],
  );
  const empty = { min: 5, max: 5, ticks: [{ value: 1 }] };
  quarterTicks(empty);
  assert.deepEqual(empty.ticks, [{ value: 1 }], 'an axis without a range keeps what it had');
});

test("a streaming chart's label: written by any update but a refresh, and by a refresh once it is 15 s old", async (t) => {
  const { createChartPlugins } = await import('../../../ui/js/charts/chart-plugins.js');
  const accessible = createChartPlugins().find((p) => p.id === 'talvoAccessibleLabel');
  const attrs = new Map();
  const canvas = {
    dataset: { title: 'Download' },
    getAttribute: (k) => attrs.get(k) ?? null,
    setAttribute: (k, v) => attrs.set(k, String(v)),
    hasAttribute: (k) => attrs.has(k),
  };
  const chart = { canvas, options: {}, data: { datasets: [{ label: 'Download', data: [] }] } };
  // (The clock by hand: Node 18's mock timers have no Date.)
  let now = 1_000_000;
  t.mock.method(Date, 'now', () => now);
  const labelAfter = (mode, ys) => {
    chart.data.datasets[0].data = ys.map((y, i) => ({ x: i * 1000, y }));
    accessible.afterUpdate(chart, { mode });
    return canvas.getAttribute('aria-label');
  };
  assert.match(labelAfter('quiet', [10]), /average 10\.0/, 'the first refresh labels an unlabelled chart');
  for (const [advanceMs, mode, ys, want] of [
    [1000, 'quiet', [20], /average 10\.0/],
    [1000, 'none', [30], /average 30\.0/],
    [14_000, 'quiet', [40], /average 30\.0/],
    [1000, 'quiet', [50], /average 50\.0/],
    [0, undefined, [60], /average 60\.0/],
  ]) {
    now += advanceMs;
    assert.match(labelAfter(mode, ys), want, `${mode} after ${advanceMs} ms`);
  }
});
