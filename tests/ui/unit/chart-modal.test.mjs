import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chartStats, durationText, pickSource } from '../../../ui/js/components/chart-modal.js';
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
