// The Router trends as data: header states, the window and redraw pace,
// the dialog's figures and each chart's configuration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as tm from '../../../ui/js/router/trend-model.js';

const kMin = 60_000;
const samples = (minutes, extra = {}) =>
  Array.from({ length: minutes }, (_, i) => ({ t: i * kMin, dish_latency: i, pop_drop: 0.01, ...extra }));

test('header: empty under two samples; recording minutes under an hour; nothing said past it', () => {
  const cases = [
    [[], { few: true, status: '' }],
    [samples(1), { few: true, status: '' }],
    [samples(2), { few: false, status: 'Recording… 1 min so far' }],
    [samples(60), { few: false, status: 'Recording… 59 min so far' }],
    [samples(61), { few: false, status: '' }],
  ];
  for (const [input, want] of cases) assert.deepEqual(tm.trendHeader(input), want, `${input.length} samples`);
});

test('window and redraw pace: samples within the hours, every 10 s for one hour and 30 s for more', () => {
  const all = samples(24 * 60);
  assert.equal(tm.windowSamples(all, all.at(-1).t, 1).length, 61, 'the hour and its first minute');
  assert.equal(tm.windowSamples(all, all.at(-1).t, 24).length, all.length);
  const cases = [
    [9_999, 1, false],
    [10_000, 1, true],
    [29_999, 6, false],
    [30_000, 24, true],
  ];
  for (const [since, hours, want] of cases) assert.equal(tm.refreshDue(100_000 + since, 100_000, hours), want);
  assert.deepEqual(tm.kWindowHours.map(tm.hourLabel), ['1h', '6h', '12h', '24h']);
});

test('dialog figures: visible series only, current from the last visible one, non-numbers passed over', () => {
  const metric = tm.kTrendMetrics.latency;
  const ds = (data, hidden = false) => ({ data: data.map((y, x) => ({ x, y })), hidden });
  assert.deepEqual(tm.trendStats([ds([1, 2, null]), ds([10, NaN, 4]), ds([500], true)], metric), {
    current: '4.0 ms',
    min: '1.0 ms',
    max: '10.0 ms',
    avg: '4.3 ms',
  });
  assert.deepEqual(tm.trendStats([ds([5]), ds([null])], tm.kTrendMetrics.drop), {
    current: '—',
    min: '5.00 %',
    max: '5.00 %',
    avg: '5.00 %',
  });
  assert.deepEqual(tm.trendStats([ds([7], true)], metric), { current: '—', min: '—', max: '—', avg: '—' });
});

test('chart configuration: drop in percent, hidden series kept hidden, zones and fixed scale for the radios only', () => {
  const token = (name) => `colour(${name})`;
  const drop = tm.trendDatasets('drop', samples(3), new Set([0]), token);
  assert.deepEqual(
    drop.map((d) => [d.label, d.hidden, d.borderColor]),
    [
      ['Dish', true, 'colour(--color-router-dish)'],
      ['PoP', false, 'colour(--color-router-pop)'],
      ['PoP IPv6', false, 'colour(--color-router-pop-ipv6)'],
      ['Total', false, 'colour(--color-router-internet)'],
    ],
  );
  assert.deepEqual(
    drop[1].data.map((p) => p.y),
    [1, 1, 1],
  );
  const now = 10 * 3_600_000;
  const config = (chart, large = false) => tm.trendChartConfig(chart, { datasets: [], now, hours: 6, large, token });
  const temp = config('temp');
  assert.deepEqual(
    temp.options.plugins.routerTempZones.zones.map((z) => [z.from, z.to, z.colour]),
    [
      [0, 55, 'colour(--color-router-temp-good)'],
      [55, 70, 'colour(--color-router-temp-warn)'],
      [70, 100, 'colour(--color-router-temp-bad)'],
    ],
  );
  assert.deepEqual(
    [temp.options.scales.y.min, temp.options.scales.y.max, temp.options.scales.y.ticks.stepSize],
    [30, 80, 10],
  );
  const latency = config('latency');
  assert.deepEqual(latency.options.plugins.routerTempZones.zones, []);
  assert.deepEqual([latency.options.scales.y.min, latency.options.scales.y.title.text], [0, 'ms']);
  assert.deepEqual([latency.options.scales.x.min, latency.options.scales.x.max], [now - 6 * 3_600_000, now]);
  assert.equal(latency.options.plugins.legend.display, false);
  assert.equal(config('drop', true).options.plugins.legend.display, true);
  const label = latency.options.plugins.tooltip.callbacks.label({ dataset: { label: 'PoP' }, parsed: { y: 41.26 } });
  assert.equal(label, 'PoP: 41.3 ms');
});
