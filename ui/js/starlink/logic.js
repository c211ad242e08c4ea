// The satellite viewer's arithmetic, free of the globe and the page: element
// records to two-line elements, shells, look-angle matching, the round-trip
// plausibility check and the drawing scales of the overlay, sky plot and
// sparkline.

// NORAD numbers from here up are new launches not yet in the public catalogue.
export const kSupplementalFrom = 799_500;
export const kMinElevationDeg = 10;
export const kSkyCentre = 140;
export const kSkyRadius = 120;
export const kSparkSamples = 300;
export const kSparkWidth = 256;
const kLightKmPerS = 299_792.458;
const kEarthRadiusM = 6_371_000;

// First match by inclination, in this order (the shell buttons' order too).
export const kShells = Object.freeze([
  { id: 97, label: '97°', above: 80, rgb: [80, 220, 120] },
  { id: 70, label: '70°', above: 60, rgb: [80, 160, 255] },
  { id: 53, label: '53°', above: 50.5, rgb: [255, 160, 40] },
  { id: 48, label: '48°', above: 45.5, rgb: [235, 215, 60] },
  { id: 43, label: '43°', above: 40, rgb: [255, 100, 200] },
  { id: 38, label: '38°', above: 35, rgb: [40, 210, 190] },
  { id: 30, label: '30°', above: -Infinity, rgb: [160, 120, 255] },
]);
export const kUnknownShellRgb = Object.freeze([150, 150, 150]);
export const kNewLaunchRgb = Object.freeze([220, 50, 255]);

// Per mode: propagation and matching periods, render on demand, and whether
// a time change alone asks for a frame; the low mode draws at pixel ratio 1.
// restFps: the frame rate while nothing but the clock moves the picture
// (no drag, no flight, no launch being followed). A satellite crosses a
// pixel in seconds, so a few frames a second look the same as sixty, and on
// a machine that draws WebGL in software each frame is a large share of a
// core. Null draws every frame the display offers.
export const kPerformanceModes = Object.freeze({
  high: { propagateMs: 1000, matchMs: 1000, onDemand: false, maxRenderTimeChange: 0, deviceRatio: true, restFps: null },
  balanced: {
    propagateMs: 2000,
    matchMs: 1000,
    onDemand: true,
    maxRenderTimeChange: 0,
    deviceRatio: true,
    restFps: 12,
  },
  low: {
    propagateMs: 5000,
    matchMs: 2000,
    onDemand: true,
    maxRenderTimeChange: Infinity,
    deviceRatio: false,
    restFps: null,
  },
});
export const performanceMode = (name) => kPerformanceModes[name] || kPerformanceModes.balanced;

// WebGL drawn by the processor (no graphics card, a virtual machine):
// multisampling multiplies every pixel's cost there and is left off.
export const isSoftwareRenderer = (renderer) => /swiftshader|llvmpipe|softpipe|software/i.test(String(renderer ?? ''));

// A resting frame holds the page until it is on screen (on software WebGL a
// large part of a second); the next one waits kRestBudget times as long, so
// that resting frames take at most an eighth of the page's time and leave the
// rest to its own work and to input.
export const kRestBudget = 8;
export function restFrameRate(mode, frameCostMs) {
  const rest = performanceMode(mode).restFps;
  if (!rest) return null;
  if (!(frameCostMs > 0)) return rest;
  return Math.min(rest, 1000 / (kRestBudget * frameCostMs));
}

export const kImageryIds = Object.freeze(['local', 'bluemarble', 'blackmarble']);
export const imageryDefault = (light) => (light ? 'local' : 'bluemarble');
export const normaliseImagery = (id) => (kImageryIds.includes(id) ? id : 'local');

export function shellOf(inclinationDeg) {
  if (!Number.isFinite(inclinationDeg)) return null;
  return kShells.find((s) => inclinationDeg > s.above) ?? null;
}

export const isSupplemental = (noradId) => Number(noradId) >= kSupplementalFrom;

// The international designator's year and launch number ("2025-123A" ->
// "2025-123"); null for anything else.
export function launchOf(objectId) {
  const text = typeof objectId === 'string' ? objectId : '';
  return /^\d{4}-\d{3}/.test(text) ? text.slice(0, 8) : null;
}

// The sum of the digits, plus one per minus sign, modulo 10.
export function checksum(line68) {
  let sum = 0;
  for (const ch of line68.slice(0, 68)) {
    if (ch >= '0' && ch <= '9') sum += ch.charCodeAt(0) - 48;
    else if (ch === '-') sum += 1;
  }
  return sum % 10;
}

// The packed exponent form of the two-line elements (" 12345-3" is
// 0.12345e-3): sign, five mantissa digits, exponent sign and digit.
export function packExponent(value) {
  const v = Number(value);
  if (!v || !Number.isFinite(v)) return ' 00000-0';
  const sign = v < 0 ? '-' : ' ';
  const a = Math.abs(v);
  let k = Math.floor(Math.log10(a)) + 1;
  let mantissa = Math.round((a / 10 ** k) * 100_000);
  if (mantissa >= 100_000) {
    mantissa = 10_000;
    k += 1;
  }
  return `${sign}${String(mantissa).padStart(5, '0')}${k < 0 ? '-' : '+'}${Math.abs(k)}`;
}

const fit68 = (text) => text.slice(0, 68).padEnd(68, ' ');
const withCheck = (text) => {
  const line = fit68(text);
  return line + checksum(line);
};
const num = (v, fallback) => {
  if (v === null || v === undefined || v === '') return fallback;
  const n = Number(v);
  return Number.isFinite(n) ? n : fallback;
};
const angle = (v) => num(v, 0).toFixed(4).padStart(8, ' ');

// "YYDDD.DDDDDDDD" of an epoch text read as UTC.
export function tleEpoch(epochText) {
  const text = String(epochText ?? '');
  if (!text) throw new Error('no epoch');
  const ms = Date.parse(/([zZ]|[+-]\d\d:?\d\d)$/.test(text) ? text : `${text}Z`);
  if (!Number.isFinite(ms)) throw new Error(`bad epoch ${text}`);
  const year = new Date(ms).getUTCFullYear();
  const day = (ms - Date.UTC(year, 0, 1)) / 86_400_000 + 1;
  return String(year % 100).padStart(2, '0') + day.toFixed(8).padStart(12, '0');
}

function firstDerivative(v) {
  const n = num(v, 0);
  return (n < 0 ? '-' : ' ') + Math.abs(n).toFixed(8).replace(/^0/, '');
}

export function tleLines(rec) {
  const cat = Math.trunc(num(rec.NORAD_CAT_ID, NaN));
  if (!Number.isFinite(cat) || cat < 0) throw new Error('no catalogue number');
  const catText = String(cat % 100_000).padStart(5, '0');
  const cls = (String(rec.CLASSIFICATION_TYPE ?? '') || 'U')[0];
  const ecc = Math.round(num(rec.ECCENTRICITY, 0) * 1e7);
  const line1 =
    `1 ${catText}${cls}${' '.repeat(10)}${tleEpoch(rec.EPOCH)} ${firstDerivative(rec.MEAN_MOTION_DOT)} ` +
    `${packExponent(rec.MEAN_MOTION_DDOT)} ${packExponent(rec.BSTAR)} ${Math.trunc(num(rec.EPHEMERIS_TYPE, 0))} ` +
    String(Math.trunc(num(rec.ELEMENT_SET_NO, 999))).padStart(4, ' ');
  const line2 =
    `2 ${catText} ${angle(rec.INCLINATION)} ${angle(rec.RA_OF_ASC_NODE)} ${String(ecc).padStart(7, '0').slice(0, 7)} ` +
    `${angle(rec.ARG_OF_PERICENTER)} ${angle(rec.MEAN_ANOMALY)} ${num(rec.MEAN_MOTION, 15).toFixed(8).padStart(11, ' ')}` +
    String(Math.trunc(num(rec.REV_AT_EPOCH, 0))).padStart(5, ' ');
  return { line1: withCheck(line1), line2: withCheck(line2) };
}

// Element records of the orbit service into the viewer's own; a record
// that cannot be turned into lines is skipped.
export function parseOMMJSON(records) {
  const out = [];
  for (const rec of Array.isArray(records) ? records : []) {
    try {
      if (!rec || typeof rec !== 'object') continue;
      const { line1, line2 } = tleLines(rec);
      const id = String(Math.trunc(Number(rec.NORAD_CAT_ID)));
      out.push({
        name: typeof rec.OBJECT_NAME === 'string' && rec.OBJECT_NAME ? rec.OBJECT_NAME : 'UNKNOWN',
        norad_id: id,
        line1,
        line2,
        supplemental: isSupplemental(id),
        launch: launchOf(rec.OBJECT_ID),
      });
    } catch {
      // one bad record does not cost the others
    }
  }
  return out;
}

export const normaliseAzimuth = (deg) => ((Number(deg) % 360) + 360) % 360;

const rad = (d) => (d * Math.PI) / 180;
const deg = (r) => (r * 180) / Math.PI;

// The great-circle angle between two sky directions, in degrees.
export function separationDeg(az1, el1, az2, el2) {
  const c =
    Math.sin(rad(el1)) * Math.sin(rad(el2)) + Math.cos(rad(el1)) * Math.cos(rad(el2)) * Math.cos(rad(az1 - az2));
  return deg(Math.acos(Math.min(1, Math.max(-1, c))));
}

export function confidenceOf(separation, within10) {
  if (separation > 50) return 'NoMatch';
  if (separation < 10 && within10 <= 3) return 'High';
  if (separation < 25) return 'Medium';
  return 'Low';
}

const round1 = (v) => Math.round(v * 10) / 10;

// The visible satellite nearest to the boresight; null with none visible.
export function matchSatellite(visible, boresight, nowMs) {
  if (!visible?.length || !boresight) return null;
  let best = null;
  let bestSep = Infinity;
  let within10 = 0;
  for (const v of visible) {
    const sep = separationDeg(boresight.az_deg, boresight.el_deg, v.azimuth, v.elevation);
    if (sep < 10) within10 += 1;
    if (sep < bestSep) {
      bestSep = sep;
      best = v;
    }
  }
  return {
    norad_id: best.norad_id,
    name: best.name,
    angular_distance_deg: round1(bestSep),
    slant_range_km: round1(best.range),
    satellite_lat: best.satellite_lat,
    satellite_lon: best.satellite_lon,
    satellite_alt_km: best.satellite_alt_km,
    confidence: confidenceOf(bestSep, within10),
    timestamp_ms: nowMs,
    azimuth_deg: round1(best.azimuth),
    elevation_deg: round1(best.elevation),
  };
}

// The boresight of the dish's alignment data; null while offline or when
// the dish reports none (both zero).
export function boresightOf(state) {
  const a = state?.alignment;
  if (!state?.dishOnline || !a) return null;
  const az = Number(a.boresightAzimuthDeg) || 0;
  const el = Number(a.boresightElevationDeg) || 0;
  if (az === 0 && el === 0) return null;
  const dAz = Number(a.desiredBoresightAzimuthDeg);
  const dEl = Number(a.desiredBoresightElevationDeg);
  return {
    az_deg: normaliseAzimuth(az),
    el_deg: el,
    desired: {
      az_deg: normaliseAzimuth(Number.isFinite(dAz) && dAz ? dAz : az),
      el_deg: Number.isFinite(dEl) && dEl ? dEl : el,
    },
  };
}

// The measured latency against the light time to the satellite and back;
// null when there is nothing to judge.
export function rttCheck(latencyMs, slantRangeKm, online = true) {
  if (!online || !(latencyMs > 0) || !Number.isFinite(slantRangeKm)) return null;
  const expectedMin = ((2 * slantRangeKm) / kLightKmPerS) * 1000 + 3;
  return { ok: latencyMs >= 0.8 * expectedMin, latencyMs, expectedMinMs: expectedMin };
}

// Look angles of every satellite from the dish; those at 10° or more.
// sat: the satellite.js namespace; sats: entries with an inertial position.
export function visibleSatellites(sat, sats, dish, date) {
  const gmst = sat.gstime(date);
  const observer = { latitude: rad(dish.lat), longitude: rad(dish.lon), height: (Number(dish.alt) || 0) / 1000 };
  const out = [];
  for (const s of sats) {
    if (!s.eci) continue;
    const look = sat.ecfToLookAngles(observer, sat.eciToEcf(s.eci, gmst));
    const el = deg(look.elevation);
    if (!(el >= kMinElevationDeg)) continue;
    out.push({
      norad_id: s.id,
      name: s.name,
      azimuth: normaliseAzimuth(deg(look.azimuth)),
      elevation: el,
      range: look.rangeSat,
      satellite_lat: s.lat,
      satellite_lon: s.lon,
      satellite_alt_km: s.altKm,
    });
  }
  return out;
}

// A satellite's sub-point and inertial position at a time; null when the
// propagator gives none.
export function propagateOne(sat, satrec, date, gmst) {
  let pv;
  try {
    pv = sat.propagate(satrec, date);
  } catch {
    return null;
  }
  const p = pv?.position;
  if (!p || typeof p !== 'object' || !Number.isFinite(p.x) || !Number.isFinite(p.y) || !Number.isFinite(p.z))
    return null;
  const gd = sat.eciToGeodetic(p, gmst);
  const lat = deg(gd.latitude);
  const lon = deg(gd.longitude);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || !Number.isFinite(gd.height)) return null;
  return { lat, lon: ((((lon + 180) % 360) + 360) % 360) - 180, altKm: gd.height, eci: p };
}

// Between propagations a dot moves from its previous point to the current.
export function interpolationFactor(sinceMs, periodMs) {
  if (!(periodMs > 0)) return 1;
  return Math.min(1, Math.max(0, sinceMs / periodMs));
}

// Sizes of the overlay by camera height (m): dot half-size, station icon
// size, label strength.
export function overlayScale(heightM) {
  const clamp = (v) => Math.min(1, Math.max(0, v));
  const m = clamp((20_000_000 - heightM) / 19_000_000);
  return {
    dotHalf: 0.5 + 3 * m * m,
    iconSize: 6 + 12 * m * m,
    labelStrength: clamp((4_000_000 - heightM) / 3_500_000),
  };
}

// Points behind the globe fail one dot product against the camera.
export const facesCamera = (camera, point) =>
  camera.x * point.x + camera.y * point.y + camera.z * point.z >= kEarthRadiusM * kEarthRadiusM;

// The sky seen from below: north up, east on the left.
export function skyXY(azDeg, elDeg) {
  const rho = kSkyRadius * (1 - Math.max(0, elDeg) / 90);
  const a = rad(azDeg - 90);
  return { x: kSkyCentre - rho * Math.cos(a), y: kSkyCentre + rho * Math.sin(a) };
}

export const sparkX = (index) => (index / kSparkSamples) * kSparkWidth;
export const latencyY = (ms) => 38 - (Math.min(ms, 60) / 60) * 36;
export const dropY = (percent) => 78 - (Math.min(percent, 10) / 10) * 36;

// Appends one sample to the sparkline's buffers; a full buffer first moves
// every satellite-change marker one sample left.
export function pushSpark(spark, latency, drop) {
  if (spark.latency.length >= kSparkSamples) {
    spark.markers = spark.markers.map((m) => ({ ...m, idx: m.idx - 1 })).filter((m) => m.idx >= 0);
  }
  spark.latency.push(latency);
  spark.drops.push(drop);
  while (spark.latency.length > kSparkSamples) spark.latency.shift();
  while (spark.drops.length > kSparkSamples) spark.drops.shift();
  return spark;
}

// The age of the fetched elements: text and colour.
// `amount(n, unit)` writes a number with "h" or "m" as the page's language
// joins them.
export function tleAge(fetchedAtMs, nowMs, amount = (n, unit) => `${n}${unit}`) {
  if (!Number.isFinite(fetchedAtMs) || fetchedAtMs <= 0) return { text: '—', colour: null };
  const minutes = Math.max(0, Math.floor((nowMs - fetchedAtMs) / 60_000));
  const hours = Math.floor(minutes / 60);
  const text = hours ? `${amount(hours, 'h')} ${amount(minutes % 60, 'm')}` : amount(minutes, 'm');
  const h = minutes / 60;
  return { text, colour: h < 3.25 ? 'green' : h < 6.5 ? 'amber' : 'red' };
}

// The newest epoch's age, the epoch being a UTC time with or without "Z".
export function epochAge(epochText, nowMs, amount) {
  if (!epochText) return { text: '—', colour: null };
  const text = String(epochText);
  const ms = Date.parse(/([zZ]|[+-]\d\d:?\d\d)$/.test(text) ? text : `${text}Z`);
  return Number.isFinite(ms) ? tleAge(ms, nowMs, amount) : { text: '—', colour: null };
}

// New launches grouped by designator, newest first, the undesignated last.
export function launchGroups(sats) {
  const groups = new Map();
  for (const s of sats) {
    if (!s.supplemental) continue;
    const key = s.launch ?? null;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(s);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a === null ? 1 : b === null ? -1 : b.localeCompare(a)))
    .map(([launch, members]) => ({ launch, members }));
}

// The one label of a track marker: a signed whole number of minutes.
export function trackMarker(offsetMin) {
  const nearest = Math.round(offsetMin / 10) * 10;
  if (nearest === 0 || Math.abs(offsetMin - nearest) > 0.3) return null;
  return `${nearest > 0 ? '+' : '-'}${Math.abs(nearest)}m`;
}

export const followRange = (radiusM) => Math.min(20_000_000, Math.max(800_000, radiusM * 11.5));
