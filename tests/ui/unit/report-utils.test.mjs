// The report's shared figures and texts, and the chart axes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import * as u from '../../../ui/js/reports/report-utils.js';
import { niceAxis, timeTicks, timeTickLabels } from '../../../ui/js/reports/chart-axes.js';

test('niceAxis ends above the largest value on a round step', () => {
  for (const [v, max, step] of [
    [37, 40, 10],
    [40, 50, 10],
    [0.5, 0.6, 0.1],
    [0.8, 1, 0.2],
    [0, 1, 0.2],
    [-3, 1, 0.2],
    [12, 12.5, 2.5],
    [1000, 1200, 200],
  ])
    assert.deepEqual(niceAxis(v), { max, step }, String(v));
});

test('timeTicks pick the first step that covers a sixth of the span, on whole UTC steps', () => {
  const at = Date.UTC(2026, 2, 7, 9, 3, 0);
  const step = (ticks) => ticks[1] - ticks[0];
  assert.equal(step(timeTicks(at, at + 50 * 60_000)), 10 * 60_000);
  assert.equal(step(timeTicks(at, at + 3 * 3_600_000)), 30 * 60_000);
  const ticks = timeTicks(at, at + 50 * 60_000);
  assert.ok(ticks.every((x) => x % 600_000 === 0 && x >= at && x <= at + 50 * 60_000));
  assert.deepEqual(timeTicks(at, at), [at]);
  // Too short for two whole steps: the two ends.
  assert.deepEqual(timeTicks(at + 1000, at + 2000), [at + 1000, at + 2000]);
});

test('time tick words tell every tick apart, in the locale, for short and long sessions', () => {
  const at = Date.UTC(2026, 2, 7, 10, 44, 10);
  for (const [name, start, end, locale, first] of [
    ['2 minutes', at, at + 120_000, 'en-GB', '10:44:30'],
    ['40 seconds', at, at + 40_000, 'de-DE', '10:44:15'],
    ['3 seconds, the two ends', at, at + 3_000, 'ja-JP', '10:44:10'],
    ['50 minutes', at, at + 50 * 60_000, 'en-GB', '10:50'],
    ['3 days', at, at + 3 * 86_400_000, 'en-GB', '7 Mar, 12:00'],
  ]) {
    const ticks = timeTicks(start, end);
    const words = timeTickLabels(ticks, locale, 'UTC');
    assert.ok(ticks.length >= 2, name);
    assert.equal(new Set(words).size, words.length, `${name}: ${words.join(' ')}`);
    assert.equal(words[0], first, name);
  }
  // A 24-hour clock whatever the locale's habit.
  assert.deepEqual(timeTickLabels([Date.UTC(2026, 2, 7, 15, 0), Date.UTC(2026, 2, 7, 15, 30)], 'en-US', 'UTC'), [
    '15:00',
    '15:30',
  ]);
});

test('downsample keeps short lists and thins long ones to exactly the limit', () => {
  const list = (n) => Array.from({ length: n }, (_, i) => i);
  const short = list(2500);
  assert.equal(u.downsample(short), short);
  const thinned = u.downsample(list(2501));
  assert.equal(thinned.length, 2500);
  assert.equal(thinned[0], 0);
  assert.equal(thinned.at(-1), 2500);
  assert.ok(
    thinned.every((v, i) => i === 0 || v > thinned[i - 1]),
    'in list order, no repeats',
  );
  assert.equal(u.downsample('not a list'), 'not a list');
});

test('latencyBand: buckets of min, average and max; one timestamp gives one average and no band', () => {
  const same = u.latencyBand([
    { timestamp: 5, latency: 30 },
    { timestamp: 5, latency: 50 },
  ]);
  assert.deepEqual(same, { avg: [{ x: 5, y: 50 }], min: [], max: [] });
  const band = u.latencyBand(
    [
      { timestamp: 0, latency: 10 },
      { timestamp: 1, latency: 30 },
      { timestamp: 9, latency: 20 },
      { timestamp: 10, latency: 40 },
      { timestamp: 4, latency: null },
    ],
    2,
  );
  assert.deepEqual(band, {
    avg: [
      { x: 0, y: 20 },
      { x: 5, y: 30 },
    ],
    min: [
      { x: 0, y: 10 },
      { x: 5, y: 20 },
    ],
    max: [
      { x: 0, y: 30 },
      { x: 5, y: 40 },
    ],
  });
  assert.deepEqual(u.latencyBand([]), { avg: [], min: [], max: [] });
});

test('route colours by latency; a sample without download is grey', () => {
  for (const [sample, colour] of [
    [null, '#94a3b8'],
    [{ download: null, latency: 10 }, '#94a3b8'],
    [{ download: 5, latency: 29.9 }, '#22c55e'],
    [{ download: 5, latency: 30 }, '#eab308'],
    [{ download: 5, latency: 60 }, '#f97316'],
    [{ download: 5, latency: 150 }, '#ef4444'],
    [{ download: 5 }, '#22c55e'],
  ])
    assert.equal(u.latencyColour(sample), colour, JSON.stringify(sample));
});

test('date ranges on one day and over midnight, in the report locale', () => {
  const day = new Date(2025, 2, 14, 10, 0).getTime();
  const same = u.formatDateRange(day, day + 90 * 60_000, 'en-GB');
  assert.match(same, /^14 Mar 2025, 10:00 – 11:30( \S+)?$/);
  const over = u.formatDateRange(
    new Date(2025, 2, 14, 23, 0).getTime(),
    new Date(2025, 2, 15, 1, 0).getTime(),
    'en-GB',
  );
  assert.equal(over, '14 Mar 2025 – 15 Mar 2025');
  assert.match(u.formatTimeOfDay(new Date(2025, 2, 14, 9, 5, 3).getTime(), 'en-GB'), /^09:05:03$/);
});

test('marker names and details', () => {
  // The built-in kinds read as their palette chips do; a kind of the user's
  // by its marker's label, else its id in words.
  assert.equal(u.markerTypeLabel('tunnel-out'), 'Tunnel Out');
  assert.equal(u.markerTypeLabel('hardware-fault'), 'Hardware Fault');
  assert.equal(u.markerTypeLabel('speed-test'), 'Speed Test');
  assert.equal(u.markerTypeLabel('marker-m3k2-ab', 'Brücke'), 'Brücke');
  assert.equal(u.markerTypeLabel('bridge-crossing'), 'Bridge crossing');
  const samples = [
    { timestamp: 1000, download: 120.4, latency: 33.6 },
    { timestamp: 2000, download: null, latency: null },
  ];
  assert.equal(u.markerDetails({ type: 'note', timestamp: 1100 }, samples), '120 Mbps, 34ms');
  assert.equal(u.markerDetails({ type: 'note', timestamp: 1900 }, samples), '—', 'nearest sample is an outage');
  assert.equal(u.markerDetails({ type: 'outage', timestamp: 1100 }, samples), 'Connection lost');
  assert.equal(
    u.markerDetails({ type: 'speed-test', label: '↓120 ↑15 Mbps 34ms', timestamp: 1 }, samples),
    '↓120 ↑15 Mbps 34ms',
  );
  assert.equal(u.markerDetails({ type: 'speed-test', label: '', timestamp: 1 }, samples), '—');
  assert.equal(u.markerDetails({ type: 'note', timestamp: 1 }, []), '—');
  // Of two equally near samples, the earlier.
  assert.equal(
    u.markerDetails({ type: 'note', timestamp: 1500 }, [samples[0], { timestamp: 2000, download: 5, latency: 5 }]),
    '120 Mbps, 34ms',
  );
});

test('speed-test window, peak and onset', () => {
  assert.deepEqual(u.speedTestWindow(100_000), { from: 50_000, to: 100_000 });
  assert.deepEqual(u.speedTestWindow(100_000, 80_000), { from: 80_001, to: 100_000 });
  const samples = [
    { timestamp: 1, download: 1, upload: 0.5 },
    { timestamp: 2, download: 3, upload: 4 },
    { timestamp: 3, download: 100, upload: 5, latency: 40 },
  ];
  const peak = u.peakThroughput(samples);
  assert.deepEqual(peak, { download: 100, upload: 5, latency: 40 });
  // The download never reaches a fifth of its peak before the upload does.
  assert.equal(u.throughputOnset(samples, peak), 2);
  assert.deepEqual(u.peakThroughput([{ upload: 3 }]), { download: 0, upload: 3, latency: null });
  assert.equal(u.peakThroughput([{ download: null }]), null);
});

test('statistics, satellites, weather and distance', () => {
  assert.deepEqual(u.seriesStats([{ v: 1 }, { v: '3' }, { v: 'x' }, {}], 'v'), { min: 1, max: 3, avg: 2 });
  assert.deepEqual(u.seriesStats([], 'v'), { min: null, max: null, avg: null });
  assert.equal(u.averageSatellites([{ satellites: 10 }, { satellites: 0 }, { satellites: 13 }]), '12');
  assert.equal(u.averageSatellites([{ satellites: 0 }]), '—');
  const weather = u.summariseWeather([
    { timestamp: 0, weather: { temp: 10, rain: 2, description: 'rain' } },
    { timestamp: 3_600_000, weather: { temp: 12, description: 'rain' } },
  ]);
  assert.equal(weather.rainTotal, 2);
  assert.deepEqual([weather.tempMin, weather.tempMax, weather.conditions], [10, 12, ['rain']]);
  // One degree of latitude on the sphere of 6,371 km.
  const km = u.trackDistanceKm([{ gps: { lat: 0, lon: 0 } }, { gps: { lat: 1, lon: 0 } }]);
  assert.ok(Math.abs(km - 111.195) < 0.01, String(km));
});

test('ping regions by address code first, then by keywords', () => {
  for (const [target, region] of [
    [{ location: 'Frankfurt', service: 'AWS', address: 'ec2.example.net' }, 'Europe'],
    [{ location: '', service: 'AWS', address: 'dynamodb.ap-southeast-2.amazonaws.com' }, 'Asia-Pacific'],
    [{ location: 'Frankfurt', address: 'ec2.us-west-2.example.com' }, 'US West'],
    [{ location: 'Tokyo', address: 'ec2.sa-east-1.example.com' }, 'Other'],
    [{ location: 'Ashburn, Virginia' }, 'US East'],
    [{ location: 'Nowhere' }, 'Other'],
    [{}, 'Other'],
  ])
    assert.equal(u.classifyRegion(target), region, JSON.stringify(target));
});

test('reverse geocoding asks the configured service and fails soft within its time limit', async () => {
  const seen = [];
  let mode = 'ok';
  const server = createServer((req, res) => {
    seen.push({ url: req.url, agent: req.headers['user-agent'] });
    if (mode === 'slow') return setTimeout(() => res.end('{}'), 1500);
    if (mode === 'error') return res.writeHead(503).end();
    res.setHeader('content-type', 'application/json');
    res.end(
      JSON.stringify({
        address: mode === 'ok' ? { town: 'Bad Harzburg', state: 'Lower Saxony', country: 'Germany' } : {},
      }),
    );
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const warn = console.warn;
  console.warn = () => {};
  try {
    assert.equal(await u.reverseGeocode(51.88, 10.56, { base }), 'Bad Harzburg, Lower Saxony, Germany');
    assert.deepEqual(seen[0], { url: '/reverse?format=json&lat=51.88&lon=10.56&zoom=10', agent: 'TalvoPro/1.0' });
    mode = 'empty';
    assert.equal(await u.reverseGeocode(0, 0, { base }), null);
    mode = 'error';
    assert.equal(await u.reverseGeocode(1, 1, { base }), null);
    mode = 'slow';
    const started = Date.now();
    assert.equal(await u.reverseGeocode(1, 1, { base, timeoutMs: 200 }), null);
    assert.ok(Date.now() - started < 1200, 'the time limit ends the wait');
  } finally {
    console.warn = warn;
    server.closeAllConnections();
    server.close();
  }
});

test('the report reference follows the session start in local time', () => {
  assert.equal(u.reportReference(new Date(2025, 2, 14, 9, 30, 5).getTime()), 'TRP-20250314-093005');
  assert.equal(u.reportReference(new Date(2026, 11, 1, 23, 0, 0).getTime()), 'TRP-20261201-230000');
});
