// The satellite viewer's arithmetic: element records into two-line elements
// that the propagator reads back, the new-launch and designator rules, the
// shells at their edges, the boresight, the confidence ladder, the
// round-trip check and the drawing scales.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as satellite from 'satellite.js';
import {
  parseOMMJSON,
  packExponent,
  checksum,
  tleEpoch,
  shellOf,
  launchOf,
  normaliseAzimuth,
  separationDeg,
  confidenceOf,
  matchSatellite,
  boresightOf,
  rttCheck,
  visibleSatellites,
  propagateOne,
  skyXY,
  latencyY,
  dropY,
  pushSpark,
  tleAge,
  epochAge,
  launchGroups,
  trackMarker,
  restFrameRate,
  kRestBudget,
  isSoftwareRenderer,
  overlayScale,
  facesCamera,
} from '../../../ui/js/starlink/logic.js';

const record = (over = {}) => ({
  OBJECT_NAME: 'TALVO-TEST 1',
  OBJECT_ID: '2025-123A',
  NORAD_CAT_ID: 44713,
  EPOCH: '2025-01-15T12:00:00.000000',
  MEAN_MOTION: 15.06391234,
  ECCENTRICITY: 0.0001234,
  INCLINATION: 53.05,
  RA_OF_ASC_NODE: 120.5,
  ARG_OF_PERICENTER: 90.1234,
  MEAN_ANOMALY: 270.5,
  EPHEMERIS_TYPE: 0,
  CLASSIFICATION_TYPE: 'U',
  ELEMENT_SET_NO: 999,
  REV_AT_EPOCH: 12345,
  BSTAR: 0.00012345,
  MEAN_MOTION_DOT: 0.00001234,
  MEAN_MOTION_DDOT: 0,
  ...over,
});

test('packed exponents', () => {
  const cases = [
    [0.00012345, ' 12345-3'],
    [0, ' 00000-0'],
    [undefined, ' 00000-0'],
    [-0.00012345, '-12345-3'],
    // a mantissa that rounds up to 100000 moves to the next power
    [0.0000999999, ' 10000-3'],
    [0.5, ' 50000+0'],
  ];
  for (const [v, want] of cases) assert.equal(packExponent(v), want, `packExponent(${v})`);
});

test('lines of a record: layout, check digits, and a round trip through the propagator', () => {
  const [r] = parseOMMJSON([record()]);
  assert.equal(r.line1, '1 44713U          25015.50000000  .00001234  00000-0  12345-3 0  9995');
  assert.equal(r.line1.length, 69);
  assert.equal(r.line2.length, 69);
  assert.equal(r.line2.slice(0, 68), '2 44713  53.0500 120.5000 0001234  90.1234 270.5000 15.0639123412345');
  for (const line of [r.line1, r.line2]) assert.equal(Number(line[68]), checksum(line.slice(0, 68)));
  // every "-" counts one
  assert.equal(checksum('1 -- 9'), 2);

  const rec = satellite.twoline2satrec(r.line1, r.line2);
  assert.equal(rec.error, 0);
  assert.equal(Number(rec.satnum), 44713);
  assert.ok(Math.abs((rec.inclo * 180) / Math.PI - 53.05) < 1e-9);
  assert.ok(Math.abs(rec.bstar - 0.00012345) < 1e-12);
  assert.ok(Math.abs(rec.ecco - 0.0001234) < 1e-12);
  assert.ok(Math.abs(rec.epochdays - 15.5) < 1e-9);
  const pv = satellite.propagate(rec, new Date(Date.UTC(2025, 0, 15, 13)));
  const radius = Math.hypot(pv.position.x, pv.position.y, pv.position.z);
  assert.ok(radius > 6_700 && radius < 7_100, `orbit radius ${radius} km`);
});

test('record fields: names, new launches, designators, bad records skipped', () => {
  const out = parseOMMJSON([
    record({ NORAD_CAT_ID: 799_500 }),
    record({ NORAD_CAT_ID: 799_499, OBJECT_NAME: undefined, OBJECT_ID: '' }),
    record({ NORAD_CAT_ID: 'x' }),
    record({ EPOCH: 'yesterday' }),
    null,
    record({ OBJECT_ID: 'TBA' }),
  ]);
  assert.deepEqual(
    out.map((r) => [r.norad_id, r.name, r.supplemental, r.launch]),
    [
      ['799500', 'TALVO-TEST 1', true, '2025-123'],
      ['799499', 'UNKNOWN', false, null],
      ['44713', 'TALVO-TEST 1', false, null],
    ],
  );
  // the catalogue field keeps five digits
  assert.equal(out[0].line1.slice(2, 7), '99500');
  assert.equal(launchOf('2025-123A'), '2025-123');
  assert.equal(launchOf('25-123A'), null);
  // an epoch with its own zone is not shifted
  assert.equal(tleEpoch('2024-12-31T00:00:00Z'), '24366.00000000');
  assert.equal(parseOMMJSON('not a list').length, 0);
});

test('shells by inclination, first match from the top', () => {
  const cases = [
    [97.6, 97],
    [80.01, 97],
    [80, 70],
    [53.05, 53],
    [50.5, 48],
    [45.5, 43],
    [40, 38],
    [35, 30],
    [0, 30],
  ];
  for (const [i, id] of cases) assert.equal(shellOf(i)?.id, id, `inclination ${i}`);
  assert.equal(shellOf(NaN), null);
});

test('boresight: azimuth normalised, offline or zero means none, desired falls back', () => {
  assert.equal(normaliseAzimuth(-10), 350);
  assert.equal(normaliseAzimuth(720.5), 0.5);
  const state = (alignment, dishOnline = true) => ({ dishOnline, alignment });
  assert.deepEqual(boresightOf(state({ boresightAzimuthDeg: -10, boresightElevationDeg: 60 })), {
    az_deg: 350,
    el_deg: 60,
    desired: { az_deg: 350, el_deg: 60 },
  });
  assert.equal(boresightOf(state({ boresightAzimuthDeg: 0, boresightElevationDeg: 0 })), null);
  assert.equal(boresightOf(state({ boresightAzimuthDeg: 20, boresightElevationDeg: 60 }, false)), null);
  assert.deepEqual(
    boresightOf(
      state({
        boresightAzimuthDeg: 20,
        boresightElevationDeg: 60,
        desiredBoresightAzimuthDeg: -5,
        desiredBoresightElevationDeg: 70,
      }),
    ).desired,
    {
      az_deg: 355,
      el_deg: 70,
    },
  );
});

test('the confidence ladder and the match', () => {
  assert.ok(Math.abs(separationDeg(0, 90, 123, 80) - 10) < 1e-9);
  assert.ok(Math.abs(separationDeg(350, 0, 10, 0) - 20) < 1e-9);
  const cases = [
    // [separation, satellites within 10°, confidence]
    [8, 4, 'Medium'],
    [8, 3, 'High'],
    [12, 1, 'Medium'],
    [30, 1, 'Low'],
    [50, 0, 'Low'],
    [60, 0, 'NoMatch'],
  ];
  for (const [sep, n, want] of cases) assert.equal(confidenceOf(sep, n), want, `${sep}° with ${n}`);

  // The boresight straight up; satellites at elevation 90 - offset.
  const sky = (offsets) =>
    offsets.map((o, i) => ({
      norad_id: String(i + 1),
      name: `S${i + 1}`,
      azimuth: 45,
      elevation: 90 - o,
      range: 600 + i,
      satellite_lat: 1,
      satellite_lon: 2,
      satellite_alt_km: 550,
    }));
  const up = { az_deg: 0, el_deg: 90 };
  const four = matchSatellite(sky([9, 8, 9.5, 9.9]), up, 42);
  assert.equal(four.norad_id, '2');
  assert.equal(four.angular_distance_deg, 8);
  assert.equal(four.confidence, 'Medium');
  assert.equal(four.timestamp_ms, 42);
  assert.equal(matchSatellite(sky([9, 8, 20]), up, 0).confidence, 'High');
  // far off, it is still the match, with its own word for it
  const far = matchSatellite(sky([60]), up, 0);
  assert.equal(far.norad_id, '1');
  assert.equal(far.confidence, 'NoMatch');
  assert.equal(matchSatellite([], up, 0), null);
});

test('round-trip plausibility', () => {
  const cases = [
    // [latency ms, range km, online, fails]
    [2, 600, true, true],
    [5.7, 600, true, false],
    [25, 1200, true, false],
  ];
  for (const [ms, km, online, fails] of cases)
    assert.equal(rttCheck(ms, km, online).ok, !fails, `${ms} ms at ${km} km`);
  assert.ok(Math.abs(rttCheck(2, 600).expectedMinMs - 7.0) < 0.01);
  assert.equal(rttCheck(0, 600), null);
  assert.equal(rttCheck(20, 600, false), null);
});

test('a satellite overhead of the dish is seen near the zenith and matched High', () => {
  const [r] = parseOMMJSON([record()]);
  const satrec = satellite.twoline2satrec(r.line1, r.line2);
  const when = new Date(Date.UTC(2025, 0, 15, 12, 30));
  const p = propagateOne(satellite, satrec, when, satellite.gstime(when));
  assert.ok(p.altKm > 300 && p.altKm < 700, `height ${p.altKm}`);
  const entry = { id: r.norad_id, name: r.name, eci: p.eci, lat: p.lat, lon: p.lon, altKm: p.altKm };
  const behind = { ...entry, id: '2', eci: { x: -p.eci.x, y: -p.eci.y, z: -p.eci.z } };
  const seen = visibleSatellites(satellite, [entry, behind, { id: '3' }], { lat: p.lat, lon: p.lon, alt: 0 }, when);
  assert.deepEqual(
    seen.map((v) => v.norad_id),
    [r.norad_id],
  );
  assert.ok(seen[0].elevation > 89, `elevation ${seen[0].elevation}`);
  assert.ok(Math.abs(seen[0].range - p.altKm) < 5);
  const m = matchSatellite(seen, { az_deg: 0, el_deg: 89.5 }, when.getTime());
  assert.equal(m.confidence, 'High');
  // a propagator failure gives no position
  assert.equal(propagateOne({ ...satellite, propagate: () => null }, satrec, when, 0), null);
});

test('sky plot, sparkline and overlay scales', () => {
  const near = (a, b) => Math.abs(a - b) < 1e-9;
  const cases = [
    // [az, el, x, y]: north up, east on the left
    [0, 0, 140, 20],
    [90, 0, 20, 140],
    [180, 0, 140, 260],
    [270, 0, 260, 140],
    [123, 90, 140, 140],
    [0, 30, 140, 60],
  ];
  for (const [az, el, x, y] of cases) {
    const p = skyXY(az, el);
    assert.ok(near(p.x, x) && near(p.y, y), `az ${az} el ${el}: ${p.x},${p.y}`);
  }
  assert.ok(near(78 - dropY(0.5), 1.8));
  assert.equal(dropY(50), 42);
  assert.equal(latencyY(120), 2);
  assert.deepEqual(overlayScale(25_000_000), { dotHalf: 0.5, iconSize: 6, labelStrength: 0 });
  assert.deepEqual(overlayScale(1_000_000), { dotHalf: 3.5, iconSize: 18, labelStrength: 3 / 3.5 });
  assert.ok(facesCamera({ x: 2e7, y: 0, z: 0 }, { x: 6_371_000, y: 0, z: 0 }));
  assert.ok(!facesCamera({ x: 2e7, y: 0, z: 0 }, { x: 0, y: 6_371_000, z: 0 }));

  const spark = { latency: [], drops: [], markers: [] };
  for (let i = 0; i < 300; i++) pushSpark(spark, i, null);
  spark.markers = [
    { idx: 0, closer: true },
    { idx: 299, closer: false },
  ];
  pushSpark(spark, 1000, 1);
  assert.equal(spark.latency.length, 300);
  assert.equal(spark.latency[299], 1000);
  assert.equal(spark.latency[0], 1);
  assert.deepEqual(spark.markers, [{ idx: 298, closer: false }]);
});

test('ages, launch groups and track markers', () => {
  const now = Date.UTC(2025, 0, 15, 12);
  const cases = [
    [now - 5 * 60_000, '5m', 'green'],
    [now - (3 * 60 + 14) * 60_000, '3h 14m', 'green'],
    [now - (3 * 60 + 15) * 60_000, '3h 15m', 'amber'],
    [now - 6.5 * 3_600_000, '6h 30m', 'red'],
    [null, '—', null],
  ];
  for (const [at, text, colour] of cases) assert.deepEqual(tleAge(at, now), { text, colour });
  assert.deepEqual(epochAge('2025-01-15T11:00:00', now), { text: '1h 0m', colour: 'green' });
  assert.equal(epochAge('', now).text, '—');
  // Joined as the page's language joins a number and its unit.
  const german = (n, unit) => `${n} ${unit === 'h' ? 'h' : 'min'}`;
  assert.equal(tleAge(now - 11 * 60_000, now, german).text, '11 min');
  assert.equal(epochAge('2025-01-15T09:55:00', now, german).text, '2 h 5 min');

  const groups = launchGroups([
    { id: 'a', supplemental: true, launch: '2025-101' },
    { id: 'b', supplemental: true, launch: null },
    { id: 'c', supplemental: false, launch: '2025-200' },
    { id: 'd', supplemental: true, launch: '2025-130' },
    { id: 'e', supplemental: true, launch: '2025-101' },
  ]);
  assert.deepEqual(
    groups.map((g) => [g.launch, g.members.map((m) => m.id)]),
    [
      ['2025-130', ['d']],
      ['2025-101', ['a', 'e']],
      [null, ['b']],
    ],
  );
  const markers = [
    [-10, '-10m'],
    [20.2, '+20m'],
    [30.4, null],
    [0, null],
    [5, null],
  ];
  for (const [off, want] of markers) assert.equal(trackMarker(off), want, `offset ${off}`);
});

test('resting frame rate: the mode caps it, a costly frame spaces the next ones out', () => {
  const cases = [
    // mode, what a frame costs the page (ms), frames a second
    ['balanced', 0, 12],
    ['balanced', 10, 12],
    ['balanced', 250, 1000 / (kRestBudget * 250)],
    ['balanced', 2000, 1000 / (kRestBudget * 2000)],
    ['high', 250, null],
    ['low', 250, null],
    ['unknown', 250, 1000 / (kRestBudget * 250)],
  ];
  for (const [mode, cost, fps] of cases) assert.equal(restFrameRate(mode, cost), fps, `${mode} at ${cost} ms`);
  assert.ok(
    kRestBudget * 250 * restFrameRate('balanced', 250) <= 1000,
    'resting frames take at most 1/kRestBudget of the time',
  );

  for (const [name, software] of [
    ['Google SwiftShader', true],
    ['ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), SwiftShader driver)', true],
    ['llvmpipe (LLVM 15.0.6, 256 bits)', true],
    ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', false],
    ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', false],
    ['', false],
    [undefined, false],
  ])
    assert.equal(isSoftwareRenderer(name), software, String(name));
});
