// The obstruction dialog's figures and the report's obstruction summary,
// worked out from a live record.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as a from '../../../ui/js/obstruction/analysis.js';
import { createTelemetryState } from '../../../ui/js/telemetry/state.js';
import { t } from '../../../ui/js/i18n/i18n.js';

test('SNR cells fall into four classes; mean, minimum and maximum over the mapped ones', () => {
  const cases = [
    // grid -> clear, partial, obstructed, unmapped, mean, min, max
    [
      [0.8, 0.5, 0.1, -1],
      [1, 1, 1, 1],
      ['0.467', '0.100', '0.800'],
    ],
    [
      [0.7, 0.3, 0.2999, 1],
      [2, 1, 1, 0],
      ['0.575', '0.300', '1.000'],
    ],
    [
      [-1, null, 'x', NaN],
      [0, 0, 0, 4],
      [-1, -1, -1],
    ],
    [
      [0, 0],
      [0, 0, 2, 0],
      ['0.000', '0.000', '0.000'],
    ],
  ];
  for (const [grid, counts, snr] of cases) {
    const c = a.classifySnr(grid);
    assert.deepEqual([c.clear, c.partial, c.obstructed, c.unmapped], counts, JSON.stringify(grid));
    const shown = [c.mean, c.min, c.max].map((v) => (v === -1 ? -1 : v.toFixed(3)));
    assert.deepEqual(shown, snr, JSON.stringify(grid));
  }
  assert.deepEqual(
    ['clear', 'partial', 'obstructed', 'unmapped'].map((k) => a.barWidth(a.classifySnr([0.8, 0.5, 0.1, -1])[k], 4)),
    ['25.0%', '25.0%', '25.0%', '25.0%'],
  );
  assert.equal(a.barWidth(3, 0), null);
  assert.equal(a.barWidth(1, 3), '33.3%');
});

test('alignment deviations go round the circle; the badge colours by 3° and 5°', () => {
  const cases = [
    // actual, desired -> delta, tone
    [359, 1, 2, 'success'],
    [1, 359, 2, 'success'],
    [10, 13, 3, 'warning'],
    [180, 0, 180, 'error'],
    [90, 94.9, 4.9, 'warning'],
    [720.5, 0, 0.5, 'success'],
    [null, 10, null, ''],
  ];
  for (const [actual, desired, delta, tone] of cases) {
    const d = a.angleDelta(actual, desired);
    assert.equal(d === null ? null : Number(d.toFixed(6)), delta, `${actual}/${desired}`);
    assert.equal(a.deltaTone(d), tone, `${actual}/${desired}`);
  }
});

test('score colour bands', () => {
  for (const [p, tone] of [
    [0, 'success'],
    [0.99, 'success'],
    [1, 'accent'],
    [5, 'accent'],
    [5.1, 'warning'],
    [10, 'warning'],
    [10.1, 'error'],
  ]) {
    assert.equal(a.scoreTone(p), tone, String(p));
  }
});

test('boot timings: stages that took a time, fastest first, with labels and tooltips', () => {
  const rows = a.bootEntries(
    { rfReady: 4.2, stableConnection: 125, gpsValid: 0, first_pop_ping: '30', someNewStage: 7 },
    t,
  );
  assert.deepEqual(
    rows.map((r) => [r.label, r.seconds, r.tip !== '']),
    [
      ['RF Ready', 4.2, true],
      ['Some New Stage', 7, false],
      ['First PoP Ping', 30, true],
      ['Stable Connection', 125, true],
    ],
  );
  assert.deepEqual(a.bootEntries(null, t), []);
  const tiles = [4.2, 125, 60, 59.9].map((s) => a.bootTileTime(s));
  assert.deepEqual(tiles, [
    { minutes: '', seconds: '4' },
    { minutes: '2m', seconds: '5' },
    { minutes: '1m', seconds: '0' },
    { minutes: '', seconds: '59' },
  ]);
  assert.deepEqual([0.4, 4.2, 125, 3725, undefined].map(a.durationText), ['<1s', '4s', '2m 5s', '1h 2m', '—']);
});

test('self-test badge: hidden without an answer, Fail with the codes, else Pass', () => {
  const cases = [
    [null, null],
    [{ status: null, codes: [] }, null],
    [
      { status: 'PASSED', codes: [] },
      { text: 'Pass', tone: 'success', tip: '' },
    ],
    [
      { status: 'FAILED', codes: ['GPS_FAULT', '', 'RF'] },
      { text: 'Fail', tone: 'error', tip: 'GPS_FAULT, RF' },
    ],
  ];
  for (const [selfTest, badge] of cases)
    assert.deepEqual(a.selfTestBadge(selfTest, t), badge, JSON.stringify(selfTest));
});

test('the dish location answer gives the position the dialog shows', () => {
  assert.deepEqual(
    a.positionFromLocation({ getLocation: { lla: { lat: 52.5, lon: '13.4', alt: 41.2 }, sigmaM: 3.5 } }),
    {
      lat: 52.5,
      lon: 13.4,
      alt: 41.2,
      accuracy: 3.5,
    },
  );
  assert.deepEqual(a.positionFromLocation({ dishGetLocation: { lla: { lat: 1, lon: 2 } } }), {
    lat: 1,
    lon: 2,
    alt: null,
    accuracy: null,
  });
  assert.equal(a.positionFromLocation({ getLocation: { lla: { lat: 52.5 } } }), null);
  assert.equal(a.positionFromLocation(null), null);
});

test('obstruction summary: null without a map, folded azimuth, absent members as null', () => {
  const state = createTelemetryState();
  assert.equal(a.obstructionSummary(state), null);
  state.obstruction.snrData = [];
  assert.equal(a.obstructionSummary(state), null);
  Object.assign(state.obstruction, {
    snrData: [0.8, 0.5, 0.1, -1],
    fractionObstructed: 1.2,
    validS: 43200,
    timeObstructed: 0.01,
    patchesValid: 8000,
  });
  Object.assign(state.alignment, {
    boresightAzimuthDeg: 359,
    desiredBoresightAzimuthDeg: 1,
    boresightElevationDeg: 64,
    desiredBoresightElevationDeg: 65,
  });
  const s = a.obstructionSummary(state);
  assert.equal(s.alignment.azimuth.deltaDeg, 2);
  assert.equal(s.alignment.elevation.deltaDeg, 1);
  assert.deepEqual(s.coverage, { clear: 1, partial: 1, obstructed: 1, unmapped: 1 });
  assert.equal(s.snr.mean.toFixed(3), '0.467');
  assert.deepEqual(
    [s.fractionPct, s.observationS, s.timeObstructedS, s.patchesValid, s.gps],
    [1.2, 43200, 0.01, 8000, null],
  );
  delete state.alignment.desiredBoresightAzimuthDeg;
  delete state.alignment.tiltAngleDeg;
  const partial = a.obstructionSummary(state);
  assert.deepEqual(partial.alignment.azimuth, { actual: 359, intended: null, deltaDeg: null });
  assert.equal(partial.alignment.tiltAngleDeg, null);
});

// A recording canvas context: what was stroked, at which radius, in which colour.
function recorder() {
  const arcs = [];
  const ctx = {
    strokeStyle: '',
    fillStyle: '',
    lineWidth: 1,
    font: '',
    clearRect() {},
    save() {},
    restore() {},
    setLineDash(d) {
      this.dash = d;
    },
    beginPath() {},
    arc(x, y, r) {
      arcs.push({ r, dash: this.dash ?? [] });
    },
    stroke() {
      const last = arcs[arcs.length - 1];
      if (last && last.stroke === undefined) Object.assign(last, { stroke: this.strokeStyle, width: this.lineWidth });
    },
    measureText: (s) => ({ width: s.length * 6 }),
    roundRect() {},
    rect() {},
    fill() {},
    fillText() {},
    moveTo() {},
    lineTo() {},
  };
  return { ctx, arcs };
}

test('overlay: dashed rings at 30°, 50° and 70°; the minimum-elevation ring as halo and accent line', () => {
  const { ctx, arcs } = recorder();
  a.drawOverlay(ctx, 280, { minElevationDeg: 25, light: false, accent: '#123456' });
  const rings = arcs.filter((x) => x.dash.length).map((x) => Number(x.r.toFixed(2)));
  assert.deepEqual(rings, [46.67, 77.78, 108.89]);
  const solid = arcs.filter((x) => !x.dash.length);
  assert.deepEqual(
    solid.map((x) => [Number(x.r.toFixed(2)), x.stroke, x.width]),
    [
      [38.89, 'rgba(0,0,0,0.5)', 4],
      [38.89, '#123456', 2],
    ],
  );
  // Between the centre and the 30° ring.
  assert.ok(solid[0].r > 0 && solid[0].r < rings[0]);

  const light = recorder();
  a.drawOverlay(light.ctx, 280, { minElevationDeg: 0, light: true });
  assert.equal(light.arcs.filter((x) => !x.dash.length).length, 0);
  assert.equal(light.arcs[0].stroke, 'rgba(0,0,0,0.4)');
});
