// The saved side's figures without the page: the list's search, the
// Summary tab's rows from an overview and a summary with values missing or
// sent as text, the time bounds, the overview's time limit and the weather
// the collector filed under the session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  attachWeather,
  filterSessions,
  overviewPoints,
  summaryRows,
  timeBounds,
  withTimeout,
} from '../../../ui/js/session/saved-model.js';
import { sessionCsv } from '../../../ui/js/session/exports.js';
import { summariseSessionWeather } from '../../../ui/js/session/summary.js';

const t = (key) => key;

test('the saved list matches a query in the name or the terminal, in any case, trimmed', () => {
  const list = [
    { id: 'a', name: 'Morning drive', terminal: 'Van dish' },
    { id: 'b', name: 'Coast road', terminal: 'rev4_prod1' },
    { id: 'c', name: null, terminal: '' },
  ];
  const terminal = (e) => e.terminal;
  for (const [query, want] of [
    ['', 'abc'],
    ['   ', 'abc'],
    [' MORNING ', 'a'],
    ['van', 'a'],
    ['REV4', 'b'],
    ['o', 'ab'],
    ['nothing like it', ''],
    [null, 'abc'],
  ])
    assert.equal(
      filterSessions(list, query, terminal)
        .map((e) => e.id)
        .join(''),
      want,
      String(query),
    );
});

test('the Summary rows: figures rounded, missing ones null, text numbers read, times from the overview', () => {
  const t0 = Date.UTC(2026, 2, 2, 9);
  const overview = { startTime: t0, endTime: String(t0 + 125_000), dataPoints: '1234' };
  const summary = { avgDownload: '52.345', peakDownload: 60, avgLatency: 44.6, avgDropRate: 0.125, avgPower: null };
  const rows = summaryRows(overview, summary, { t, locale: 'en-GB', trackLength: 4, queryMs: 17 });
  const byLabel = Object.fromEntries(rows.map(([label, value, unit]) => [label, [value, unit]]));
  assert.deepEqual(byLabel['session.stats.duration'], ['00:02:05', undefined], 'the times give the duration');
  assert.deepEqual(byLabel['session.summaryLabels.avgDownload'], ['52.3', ' Mbps']);
  assert.deepEqual(byLabel['session.summaryLabels.peakDownload'], ['60.0', ' Mbps']);
  assert.deepEqual(byLabel['session.summaryLabels.avgLatency'], ['45', ' ms']);
  assert.deepEqual(byLabel['session.summaryLabels.avgDropRate'], ['0.13', '%']);
  assert.deepEqual(byLabel['session.summaryLabels.avgPower'], [null, ' W']);
  assert.deepEqual(byLabel['session.summaryLabels.bestLatency'], [null, ' ms']);
  assert.equal(byLabel['session.excelSummary.dataPoints'][0], '1,234');
  assert.equal(byLabel['reports.pdf.gpsPoints'][0], '4');
  assert.equal(byLabel['tools.dns.queryTime'][0], '17 ms');

  const open = summaryRows({ startTime: 'not a time' }, { duration: 5000 }, { t, trackLength: 0, queryMs: 0 });
  const openBy = Object.fromEntries(open.map(([label, value]) => [label, value]));
  assert.equal(openBy['session.start'], '—', 'an unreadable start');
  assert.equal(openBy['location.end'], 'tools.trace.inProgress', 'no end yet');
  assert.equal(openBy['session.stats.duration'], '00:00:05', "the summary's duration wins");
  assert.equal(summaryRows(null, null, { t, trackLength: 0, queryMs: 0 })[2][1], '00:00:00');
});

test('time bounds span the first and last points; none without points', () => {
  assert.equal(timeBounds([]), null);
  assert.deepEqual(timeBounds([{ timestamp: 5 }, { timestamp: 9 }, { timestamp: 12 }]), { min: 5, max: 12 });
});

test('the overview time limit rejects a late answer and passes an early one or its failure', async () => {
  const timers = [];
  const setTimer = (f, ms) => {
    timers.push(ms);
    return setTimeout(f, 0);
  };
  await assert.rejects(withTimeout(new Promise(() => {}), 30_000, setTimer), /timed out after 30000 ms/);
  assert.equal(await withTimeout(Promise.resolve('ok'), 30_000, (f, ms) => setTimeout(f, ms)), 'ok');
  await assert.rejects(withTimeout(Promise.reject(new Error('db locked')), 30_000, setTimer), /db locked/);
  assert.deepEqual(timers, [30_000, 30_000]);
});

test('a saved session lends its weather snapshots to its points, and the CSV and the report summary carry them', () => {
  const data = attachWeather(
    overviewPoints([{ timestamp: 1000, download: 1 }, { timestamp: 61_000 }, { timestamp: 1_900_000 }]),
    [
      { timestamp: 1_801_000, reply: { main: { temp: 5 }, weather: [{ description: 'clear sky' }] } },
      { timestamp: 1200, reply: { main: { temp: 3.5, humidity: 80 }, weather: [{ description: 'light rain' }] } },
      { timestamp: 900, reply: 'not an answer' },
    ],
  );
  // Before the first snapshot a point takes the first; then the newest at or before it.
  assert.deepEqual(
    data.map((p) => [p.timestamp, p.weather.temp, p.weather.description]),
    [
      [1000, 3.5, 'light rain'],
      [61_000, 3.5, 'light rain'],
      [1_900_000, 5, 'clear sky'],
    ],
  );
  const csv = sessionCsv(data, t).trim().split('\n').slice(1);
  assert.deepEqual(
    csv.map((row) => row.split(',').slice(-2)),
    [
      ['3.5', 'light rain'],
      ['3.5', 'light rain'],
      ['5', 'clear sky'],
    ],
  );
  const weather = summariseSessionWeather(data);
  assert.deepEqual([weather.tempMin, weather.tempMax, weather.conditions], [3.5, 5, ['light rain', 'clear sky']]);
  // Without snapshots (weather off, an old session) the points stay as they were.
  const bare = attachWeather(overviewPoints([{ timestamp: 1 }]), undefined);
  assert.equal(bare[0].weather, undefined);
});
