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

function appendLog(g, entry) {
  g.log.push(entry);
  if (g.log.length > kSentenceLogMax) g.log.splice(0, g.log.length - kSentenceLogMax);
}

function stopWatch(g) {
  if (g.watch !== null) g.clearInterval(g.watch);
  g.watch = null;
}

function startWatch(g) {
  stopWatch(g);
  g.watch = g.setInterval(() => check(g), kWatchMs);
}

// One pass of the watch: a source without a fix past the stale time is
// stale, past the lost time it is gone (its reader may still run: a fix
// from it brings it back).
function check(g) {
  if (!g.activeType || g.lastFixAt === null) return;
  const elapsed = g.now() - g.lastFixAt;
  if (elapsed > kLostMs) {
    if (g.lost) return;
    g.lost = true;
    const type = g.activeType;
    g.activeType = null;
    g.lostType = type;
    stopWatch(g);
    g.bus.emit(EVENTS.GPS_SOURCE_DISCONNECTED, { sourceType: type });
  } else if (elapsed > kStaleMs && !g.stale) {
    g.stale = true;
    g.bus.emit(EVENTS.GPS_STALE, { sourceType: g.activeType, elapsed });
  }
}

// A record of the source without a position: its receiver has no fix now.
function onNoFix(g, fix) {
  const source = fix.source_type || g.activeType || null;
  appendLog(g, { time: g.now(), raw: String(fix.raw_sentence ?? JSON.stringify(fix)), source, noFix: true });
  if (g.noFix) return;
  g.noFix = true;
  g.bus.emit(EVENTS.GPS_FIX_LOST, { sourceType: source });
}

function onExternal(g, payload) {
  const fix = typeof payload === 'string' ? safeJson(payload) : payload;
  if (!fix || typeof fix !== 'object') return;
  const update = fixToUpdate(fix, g.activeType);
  if (!update) {
    onNoFix(g, fix);
    return;
  }
  const back = g.noFix || g.stale || g.lost;
  // The watch gave the source up, but its reader went on and hears fixes again.
  if (!g.activeType && g.lostType && update.source === g.lostType) {
    g.activeType = g.lostType;
    g.lostType = null;
  }
  g.lastFixAt = g.now();
  g.stale = false;
  g.lost = false;
  g.noFix = false;
  if (g.activeType && g.watch === null) startWatch(g);
  if (back) g.bus.emit(EVENTS.GPS_FIX_REGAINED, { sourceType: update.source });
  appendLog(g, {
    time: g.lastFixAt,
    raw: String(fix.raw_sentence ?? JSON.stringify(fix)),
    source: update.source,
    lat: update.lat,
    lon: update.lon,
    sats: update.satellites,
    hdop: num(fix.hdop),
  });
  g.bus.emit(EVENTS.GPS_UPDATE, update);
}

function onDisconnected(g, payload) {
  const type = typeof payload === 'string' ? payload : (payload?.sourceType ?? payload?.source_type);
  if (!g.activeType || type !== g.activeType) return;
  g.activeType = null;
  g.lostType = null;
  g.stale = false;
  stopWatch(g);
  g.bus.emit(EVENTS.GPS_SOURCE_DISCONNECTED, { sourceType: type });
}

async function setSource(g, config) {
  await g.invoke('gps_set_source', { config });
  Object.assign(g, {
    activeType: config.source_type,
    lostType: null,
    lastFixAt: null,
    stale: false,
    lost: false,
    noFix: false,
    log: [],
  });
  startWatch(g);
  g.bus.emit(EVENTS.GPS_SOURCE_STARTED, { sourceType: g.activeType });
}

async function stopSource(g) {
  const type = g.activeType;
  try {
    await g.invoke('gps_stop_source');
  } finally {
    stopWatch(g);
    g.activeType = null;
    g.lostType = null;
    g.noFix = false;
    g.bus.emit(EVENTS.GPS_SOURCE_STOPPED, { sourceType: type });
  }
}

// With auto-fallback on, the next configured source after the lost one
// takes over, wrapping round; the lost one is not retried in this pass.
async function fallback(g) {
  const geo = g.cfg.getGeolocation();
  if (!geo.autoFallback) return;
  for (const source of fallbackOrder(g.cfg.getGpsSources(), geo.activeSourceId)) {
    try {
      g.cfg.setActiveSourceId(source.id);
      await g.cfg.saveConfig();
      await setSource(g, sourceConfig(source));
      console.log(`[Geolocation] Fell back to: ${source.name}`);
      return;
    } catch (err) {
      console.warn(`[Geolocation] Fallback to ${source.name} failed:`, err);
    }
  }
}

async function listenOnce(g) {
  if (g.listening) return;
  g.listening = true;
  g.unlisten = await Promise.all([
    g.listen('gps:external', (e) => onExternal(g, e?.payload ?? e)),
    g.listen('gps:checksum-error', (e) =>
      appendLog(g, { time: g.now(), raw: String(e?.payload ?? e ?? ''), source: g.activeType, error: true }),
    ),
    g.listen('gps:source-disconnected', (e) => onDisconnected(g, e?.payload ?? e)),
  ]);
  g.unlisten.push(g.bus.on(EVENTS.GPS_SOURCE_DISCONNECTED, () => fallback(g)));
}

// deps: invoke, listen, bus, config (getGeolocation, getGpsSources,
// getActiveSource, setActiveSourceId, saveConfig), now, setInterval,
// clearInterval.
export function createGeolocation(deps) {
  const g = {
    invoke: deps.invoke,
    listen: deps.listen,
    bus: deps.bus,
    cfg: deps.config,
    now: deps.now ?? (() => Date.now()),
    setInterval: deps.setInterval ?? ((f, ms) => setInterval(f, ms)),
    clearInterval: deps.clearInterval ?? ((h) => clearInterval(h)),
    unlisten: [],
    listening: false,
    activeType: null,
    // The type the watch gave up on while its reader may still run.
    lostType: null,
    lastFixAt: null,
    stale: false,
    lost: false,
    // The source said its receiver has no fix, and no fix came since.
    noFix: false,
    watch: null,
    log: [],
  };

  async function start() {
    await listenOnce(g);
    const active = g.cfg.getActiveSource();
    if (!active) return;
    try {
      await setSource(g, sourceConfig(active));
    } catch (err) {
      console.warn('[Geolocation] Auto-reconnect failed:', err);
    }
  }

  async function stop() {
    for (const u of g.unlisten) if (typeof u === 'function') u();
    g.unlisten = [];
    g.listening = false;
    if (g.activeType) await stopSource(g).catch(() => {});
    stopWatch(g);
  }

  return {
    start,
    stop,
    setSource: (config) => setSource(g, config),
    stopSource: () => stopSource(g),
    listSerialPorts: () => g.invoke('gps_list_serial_ports'),
    activeSourceType: () => g.activeType,
    isStale: () => g.stale,
    hasNoFix: () => g.noFix,
    sentenceLog: () => g.log.slice(),
    clearLog: () => {
      g.log = [];
    },
    addLogEntry: (entry) => appendLog(g, entry),
    // For the fake clock of the tests: one pass of the watch.
    _check: () => check(g),
  };
}

function safeJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}
