// The settings file's schema version, defaults and built-in lists.

export const kConfigVersion = 26;
export const kConfigFile = 'config.json';

// The edition this build is, as the diagnostics and the usage reports name it.
export const kEdition = 'pro';

export const kBuiltInMarkers = Object.freeze([
  { id: 'tunnel-in', label: 'Tunnel In', labelKey: 'session.marker.tunnelIn', color: 'amber' },
  { id: 'tunnel-out', label: 'Tunnel Out', labelKey: 'session.marker.tunnelOut', color: 'cyan' },
  { id: 'obstruction', label: 'Obstruction', labelKey: 'session.marker.obstruction', color: 'red' },
  { id: 'weather', label: 'Weather', labelKey: 'session.marker.weather', color: 'sky' },
  { id: 'speed-change', label: 'Speed Change', labelKey: 'session.marker.speedChange', color: 'orange' },
  { id: 'location', label: 'Location', labelKey: 'session.marker.location', color: 'green' },
  { id: 'note', label: 'Note', labelKey: 'session.marker.note', color: 'purple' },
  { id: 'speed-test', label: 'Speed Test', labelKey: 'session.marker.speedTest', color: 'blue' },
  { id: 'outage', label: 'Outage', labelKey: 'session.marker.outage', color: 'red' },
  { id: 'hardware-fault', label: 'Hardware Fault', labelKey: 'session.marker.hardwareFault', color: 'red' },
]);

// Never stored: the marker every recording starts with.
export const kSessionStartMarker = Object.freeze({
  id: 'session-start',
  label: 'Session Start',
  labelKey: 'session.marker.sessionStart',
  color: 'emerald',
});

// A marker's colour is the user's choice, kept by name in the settings and
// the session files, so its table is data rather than theme.
export const kMarkerColours = Object.freeze({
  emerald: '#10b981',
  amber: '#f59e0b',
  cyan: '#06b6d4',
  red: '#ef4444',
  sky: '#0ea5e9',
  orange: '#f97316',
  green: '#22c55e',
  purple: '#a855f7',
  pink: '#ec4899',
  blue: '#3b82f6',
  yellow: '#eab308',
  indigo: '#6366f1',
  teal: '#14b8a6',
  rose: '#f43f5e',
  gray: '#6b7280',
});

export function markerColour(name) {
  const hex = kMarkerColours[name] ?? kMarkerColours.gray;
  return {
    name: kMarkerColours[name] ? name : 'gray',
    hex,
    bg: `bg-${kMarkerColours[name] ? name : 'gray'}`,
    text: `text-${kMarkerColours[name] ? name : 'gray'}`,
    excel: hex.slice(1).toUpperCase(),
  };
}

export const kDefaultNotifications = Object.freeze({
  _seeded: true,
  enabled: true,
  onlyWhenInactive: true,
  connectivity: { offline: true, online: true },
  obstruction: { high: true },
  latency: { high: true },
  download: { slow: false },
  weather: { impact: true },
  session: { finished: true },
  thresholds: {
    obstructionPercent: 10,
    obstructionSustainSeconds: 300,
    latencyMs: 150,
    latencySustainSeconds: 120,
    downloadMbps: 10,
    downloadSustainSeconds: 60,
  },
  cooldowns: { obstructionMinutes: 60, latencyMinutes: 30 },
  timing: { onlineConfirmSeconds: 5 },
});

export const kNotificationGroups = Object.freeze([
  'connectivity',
  'obstruction',
  'latency',
  'download',
  'weather',
  'session',
  'thresholds',
  'cooldowns',
  'timing',
]);

export const kDefaultIperfServers = Object.freeze([
  { id: 'he-us', name: 'Hurricane Electric (US)', server: 'iperf.he.net', port: 5201, isDefault: true },
  { id: 'online-eu', name: 'Online (Paris)', server: 'ping.online.net', port: 5209, isDefault: true },
  {
    id: 'leaseweb-de',
    name: 'Leaseweb (Frankfurt)',
    server: 'speedtest.fra1.nl.leaseweb.net',
    port: 5201,
    isDefault: true,
  },
]);

export const kDefaultNetwork = Object.freeze({
  bindInterfaceEnabled: false,
  bindInterface: 'en0',
  dishAddress: '',
  routerAddress: '',
  connectTimeoutSecs: 5,
  requestTimeoutSecs: 10,
  routerAbsent: false,
});

export const kDefaultAnalytics = Object.freeze({
  enabled: false,
  consent_asked: false,
  consent_at: null,
  consent_version: null,
  lastFlushDate: null,
  install_id: null,
});

export const kDefaultHardwareInsights = Object.freeze({
  enabled: false,
  consent_asked: false,
  consent_at: null,
  consent_version: null,
  lastSubmitDate: null,
});

export const kDefaultWeather = Object.freeze({
  enabled: false,
  locationSource: 'dish',
  manualLat: null,
  manualLon: null,
  lastFetchedAt: null,
  tempUnit: 'C',
  windUnit: 'mph',
});

export const kDefaultSession = Object.freeze({
  gpsPollingMs: 1000,
  scheduledSpeedTests: { enabled: false, intervalMinutes: 30 },
});

export const kDefaultLocation = Object.freeze({
  lat: null,
  lon: null,
  alt: null,
  source: null,
  promptDismissed: false,
});
export const kDefaultGeolocation = Object.freeze({
  mode: 'single',
  activeSourceId: null,
  autoFallback: false,
  sources: [],
});
export const kDefaultReport = Object.freeze({
  preparedByName: '',
  preparedByCompany: '',
  lastReportType: 'installation',
});

const clone = (v) => JSON.parse(JSON.stringify(v));

export function defaultConfig() {
  return clone({
    version: kConfigVersion,
    language: null,
    polling: { telemetryMs: 1000, routerMs: 10000 },
    markers: kBuiltInMarkers,
    customPingTargets: [],
    pinnedPingTargets: [],
    weather: kDefaultWeather,
    session: kDefaultSession,
    retention: { backgroundDays: 30, sessionDays: 0 },
    minimiseToTray: false,
    trayTitle: true,
    launchAtLogin: false,
    lastAlertsViewedAt: 0,
    appearance: { theme: 'dark' },
    network: kDefaultNetwork,
    notifications: kDefaultNotifications,
    iperfServers: kDefaultIperfServers,
    myIperfServer: null,
    iperfHistory: [],
    showPublicIperfServers: true,
    devices: {},
    clientDevices: {},
    analytics: kDefaultAnalytics,
    hardware_insights: kDefaultHardwareInsights,
    uiScale: 100,
    translationMode: false,
    language_set: false,
    starlinkPerformance: 'balanced',
    privacy: { enabled: false },
    geolocation: kDefaultGeolocation,
    location: kDefaultLocation,
  });
}
