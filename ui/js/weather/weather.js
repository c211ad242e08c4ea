// The weather at the dish: the user's own key (kept in the secret store,
// told to the collector), a reply fetched through the back end at most
// every 15 minutes, a 24-hour history in browser storage and the risk the
// weather poses to the satellite link.
import { formatFixed } from '../core/format.js';

export const kSecretKey = 'openweather-api-key';
export const kHistoryKey = 'talvo-weather-history';
export const kRefreshMs = 900000;
export const kHistoryMax = 96;
export const kHistorySpanMs = 86400000;
export const kHistorySpacingMs = 600000;

export const kThresholds = Object.freeze({
  rain: { warning: 1, danger: 4 },
  snow: { warning: 0.5, danger: 2 },
  wind: { warning: 10, danger: 15 },
});

export const kWindUnits = Object.freeze({
  ms: { label: 'm/s', factor: 1 },
  mph: { label: 'mph', factor: 2.23694 },
  kmh: { label: 'km/h', factor: 3.6 },
  knots: { label: 'kn', factor: 1.94384 },
});

const kCompass = ['n', 'nne', 'ne', 'ene', 'e', 'ese', 'se', 'sse', 's', 'ssw', 'sw', 'wsw', 'w', 'wnw', 'nw', 'nnw'];

const kIcons = {
  '01d': '☀️',
  '01n': '🌙',
  '02d': '⛅',
  '02n': '☁️',
  '03d': '☁️',
  '03n': '☁️',
  '04d': '☁️',
  '04n': '☁️',
  '09d': '🌧️',
  '09n': '🌧️',
  '10d': '🌦️',
  '10n': '🌧️',
  '11d': '⛈️',
  '11n': '⛈️',
  '13d': '❄️',
  '13n': '❄️',
  '50d': '🌫️',
  '50n': '🌫️',
};

const num = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
};

export const windUnit = (unit) => kWindUnits[unit] ?? kWindUnits.ms;

// m/s in the chosen unit, one decimal.
export function convertWind(ms, unit) {
  const n = num(ms);
  if (n === null) return null;
  return Math.round(n * windUnit(unit).factor * 10) / 10;
}

export function formatWind(ms, unit) {
  const v = convertWind(ms, unit);
  return v === null ? '—' : `${formatFixed(v, 1)} ${windUnit(unit).label}`;
}

export function toUnitTemp(celsius, unit) {
  const c = num(celsius);
  if (c === null) return null;
  return unit === 'F' ? (c * 9) / 5 + 32 : c;
}

export function formatTemp(celsius, unit) {
  const v = toUnitTemp(celsius, unit);
  return v === null ? '—' : `${Math.round(v)}°${unit === 'F' ? 'F' : 'C'}`;
}

// The catalogue key of the nearest of the 16 compass points.
export function compassKey(deg) {
  const d = num(deg);
  if (d === null) return null;
  const i = ((Math.round(d / 22.5) % 16) + 16) % 16;
  return `weather.compass.${kCompass[i]}`;
}

// Magnus formula; relative humidity 50 % when absent.
export function dewPoint(tempC, humidity) {
  const t = num(tempC);
  if (t === null) return null;
  const rh = num(humidity) ?? 50;
  const a = 17.27;
  const b = 237.7;
  const g = (a * t) / (b + t) + Math.log(rh / 100);
  return (b * g) / (a - g);
}

export function iconFor(code) {
  return kIcons[code || '01d'] ?? '☁️';
}

const amount = (o) => num(o?.['1h']) ?? num(o?.['3h']) ?? 0;

export function rainOf(reply) {
  return amount(reply?.rain);
}

export function snowOf(reply) {
  return amount(reply?.snow);
}

const levelOf = (value, { warning, danger }) => (value > danger ? 'danger' : value > warning ? 'warning' : 'normal');
const kRank = { normal: 0, warning: 1, danger: 2 };

export function assessRisk(reply, unit) {
  const risks = [];
  const rain = rainOf(reply);
  const snow = snowOf(reply);
  const wind = num(reply?.wind?.speed) ?? 0;
  for (const [type, value] of [
    ['rain', rain],
    ['snow', snow],
  ]) {
    const level = levelOf(value, kThresholds[type]);
    if (level !== 'normal') risks.push({ type, level, value, unit: 'mm/h' });
  }
  const windLevel = levelOf(wind, kThresholds.wind);
  if (windLevel !== 'normal')
    risks.push({ type: 'wind', level: windLevel, value: convertWind(wind, unit), unit: windUnit(unit).label });
  const level = risks.reduce((worst, r) => (kRank[r.level] > kRank[worst] ? r.level : worst), 'normal');
  return { level, risks };
}

export function historyEntry(reply, ts) {
  return {
    ts,
    temp: num(reply?.main?.temp),
    feelsLike: num(reply?.main?.feels_like),
    humidity: num(reply?.main?.humidity),
    pressure: num(reply?.main?.pressure),
    windSpeed: num(reply?.wind?.speed) ?? 0,
    windDeg: num(reply?.wind?.deg) ?? 0,
    windGust: num(reply?.wind?.gust) ?? 0,
    clouds: num(reply?.clouds?.all) ?? 0,
    rain: rainOf(reply),
    snow: snowOf(reply),
    visibility: num(reply?.visibility),
  };
}

export function trimHistory(history, now) {
  const kept = history.filter((e) => e && Number.isFinite(e.ts) && now - e.ts <= kHistorySpanMs);
  return kept.length > kHistoryMax ? kept.slice(kept.length - kHistoryMax) : kept;
}

// The history after a new reply; unchanged (the same array) when the newest
// entry is younger than 10 minutes.
export function addToHistory(history, entry) {
  const last = history.at(-1);
  if (last && entry.ts - last.ts < kHistorySpacingMs) return history;
  return trimHistory([...history, entry], entry.ts);
}

export function loadHistory(storage, now) {
  try {
    const raw = storage?.getItem(kHistoryKey);
    if (!raw) return [];
    const list = JSON.parse(raw);
    return Array.isArray(list) ? trimHistory(list, now) : [];
  } catch (err) {
    console.error('[Weather] Failed to load history:', err);
    return [];
  }
}

export function saveHistory(storage, history) {
  try {
    storage?.setItem(kHistoryKey, JSON.stringify(history));
  } catch (err) {
    console.error('[Weather] Failed to save history:', err);
  }
}

export function conditionText(reply, t, exists) {
  const w = reply?.weather?.[0];
  const key = w?.id !== undefined ? `weather.condition.${w.id}` : null;
  if (key && exists(key)) return { text: t(key), key };
  if (w?.description) return { text: String(w.description), key: null };
  return { text: t('common.unknown'), key: 'common.unknown' };
}

// A position the weather can be fetched for: both coordinates known.
// Latitude or longitude 0 is a real place (the equator, the prime meridian).
export function usablePosition(pos) {
  return pos && Number.isFinite(pos.lat) && Number.isFinite(pos.lon) ? pos : null;
}

// The stored key, or null when there is none or it cannot be read.
async function readWeatherKey(invoke) {
  try {
    const k = await invoke('read_app_secret', { key: kSecretKey });
    return typeof k === 'string' && k.trim() ? k.trim() : null;
  } catch {
    return null;
  }
}

// Asks for the weather at the position and takes the reply: kept as the
// last one, added to the history when spaced far enough from the last
// entry, and told to the page. A failed call or answer leaves all as it was
// (an invalid key is told to the page).
async function fetchAndTake(w, deps, pos, apiKey) {
  try {
    const text = await deps.invoke('fetch_weather', { lat: pos.lat, lon: pos.lon, apiKey });
    const parsed = typeof text === 'string' ? JSON.parse(text) : text;
    w.reply = parsed;
    w.fetchedAt = w.now();
    const next = addToHistory(w.history, historyEntry(parsed, w.fetchedAt));
    if (next !== w.history) {
      w.history = next;
      saveHistory(deps.storage, w.history);
    }
    deps.config.setWeather({ lastFetchedAt: w.fetchedAt });
    deps.onReply?.(w.reply, w.fetchedAt);
  } catch (err) {
    console.error('[Weather] Weather fetch failed:', err);
    if (String(err?.message ?? err).includes('Invalid API key')) deps.onInvalidKey?.();
  }
}

// deps: invoke, bus, config (getWeather, setWeather), storage, now,
// setInterval, clearInterval, currentPosition(), onReply(reply, at),
// onInvalidKey(), onOff(), onOn().
export function createWeather(deps) {
  const setIntervalFn = deps.setInterval ?? ((f, ms) => setInterval(f, ms));
  const clearIntervalFn = deps.clearInterval ?? ((h) => clearInterval(h));
  const cfg = deps.config;
  const w = { now: deps.now ?? (() => Date.now()), reply: null, fetchedAt: null, history: [] };
  w.history = loadHistory(deps.storage, w.now());
  let timer = null;

  const enabled = () => cfg.getWeather().enabled === true;
  const tell = (apiKey) => deps.invoke('set_collector_weather_key', { apiKey }).catch(() => {});
  const readKey = () => readWeatherKey(deps.invoke);

  function stopTimer() {
    if (timer !== null) clearIntervalFn(timer);
    timer = null;
  }

  // On: the key, if one is stored; off: none.
  async function keyIfOn() {
    if (!enabled()) return null;
    deps.onOn?.();
    return readKey();
  }

  async function start() {
    stopTimer();
    const key = await keyIfOn();
    if (!key) {
      deps.onOff?.();
      await tell(null);
      return;
    }
    await tell(key);
    timer = setIntervalFn(() => fetch(), kRefreshMs);
    await fetch();
  }

  async function stop() {
    stopTimer();
    await tell(null);
  }

  // A reply younger than the refresh time is kept; `force` asks anew.
  async function fetch(force = false) {
    if (force) w.fetchedAt = null;
    const apiKey = await readKey();
    if (!apiKey) return w.reply;
    if (w.reply && w.fetchedAt !== null && w.now() - w.fetchedAt < kRefreshMs) return w.reply;
    const pos = usablePosition(deps.currentPosition?.());
    if (!pos) console.warn('[Weather] No coordinates available');
    else await fetchAndTake(w, deps, pos, apiKey);
    return w.reply;
  }

  async function fetchIfNone() {
    if (w.reply || !enabled()) return;
    if (!(await readKey())) return;
    await fetch(true);
  }

  return {
    start,
    stop,
    fetch,
    fetchIfNone,
    reply: () => w.reply,
    fetchedAt: () => w.fetchedAt,
    history: () => w.history.slice(),
    isEnabled: enabled,
    risk: () => (w.reply ? assessRisk(w.reply, cfg.getWeather().windUnit || 'ms') : null),
    readKey,
    // After the key was removed the old reply is no longer shown.
    forgetReply: () => {
      w.reply = null;
      w.fetchedAt = null;
    },
  };
}
