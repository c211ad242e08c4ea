// The report's evidence sections that come from stored runs and the live
// ping sweep: the diagnostics appendix, the speed-test table, the events,
// the GPS summary and the regional latency table. Pure functions of what
// the report builder gathered; every text comes out translated.
import { t, getLocale } from '../i18n/i18n.js';
import { kDash, formatFixed, formatPercent, formatUptime, mobilityLabel, timeAmount } from '../core/format.js';
import { isOwnDevice } from '../ping/model.js';
import { classifySnr, angleDelta, attitudeStateLabel, measuredObstructionPct } from '../obstruction/analysis.js';
import { classifyRegion, formatTimeOfDay, markerDetails, markerTypeLabel, trackDistanceKm } from './report-utils.js';
import { alignmentStatus, gpsState, movedFar, obstructionClass } from './verdicts.js';

export { obstructionClass };

const kMinus = '\u2212';
const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const round1 = (v) => (finite(v) === null ? null : Math.round(v * 10) / 10);
const grouped = (n) => Number(n).toLocaleString(getLocale());
// Every figure as the report's language writes it ("1,5", "1.234", "12,5 %").
const num = (v, decimals = 0) => formatFixed(v, decimals, { group: true });
const pct = (v, decimals = 0) => formatPercent(v, decimals);
// A comma already parts the decimals in many languages: a pair of such
// numbers is parted by a semicolon there.
const pair = (a, b) => `${a}${num(0.5, 1).includes(',') ? ';' : ','} ${b}`;
const parseJson = (text) => {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

// A router's public address, shown without its last part.
export function maskWanAddress(address) {
  const text = String(address ?? '');
  if (text.includes(':'))
    return `${text
      .split(':')
      .filter((g) => g !== '')
      .slice(0, 4)
      .join(':')}:••••`;
  const parts = text.split('.');
  if (parts.length === 4) return `${parts.slice(0, 3).join('.')}.•••`;
  return text;
}

// "+1.5 ms", "−0.3 pp" (the minus sign), "0.0 ms"; "—" when a figure is missing.
export function signedDifference(a, b, unit) {
  if (finite(a) === null || finite(b) === null) return kDash;
  const d = a - b;
  const sign = d > 0 ? '+' : d < 0 ? kMinus : '';
  return `${sign}${num(Math.abs(d), 1)}${unit}`;
}

// The highest hop number that begins a line of a traceroute's output.
export function traceHops(rawOutput) {
  let hops = 0;
  for (const line of String(rawOutput ?? '').split('\n')) {
    const m = /^\s*(\d+) /.exec(line);
    if (m) hops = Math.max(hops, Number(m[1]));
  }
  return hops;
}

const kVerdicts = Object.freeze({
  healthy: ['pass', 'healthy'],
  'local-network': ['flag', 'localNetwork'],
  upstream: ['flag', 'upstream'],
  inconclusive: ['info', 'inconclusive'],
  'router-unavailable': ['info', 'routerUnavailable'],
});
const kMarks = Object.freeze({ pass: '✓ ', flag: '▲ ', info: '○ ' });

function diagPing(record, result, params, time) {
  const [cls, key] = kVerdicts[result.verdict] ?? ['info', 'inconclusive'];
  const figures = (part) => ({
    avg: round1(part?.avgMs),
    min: round1(part?.minMs),
    max: round1(part?.maxMs),
    loss: round1(part?.lossPct),
  });
  const device = figures(result.device);
  const hasRouter = result.router && typeof result.router === 'object';
  const router = figures(result.router);
  const one = (v) => num(v, 1);
  const count = params.packets ?? result.device?.samples ?? 0;
  return {
    title: `${t('reports.pdf.diagnostics.ping')} · ${result.target ?? record.target ?? ''}`,
    meta: `${time} · ${t('reports.pdf.diagnostics.packets', { count })}`,
    verdictText: `${kMarks[cls]}${t(`reports.pdf.diagnostics.verdict.${key}`)}`,
    verdictClass: cls,
    rows: [
      {
        label: t('reports.pdf.diagnostics.rowAvg'),
        device: `${one(device.avg)} ms`,
        router: hasRouter ? `${one(router.avg)} ms` : kDash,
        delta: hasRouter ? signedDifference(device.avg, router.avg, ' ms') : kDash,
      },
      {
        label: t('reports.pdf.diagnostics.rowMinMax'),
        device: `${one(device.min)} / ${one(device.max)} ms`,
        router: hasRouter ? `${one(router.min)} / ${one(router.max)} ms` : kDash,
        delta: kDash,
      },
      {
        label: t('reports.pdf.diagnostics.rowLoss'),
        device: pct(device.loss, 1),
        router: hasRouter ? pct(router.loss, 1) : kDash,
        delta: hasRouter ? signedDifference(device.loss, router.loss, ' pp') : kDash,
      },
    ],
  };
}

export function buildDiagnosticsSection(records) {
  const pings = [];
  const lines = [];
  for (const record of Array.isArray(records) ? records : []) {
    const result = parseJson(record?.resultJson);
    if (result === undefined || result === null || typeof result !== 'object') continue;
    const parsed = parseJson(record.paramsJson);
    const params = parsed && typeof parsed === 'object' ? parsed : {};
    const time = formatTimeOfDay(record.timestamp);
    if (record.tool === 'ping') {
      pings.push(diagPing(record, result, params, time));
    } else if (record.tool === 'dns') {
      const server = params.server ?? result.server ?? t('reports.pdf.diagnostics.systemDefault');
      const type = params.recordType ?? result.recordType ?? '';
      const ms =
        finite(result.queryTimeMs) > 0 ? Math.round(result.queryTimeMs) : Math.round(finite(result.duration) ?? 0);
      const count = Array.isArray(result.records) ? result.records.length : 0;
      lines.push({
        label: `${t('reports.pdf.diagnostics.dns')} · ${result.hostname ?? record.target} · ${type} ${t('reports.pdf.diagnostics.via')} ${server}`,
        value: `${t('reports.pdf.diagnostics.records', { count })} · ${ms} ms · ${time}`,
      });
    } else if (record.tool === 'trace') {
      lines.push({
        label: `${t('reports.pdf.diagnostics.trace')} · ${record.target}`,
        value: `${t('reports.pdf.diagnostics.hops', { count: traceHops(result.rawOutput) })} · ${time}`,
      });
    }
  }
  return pings.length || lines.length ? { pings, lines } : null;
}

const meanOfPositive = (values) => {
  const positive = values.filter((v) => typeof v === 'number' && v > 0);
  return positive.length ? Math.round(positive.reduce((a, b) => a + b, 0) / positive.length) : 0;
};

export function buildSpeedTestEntries(points) {
  const list = Array.isArray(points) ? points : [];
  const entries = list.map((p, i) => ({
    number: i + 1,
    time: formatTimeOfDay(p.timestamp),
    download: finite(p.download) === null ? kDash : `${num(p.download, 1)} Mbps`,
    upload: finite(p.upload) === null ? kDash : `${num(p.upload, 1)} Mbps`,
    latency: finite(p.latency) === null ? kDash : `${num(p.latency, 0)} ms`,
  }));
  const average = (member) =>
    list.some((p) => typeof p[member] === 'number') ? String(meanOfPositive(list.map((p) => p[member]))) : null;
  return {
    entries,
    speedAvgDownload: average('download'),
    speedAvgUpload: average('upload'),
    speedAvgLatency: average('latency'),
  };
}

// Only a missing position is no position: 0 is a real latitude or longitude.
export const hasPosition = (s) =>
  s?.gps && s.gps.lat !== null && s.gps.lat !== undefined && s.gps.lon !== null && s.gps.lon !== undefined;

// Where a marker was made: a recording's own markers carry `gps`, a stored
// one its `gpsLat` and `gpsLon`; either without both numbers is no place.
function markerLocation(m) {
  const g = m.gps && typeof m.gps === 'object' ? m.gps : { lat: m.gpsLat, lon: m.gpsLon };
  const known = (v) => typeof v === 'number' && Number.isFinite(v);
  return known(g.lat) && known(g.lon) ? pair(num(g.lat, 4), num(g.lon, 4)) : kDash;
}

export function buildEvents(markers, samples, speedPoints = []) {
  return (Array.isArray(markers) ? markers : []).map((m) => {
    let details = null;
    if (m.type === 'speed-test') {
      let best = null;
      for (const p of speedPoints) {
        const d = Math.abs(p.timestamp - m.timestamp);
        if (d <= 50_000 && (best === null || d <= best.d)) best = { d, p };
      }
      if (best) {
        const { p } = best;
        details = `↓${num(p.download, 0)} ↑${num(p.upload, 0)} Mbps ${num(p.latency, 0)}ms`;
      }
    }
    return {
      eventType: m.type ?? 'other',
      label: markerTypeLabel(m.type, m.label),
      time: formatTimeOfDay(m.timestamp),
      location: markerLocation(m),
      details: details ?? markerDetails(m, samples),
    };
  });
}

export function buildGpsSummary(samples) {
  const positions = (Array.isArray(samples) ? samples : []).filter(hasPosition);
  if (!positions.length) return null;
  const km = trackDistanceKm(positions);
  const moved = km > 0.5;
  const at = (s) => pair(num(s.gps.lat, 6), num(s.gps.lon, 6));
  const alts = positions.map((s) => s.gps.alt).filter((a) => typeof a === 'number' && a !== 0);
  return {
    startPosition: at(positions[0]),
    endPosition: moved ? at(positions.at(-1)) : null,
    distance: moved ? `${num(km, 2)} km` : null,
    gpsPoints: grouped(positions.length),
    altitudeRange: alts.length ? `${num(Math.min(...alts), 0)} m – ${num(Math.max(...alts), 0)} m` : null,
  };
}

const kRegionKeys = [
  'reports.regions.europe',
  'reports.regions.usEast',
  'reports.regions.usWest',
  'reports.regions.asiaPacific',
  'reports.regions.other',
];
const isLocalTarget = (r) => isOwnDevice(r?.service);

export function buildPingRegions(pingData) {
  const all = pingData instanceof Map ? [...pingData.values()] : Object.values(pingData ?? {});
  if (!all.length) return { regions: [], summary: null };
  const local = all.filter(isLocalTarget);
  const others = all.filter((r) => !isLocalTarget(r));
  const names = kRegionKeys.map((k) => t(k));
  const groups = names.map(() => []);
  for (const r of others) {
    const i = names.indexOf(classifyRegion(r));
    groups[i < 0 ? groups.length - 1 : i].push(r);
  }
  const answered = (list) => list.filter((r) => r.latencyMs !== null && r.latencyMs !== undefined);
  const regions = [];
  groups.forEach((list, i) => {
    const ok = answered(list);
    if (!ok.length) return;
    const latencies = ok.map((r) => r.latencyMs);
    regions.push({
      region: names[i],
      avg: `${num(latencies.reduce((a, b) => a + b, 0) / latencies.length, 0)} ms`,
      best: `${num(Math.min(...latencies), 0)} ms`,
      reachable: String(ok.length),
    });
  });
  const reachable = answered(others);
  let summary = t('reports.targetsReachable', { count: reachable.length });
  if (reachable.length) {
    const best = reachable.reduce((a, b) => (b.latencyMs < a.latencyMs ? b : a));
    summary += ` · ${t('ping.summary.best')} ${num(best.latencyMs, 0)} ms (${best.service})`;
  }
  const localAnswered = answered(local);
  if (localAnswered.length)
    summary += ` · ${t('reports.pdf.equipDish')}: ${num(Math.min(...localAnswered.map((r) => r.latencyMs)), 0)} ms`;
  return { regions, summary };
}

// The snapshot's sky map, coverage, signal and alignment, or null without
// a sky map. Angle differences are folded into 0..180 (359° against 1° is 2°).
export function analyseObstruction(snapshot) {
  const o = snapshot?.obstruction;
  if (!Array.isArray(o?.snrData) || !o.snrData.length) return null;
  const cells = classifySnr(o.snrData);
  const a = snapshot.alignment ?? {};
  const angle = (actual, intended) => ({
    actual: finite(actual),
    intended: finite(intended),
    deltaDeg: angleDelta(actual, intended),
  });
  const orNull = (v) => (v === undefined ? null : v);
  return {
    fractionPct: measuredObstructionPct(o),
    observationS: orNull(o.validS),
    timeObstructedS: orNull(o.timeObstructed),
    patchesValid: orNull(o.patchesValid),
    coverage: { clear: cells.clear, partial: cells.partial, obstructed: cells.obstructed, unmapped: cells.unmapped },
    snr: { mean: cells.mean, min: cells.min, max: cells.max },
    alignment: {
      azimuth: angle(a.boresightAzimuthDeg, a.desiredBoresightAzimuthDeg),
      elevation: angle(a.boresightElevationDeg, a.desiredBoresightElevationDeg),
      tiltAngleDeg: finite(a.tiltAngleDeg),
      attitudeState: a.attitudeEstimationState ?? null,
      uncertaintyDeg: finite(a.attitudeUncertaintyDeg),
    },
    gps: snapshot.gps ?? null,
  };
}

export const titleCase = (text) =>
  String(text)
    .toLowerCase()
    .replace(/\w+/g, (w) => w.charAt(0).toUpperCase() + w.slice(1));

export function hoursAndMinutes(seconds) {
  const m = Math.max(0, Math.round((finite(seconds) ?? 0) / 60));
  const h = Math.floor(m / 60);
  return h >= 1 ? `${timeAmount(h, 'h')} ${timeAmount(m % 60, 'm')}` : timeAmount(m, 'm');
}

const key = (k) => `reports.pdf.obstruction.${k}`;
const deg1 = (v) => (finite(v) === null ? kDash : `${num(v, 1)}°`);

// `averageSatellites`: the samples' mean count, for a snapshot without one.
export function buildObstructionSection(snapshot, { averageSatellites = null } = {}) {
  const a = analyseObstruction(snapshot);
  if (!a) return null;
  const cls = obstructionClass(a.fractionPct);
  const obstructed = finite(a.timeObstructedS);
  const snrText = (v) => (finite(v) === null || v < 0 ? kDash : num(v, 3));
  const gps = gpsState(a.gps, averageSatellites);
  const gpsOk = gps.valid;
  const attitude = a.alignment.attitudeState ? attitudeStateLabel(a.alignment.attitudeState, t) : t('reports.na');
  const flag = snapshot.snrAboveNoiseFloor;
  return {
    headlinePct: pct(a.fractionPct, 1),
    verdictWord: t(key(`${cls}Word`)),
    verdictSub: t(key(`${cls}Sub`)),
    observationTime: hoursAndMinutes(a.observationS),
    timeObstructed:
      obstructed === null || obstructed < 1
        ? t(key('underOneSecond'))
        : obstructed < 60
          ? `${Math.round(obstructed)} s`
          : hoursAndMinutes(obstructed),
    patchesValid: t(key('patchesValidValue'), { count: grouped(a.patchesValid ?? 0) }),
    coverage: [
      t(key('coverageClear'), { count: grouped(a.coverage.clear) }),
      t(key('coveragePartial'), { count: grouped(a.coverage.partial) }),
      t(key('coverageObstructed'), { count: grouped(a.coverage.obstructed) }),
    ],
    snr: t(key('snrValue'), { mean: snrText(a.snr.mean), min: snrText(a.snr.min) }),
    snrState: flag === true ? t(key('snrAbove')) : flag === false ? t(key('snrBelow')) : '',
    honestyNote: t(key('honestyNote')),
    alignment: {
      azActual: deg1(a.alignment.azimuth.actual),
      azIntended: deg1(a.alignment.azimuth.intended),
      azDeltaText: deg1(a.alignment.azimuth.deltaDeg),
      azDeltaClass: alignmentStatus(a.alignment.azimuth.deltaDeg),
      elActual: deg1(a.alignment.elevation.actual),
      elIntended: deg1(a.alignment.elevation.intended),
      elDeltaText: deg1(a.alignment.elevation.deltaDeg),
      elDeltaClass: alignmentStatus(a.alignment.elevation.deltaDeg),
      tilt: deg1(a.alignment.tiltAngleDeg),
      state: `${attitude} · ${gpsOk ? t(key('gpsSats'), { count: Math.round(gps.satellites) }) : t(key('gpsUnavailable'))}`,
    },
    gpsNote: gpsOk ? null : t(key('gpsNote')),
  };
}

const reported = (v) => v !== undefined && v !== null && v !== '' && v !== '—' && v !== 'UNKNOWN';
const equipKey = (k) => `reports.pdf.equip.${k}`;
const row = (k, value) => (reported(value) ? { label: t(equipKey(k)), value: String(value), muted: false } : null);

function card(title, part, rows) {
  if (!part) return null;
  const serial = reported(part.id) ? row('serial', part.id) : null;
  const kept = rows.filter(Boolean);
  if (!serial && !kept.length) return null;
  return { title, serial, rows: kept };
}

// The dish's service classes in the report's language; a class this page
// does not know yet in the dish's words.
const kServiceClasses = Object.freeze({
  CONSUMER: 'consumer',
  BUSINESS: 'business',
  BUSINESS_PLUS: 'businessPlus',
  COMMERCIAL_AVIATION: 'commercialAviation',
});
const serviceClassLabel = (v) => {
  const k = kServiceClasses[String(v).replace(/^USER_CLASS_OF_SERVICE_/, '')];
  return k ? t(equipKey(`serviceClasses.${k}`)) : titleCase(String(v).replaceAll('_', ' '));
};

// The dish's own mobility class; a session that moved says so beside it,
// so that the card never reads "Stationary" alone under a mobile session.
function mobilityText(mobilityClass, movedKm) {
  const label = mobilityLabel(mobilityClass);
  if (!movedFar(movedKm)) return label;
  return t(equipKey('mobilityMoved'), { mobility: label, distance: num(movedKm, 1) });
}

// An uptime in the report's language: from its seconds where the snapshot
// kept them, else the text as it was stored.
function uptimeText(part) {
  const seconds = part?.uptimeSeconds;
  if (typeof seconds === 'number' && seconds > 0) return formatUptime(seconds);
  return part?.uptime;
}

// The equipment cards: dish, router, power and signal, weather.
export function buildEquipment({
  snapshot = null,
  deviceInfo = null,
  summary = null,
  satellites = { min: null, max: null, avg: null },
  weather = null,
  movedKm = null,
} = {}) {
  const source = snapshot?.device ?? deviceInfo ?? null;
  const dish = source?.dish;
  const router = source?.router;
  const dishCard = card(t('reports.pdf.equipDish'), dish, [
    row('hardware', dish?.hardwareVersion),
    row('firmware', dish?.softwareVersion),
    row('uptime', uptimeText(dish)),
    dish?.bootcount ? row('bootCount', dish.bootcount) : null,
    row('country', dish?.country),
    reported(dish?.classOfService) ? row('serviceClass', serviceClassLabel(dish.classOfService)) : null,
    reported(dish?.mobilityClass) ? row('mobility', mobilityText(dish.mobilityClass, movedKm)) : null,
    dish?.ethSpeedMbps ? row('ethernet', `${dish.ethSpeedMbps} Mbps`) : null,
  ]);
  const routerCard = card(t('reports.pdf.equipRouter'), router, [
    row('hardware', router?.hardwareVersion),
    row('firmware', router?.softwareVersion),
    row('wifi', router?.networkName),
    reported(router?.wanIp) ? row('wanIp', maskWanAddress(router.wanIp)) : null,
    row('uptime', uptimeText(router)),
    router?.clients ? row('clients', router.clients) : null,
  ]);
  const muted = (k) => ({ label: t(equipKey(k)), value: t(equipKey('notReported')), muted: true });
  const power = {
    title: t(equipKey('powerSignal')),
    serial: null,
    rows: [
      { label: t(equipKey('avgDraw')), value: `${num(summary?.avgPower, 0)} W`, muted: false },
      { label: t(equipKey('peakDraw')), value: `${num(summary?.peakPower, 0)} W`, muted: false },
      satellites.avg > 0 ? row('satellitesInView', num(satellites.avg, 1)) : muted('satellitesInView'),
      satellites.max > 0
        ? row('satelliteRange', `${num(satellites.min, 0)} – ${num(satellites.max, 0)}`)
        : muted('satelliteRange'),
    ],
  };
  let weatherCard = null;
  if (weather) {
    const { tempMin, tempMax } = weather;
    const temp =
      finite(tempMin) !== null && finite(tempMax) !== null
        ? tempMin === tempMax
          ? `${num(tempMin, 1)} °C`
          : `${num(tempMin, 1)} – ${num(tempMax, 1)} °C`
        : null;
    const rows = [
      row('temperature', temp),
      finite(weather.humidityAvg) !== null ? row('humidity', `${num(weather.humidityAvg, 0)} %`) : null,
      finite(weather.windAvg) !== null ? row('wind', `${num(weather.windAvg, 1)} m/s`) : null,
      weather.conditions?.length ? row('sky', titleCase(weather.conditions[0])) : null,
    ].filter(Boolean);
    if (rows.length) weatherCard = { title: t(equipKey('weather')), serial: null, rows };
  }
  return { dish: dishCard, router: routerCard, power, weather: weatherCard };
}
