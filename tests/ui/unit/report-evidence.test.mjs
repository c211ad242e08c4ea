// The report's evidence sections from stored runs, speed tests, markers,
// positions and the ping sweep.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as e from '../../../ui/js/reports/evidence.js';

const at = new Date(2025, 2, 14, 9, 30, 5).getTime();

test('WAN addresses are masked; differences carry the minus sign', () => {
  for (const [address, shown] of [
    ['100.64.0.10', '100.64.0.•••'],
    ['2a02:1234:abcd:ef01:1:2:3:4', '2a02:1234:abcd:ef01:••••'],
    ['2a02::1', '2a02:1:••••'],
    ['10.0.0', '10.0.0'],
    ['', ''],
  ])
    assert.equal(e.maskWanAddress(address), shown, address);
  assert.equal(e.signedDifference(12.5, 11, ' ms'), '+1.5 ms');
  assert.equal(e.signedDifference(0.2, 0.5, ' pp'), '\u22120.3 pp');
  assert.equal(e.signedDifference(3, 3, ' ms'), '0.0 ms');
  assert.equal(e.signedDifference(null, 3, ' ms'), '—');
});

test('diagnostics: ping cards with and without a router part, DNS and traceroute lines', () => {
  const records = [
    {
      timestamp: at,
      tool: 'ping',
      target: '1.1.1.1',
      paramsJson: '{"packets":10}',
      resultJson: JSON.stringify({
        target: '1.1.1.1',
        verdict: 'local-network',
        device: { avgMs: 32.46, minMs: 20, maxMs: 50, lossPct: 0 },
        router: { avgMs: 20.04, minMs: 18, maxMs: 25, lossPct: 0.5 },
      }),
    },
    {
      timestamp: at,
      tool: 'ping',
      target: '8.8.8.8',
      paramsJson: null,
      resultJson: JSON.stringify({
        verdict: 'router-unavailable',
        device: { minMs: 5, maxMs: 9, lossPct: 0, samples: 1 },
      }),
    },
    {
      timestamp: at,
      tool: 'dns',
      target: 'example.com',
      paramsJson: '{"recordType":"A"}',
      resultJson: JSON.stringify({ hostname: 'example.com', queryTimeMs: 23.6, records: ['a', 'b'] }),
    },
    {
      timestamp: at,
      tool: 'trace',
      target: 'example.com',
      resultJson: JSON.stringify({ rawOutput: 'traceroute to x\n 1  router 1 ms\n 9  a\n14  b 3 ms\n' }),
    },
    { timestamp: at, tool: 'trace', target: 'empty.example', resultJson: JSON.stringify({ rawOutput: '' }) },
    { timestamp: at, tool: 'ping', target: 'x', resultJson: 'not json' },
    { timestamp: at, tool: 'speed', target: 'x', resultJson: '{}' },
  ];
  const d = e.buildDiagnosticsSection(records);
  assert.equal(d.pings.length, 2);
  const [full, alone] = d.pings;
  assert.equal(full.title, 'Ping · 1.1.1.1');
  assert.equal(full.meta, '09:30:05 · 10 packets');
  assert.deepEqual([full.verdictText, full.verdictClass], ['▲ Local network', 'flag']);
  assert.deepEqual(
    full.rows.map((r) => [r.device, r.router, r.delta]),
    [
      ['32.5 ms', '20.0 ms', '+12.5 ms'],
      ['20.0 / 50.0 ms', '18.0 / 25.0 ms', '—'],
      ['0.0%', '0.5%', '\u22120.5 pp'],
    ],
  );
  assert.equal(alone.title, 'Ping · 8.8.8.8');
  assert.equal(alone.meta, '09:30:05 · 1 packet');
  assert.deepEqual([alone.verdictText, alone.verdictClass], ['○ Router unavailable', 'info']);
  assert.deepEqual(
    alone.rows.map((r) => [r.device, r.router, r.delta]),
    [
      ['— ms', '—', '—'],
      ['5.0 / 9.0 ms', '—', '—'],
      ['0.0%', '—', '—'],
    ],
  );
  assert.deepEqual(d.lines, [
    { label: 'DNS · example.com · A via system default', value: '2 records · 24 ms · 09:30:05' },
    { label: 'Trace · example.com', value: '14 hops · 09:30:05' },
    { label: 'Trace · empty.example', value: '0 hops · 09:30:05' },
  ]);
  assert.equal(e.buildDiagnosticsSection([]), null);
});

test('speed-test rows and their averages of positive values', () => {
  const r = e.buildSpeedTestEntries([
    { timestamp: at, download: 120.44, upload: 15.06, latency: 33.6 },
    { timestamp: at, download: 0, upload: null, latency: 41 },
  ]);
  assert.deepEqual(r.entries[0], {
    number: 1,
    time: '09:30:05',
    download: '120.4 Mbps',
    upload: '15.1 Mbps',
    latency: '34 ms',
  });
  assert.deepEqual(r.entries[1].upload, '—');
  assert.deepEqual([r.speedAvgDownload, r.speedAvgUpload, r.speedAvgLatency], ['120', '15', '37']);
  assert.deepEqual(e.buildSpeedTestEntries([]).speedAvgDownload, null);
});

test('events: a speed-test marker takes the nearest test within 50 s; a stored marker is located by its stored position', () => {
  const markers = [
    { type: 'speed-test', label: 'old label', timestamp: at, gps: { lat: 52.51631, lon: 13.37771 } },
    { type: 'tunnel-in', timestamp: at },
    { timestamp: at },
    { type: 'note', timestamp: at, gpsLat: 53.54012, gpsLon: -9.98021 },
    { type: 'note', timestamp: at, gpsLat: 53.54012, gpsLon: null },
    { type: 'note', timestamp: at, gps: null },
  ];
  const points = [
    { timestamp: at - 60_000, download: 1, upload: 1, latency: 1 },
    { timestamp: at + 10_000, download: 120.4, upload: 15.2, latency: 33.6 },
  ];
  const events = e.buildEvents(markers, [{ timestamp: at, download: 50, latency: 20 }], points);
  assert.deepEqual(events[0], {
    eventType: 'speed-test',
    label: 'Speed Test',
    time: '09:30:05',
    location: '52.5163, 13.3777',
    details: '↓120 ↑15 Mbps 34ms',
  });
  assert.deepEqual([events[1].label, events[1].location, events[1].details], ['Tunnel In', '—', '50 Mbps, 20ms']);
  assert.equal(events[2].eventType, 'other');
  assert.deepEqual(
    events.slice(3).map((ev) => ev.location),
    ['53.5401, -9.9802', '—', '—'],
  );
});

test('GPS summary: 0.4 km is stationary, 0.6 km has moved; latitude 0 is a position', () => {
  const deg = 1 / 111.195; // degrees of latitude per km
  const track = (km) => [
    { gps: { lat: 0, lon: 10, alt: 0 } },
    { gps: { lat: km * deg, lon: 10, alt: 120 } },
    { gps: null },
  ];
  const still = e.buildGpsSummary(track(0.4));
  assert.deepEqual(still, {
    startPosition: '0.000000, 10.000000',
    endPosition: null,
    distance: null,
    gpsPoints: '2',
    altitudeRange: '120 m – 120 m',
  });
  const moved = e.buildGpsSummary(track(0.6));
  assert.equal(moved.distance, '0.60 km');
  assert.ok(moved.endPosition);
  assert.equal(e.buildGpsSummary([{ gps: null }, {}]), null);
});

test('ping regions in their fixed order; local targets only in the summary line', () => {
  const map = new Map([
    ['a', { service: 'AWS', location: 'Frankfurt', latencyMs: 40 }],
    ['b', { service: 'AWS', address: 'dynamodb.ap-southeast-2.amazonaws.com', latencyMs: 300 }],
    ['c', { service: 'GCP', location: 'Oregon', latencyMs: 150 }],
    ['d', { service: 'Azure', location: 'Paris', latencyMs: 30 }],
    ['e', { service: 'Azure', location: 'Paris', latencyMs: null }],
    ['f', { service: 'Other CDN', location: 'Paris', latencyMs: 30 }],
  ]);
  const r = e.buildPingRegions(map);
  assert.deepEqual(r.regions, [
    { region: 'Europe', avg: '33 ms', best: '30 ms', reachable: '3' },
    { region: 'US West', avg: '150 ms', best: '150 ms', reachable: '1' },
    { region: 'Asia-Pacific', avg: '300 ms', best: '300 ms', reachable: '1' },
  ]);
  assert.equal(r.summary, '5 targets reachable · Best: 30 ms (Azure)', 'of equal latencies the first');

  const local = new Map([['dish', { service: 'Starlink Router', latencyMs: 4.4 }]]);
  const only = e.buildPingRegions(local);
  assert.deepEqual(only.regions, []);
  assert.equal(only.summary, '0 targets reachable · Dish: 4 ms');
  assert.deepEqual(e.buildPingRegions(new Map()), { regions: [], summary: null });
});

test('obstruction section: none without a sky map; folded azimuth difference; texts and classes', () => {
  assert.equal(e.buildObstructionSection({ obstruction: { fractionObstructed: 1.2 } }), null);
  assert.equal(e.buildObstructionSection(null), null);
  const snapshot = {
    obstruction: {
      snrData: [0.9, 0.8, 0.5, 0.1, -1],
      fractionObstructed: 0.4,
      validS: 7500,
      timeObstructed: 0.4,
      patchesValid: 1234,
    },
    alignment: {
      boresightAzimuthDeg: 359,
      desiredBoresightAzimuthDeg: 1,
      boresightElevationDeg: 60,
      desiredBoresightElevationDeg: 64.5,
      tiltAngleDeg: 2,
      attitudeEstimationState: 'ATTITUDE_ESTIMATION_STATE_FILTER_CONVERGED',
    },
    gps: { valid: true, satellites: 1 },
    snrAboveNoiseFloor: true,
  };
  const s = e.buildObstructionSection(snapshot);
  assert.equal(s.headlinePct, '0.4%');
  assert.equal(s.observationTime, '2h 5m');
  assert.equal(s.timeObstructed, '< 1 s');
  assert.deepEqual(s.coverage, ['2 clear', '1 partial', '1 obstructed']);
  assert.equal(s.snr, 'mean 0.575 · min 0.100');
  assert.deepEqual([s.alignment.azDeltaText, s.alignment.azDeltaClass], ['2.0°', 'pass']);
  assert.deepEqual([s.alignment.elDeltaText, s.alignment.elDeltaClass], ['4.5°', 'flag']);
  assert.equal(s.alignment.state, 'Filter Converged · GPS valid, 1 satellite');
  assert.equal(s.gpsNote, null);
  const lost = e.buildObstructionSection({
    ...snapshot,
    alignment: {},
    gps: { valid: false, satellites: 0 },
    snrAboveNoiseFloor: undefined,
  });
  assert.deepEqual([lost.alignment.azDeltaText, lost.alignment.azDeltaClass, lost.snrState], ['—', 'info', '']);
  assert.match(lost.alignment.state, /^N\/A · /);
  assert.ok(lost.gpsNote);
  for (const [seconds, text] of [
    [45.4, '45 s'],
    [3600, '1h 0m'],
    [null, '< 1 s'],
  ])
    assert.equal(
      e.buildObstructionSection({ ...snapshot, obstruction: { ...snapshot.obstruction, timeObstructed: seconds } })
        .timeObstructed,
      text,
    );
});

test('equipment cards: unreported values and a boot count of 0 are left out; the WAN address masked; satellites muted without data', () => {
  const deviceInfo = {
    dish: {
      id: 'ut-1',
      hardwareVersion: 'rev4_prod2',
      softwareVersion: '—',
      uptime: '3d',
      bootcount: 0,
      country: 'GB',
      classOfService: 'CONSUMER',
      mobilityClass: 'UNKNOWN',
      ethSpeedMbps: 1000,
    },
    router: { id: null, hardwareVersion: 'v4', networkName: 'Harbour', wanIp: '100.64.0.10', clients: 3 },
  };
  const eq = e.buildEquipment({ deviceInfo, summary: { avgPower: 40.4, peakPower: 61.6 } });
  assert.deepEqual(eq.dish.serial, { label: 'Serial', value: 'ut-1', muted: false });
  assert.deepEqual(
    eq.dish.rows.map((r) => [r.label, r.value]),
    [
      ['Hardware', 'rev4_prod2'],
      ['Uptime', '3d'],
      ['Country', 'GB'],
      ['Service class', 'Consumer'],
      ['Ethernet', '1000 Mbps'],
    ],
  );
  assert.equal(eq.router.serial, null);
  assert.deepEqual(eq.router.rows.find((r) => r.label === 'WAN IP' || r.value.endsWith('.•••')).value, '100.64.0.•••');
  assert.deepEqual(
    eq.power.rows.map((r) => [r.value, r.muted]),
    [
      ['40 W', false],
      ['62 W', false],
      ['Not reported', true],
      ['Not reported', true],
    ],
  );
  assert.equal(eq.weather, null);
  // The snapshot's identities win over the live ones.
  const fromSnapshot = e.buildEquipment({
    snapshot: { device: { dish: { id: 'snap' } } },
    deviceInfo,
    satellites: { min: 9, max: 14, avg: 11.46 },
    weather: { tempMin: 4, tempMax: 4, humidityAvg: 80.4, windAvg: null, conditions: ['light rain'] },
  });
  assert.equal(fromSnapshot.dish.serial.value, 'snap');
  assert.equal(fromSnapshot.router, null);
  assert.deepEqual(
    fromSnapshot.power.rows.slice(2).map((r) => r.value),
    ['11.5', '9 – 14'],
  );
  assert.deepEqual(
    fromSnapshot.weather.rows.map((r) => r.value),
    ['4.0 °C', '80 %', 'Light Rain'],
  );
});
