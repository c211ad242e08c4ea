// What the obstruction dialog and the report read from the live record:
// the SNR grid's classes, the alignment deviations, the boot timings and
// the badges, worked out without touching the page.
import { numberOr, formatElapsed, enumToWords, kDash, formatFixed, formatPercent } from '../core/format.js';

// The dish's attitude filter state in the page's language; a state this
// page does not know yet as the dish's words.
const kAttitudeStates = {
  FILTER_RESET: 'reset',
  FILTER_UNCONVERGED: 'unconverged',
  FILTER_CONVERGED: 'converged',
  FILTER_FAULTED: 'faulted',
  FILTER_INVALID: 'invalid',
};
export function attitudeStateLabel(state, t) {
  const key = kAttitudeStates[String(state).replace(/^ATTITUDE_ESTIMATION_STATE_/, '')];
  return key ? t(`obstruction.attitudeStates.${key}`) : enumToWords(state);
}

export const kClearMin = 0.7;
export const kPartialMin = 0.3;

// Each cell is a visibility rating from 0 to 1; a missing or negative value
// is a part of the sky the dish has not mapped.
export function classifySnr(snrData) {
  const out = { clear: 0, partial: 0, obstructed: 0, unmapped: 0, total: 0, mean: -1, min: -1, max: -1 };
  if (!Array.isArray(snrData)) return out;
  let sum = 0;
  let mapped = 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (const v of snrData) {
    out.total++;
    if (typeof v !== 'number' || !Number.isFinite(v) || v < 0) {
      out.unmapped++;
      continue;
    }
    if (v >= kClearMin) out.clear++;
    else if (v >= kPartialMin) out.partial++;
    else out.obstructed++;
    sum += v;
    mapped++;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (mapped > 0) Object.assign(out, { mean: sum / mapped, min: lo, max: hi });
  return out;
}

// Share of the total in per cent, clamped and with one decimal, as a CSS width.
export function barWidth(count, total) {
  if (!(total > 0)) return null;
  return formatPercent(Math.min(100, Math.max(0, (count / total) * 100)), 1);
}

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// |actual − intended| taken round the circle, so 359° against 1° is 2°.
export function angleDelta(actual, intended) {
  const a = finite(actual);
  const b = finite(intended);
  if (a === null || b === null) return null;
  const d = Math.abs(a - b) % 360;
  return d > 180 ? 360 - d : d;
}

export function deltaTone(delta) {
  if (delta === null) return '';
  if (delta < 3) return 'success';
  if (delta < 5) return 'warning';
  return 'error';
}

// The score's colour: below 1 % fine, up to 5 % the accent, up to 10 % a
// warning, beyond that an error.
export function scoreTone(percent) {
  const p = numberOr(percent, 0);
  if (p < 1) return 'success';
  if (p <= 5) return 'accent';
  if (p <= 10) return 'warning';
  return 'error';
}

export const kBootStages = Object.freeze([
  ['attitudeInitialization', 'attitude_initialization', 'initAttitude'],
  ['burstDetected', 'burst_detected', 'initBurstDetected'],
  ['ekfConverged', 'ekf_converged', 'initEkfConverged'],
  ['firstCplane', 'first_cplane', 'initFirstCplane'],
  ['firstPopPing', 'first_pop_ping', 'initFirstPopPing'],
  ['gpsValid', 'gps_valid', 'initGpsValid'],
  ['initialNetworkEntry', 'initial_network_entry', 'initNetworkEntry'],
  ['networkSchedule', 'network_schedule', 'initNetworkSchedule'],
  ['rfReady', 'rf_ready', 'initRfReady'],
  ['stableConnection', 'stable_connection', 'initStableConnection'],
]);
const kStageByName = new Map();
for (const [camel, snake, tip] of kBootStages) {
  kStageByName.set(camel, { camel, tip });
  kStageByName.set(snake, { camel, tip });
}

// The boot stages that took a time, fastest first: { name, label, tip, seconds }.
export function bootEntries(initDurations, t) {
  if (!initDurations || typeof initDurations !== 'object') return [];
  const rows = [];
  for (const [name, raw] of Object.entries(initDurations)) {
    const seconds = numberOr(raw, 0);
    if (!(seconds > 0)) continue;
    const known = kStageByName.get(name);
    rows.push({
      name,
      label: known ? t(`obstruction.init.${known.camel}`) : enumToWords(name),
      tip: known ? t(`obstruction.tips.${known.tip}`) : '',
      seconds,
    });
  }
  return rows.sort((a, b) => a.seconds - b.seconds);
}

// A tile's time: minutes and seconds, or seconds alone; the unit letter of
// the seconds is set apart by the caller.
export function bootTileTime(seconds) {
  const s = Math.floor(numberOr(seconds, 0));
  if (s >= 60) return { minutes: `${Math.floor(s / 60)}m`, seconds: String(s % 60) };
  return { minutes: '', seconds: String(s) };
}

export const durationText = (seconds) => formatElapsed(finite(seconds) ?? NaN);

// null: no self-test answer yet, the badge stays hidden.
export function selfTestBadge(selfTest, t) {
  const status = selfTest?.status;
  if (status === null || status === undefined || status === '') return null;
  if (status === 'FAILED') {
    const codes = Array.isArray(selfTest.codes) ? selfTest.codes.filter((c) => c !== '' && c != null) : [];
    return { text: t('obstruction.fail'), tone: 'error', tip: codes.join(', ') };
  }
  return { text: t('obstruction.pass'), tone: 'success', tip: '' };
}

export const degrees = (v, decimals = 1) => (finite(v) === null ? kDash : `${formatFixed(v, decimals)}°`);

// The position of the dish's own location answer: {lat, lon, alt, accuracy}.
export function positionFromLocation(answer) {
  if (!answer || typeof answer !== 'object') return null;
  const body =
    answer.dishGetLocation ?? answer.dish_get_location ?? answer.getLocation ?? answer.get_location ?? answer;
  const lla = body?.lla && typeof body.lla === 'object' ? body.lla : body;
  const lat = finite(numberOr(lla?.lat ?? lla?.latitude, NaN));
  const lon = finite(numberOr(lla?.lon ?? lla?.longitude, NaN));
  if (lat === null || lon === null) return null;
  return {
    lat,
    lon,
    alt: finite(numberOr(lla?.alt ?? lla?.altitude, NaN)),
    accuracy: finite(numberOr(body?.sigmaM ?? body?.sigma_m, NaN)),
  };
}

const orNull = (v) => (v === undefined ? null : v);

// The obstructed share in per cent, or null when the dish has not measured
// it: no fraction, or 0 s of observed sky (a booting dish reports a fraction
// of 0 with that; snapshots saved before the live record knew it hold both).
export function measuredObstructionPct(o) {
  const pct = o?.fractionObstructed;
  if (typeof pct !== 'number' || !Number.isFinite(pct)) return null;
  const observed = o.validS;
  return typeof observed === 'number' && Number.isFinite(observed) && observed <= 0 ? null : pct;
}

// The obstruction figures the report pages print; null without a map.
export function obstructionSummary(state) {
  const o = state?.obstruction;
  if (!o || !Array.isArray(o.snrData) || o.snrData.length === 0) return null;
  const c = classifySnr(o.snrData);
  const a = state.alignment ?? {};
  const axis = (actual, intended) => ({
    actual: orNull(actual),
    intended: orNull(intended),
    deltaDeg: angleDelta(actual, intended),
  });
  return {
    fractionPct: measuredObstructionPct(o),
    observationS: orNull(o.validS),
    timeObstructedS: orNull(o.timeObstructed),
    patchesValid: orNull(o.patchesValid),
    coverage: { clear: c.clear, partial: c.partial, obstructed: c.obstructed, unmapped: c.unmapped },
    snr: { mean: c.mean, min: c.min, max: c.max },
    alignment: {
      azimuth: axis(a.boresightAzimuthDeg, a.desiredBoresightAzimuthDeg),
      elevation: axis(a.boresightElevationDeg, a.desiredBoresightElevationDeg),
      tiltAngleDeg: orNull(a.tiltAngleDeg),
      attitudeState: orNull(a.attitudeEstimationState),
      uncertaintyDeg: orNull(a.attitudeUncertaintyDeg),
    },
    gps: orNull(state.gps),
  };
}

export const kRingAngles = [30, 50, 70];

export const kOverlayPalettes = Object.freeze({
  light: {
    ring: 'rgba(0,0,0,0.4)',
    cross: 'rgba(0,0,0,0.25)',
    label: 'rgba(0,0,0,0.7)',
    box: 'rgba(255,255,255,0.7)',
    halo: 'rgba(255,255,255,0.6)',
  },
  dark: {
    ring: 'rgba(255,255,255,0.5)',
    cross: 'rgba(255,255,255,0.35)',
    label: 'rgba(255,255,255,0.75)',
    box: 'rgba(0,0,0,0.5)',
    halo: 'rgba(0,0,0,0.5)',
  },
});

// The dark theme's accent, for a caller that passes none: this module draws
// without the page, so it cannot read the theme's token itself.
const kFallbackAccent = '#22d3ee';

// The elevation rings, the dish's minimum-elevation ring and the cross over
// the heatmap. Ring radius = angle ÷ 90 × half the width.
export function drawOverlay(ctx, width, { minElevationDeg = 0, light = false, accent = kFallbackAccent } = {}) {
  if (!ctx) return;
  const p = light ? kOverlayPalettes.light : kOverlayPalettes.dark;
  const c = width / 2;
  ctx.clearRect(0, 0, width, width);
  ctx.save();
  ctx.setLineDash([4, 4]);
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = p.ring;
  ctx.font = 'bold 11px sans-serif';
  ctx.textBaseline = 'middle';
  ctx.textAlign = 'left';
  for (const angle of kRingAngles) {
    const r = (angle / 90) * c;
    ctx.beginPath();
    ctx.arc(c, c, r, 0, Math.PI * 2);
    ctx.stroke();
    const text = `${angle}°`;
    const w = ctx.measureText(text).width + 6;
    const x = c + r + 3;
    const y = c - 10;
    ctx.fillStyle = p.box;
    ctx.beginPath();
    if (ctx.roundRect) ctx.roundRect(x - 3, y - 7, w, 14, 3);
    else ctx.rect(x - 3, y - 7, w, 14);
    ctx.fill();
    ctx.fillStyle = p.label;
    ctx.fillText(text, x, y);
  }
  ctx.setLineDash([]);
  const min = numberOr(minElevationDeg, 0);
  if (min > 0) {
    const r = (min / 90) * c;
    ctx.strokeStyle = p.halo;
    ctx.lineWidth = 4;
    ctx.beginPath();
    ctx.arc(c, c, r, 0, Math.PI * 2);
    ctx.stroke();
    ctx.strokeStyle = accent || kFallbackAccent;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(c, c, r, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.strokeStyle = p.cross;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(c, 0);
  ctx.lineTo(c, width);
  ctx.moveTo(0, c);
  ctx.lineTo(width, c);
  ctx.stroke();
  ctx.restore();
}
