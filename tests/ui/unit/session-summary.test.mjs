// The session module's figures: summaries over points with outage gaps,
// the speed-test peaks and start, the weather summary, the snapshot and
// the marker-kind ids.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as s from '../../../ui/js/session/summary.js';
import { markerKindId, findKind, buildMarker, dotColour, colourClass } from '../../../ui/js/session/markers.js';

const pt = (timestamp, download, upload, latency, extra = {}) => ({
  timestamp,
  download,
  upload,
  latency,
  dropRate: 0,
  power: 40,
  satellites: 10,
  ...extra,
});

test('the session id, the clock texts and the timer', () => {
  assert.equal(
    s.makeSessionId(1700000000000, () => 0.123456789),
    `sess_1700000000000_${(0.123456789).toString(36).substring(2, 8)}`,
  );
  assert.match(
    s.makeSessionId(5, () => 0.5),
    /^sess_5_[0-9a-z]{6}$/,
    'a short base-36 fraction is padded to six characters',
  );
  for (const [ms, want] of [
    [0, '00:00:00'],
    [59_999, '00:00:59'],
    [3_600_000, '01:00:00'],
    [90_000_000, '25:00:00'],
  ])
    assert.equal(s.clockHms(ms), want, String(ms));
  assert.equal(s.timerText(61_000, 1_800_000), '00:01:01 / 00:30:00');
  assert.equal(s.timerText(61_000, 0), '00:01:01');
});

test('summaries count outage points as zeros in throughput, not in latency; an empty list has none', () => {
  const points = [pt(1000, 100, 10, 40), s.outagePoint(2000), pt(4000, 200, 20, 30, { dropRate: 2 })];
  assert.deepEqual(s.progressSummary(points), {
    dataPoints: 3,
    avgDown: 100,
    avgUp: 10,
    avgLatency: 35,
    peakDown: 200,
    peakUp: 20,
  });
  assert.deepEqual(s.progressSummary([]), {
    dataPoints: 0,
    avgDown: 0,
    avgUp: 0,
    avgLatency: 0,
    peakDown: 0,
    peakUp: 0,
  });
  const sum = s.pageSummary(points);
  assert.equal(sum.duration, 3000);
  assert.equal(sum.bestLatency, 30, 'the outage point does not make the best latency 0');
  assert.equal(sum.peakDropRate, 2);
  assert.equal(s.pageSummary([]), null);
  // As the database's summary: no latency measured, no best one (not 0 ms).
  assert.equal(s.pageSummary([s.outagePoint(5)]).bestLatency, null);
  // A booting dish's points: no latency or power measured for the first.
  const booting = [pt(0, 0, 0, null, { power: null }), pt(1000, 50, 5, 30, { power: 40 })];
  assert.deepEqual(
    [s.pageSummary(booting).avgLatency, s.pageSummary(booting).avgPower, s.pageSummary(booting).avgUpload],
    [30, 40, 2.5],
  );
  assert.equal(s.progressSummary(booting.slice(0, 1)).avgLatency, null, 'no latency measured: no mean, not 0');
});

test('speed-test peaks and start over a window', () => {
  const window = [pt(0, 5, 1, 0), pt(1000, 50, 2, 45), pt(2000, 300, 30, 38), pt(3000, 120, 35, null)];
  const peaks = s.speedTestPeaks(window);
  assert.deepEqual(peaks, { download: 300, upload: 35, latency: 38 });
  assert.equal(s.speedTestStartTime(window, peaks, 0.2), 2000, 'the first point at 20 % of a peak');
  assert.equal(s.speedTestStartTime(window, { download: 100, upload: 0, latency: null }, 0.2), 1000);
  assert.equal(s.speedTestStartTime(window, null), null);
  assert.equal(s.speedTestPeaks([s.outagePoint(1), s.outagePoint(2)]), null);
  assert.deepEqual(s.speedTestPeaks([pt(0, 10, null, -1)]), { download: 10, upload: 0, latency: null });
});

test('weather summary: rain by the hour between points, conditions in order', () => {
  const w = (temp, rain, description, speed = 2) => ({
    temp,
    humidity: 50,
    wind: { speed, deg: 0 },
    clouds: 10,
    rain,
    description,
  });
  const points = [
    pt(0, 1, 1, 1, { weather: w(10, 2, 'rain') }),
    pt(1_800_000, 1, 1, 1),
    pt(3_600_000, 1, 1, 1, { weather: w(14, null, 'clouds', 4) }),
    pt(7_200_000, 1, 1, 1, { weather: w(12, 1, 'rain') }),
  ];
  assert.deepEqual(s.summariseSessionWeather(points), {
    tempMin: 10,
    tempMax: 14,
    humidityAvg: 50,
    windAvg: 8 / 3,
    rainTotal: 2,
    conditions: ['rain', 'clouds'],
  });
  assert.equal(s.summariseSessionWeather([pt(0, 1, 1, 1)]), null);
  assert.deepEqual(
    s.pointWeather({
      main: { temp: 3, humidity: 80 },
      wind: { speed: 5, deg: 90 },
      clouds: { all: 75 },
      rain: { '3h': 1.5 },
      weather: [{ description: 'light rain' }],
    }),
    { temp: 3, humidity: 80, wind: { speed: 5, deg: 90 }, clouds: 75, rain: 1.5, description: 'light rain' },
  );
  assert.equal(s.pointWeather(null), null);
});

test('live points are complete numbers but for what was not measured; the snapshot needs an SNR grid and drops empty texts', () => {
  assert.deepEqual(
    s.livePoint({ download: NaN, upload: '4.5', latency: undefined, dropRate: 1, power: Infinity, satellites: 9 }, 7),
    {
      timestamp: 7,
      download: 0,
      upload: 4.5,
      latency: null,
      dropRate: 1,
      power: null,
      satellites: 9,
      gps: null,
      weather: null,
    },
  );
  const state = {
    obstruction: { snrData: [], numRows: 0 },
    alignment: { tiltAngleDeg: 5, boresightAzimuthDeg: null },
    device: { id: 'ut-1', hardwareVersion: 'rev4', softwareVersion: '—', uptime: '1h' },
    router: { id: null, networkName: 'UNKNOWN', clients: [1, 2] },
    bootcount: 0,
    ethSpeedMbps: 1000,
    gpsValid: true,
    satellites: 12,
    isSnrAboveNoiseFloor: true,
  };
  assert.equal(s.buildSessionSnapshot(state, [], 1), null);
  state.obstruction = { snrData: [1, 0.5], numRows: 1, numCols: 2, fractionObstructed: 0.1 };
  const snap = s.buildSessionSnapshot(state, [], 99);
  assert.deepEqual(Object.keys(snap), [
    'capturedAt',
    'obstruction',
    'alignment',
    'gps',
    'snrAboveNoiseFloor',
    'device',
    'weather',
  ]);
  assert.deepEqual(snap.alignment, { tiltAngleDeg: 5 });
  assert.equal(snap.device.dish.softwareVersion, null);
  assert.equal(snap.device.dish.bootcount, null);
  assert.equal(snap.device.dish.ethSpeedMbps, 1000);
  assert.equal(snap.device.router.networkName, null);
  assert.equal(snap.device.router.clients, 2);
  assert.equal(snap.weather, null);
});

test('marker-kind ids: Latin labels as before, labels without a-z or 0-9 get ids of their own', () => {
  for (const [label, want] of [
    ['Tunnel In', 'tunnel-in'],
    ['  Big   Dip!  ', '-big-dip-'],
    ['Café 2', 'caf-2'],
  ])
    assert.equal(markerKindId(label, []), want, label);
  let n = 0;
  const clock = { now: () => 1000, random: () => [0.25, 0.25, 0.75][n++] };
  const first = markerKindId('トンネル', [], clock);
  const second = markerKindId('Туннель', [{ id: first }], clock);
  assert.match(first, /^marker-/);
  assert.notEqual(first, '');
  assert.notEqual(second, first, 'a taken generated id is not handed out again');
});

test('marker records take the colour tables; the start kind is built in', () => {
  assert.equal(findKind([], 'session-start').color, 'emerald');
  assert.equal(findKind([{ id: 'a' }], 'b'), null);
  const m = buildMarker(
    { id: 'weather', label: 'Weather', labelKey: 'session.marker.weather', color: 'sky' },
    { timestamp: 5, position: { lat: 1, lon: 2 }, t: (k) => `T:${k}`, clock: () => '10:00:00' },
  );
  assert.deepEqual(m, {
    time: '10:00:00',
    label: 'T:session.marker.weather',
    type: 'weather',
    color: 'bg-sky-500',
    colorName: 'sky',
    icon: undefined,
    timestamp: 5,
    gps: { lat: 1, lon: 2, alt: null },
  });
  assert.equal(dotColour('sky'), '#9ca3af', 'the palette dot of sky is gray');
  assert.equal(dotColour('cyan'), '#22d3ee');
  assert.equal(colourClass('nope'), 'bg-gray-500');
});
