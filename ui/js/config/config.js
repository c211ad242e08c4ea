// The settings file: load with migration, serialised saves, accessors with
// defaults and the list operations. The page is the file's only reader and
// writer; the host's file-system plugin writes it atomically.
import { plugins } from '../core/bridge.js';
import {
  kConfigVersion,
  kConfigFile,
  kBuiltInMarkers,
  kDefaultNotifications,
  kNotificationGroups,
  kDefaultIperfServers,
  kDefaultNetwork,
  kDefaultAnalytics,
  kDefaultHardwareInsights,
  kDefaultWeather,
  kDefaultSession,
  kDefaultLocation,
  kDefaultGeolocation,
  kDefaultReport,
  defaultConfig,
} from './defaults.js';

export * from './defaults.js';

const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const merged = (base, over) => ({ ...clone(base), ...(isObject(over) ? clone(over) : {}) });

let config = null;
let saveChain = Promise.resolve();
let clock = () => Date.now();

// For tests: the clock that stamps ids and backups, and a clean slate.
export function _setClock(fn) {
  clock = fn;
}
export function _reset() {
  config = null;
  saveChain = Promise.resolve();
}

export function getConfig() {
  return config;
}

function mergeNotifications(base, over) {
  const out = merged(base, over);
  for (const group of kNotificationGroups) {
    out[group] = merged(isObject(base?.[group]) ? base[group] : kDefaultNotifications[group], over?.[group]);
  }
  return out;
}

export function migrateConfig(old) {
  const o = isObject(old) ? old : {};
  const c = defaultConfig();
  if (Array.isArray(o.markers)) {
    const builtIn = new Set(kBuiltInMarkers.map((m) => m.id));
    c.markers = [...clone(kBuiltInMarkers), ...clone(o.markers.filter((m) => m && !builtIn.has(m.id)))];
  }
  if ('language' in o) c.language = o.language;
  if ('customPingTargets' in o) c.customPingTargets = clone(o.customPingTargets);
  if ('pinnedPingTargets' in o) c.pinnedPingTargets = clone(o.pinnedPingTargets);
  c.weather = merged(kDefaultWeather, o.weather);
  for (const k of ['minimiseToTray', 'trayTitle', 'launchAtLogin']) if (typeof o[k] === 'boolean') c[k] = o[k];
  c.session = merged(kDefaultSession, o.session);
  c.session.scheduledSpeedTests = merged(kDefaultSession.scheduledSpeedTests, o.session?.scheduledSpeedTests);
  c.appearance = merged({ theme: 'dark' }, o.appearance);
  c.network = merged(kDefaultNetwork, o.network);
  c.notifications = mergeNotifications(kDefaultNotifications, o.notifications);
  for (const k of ['iperfServers', 'myIperfServer', 'iperfHistory']) if (k in o) c[k] = clone(o[k]);
  if (typeof o.showPublicIperfServers === 'boolean') c.showPublicIperfServers = o.showPublicIperfServers;
  c.retention = merged({ backgroundDays: 30, sessionDays: 0 }, o.retention);
  if (isObject(o.retention) && 'days' in o.retention && !('backgroundDays' in o.retention)) {
    c.retention.backgroundDays = o.retention.days;
  }
  delete c.retention.days;
  c.polling = merged({ telemetryMs: 1000, routerMs: 10000 }, o.polling);
  for (const k of ['devices', 'clientDevices']) if (k in o) c[k] = clone(o[k]);
  c.analytics = merged(kDefaultAnalytics, o.analytics);
  c.hardware_insights = merged(kDefaultHardwareInsights, o.hardware_insights);
  if (typeof o.translationMode === 'boolean') c.translationMode = o.translationMode;
  if (typeof o.uiScale === 'number') c.uiScale = o.uiScale;
  if (typeof o.language_set === 'boolean') c.language_set = o.language_set;
  else if (typeof o.onboarding_language_set === 'boolean') c.language_set = o.onboarding_language_set;
  if ('starlinkPerformance' in o) c.starlinkPerformance = o.starlinkPerformance;
  c.privacy = merged({ enabled: false }, o.privacy);
  c.location = merged(kDefaultLocation, o.location);
  c.geolocation = merged(kDefaultGeolocation, o.geolocation);
  if (
    (c.location.lat === null || c.location.lat === undefined) &&
    c.weather.manualLat != null &&
    c.weather.manualLon != null
  ) {
    c.location.lat = c.weather.manualLat;
    c.location.lon = c.weather.manualLon;
    c.location.source = 'manual';
  }
  c.version = kConfigVersion;
  return c;
}

export async function loadConfig() {
  let text;
  try {
    text = await plugins.fs.readTextFile(kConfigFile);
  } catch {
    console.log('No config found, using defaults');
    config = defaultConfig();
    await saveConfig();
    return config;
  }
  let parsed;
  try {
    parsed = JSON.parse(text);
    if (!isObject(parsed)) throw new Error('not an object');
  } catch {
    // Kept beside the new file, so that a damaged settings file can still
    // be looked at or mended by hand.
    const backup = `${kConfigFile}.bad-${clock()}`;
    try {
      await plugins.fs.writeTextFile(backup, text);
      console.warn(`[Config] Unreadable settings file kept as ${backup}`);
    } catch (err) {
      console.error('[Config] Could not keep the unreadable settings file:', err);
    }
    console.log('No config found, using defaults');
    config = defaultConfig();
    await saveConfig();
    return config;
  }
  if (typeof parsed.version !== 'number' || parsed.version < kConfigVersion) {
    config = migrateConfig(parsed);
    await saveConfig();
  } else {
    config = parsed;
  }
  console.log('Config loaded:', config);
  return config;
}

// Saves run one after another, each writing the whole object as it is when
// that save starts, so the file always holds one complete settings object.
export function saveConfig() {
  const run = async () => {
    if (!config) return false;
    try {
      await plugins.fs.mkdir('', true);
      await plugins.fs.writeTextFile(kConfigFile, JSON.stringify(config, null, 2));
      console.log('Config saved');
      return true;
    } catch (err) {
      console.error('[Config] Failed to save config:', err);
      return false;
    }
  };
  const p = saveChain.then(run, run);
  saveChain = p.catch(() => false);
  return p;
}

async function ensureLoaded() {
  if (!config) await loadConfig();
}

const get = (key, fallback) => (config && key in config ? config[key] : clone(fallback));
const setMem = (fn) => {
  if (config) fn(config);
};
const setSave = async (fn) => {
  await ensureLoaded();
  fn(config);
  return saveConfig();
};

// Accessors.
export const getAppearance = () => merged({ theme: 'dark' }, config?.appearance);
export const getTheme = () => getAppearance().theme;
export const getPolling = () => (isObject(config?.polling) ? config.polling : { telemetryMs: 1000, routerMs: 10000 });
export const getTelemetryIntervalMs = () => getPolling().telemetryMs || 1000;
export const getRouterIntervalMs = () => getPolling().routerMs || 10000;
export const getMarkers = () => (Array.isArray(config?.markers) ? config.markers : clone(kBuiltInMarkers));
export const getCustomPingTargets = () => get('customPingTargets', []);
export const getPinnedPingTargets = () => get('pinnedPingTargets', []);
export const isPingTargetPinned = (key) => getPinnedPingTargets().includes(key);
export const getWeather = () => (isObject(config?.weather) ? config.weather : clone(kDefaultWeather));
export const getTempUnit = () => getWeather().tempUnit || 'C';
export const getWindUnit = () =>
  isObject(config?.weather) ? config.weather.windUnit || 'ms' : kDefaultWeather.windUnit;
export function getRetention() {
  const r = isObject(config?.retention) ? config.retention : {};
  return { backgroundDays: r.backgroundDays ?? r.days ?? 30, sessionDays: r.sessionDays ?? 0 };
}
export const getSessionSettings = () => merged(kDefaultSession, config?.session);
export const getReportDefaults = () => merged(kDefaultReport, config?.report);
export const getReportMeta = (sessionId) => clone(config?.reportMeta?.[sessionId]) ?? {};
export const getNotifications = () =>
  isObject(config?.notifications) ? config.notifications : clone(kDefaultNotifications);
export const getMinimiseToTray = () => get('minimiseToTray', false) === true;
export const getTrayTitle = () => get('trayTitle', true) !== false;
export const getLastAlertsViewedAt = () => get('lastAlertsViewedAt', 0) || 0;
export const getLaunchAtLogin = () => get('launchAtLogin', false) === true;
export const getNetwork = () => merged(kDefaultNetwork, config?.network);
export const getIperfServers = () =>
  Array.isArray(config?.iperfServers) ? config.iperfServers : clone(kDefaultIperfServers);
export const getIperfHistory = () => get('iperfHistory', []);
export const getShowPublicIperfServers = () => config?.showPublicIperfServers !== false;
export const getDeviceName = (id) => config?.devices?.[id]?.name ?? null;
export const getDevices = () => get('devices', {});
export const getUiScale = () => get('uiScale', 100);
export const getTranslationMode = () => get('translationMode', false) === true;
export const getStarlinkPerformance = () => get('starlinkPerformance', 'balanced');
export const getLanguage = () => get('language', null);
export const getAnalytics = () => merged(kDefaultAnalytics, config?.analytics);
export const getHardwareInsights = () => merged(kDefaultHardwareInsights, config?.hardware_insights);
export const getClientDeviceName = (mac) => config?.clientDevices?.[mac]?.name ?? null;
export const getPrivacyMode = () => config?.privacy?.enabled === true;
export const getLocation = () => merged(kDefaultLocation, config?.location);
export function getSavedPosition() {
  const l = getLocation();
  if (l.lat === null || l.lat === undefined || l.lon === null || l.lon === undefined) return null;
  return { lat: l.lat, lon: l.lon, alt: l.alt, source: l.source };
}
export const getLocationPromptDismissed = () => config?.location?.promptDismissed === true;
export const getGeolocation = () => merged(kDefaultGeolocation, config?.geolocation);
export const getGpsSources = () => getGeolocation().sources || [];
export const getActiveSourceId = () => getGeolocation().activeSourceId ?? null;
export const getActiveSource = () => getGpsSources().find((s) => s.id === getActiveSourceId()) ?? null;

// Memory-only setters (follow with saveConfig).
export const setAppearance = (partial) =>
  setMem((c) => (c.appearance = merged(c.appearance ?? { theme: 'dark' }, partial)));
export const setTheme = (theme) => setAppearance({ theme });
export const setPolling = (partial) =>
  setMem((c) => (c.polling = merged(c.polling ?? { telemetryMs: 1000, routerMs: 10000 }, partial)));
export const setTelemetryIntervalMs = (ms) => setPolling({ telemetryMs: ms });
export const setRouterIntervalMs = (ms) => setPolling({ routerMs: ms });
export const setWeather = (partial) => setMem((c) => (c.weather = merged(c.weather ?? kDefaultWeather, partial)));
export const setTempUnit = (u) => setWeather({ tempUnit: u });
export const setWindUnit = (u) => setWeather({ windUnit: u });
export const setBackgroundRetentionDays = (days) =>
  setMem((c) => {
    c.retention = merged(c.retention ?? {}, { backgroundDays: days });
    delete c.retention.days;
  });
export const setSessionRetentionDays = (days) =>
  setMem((c) => (c.retention = merged(c.retention ?? {}, { sessionDays: days })));
export function setSessionSettings(partial) {
  setMem((c) => {
    const current = merged(kDefaultSession, c.session);
    if (isObject(partial) && 'scheduledSpeedTests' in partial) {
      current.scheduledSpeedTests = merged(current.scheduledSpeedTests, partial.scheduledSpeedTests);
      c.session = current;
    } else {
      c.session = merged(current, partial);
    }
  });
}
export const setNotifications = (partial) =>
  setMem(
    (c) =>
      (c.notifications = mergeNotifications(
        isObject(c.notifications) ? c.notifications : kDefaultNotifications,
        partial,
      )),
  );
export const setUiScale = (scale) =>
  setMem((c) => (c.uiScale = Math.min(150, Math.max(80, Math.round(Number(scale) || 100)))));
export const setStarlinkPerformance = (level) => setMem((c) => (c.starlinkPerformance = level));
export const setLanguage = (code) => setMem((c) => (c.language = code || null));
export const setAnalytics = (partial) =>
  setMem((c) => (c.analytics = merged(kDefaultAnalytics, { ...c.analytics, ...partial })));
export const setHardwareInsights = (partial) =>
  setMem((c) => (c.hardware_insights = merged(kDefaultHardwareInsights, { ...c.hardware_insights, ...partial })));
export const setPrivacyMode = (enabled) =>
  setMem((c) => (c.privacy = merged(c.privacy ?? {}, { enabled: Boolean(enabled) })));
export const setLocation = (lat, lon, alt, source) =>
  setMem(
    (c) =>
      (c.location = merged(merged(kDefaultLocation, c.location), {
        lat,
        lon,
        alt: alt ?? null,
        source: source ?? null,
      })),
  );
export const setLocationPromptDismissed = (v) =>
  setMem((c) => (c.location = merged(merged(kDefaultLocation, c.location), { promptDismissed: Boolean(v) })));
const setGeo = (partial) =>
  setMem((c) => (c.geolocation = merged(merged(kDefaultGeolocation, c.geolocation), partial)));
export const setGpsSources = (sources) => setGeo({ sources: clone(sources) });
export const setActiveSourceId = (id) => setGeo({ activeSourceId: id ?? null });
export const setAutoFallback = (on) => setGeo({ autoFallback: Boolean(on) });

// Setters that save at once.
export const setMinimiseToTray = (on) => setSave((c) => (c.minimiseToTray = Boolean(on)));
export const setTrayTitle = (on) => setSave((c) => (c.trayTitle = Boolean(on)));
export const setLastAlertsViewedAt = (ms) => setSave((c) => (c.lastAlertsViewedAt = ms));
export async function setLaunchAtLogin(on) {
  if (!config) return false;
  config.launchAtLogin = Boolean(on);
  return saveConfig();
}
export const setNetwork = (partial) =>
  setSave((c) => (c.network = merged(merged(kDefaultNetwork, c.network), partial)));
export const setTranslationMode = (on) => setSave((c) => (c.translationMode = Boolean(on)));
export const setReportDefaults = (partial) => setSave((c) => (c.report = merged(c.report ?? {}, partial)));
export const setReportMeta = (sessionId, partial) =>
  setSave((c) => {
    c.reportMeta = isObject(c.reportMeta) ? c.reportMeta : {};
    c.reportMeta[sessionId] = merged(c.reportMeta[sessionId] ?? {}, partial);
  });
export const setDeviceName = (id, name, hardware) =>
  setSave((c) => {
    c.devices = isObject(c.devices) ? c.devices : {};
    const entry = merged(c.devices[id] ?? {}, { name: name ?? null });
    if (hardware !== undefined) entry.hardware = hardware;
    c.devices[id] = entry;
  });
export async function noteDeviceSeen(id, hardware) {
  await ensureLoaded();
  const devices = isObject(config.devices) ? config.devices : (config.devices = {});
  if (!devices[id]) devices[id] = { name: null, hardware };
  else if (!devices[id].hardware && hardware) devices[id].hardware = hardware;
  else return true;
  return saveConfig();
}
export const setClientDeviceName = (mac, name) =>
  setSave((c) => {
    c.clientDevices = isObject(c.clientDevices) ? c.clientDevices : {};
    c.clientDevices[mac] = merged(c.clientDevices[mac] ?? {}, { name });
  });
export const setShowPublicIperfServers = (on) => setSave((c) => (c.showPublicIperfServers = Boolean(on)));

export async function pinPingTarget(key) {
  await ensureLoaded();
  const list = getPinnedPingTargets();
  if (list.includes(key)) return true;
  config.pinnedPingTargets = [...list, key];
  await saveConfig();
  return true;
}
export async function unpinPingTarget(key) {
  await ensureLoaded();
  const list = getPinnedPingTargets();
  if (!list.includes(key)) return false;
  config.pinnedPingTargets = list.filter((k) => k !== key);
  await saveConfig();
  return false;
}
export const togglePingTargetPin = (key) => (isPingTargetPinned(key) ? unpinPingTarget(key) : pinPingTarget(key));

// Marker kinds.
export function markerIdFromLabel(label) {
  return String(label ?? '')
    .toLowerCase()
    .replace(/\s+/g, '-')
    .replace(/[^a-z0-9-]/g, '');
}
const markerExists = (id) => new Error(`Marker with ID "${id}" already exists`);
const markerMissing = (id) => new Error(`Marker with ID "${id}" not found`);

export async function addMarker(marker) {
  await ensureLoaded();
  const list = getMarkers().slice();
  const id = marker.id || markerIdFromLabel(marker.label);
  if (list.some((m) => m.id === id)) throw markerExists(id);
  const entry = { ...clone(marker), id };
  list.push(entry);
  config.markers = list;
  await saveConfig();
  return entry;
}
export async function updateMarker(id, changes) {
  await ensureLoaded();
  const list = getMarkers().slice();
  const i = list.findIndex((m) => m.id === id);
  if (i < 0) throw markerMissing(id);
  if (changes.id && changes.id !== id && list.some((m) => m.id === changes.id)) throw markerExists(changes.id);
  const next = { ...list[i], ...clone(changes) };
  if ('label' in changes) delete next.labelKey;
  list[i] = next;
  config.markers = list;
  await saveConfig();
  return next;
}
export async function deleteMarker(id) {
  await ensureLoaded();
  const list = getMarkers();
  if (!list.some((m) => m.id === id)) throw markerMissing(id);
  config.markers = list.filter((m) => m.id !== id);
  await saveConfig();
}
export async function resetMarkers() {
  await ensureLoaded();
  config.markers = clone(kBuiltInMarkers);
  await saveConfig();
}

const newId = () => clock().toString(36);

// Custom ping targets; the count line promises at most ten, so an
// eleventh is refused here rather than only shown.
export const kMaxCustomPingTargets = 10;
export async function addPingTarget({ address, label }) {
  await ensureLoaded();
  const a = String(address ?? '').trim();
  if (!a) throw new Error('Address is required');
  const list = getCustomPingTargets().slice();
  if (list.some((t) => String(t.address).trim() === a)) throw new Error(`Target "${a}" already exists`);
  if (list.length >= kMaxCustomPingTargets) throw new Error(`At most ${kMaxCustomPingTargets} custom targets`);
  const entry = { id: newId(), address: a, label: String(label ?? '').trim() };
  list.push(entry);
  config.customPingTargets = list;
  await saveConfig();
  return entry;
}
export async function updatePingTarget(id, changes) {
  await ensureLoaded();
  const list = getCustomPingTargets().slice();
  const i = list.findIndex((t) => t.id === id);
  if (i < 0) throw new Error(`Target with ID "${id}" not found`);
  const next = { ...list[i], ...clone(changes) };
  if ('address' in changes) {
    next.address = String(changes.address ?? '').trim();
    if (!next.address) throw new Error('Address is required');
    if (list.some((t, j) => j !== i && String(t.address).trim() === next.address)) {
      throw new Error(`Target "${next.address}" already exists`);
    }
  }
  if ('label' in changes) next.label = String(changes.label ?? '').trim();
  list[i] = next;
  config.customPingTargets = list;
  await saveConfig();
  return next;
}
export async function deletePingTarget(id) {
  await ensureLoaded();
  config.customPingTargets = getCustomPingTargets().filter((t) => t.id !== id);
  await saveConfig();
}

// iperf servers and history.
function checkPort(port) {
  const text = String(port ?? '').trim();
  const n = /^\d+$/.test(text) ? parseInt(text, 10) : NaN;
  if (!(n >= 1 && n <= 65535)) throw new Error('Port must be between 1 and 65535');
  return n;
}
export async function addIperfServer({ name, server, port }) {
  await ensureLoaded();
  if (
    !String(name ?? '').trim() ||
    !String(server ?? '').trim() ||
    port === undefined ||
    port === null ||
    port === ''
  ) {
    throw new Error('Name, server, and port are required');
  }
  const entry = {
    id: newId(),
    name: String(name).trim(),
    server: String(server).trim(),
    port: checkPort(port),
    isDefault: false,
  };
  config.iperfServers = [...getIperfServers(), entry];
  await saveConfig();
  return entry;
}
export async function updateIperfServer(id, changes) {
  await ensureLoaded();
  const list = getIperfServers().slice();
  const i = list.findIndex((s) => s.id === id);
  if (i < 0) throw new Error(`Server with ID "${id}" not found`);
  const next = { ...list[i], ...clone(changes) };
  if ('port' in changes) next.port = checkPort(changes.port);
  if ('name' in changes) next.name = String(changes.name ?? '').trim();
  if ('server' in changes) next.server = String(changes.server ?? '').trim();
  list[i] = next;
  config.iperfServers = list;
  await saveConfig();
  return next;
}
export async function deleteIperfServer(id) {
  await ensureLoaded();
  config.iperfServers = getIperfServers().filter((s) => s.id !== id);
  await saveConfig();
}
export async function addIperfResult(result) {
  await ensureLoaded();
  const entry = {
    id: newId(),
    timestamp: clock(),
    server: result.server,
    port: result.port,
    download: result.download ?? null,
    upload: result.upload ?? null,
    duration: result.duration,
  };
  if (result.status !== undefined) entry.status = result.status;
  if (result.success === false) entry.success = false;
  if (result.error !== undefined) entry.error = result.error;
  config.iperfHistory = [entry, ...getIperfHistory()].slice(0, 10);
  await saveConfig();
  return entry;
}
export async function clearIperfHistory() {
  await ensureLoaded();
  config.iperfHistory = [];
  await saveConfig();
}

// At start-up: settings without notifications get the defaults, saved.
export async function seedNotifications() {
  await ensureLoaded();
  if ('notifications' in config) {
    // An object from before the seeding is kept as it is, and saved.
    if (config.notifications?._seeded !== true) await saveConfig();
    return false;
  }
  config.notifications = clone(kDefaultNotifications);
  await saveConfig();
  return true;
}
