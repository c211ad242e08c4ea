// The page's side of the external GPS sources: starts and stops the back
// end's reader, turns its fixes into the page's position events, watches
// for a source that went quiet and keeps the recent sentences for the
// settings console.
import { EVENTS } from '../events/names.js';
export const kSentenceLogMax = 200;
export const kWatchMs = 2000;
export const kStaleMs = 10000;
export const kLostMs = 30000;

// Keys whose values reach the back end as numbers.
const kNumericKeys = new Set(['baud_rate', 'tcp_port', 'udp_port', 'lat', 'lon']);

const num = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
};

export function sourceConfig(source) {
  const out = { source_type: source?.type };
  for (const [key, value] of Object.entries(source?.config || {})) {
    if (kNumericKeys.has(key) && value !== '' && value !== null && value !== undefined) {
      const n = Number(value);
      out[key] = Number.isFinite(n) ? n : String(value);
    } else {
      out[key] = value === null || value === undefined ? '' : String(value);
    }
  }
  return out;
}

// The page's `gps:update` form of a back-end fix; null without a position.
export function fixToUpdate(fix, activeType) {
  const lat = num(fix?.latitude ?? fix?.lat);
  const lon = num(fix?.longitude ?? fix?.lon);
  if (lat === null || lon === null) return null;
  const hdop = num(fix.hdop);
  const knots = num(fix.speed_knots);
  return {
    lat,
    lon,
    alt: num(fix.altitude ?? fix.alt),
    accuracy: hdop === null ? null : Math.round(hdop * 5 * 10) / 10,
    satellites: num(fix.satellites),
    speed: knots === null ? null : knots * 1.852,
    heading: num(fix.heading),
    source: fix.source_type || activeType || null,
  };
}

// The sources to try after the lost one: from the next one on, wrapping
// round, without the lost one; all of them in order when none was active.
export function fallbackOrder(sources, activeId) {
  const at = sources.findIndex((s) => s.id === activeId);
  const order = [];
  for (let step = 1; step < sources.length + (at < 0 ? 1 : 0); step++) {
    const source = sources[(at + step + sources.length) % sources.length];
    if (source && source.id !== activeId) order.push(source);
  }
  return order;
}

// deps: invoke, listen, bus, config (getGeolocation, getGpsSources,
// getActiveSource, setActiveSourceId, saveConfig), now, setInterval,
// clearInterval.
// eslint-disable-next-line max-lines-per-function -- the GPS source's one state (the active type, the last fix, stale and lost, the watch, the sentence log), shared by short handlers of the back end's events
export function createGeolocation(deps) {
  const now = deps.now ?? (() => Date.now());
  const setIntervalFn = deps.setInterval ?? ((f, ms) => setInterval(f, ms));
  const clearIntervalFn = deps.clearInterval ?? ((h) => clearInterval(h));
  const cfg = deps.config;
  const bus = deps.bus;
  let unlisten = [];
  let listening = false;
  let activeType = null;
  let lastFixAt = null;
  let stale = false;
  let lost = false;
  let watch = null;
  let log = [];

  function append(entry) {
    log.push(entry);
    if (log.length > kSentenceLogMax) log.splice(0, log.length - kSentenceLogMax);
  }

  function stopWatch() {
    if (watch !== null) clearIntervalFn(watch);
    watch = null;
  }

  function check() {
    if (!activeType || lastFixAt === null) return;
    const elapsed = now() - lastFixAt;
    if (elapsed > kLostMs) {
      if (lost) return;
      lost = true;
      const type = activeType;
      activeType = null;
      stopWatch();
      bus.emit(EVENTS.GPS_SOURCE_DISCONNECTED, { sourceType: type });
    } else if (elapsed > kStaleMs && !stale) {
      stale = true;
      bus.emit(EVENTS.GPS_STALE, { sourceType: activeType, elapsed });
    }
  }

  function startWatch() {
    stopWatch();
    watch = setIntervalFn(check, kWatchMs);
  }

  function onExternal(payload) {
    const fix = typeof payload === 'string' ? safeJson(payload) : payload;
    const update = fix ? fixToUpdate(fix, activeType) : null;
    if (!update) return;
    lastFixAt = now();
    stale = false;
    lost = false;
    if (activeType && watch === null) startWatch();
    append({
      time: lastFixAt,
      raw: String(fix.raw_sentence ?? JSON.stringify(fix)),
      source: update.source,
      lat: update.lat,
      lon: update.lon,
      sats: update.satellites,
      hdop: num(fix.hdop),
    });
    bus.emit(EVENTS.GPS_UPDATE, update);
    bus.emit(EVENTS.GPS_EXTERNAL_UPDATE, fix);
  }

  function onChecksumError(payload) {
    append({ time: now(), raw: String(payload ?? ''), source: activeType, error: true });
  }

  function onDisconnected(payload) {
    const type = typeof payload === 'string' ? payload : (payload?.sourceType ?? payload?.source_type);
    if (!activeType || type !== activeType) return;
    activeType = null;
    stale = false;
    stopWatch();
    bus.emit(EVENTS.GPS_SOURCE_DISCONNECTED, { sourceType: type });
  }

  async function setSource(config) {
    await deps.invoke('gps_set_source', { config });
    activeType = config.source_type;
    lastFixAt = null;
    stale = false;
    lost = false;
    log = [];
    startWatch();
    bus.emit(EVENTS.GPS_SOURCE_STARTED, { sourceType: activeType });
  }

  async function stopSource() {
    const type = activeType;
    try {
      await deps.invoke('gps_stop_source');
    } finally {
      stopWatch();
      activeType = null;
      bus.emit(EVENTS.GPS_SOURCE_STOPPED, { sourceType: type });
    }
  }

  // With auto-fallback on, the next configured source after the lost one
  // takes over, wrapping round; the lost one is not retried in this pass.
  async function fallback() {
    const geo = cfg.getGeolocation();
    if (!geo.autoFallback) return;
    for (const source of fallbackOrder(cfg.getGpsSources(), geo.activeSourceId)) {
      try {
        cfg.setActiveSourceId(source.id);
        await cfg.saveConfig();
        await setSource(sourceConfig(source));
        console.log(`[Geolocation] Fell back to: ${source.name}`);
        return;
      } catch (err) {
        console.warn(`[Geolocation] Fallback to ${source.name} failed:`, err);
      }
    }
  }

  async function start() {
    if (!listening) {
      listening = true;
      unlisten = await Promise.all([
        deps.listen('gps:external', (e) => onExternal(e?.payload ?? e)),
        deps.listen('gps:checksum-error', (e) => onChecksumError(e?.payload ?? e)),
        deps.listen('gps:source-disconnected', (e) => onDisconnected(e?.payload ?? e)),
      ]);
      unlisten.push(bus.on(EVENTS.GPS_SOURCE_DISCONNECTED, () => fallback()));
    }
    const active = cfg.getActiveSource();
    if (active) {
      try {
        await setSource(sourceConfig(active));
      } catch (err) {
        console.warn('[Geolocation] Auto-reconnect failed:', err);
      }
    }
  }

  async function stop() {
    for (const u of unlisten) if (typeof u === 'function') u();
    unlisten = [];
    listening = false;
    if (activeType) await stopSource().catch(() => {});
    stopWatch();
  }

  return {
    start,
    stop,
    setSource,
    stopSource,
    listSerialPorts: () => deps.invoke('gps_list_serial_ports'),
    activeSourceType: () => activeType,
    isStale: () => stale,
    sentenceLog: () => log.slice(),
    clearLog: () => {
      log = [];
    },
    addLogEntry: append,
    // For the fake clock of the tests: one pass of the watch.
    _check: check,
  };
}

function safeJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
