// Figures over a session's points: the progress summary kept while it
// records, the page's own final summary, the speed-test peaks the recorder
// and the report share, the weather summary, the obstruction snapshot
// stored at the end, and the clock texts of the session view.

const finite = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const num = (v) => finite(typeof v === 'string' && v.trim() !== '' ? Number(v) : v) ?? 0;
const mean = (values) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0);
const max = (values) => (values.length ? Math.max(...values) : 0);
// A latency or power the dish did not measure (null) is left out of a mean,
// where a 0 would pull it down; with none measured there is no mean.
const measured = (list, k) => list.map((p) => finite(p?.[k])).filter((v) => v !== null);
const measuredMean = (list, k) => {
  const values = measured(list, k);
  return values.length ? mean(values) : null;
};

// "sess_", the start instant, "_" and six base-36 characters.
export function makeSessionId(startMs, random = Math.random) {
  let suffix = random().toString(36).substring(2, 8);
  while (suffix.length < 6) suffix += '0';
  return `sess_${startMs}_${suffix}`;
}

// Two digits each, colon-separated; hours are not wrapped at 24.
export function clockHms(ms) {
  const total = Math.max(0, Math.floor(Number(ms) / 1000) || 0);
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
}

export function timerText(elapsedMs, limitMs) {
  return limitMs > 0 ? `${clockHms(elapsedMs)} / ${clockHms(limitMs)}` : clockHms(elapsedMs);
}

// Outage points carry null metrics; they count as zeros in the means, as
// the stored progress always has.
export function progressSummary(points) {
  const list = Array.isArray(points) ? points : [];
  if (!list.length) return { dataPoints: 0, avgDown: 0, avgUp: 0, avgLatency: 0, peakDown: 0, peakUp: 0 };
  const down = list.map((p) => num(p.download));
  const up = list.map((p) => num(p.upload));
  return {
    dataPoints: list.length,
    avgDown: mean(down),
    avgUp: mean(up),
    avgLatency: measuredMean(list, 'latency'),
    peakDown: max(down),
    peakUp: max(up),
  };
}

// The page's own summary when the database has none; none for no points.
export function pageSummary(points) {
  const list = Array.isArray(points) ? points : [];
  if (!list.length) return null;
  const col = (k) => list.map((p) => num(p[k]));
  const latencies = measured(list, 'latency');
  const positive = latencies.filter((v) => v > 0);
  return {
    duration: num(list[list.length - 1].timestamp) - num(list[0].timestamp),
    dataPoints: list.length,
    avgDownload: mean(col('download')),
    peakDownload: max(col('download')),
    avgUpload: mean(col('upload')),
    peakUpload: max(col('upload')),
    avgLatency: latencies.length ? mean(latencies) : null,
    bestLatency: positive.length ? Math.min(...positive) : null,
    avgDropRate: mean(col('dropRate')),
    peakDropRate: max(col('dropRate')),
    avgPower: measuredMean(list, 'power'),
    peakPower: measured(list, 'power').length ? max(measured(list, 'power')) : null,
  };
}

export function speedTestPeaks(points) {
  let download = null;
  let upload = null;
  let latency = null;
  for (const p of Array.isArray(points) ? points : []) {
    const d = finite(p?.download);
    const u = finite(p?.upload);
    const l = finite(p?.latency);
    if (d !== null) download = download === null ? d : Math.max(download, d);
    if (u !== null) upload = upload === null ? u : Math.max(upload, u);
    if (l !== null && l > 0) latency = latency === null ? l : Math.min(latency, l);
  }
  if (download === null && upload === null) return null;
  return { download: download ?? 0, upload: upload ?? 0, latency };
}

export function speedTestStartTime(points, peaks, fraction = 0.2) {
  if (!peaks) return null;
  const downAt = fraction * (peaks.download ?? 0);
  const upAt = fraction * (peaks.upload ?? 0);
  for (const p of Array.isArray(points) ? points : []) {
    const d = finite(p?.download);
    const u = finite(p?.upload);
    if ((downAt > 0 && d !== null && d >= downAt) || (upAt > 0 && u !== null && u >= upAt)) return p.timestamp;
  }
  return null;
}

export function summariseSessionWeather(points) {
  const withWeather = (Array.isArray(points) ? points : []).filter((p) => p?.weather && typeof p.weather === 'object');
  if (!withWeather.length) return null;
  const temps = withWeather.map((p) => finite(p.weather.temp)).filter((v) => v !== null);
  const humidity = withWeather.map((p) => finite(p.weather.humidity)).filter((v) => v !== null);
  const wind = withWeather.map((p) => finite(p.weather.wind?.speed)).filter((v) => v !== null);
  let rainTotal = 0;
  for (let i = 0; i + 1 < withWeather.length; i++) {
    const hours = (num(withWeather[i + 1].timestamp) - num(withWeather[i].timestamp)) / 3_600_000;
    rainTotal += (finite(withWeather[i].weather.rain) ?? 0) * hours;
  }
  const conditions = [];
  for (const p of withWeather) {
    const text = p.weather.description;
    if (typeof text === 'string' && text && !conditions.includes(text)) conditions.push(text);
  }
  return {
    tempMin: temps.length ? Math.min(...temps) : null,
    tempMax: temps.length ? Math.max(...temps) : null,
    humidityAvg: humidity.length ? mean(humidity) : null,
    windAvg: wind.length ? mean(wind) : null,
    rainTotal,
    conditions,
  };
}

// One recorded point from the live record; missing or non-finite values
// become 0 so that every live point is complete, except a latency or power
// the dish has not measured, which stays null.
export function livePoint(state, at, { gps = null, weather = null } = {}) {
  return {
    timestamp: at,
    download: num(state?.download),
    upload: num(state?.upload),
    latency: finite(state?.latency),
    dropRate: num(state?.dropRate),
    power: finite(state?.power),
    satellites: num(state?.satellites),
    gps,
    weather,
  };
}

export const outagePoint = (at) => ({
  timestamp: at,
  download: null,
  upload: null,
  latency: null,
  dropRate: null,
  power: null,
  satellites: null,
  gps: null,
  weather: null,
});

// The weather of a point from the current weather reply, or none.
export function pointWeather(reply) {
  if (!reply || typeof reply !== 'object') return null;
  const main = reply.main ?? {};
  const wind =
    reply.wind && typeof reply.wind === 'object'
      ? { speed: reply.wind.speed ?? null, deg: reply.wind.deg ?? null }
      : null;
  const rain = reply.rain?.['1h'] ?? reply.rain?.['3h'] ?? null;
  return {
    temp: main.temp ?? null,
    humidity: main.humidity ?? null,
    wind,
    clouds: reply.clouds?.all ?? null,
    rain,
    description: Array.isArray(reply.weather) && reply.weather[0] ? (reply.weather[0].description ?? null) : null,
  };
}

const textOrNull = (v) => {
  const s = v === null || v === undefined ? '' : String(v).trim();
  return s === '' || s === '—' || s === 'UNKNOWN' ? null : s;
};
const countOrNull = (v) => (Number(v) > 0 ? Number(v) : null);

// The stored snapshot of the end of a session, or none without an SNR grid.
export function buildSessionSnapshot(state, points, capturedAt) {
  const o = state?.obstruction;
  if (!o || !Array.isArray(o.snrData) || o.snrData.length === 0) return null;
  const a = state.alignment ?? {};
  const alignment = {};
  for (const k of [
    'boresightAzimuthDeg',
    'desiredBoresightAzimuthDeg',
    'boresightElevationDeg',
    'desiredBoresightElevationDeg',
    'tiltAngleDeg',
    'attitudeEstimationState',
    'attitudeUncertaintyDeg',
  ]) {
    if (a[k] !== undefined && a[k] !== null) alignment[k] = a[k];
  }
  const dev = state.device ?? {};
  const r = state.router ?? {};
  return {
    capturedAt,
    obstruction: {
      snrData: o.snrData.map(Number),
      numRows: o.numRows,
      numCols: o.numCols,
      fractionObstructed: o.fractionObstructed,
      minElevationDeg: o.minElevationDeg,
      maxThetaDeg: o.maxThetaDeg,
      validS: o.validS,
      timeObstructed: o.timeObstructed,
      patchesValid: o.patchesValid,
      avgProlongedValid: o.avgProlongedValid,
      avgProlongedDurationS: o.avgProlongedDurationS,
    },
    alignment,
    gps: { valid: state.gpsValid, satellites: state.satellites },
    snrAboveNoiseFloor: typeof state.isSnrAboveNoiseFloor === 'boolean' ? state.isSnrAboveNoiseFloor : null,
    device: {
      dish: {
        id: textOrNull(dev.id),
        hardwareVersion: textOrNull(dev.hardwareVersion),
        softwareVersion: textOrNull(dev.softwareVersion),
        uptime: textOrNull(dev.uptime),
        uptimeSeconds: countOrNull(dev.uptimeSeconds),
        bootcount: countOrNull(state.bootcount),
        country: textOrNull(state.countryCode),
        classOfService: textOrNull(state.classOfService),
        mobilityClass: textOrNull(state.mobilityClass),
        ethSpeedMbps: countOrNull(state.ethSpeedMbps),
      },
      router: {
        id: textOrNull(r.id),
        hardwareVersion: textOrNull(r.hardwareVersion),
        softwareVersion: textOrNull(r.softwareVersion),
        networkName: textOrNull(r.networkName),
        wanIp: textOrNull(r.wanIp),
        uptime: textOrNull(r.uptime),
        uptimeSeconds: countOrNull(r.uptimeSeconds),
        clients: countOrNull(Array.isArray(r.clients) ? r.clients.length : r.clients),
      },
    },
    weather: summariseSessionWeather(points),
  };
}
