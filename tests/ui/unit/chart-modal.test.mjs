import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chartStats, durationText, modalChartConfig, pickSource } from '../../../ui/js/components/chart-modal.js';
import { kChartDefs } from '../../../ui/js/charts/live-charts.js';
import { t } from '../../../ui/js/i18n/i18n.js';

const withPoints = (...ys) => ({ data: { datasets: [{ data: ys.map((y, i) => ({ x: i, y })) }] } });

test('chart dialog source: live only from the live view, session first from the session view', () => {
  const live = withPoints(1, 2);
  const session = withPoints(5);
  const empty = withPoints();
  const cases = [
    [{ from: 'live', live: empty }, null],
    [{ from: 'live', live: null }, null],
    [
      { from: 'live', live, session },
      { chart: live, session: false },
    ],
    [
      { from: 'session', live, session },
      { chart: session, session: true },
    ],
    [
      { from: 'session', live, session: empty },
      { chart: live, session: false },
    ],
    [{ from: 'session', live: empty, session: empty }, null],
  ];
  for (const [input, want] of cases) assert.deepEqual(pickSource(input), want);
});

test('chart dialog duration text and statistics', () => {
  for (const [input, want] of [
    [{ windowMinutes: 15 }, 'Last 15 minutes'],
    [{ windowMinutes: 60 }, 'Last 1 hours'],
    [{ windowMinutes: 360 }, 'Last 6 hours'],
    [{ windowMinutes: 1440 }, 'Last 24 hours'],
    [{ windowMinutes: 5, session: true }, 'Session recording'],
    [{ windowMinutes: 'archive' }, 'Archive'],
  ])
    assert.equal(durationText(input, t), want, JSON.stringify(input));

  const [down, , latency, drop] = kChartDefs;
  const pts = [{ y: 10 }, { y: null }, { y: 30 }, { y: 20 }];
  assert.deepEqual(chartStats(pts, down), {
    current: '20.0 Mbps',
    min: '10.0 Mbps',
    max: '30.0 Mbps',
    avg: '20.0 Mbps',
  });
  assert.deepEqual(chartStats([{ y: 25.4 }, { y: null }], latency), {
    current: '25 ms',
    min: '25 ms',
    max: '25 ms',
    avg: '25 ms',
  });
  assert.deepEqual(chartStats([], drop), { current: '—', min: '—', max: '—', avg: '—' });
});

test('chart dialog configuration: realtime only for a streaming live window, the session padded, y over the top point', () => {
  const [down] = kChartDefs;
  const token = (name) => (name === down.colourVar ? '#102030' : `colour(${name})`);
  const points = [
    { x: 1000, y: 50 },
    { x: 11_000, y: down.max * 2 },
  ];
  const timing = { refresh: 1000, delay: 1500, frameRate: 10 };
  const config = (opts) =>
    modalChartConfig(down, points, { session: false, win: 15, timing, markers: [], t, token, ...opts });
  const cases = [
    [{ win: 5 }, 'realtime'],
    [{ win: 60 }, 'time'],
    [{ win: 'archive' }, 'time'],
    [{ session: true, win: 5 }, 'time'],
  ];
  for (const [opts, type] of cases) assert.equal(config(opts).options.scales.x.type, type, JSON.stringify(opts));
  const session = config({ session: true, markers: [{ timestamp: 6000, label: 'Here' }] });
  assert.deepEqual([session.options.scales.x.min, session.options.scales.x.max], [900, 11_100]);
  assert.deepEqual(Object.keys(session.options.plugins.annotation.annotations), ['marker0']);
  assert.equal('annotation' in config({}).options.plugins, false, 'live charts carry no markers');

  const live = config({ win: 60 });
  assert.equal(live.options.scales.y.max, down.max * 2.2);
  assert.equal(live.data.datasets[0].backgroundColor, 'rgba(16, 32, 48, 0.25)');
  const axis = { min: 10, max: 20, ticks: [{ value: 9 }, { value: 10 }, { value: 20 }, { value: 21 }] };
  live.options.scales.x.afterBuildTicks(axis);
  assert.deepEqual(
    axis.ticks.map((k) => k.value),
    [10, 20],
    'ticks past either end are dropped',
  );
  assert.equal(live.options.scales.y.ticks.callback(12.345), '12.3 Mbps');
});
