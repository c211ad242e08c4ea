// One rating per figure. The assessment, the summary tiles and the evidence
// pages all judge a figure here, with the one threshold it has, so that no
// two pages of a report can say different things about the same number.
import { angleDelta } from '../obstruction/analysis.js';

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export const kLimits = Object.freeze({
  latencyMaxMs: 40,
  dropRateAvgMaxPct: 1,
  obstructionMaxPct: 1,
  alignmentMaxDeltaDeg: 2,
  movingKm: 0.5,
});

// The obstruction classes, best first. Excellent and Good are the passing
// ones: Good ends where the pass limit ends, so a fraction that needs
// attention is never called good.
const kObstructionExcellentBelowPct = 0.5;
const kObstructionFairBelowPct = 5;

export function obstructionClass(pct) {
  const v = finite(pct);
  if (v === null) return 'obsUnknown';
  if (v < kObstructionExcellentBelowPct) return 'obsExcellent';
  if (v <= kLimits.obstructionMaxPct) return 'obsGood';
  if (v < kObstructionFairBelowPct) return 'obsFair';
  return 'obsPoor';
}

// "pass" or "flag"; "info" when not measured, which is neither.
export function obstructionStatus(pct) {
  const c = obstructionClass(pct);
  if (c === 'obsUnknown') return 'info';
  return ['obsExcellent', 'obsGood'].includes(c) ? 'pass' : 'flag';
}

// How far the dish points from where it means to, in degrees, each null
// when not reported: the azimuth folded (359° against 1° is 2° apart), the
// elevation as the plain difference.
export function alignmentDeltas(alignment) {
  const a = alignment ?? {};
  const az = angleDelta(a.boresightAzimuthDeg, a.desiredBoresightAzimuthDeg);
  const elActual = finite(a.boresightElevationDeg);
  const elIntended = finite(a.desiredBoresightElevationDeg);
  return {
    az: finite(az),
    el: elActual === null || elIntended === null ? null : Math.abs(elActual - elIntended),
  };
}

// "pass" when every reported difference is within the limit, "flag" when
// one is not, "info" when none is reported.
export function alignmentStatus(...deltas) {
  const known = deltas.map(finite).filter((d) => d !== null);
  if (!known.length) return 'info';
  return Math.max(...known.map(Math.abs)) <= kLimits.alignmentMaxDeltaDeg ? 'pass' : 'flag';
}

// On the move latency and drop rate are recorded, not judged.
export const latencyStatus = (avgMs, mobile) =>
  mobile ? 'info' : finite(avgMs) !== null && avgMs <= kLimits.latencyMaxMs ? 'pass' : 'flag';
export const dropRateStatus = (avgPct, mobile) =>
  mobile ? 'info' : finite(avgPct) !== null && avgPct <= kLimits.dropRateAvgMaxPct ? 'pass' : 'flag';
export const eventLogStatus = (outages) => (outages === 0 ? 'pass' : 'flag');

// The dish's GPS as every page states it: valid unless the snapshot says it
// is not, and only with satellites seen (the snapshot's count, else the
// samples' mean); the count is the one shown.
export function gpsState(snapshotGps, averageSatellites) {
  const own = finite(snapshotGps?.satellites);
  const mean = finite(Number(averageSatellites));
  const satellites = own !== null && own > 0 ? own : mean !== null && mean > 0 ? mean : null;
  return { valid: snapshotGps?.valid !== false && satellites !== null, satellites };
}

// Moved further than this over the session: a mobile session.
export const movedFar = (km) => finite(km) !== null && km > kLimits.movingKm;
