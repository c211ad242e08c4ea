// The command bridge: `invoke` a back-end command by name, `listen` to a
// back-end event, and the host plugins' operations. One of three carriers
// sits behind it: the desktop web view, the loopback WebSocket of the
// headless host, or an in-page fake that tests install before the page loads.
import { createWebKitCarrier } from './carriers/webkit.js';
import { createSocketCarrier } from './carriers/socket.js';
import { createFakeCarrier } from './carriers/fake.js';

export { CommandFailure, failureCode, failureMessage, failureText, codedFailureText } from './failure.js';

// Shown when the host cannot tell its version: the program's own, which the
// build puts in (the project version of the CMake build), "dev" otherwise.
/* global __TALVO_VERSION__ */
export const kBuiltInVersion = typeof __TALVO_VERSION__ === 'string' ? __TALVO_VERSION__ : 'dev';

let carrier = null;

function chooseCarrier() {
  const g = globalThis;
  if (g.__TALVO_FAKE_BRIDGE__) return g.__TALVO_FAKE_BRIDGE__;
  const host = g.__TALVO_HOST__;
  if (host?.carrier === 'webkit') return createWebKitCarrier(g);
  if (host?.carrier === 'websocket' && host.bridge) return createSocketCarrier(host.bridge);
  // Outside any host: every command is unknown until a test scripts it.
  return createFakeCarrier();
}

export function getCarrier() {
  if (!carrier) carrier = chooseCarrier();
  return carrier;
}

// For unit tests: replaces the carrier (null chooses again).
export function setCarrier(next) {
  carrier = next;
}

export function hostWindow() {
  return globalThis.__TALVO_HOST__?.window || 'main';
}

export function invoke(name, args) {
  try {
    return getCarrier().invoke(name, args);
  } catch (err) {
    return Promise.reject(String(err?.message ?? err));
  }
}

export function listen(event, handler) {
  return getCarrier().listen(event, handler);
}

// Command results that are JSON text; a value that is already structured
// passes through.
export function parseResult(value) {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value);
  } catch (err) {
    throw `Invalid JSON in command result: ${err.message}`;
  }
}

const parsed = (name, args) => invoke(name, args).then(parseResult);

// Payloads of events that may arrive as JSON text or as objects.
export function eventJson(payload) {
  if (typeof payload !== 'string') return payload;
  try {
    return JSON.parse(payload);
  } catch {
    return null;
  }
}

export function eventNumber(payload) {
  const n = typeof payload === 'string' ? Number(payload.trim()) : payload;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
}

// Commands several parts of the page share.
export const commands = {
  dishRequest: (command) => parsed('dish_request', { command }),
  routerRequest: (command) => parsed('router_request', { command }),
  rebootDish: () => parsed('dish_request', { command: 'reboot' }),
  startRouterSpeedTest: () => parsed('router_request', { command: 'start_speedtest' }),
  isDishReachable: () => invoke('is_dish_reachable'),
  isRouterReachable: () => invoke('is_router_reachable'),
  resetChannels: () => invoke('reset_channels'),
  setMinimiseToTray: (enabled) => invoke('set_minimise_to_tray', { enabled }),
  setTrayTitle: (enabled) => invoke('set_tray_title', { enabled }),
  isTrayTitleSupported: () => invoke('is_tray_title_supported'),
  isTrayShown: () => invoke('is_tray_shown'),
  isAutostartLaunch: () => invoke('is_autostart_launch'),
  setGlanceIdentity: (terminalName) => invoke('set_glance_identity', { terminalName: terminalName ?? null }),
  setGlanceStrings: (strings) => invoke('set_glance_strings', { strings }),
  listNetworkInterfaces: () => parsed('list_network_interfaces'),
  setBindInterface: (iface) => invoke('set_bind_interface', { interface: iface ?? null }),
  setDeviceAddresses: (dishAddress, routerAddress) => invoke('set_device_addresses', { dishAddress, routerAddress }),
  setConnectionTimeouts: (connectSecs, requestSecs) => invoke('set_connection_timeouts', { connectSecs, requestSecs }),
  setCollectorRouterAbsent: (absent) => invoke('set_collector_router_absent', { absent }),
  checkRoute: (address) => parsed('check_route', { address }),
  getRetentionConfig: () => invoke('get_retention_config'),
  getSessionRetentionConfig: () => invoke('get_session_retention_config'),
  setRetentionConfig: (days) => invoke('set_retention_config', { days }),
  setSessionRetentionConfig: (days) => invoke('set_session_retention_config', { days }),
  getDbStats: () => parsed('get_db_stats_cmd'),
  runRetentionCleanup: () => parsed('run_retention_cleanup_cmd'),
  vacuumDb: () => parsed('vacuum_db_cmd'),
  exportDbBackup: () => invoke('export_db_backup_cmd'),
  queryChartBackfill: (deviceId, fromTs, toTs) => parsed('query_chart_backfill_cmd', { deviceId, fromTs, toTs }),
  queryChartBackfillBucketed: (deviceId, fromTs, toTs, bucketMs) =>
    parsed('query_chart_backfill_bucketed_cmd', { deviceId, fromTs, toTs, bucketMs }),
  queryChartArchive: (deviceId, fromTs, toTs, bucketMs) =>
    parsed('query_chart_archive_cmd', { deviceId, fromTs, toTs, bucketMs }),
  queryPingSamplesBucketed: (deviceId, fromTs, toTs, bucketMs) =>
    parsed('query_ping_samples_bucketed_cmd', { deviceId, fromTs, toTs, bucketMs }),
  getDeviceId: () => invoke('get_device_id'),
  fetchPublicIp: () => parsed('fetch_public_ip'),
  getSystemLocale: () => invoke('get_system_locale'),
  takeDatabaseNotice: () => invoke('take_database_notice'),
  fetchTleData: () => parsed('fetch_tle_data'),
  captureScreenshot: () => invoke('capture_screenshot'),
  submitDiagnostics: (payload) => parsed('submit_diagnostics', { payload }),
  submitAnalytics: (payload) => parsed('submit_analytics', { payload }),
  submitFirmwareSnapshot: (payload) => parsed('submit_firmware_snapshot', { payload }),
  collectFirmwareReport: (dish, router) => parsed('collect_firmware_report', { dish, router }),
  frontendLog: (msg) => invoke('frontend_log', { msg: String(msg) }),
};

const plugin = (name, op, args) => invoke(`plugin:${name}|${op}`, args);

// Host plugins, through the same channel ("plugin:<name>|<operation>").
export const plugins = {
  fs: {
    exists: (path) => plugin('fs', 'exists', { path }),
    mkdir: (path, recursive = true) => plugin('fs', 'mkdir', { path, recursive }),
    readTextFile: (path) => plugin('fs', 'read_text_file', { path }),
    writeTextFile: (path, data) => plugin('fs', 'write_text_file', { path, data: String(data) }),
    remove: (path) => plugin('fs', 'remove', { path }),
    readDir: (path) => plugin('fs', 'read_dir', { path }),
  },
  opener: {
    openUrl: (url) => plugin('opener', 'open_url', { url }),
  },
  os: {
    info: () => plugin('os', 'info'),
    type: () => plugin('os', 'os_type'),
    arch: () => plugin('os', 'arch'),
  },
  autostart: {
    isEnabled: () => plugin('autostart', 'is_enabled'),
    enable: () => plugin('autostart', 'enable'),
    disable: () => plugin('autostart', 'disable'),
  },
  updater: {
    // null: no update available.
    check: () => plugin('updater', 'check'),
    downloadAndInstall: async (update, onProgress) => {
      const off = await listen('updater:progress', (e) => onProgress?.(e.payload));
      try {
        return await plugin('updater', 'download_and_install', { rid: update?.rid ?? null });
      } finally {
        off();
      }
    },
  },
  process: {
    restart: () => plugin('process', 'restart'),
  },
  notification: {
    isPermissionGranted: () => plugin('notification', 'is_permission_granted'),
    requestPermission: () => plugin('notification', 'request_permission'),
    notify: (title, body) => plugin('notification', 'notify', { title, body }),
  },
  resources: {
    close: (rid) => plugin('resources', 'close', { rid }),
  },
};

// The application's version as the host reports it.
export async function appVersion() {
  try {
    const info = await plugin('app', 'version');
    if (typeof info === 'string' && info) return info;
  } catch {
    // Hosts without the application plugin: the version this page was built for.
  }
  return kBuiltInVersion;
}
