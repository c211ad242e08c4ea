// The live record the telemetry service folds the collector's events into,
// and the rules that read a dish or router answer into it.
import { numberOr, formatUptime, dishAlerts, formatFixed } from '../core/format.js';

export const kDash = '—';

const m = (obj, camel, snake) =>
  obj && typeof obj === 'object' ? (obj[camel] !== undefined ? obj[camel] : obj[snake]) : undefined;
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const bool = (v, fallback) => (typeof v === 'boolean' ? v : fallback);

// The dish reports -1 ms while it has no PoP ping (booting, no satellite).
export function measuredLatency(v) {
  const ms = numberOr(v, NaN);
  return Number.isFinite(ms) && ms >= 0 ? ms : null;
}

export function shortVersion(v) {
  const s = String(v ?? '').trim();
  return s ? s.split('.').slice(0, 3).join('.') : kDash;
}

// Long as a whole: one closure over the state its short functions share.
export function createTelemetryState() {
  return {
    dishOnline: false,
    routerOnline: false,
    download: 0,
    upload: 0,
    // null while the dish has not measured it (booting, no satellite yet).
    latency: null,
    dropRate: 0,
    power: null,
    satellites: 0,
    obstruction: {
      // null until the dish has watched the sky for a while.
      fractionObstructed: null,
      currentlyObstructed: false,
      validS: 0,
      timeObstructed: 0,
      avgProlongedDurationS: 0,
      avgProlongedValid: false,
      patchesValid: 0,
      snrData: null,
      numRows: 0,
      numCols: 0,
      minElevationDeg: 0,
      maxThetaDeg: 0,
    },
    device: { id: null, hardwareVersion: kDash, softwareVersion: kDash, uptime: kDash, uptimeSeconds: 0 },
    subsystems: {},
    actuatorState: 'UNKNOWN',
    disablementCode: '',
    alerts: {},
    activeAlerts: [],
    mobilityClass: 'UNKNOWN',
    ethSpeedMbps: 0,
    stowRequested: false,
    classOfService: kDash,
    countryCode: kDash,
    bootcount: 0,
    isSnrAboveNoiseFloor: true,
    isSnrPersistentlyLow: false,
    lowerSignalThanPredicted: false,
    gpsValid: true,
    noSatsAfterTtff: false,
    initDurations: null,
    isCellDisabled: false,
    softwareUpdate: { state: 'IDLE', progress: 0, requiresReboot: false },
    alignment: {
      tiltAngleDeg: 0,
      boresightAzimuthDeg: 0,
      boresightElevationDeg: 0,
      desiredBoresightAzimuthDeg: 0,
      desiredBoresightElevationDeg: 0,
      attitudeEstimationState: 'UNKNOWN',
      attitudeUncertaintyDeg: 0,
    },
    secondsToFirstSlot: 0,
    dlBandwidthRestriction: '',
    ulBandwidthRestriction: '',
    powerDaily: kDash,
    powerPeak: kDash,
    powerAvg: kDash,
    router: {
      id: null,
      hardwareVersion: kDash,
      softwareVersion: kDash,
      networkName: kDash,
      wanIp: kDash,
      uptime: kDash,
      uptimeSeconds: 0,
      dishPing: kDash,
      clients: [],
    },
    rawDishData: null,
    rawRouterData: null,
    selfTest: null,
    // Page-clock instants (ms) of the last dish status and the last router
    // status applied, 0 before the first; a view tells from them how old
    // the figures it shows are.
    dishSeenAt: 0,
    routerSeenAt: 0,
    // The router answered once but has been silent past its limit.
    routerSilent: false,
  };
}

// How long the router may stay silent before the page stops calling it
// online. The collector asks it at every dish poll (2 s deadline); after
// two failures, and always when the user has said there is none, only
// every 30 s. Half a minute of silence at a normal poll is a router that
// has stopped answering, not one poll that was late.
export const kRouterProbeMs = 30_000;
export function routerSilenceLimitMs(pollMs, routerAbsent) {
  if (routerAbsent) return 2 * kRouterProbeMs + 5_000;
  return Math.max(kRouterProbeMs, 5 * (Number(pollMs) || 1000) + 2_000);
}

// A device's figures as a view should present them: live, or silent since
// `ageS` seconds (null when it never answered).
export function deviceFreshness(online, seenAt, now) {
  const ageS = seenAt > 0 ? Math.max(0, Math.floor((now - seenAt) / 1000)) : null;
  return { online: Boolean(online), ageS };
}

export const dishStatusOf = (answer) => m(answer, 'dishGetStatus', 'dish_get_status') ?? answer;

// What the hardware-insights module is told of each dish status.
export function firmwareIdentity(answer) {
  const info = m(dishStatusOf(answer), 'deviceInfo', 'device_info');
  const text = (camel, snake, fallback) => {
    const v = m(info, camel, snake);
    return v === undefined || v === null || v === '' ? fallback : String(v);
  };
  return {
    id: text('id', 'id', ''),
    hardwareVersion: text('hardwareVersion', 'hardware_version', 'unknown'),
    softwareVersion: text('softwareVersion', 'software_version', 'unknown'),
    countryCode: text('countryCode', 'country_code', 'unknown'),
  };
}

function applyGpsAndDevice(state, s) {
  const gps = m(s, 'gpsStats', 'gps_stats');
  if (isObj(gps)) {
    state.satellites = numberOr(m(gps, 'gpsSats', 'gps_sats'), 0);
    state.gpsValid = bool(m(gps, 'gpsValid', 'gps_valid'), true);
    state.noSatsAfterTtff = bool(m(gps, 'noSatsAfterTtff', 'no_sats_after_ttff'), false);
  }
  const info = m(s, 'deviceInfo', 'device_info');
  if (isObj(info)) {
    const id = m(info, 'id', 'id');
    state.device.id = id ? String(id) : null;
    state.device.hardwareVersion = String(m(info, 'hardwareVersion', 'hardware_version') ?? '') || kDash;
    state.device.softwareVersion = shortVersion(m(info, 'softwareVersion', 'software_version'));
    state.countryCode = String(m(info, 'countryCode', 'country_code') ?? '') || kDash;
    state.bootcount = numberOr(m(info, 'bootcount', 'bootcount'), 0);
  }
  const ds = m(s, 'deviceState', 'device_state');
  if (isObj(ds)) {
    state.device.uptimeSeconds = numberOr(m(ds, 'uptimeS', 'uptime_s'), 0);
    state.device.uptime = formatUptime(state.device.uptimeSeconds);
  }
}

function applyObstruction(state, s) {
  const obs = m(s, 'obstructionStats', 'obstruction_stats');
  if (!isObj(obs)) return;
  const o = state.obstruction;
  const validS = m(obs, 'validS', 'valid_s');
  // 0 s of observed sky: the fraction of 0 that comes with it is no
  // measurement. An answer without the observed time is taken at its word.
  const observed = validS === undefined || numberOr(validS, 0) > 0;
  o.fractionObstructed = observed ? numberOr(m(obs, 'fractionObstructed', 'fraction_obstructed'), 0) * 100 : null;
  o.currentlyObstructed = bool(m(obs, 'currentlyObstructed', 'currently_obstructed'), false);
  o.validS = numberOr(validS, 0);
  o.timeObstructed = numberOr(m(obs, 'timeObstructed', 'time_obstructed'), 0);
  o.avgProlongedDurationS = numberOr(
    m(obs, 'avgProlongedObstructionDurationS', 'avg_prolonged_obstruction_duration_s'),
    0,
  );
  o.avgProlongedValid = bool(m(obs, 'avgProlongedObstructionValid', 'avg_prolonged_obstruction_valid'), false);
  o.patchesValid = numberOr(m(obs, 'patchesValid', 'patches_valid'), 0);
}

const kAlignmentAngles = [
  ['tiltAngleDeg', 'tilt_angle_deg'],
  ['boresightAzimuthDeg', 'boresight_azimuth_deg'],
  ['boresightElevationDeg', 'boresight_elevation_deg'],
  ['desiredBoresightAzimuthDeg', 'desired_boresight_azimuth_deg'],
  ['desiredBoresightElevationDeg', 'desired_boresight_elevation_deg'],
  ['attitudeUncertaintyDeg', 'attitude_uncertainty_deg'],
];

// The actuator's state is unknown on a dish without actuators.
function applyAlignment(state, s) {
  const align = m(s, 'alignmentStats', 'alignment_stats');
  if (isObj(align)) {
    const a = state.alignment;
    for (const [camel, snake] of kAlignmentAngles) a[camel] = numberOr(m(align, camel, snake), 0);
    a.attitudeEstimationState = m(align, 'attitudeEstimationState', 'attitude_estimation_state') ?? 'UNKNOWN';
  }
  const hasActuators = m(align, 'hasActuators', 'has_actuators');
  const actuator = m(align, 'actuatorState', 'actuator_state') ?? m(s, 'actuatorState', 'actuator_state');
  state.actuatorState = hasActuators === 'HAS_ACTUATORS_NO' || !actuator ? 'UNKNOWN' : String(actuator);
}

// The update, the start-up durations, the subsystems (a failing cady is
// shown only on the hardware that has one) and the snow-melt mode.
function applySystems(state, s) {
  const sw = m(s, 'softwareUpdateStats', 'software_update_stats');
  if (isObj(sw)) {
    state.softwareUpdate = {
      state: m(sw, 'softwareUpdateState', 'software_update_state') ?? 'IDLE',
      progress: numberOr(m(sw, 'softwareUpdateProgress', 'software_update_progress'), 0),
      requiresReboot: bool(m(sw, 'updateRequiresReboot', 'update_requires_reboot'), false),
    };
  }
  const init = m(s, 'initializationDurationSeconds', 'initialization_duration_seconds');
  if (isObj(init)) state.initDurations = init;

  const ready = m(s, 'readyStates', 'ready_states');
  const subsystems = {};
  if (isObj(ready)) {
    for (const [k, v] of Object.entries(ready)) subsystems[k] = Boolean(v);
    const hw = String(state.device.hardwareVersion).toLowerCase();
    if (subsystems.cady === false && !hw.startsWith('rev3')) delete subsystems.cady;
  }
  state.subsystems = subsystems;

  const config = m(s, 'config', 'config');
  if (isObj(config)) {
    const mode = m(config, 'snowMeltMode', 'snow_melt_mode') ?? 'AUTO';
    state.snowMeltMode = ['AUTO', 'ALWAYS_ON', 'ALWAYS_OFF'].includes(mode) ? mode : null;
  } else {
    state.snowMeltMode = null;
  }
}

function applyServiceFlags(state, s) {
  state.disablementCode = String(m(s, 'disablementCode', 'disablement_code') ?? '');
  const alerts = m(s, 'alerts', 'alerts');
  state.alerts = isObj(alerts) ? alerts : {};
  state.activeAlerts = dishAlerts(state.alerts).map(({ label, severity }) => ({ label, severity }));
  state.lowerSignalThanPredicted = m(state.alerts, 'lowerSignalThanPredicted', 'lower_signal_than_predicted') === true;
  state.mobilityClass = String(m(s, 'mobilityClass', 'mobility_class') ?? 'STATIONARY');
  state.ethSpeedMbps = numberOr(m(s, 'ethSpeedMbps', 'eth_speed_mbps'), 0);
  state.stowRequested = m(s, 'stowRequested', 'stow_requested') === true;
  state.classOfService = String(m(s, 'classOfService', 'class_of_service') ?? '') || kDash;
  state.isSnrAboveNoiseFloor = bool(m(s, 'isSnrAboveNoiseFloor', 'is_snr_above_noise_floor'), true);
  state.isSnrPersistentlyLow = m(s, 'isSnrPersistentlyLow', 'is_snr_persistently_low') === true;
  state.isCellDisabled = m(s, 'isCellDisabled', 'is_cell_disabled') === true;
  state.secondsToFirstSlot = numberOr(m(s, 'secondsToFirstNonemptySlot', 'seconds_to_first_nonempty_slot'), 0);
  state.dlBandwidthRestriction = String(m(s, 'dlBandwidthRestrictedReason', 'dl_bandwidth_restricted_reason') ?? '');
  state.ulBandwidthRestriction = String(m(s, 'ulBandwidthRestrictedReason', 'ul_bandwidth_restricted_reason') ?? '');
}

export function applyDishStatus(state, answer) {
  const s = dishStatusOf(answer);
  if (!isObj(s)) return state;
  state.download = numberOr(m(s, 'downlinkThroughputBps', 'downlink_throughput_bps'), 0) / 1e6;
  state.upload = numberOr(m(s, 'uplinkThroughputBps', 'uplink_throughput_bps'), 0) / 1e6;
  state.latency = measuredLatency(m(s, 'popPingLatencyMs', 'pop_ping_latency_ms'));
  state.dropRate = numberOr(m(s, 'popPingDropRate', 'pop_ping_drop_rate'), 0) * 100;
  applyGpsAndDevice(state, s);
  applyObstruction(state, s);
  applyAlignment(state, s);
  // After the device info: the subsystems read its hardware version.
  applySystems(state, s);
  applyServiceFlags(state, s);
  state.rawDishData = answer;
  state.dishOnline = true;
  return state;
}

export function applyRouterStatus(state, answer) {
  const w = m(answer, 'wifiGetStatus', 'wifi_get_status');
  if (!isObj(w)) {
    state.routerOnline = false;
    return state;
  }
  state.routerOnline = true;
  const r = state.router;
  const info = m(w, 'deviceInfo', 'device_info');
  if (isObj(info)) {
    r.id = m(info, 'id', 'id') ?? null;
    r.hardwareVersion = String(m(info, 'hardwareVersion', 'hardware_version') ?? '') || kDash;
    r.softwareVersion = shortVersion(m(info, 'softwareVersion', 'software_version'));
  }
  const nets = m(m(w, 'config', 'config'), 'networks', 'networks');
  const bss = Array.isArray(nets) && nets[0] ? m(nets[0], 'basicServiceSets', 'basic_service_sets') : null;
  r.networkName = (Array.isArray(bss) && bss[0] && m(bss[0], 'ssid', 'ssid')) || kDash;
  const ds = m(w, 'deviceState', 'device_state');
  const up = m(ds, 'uptimeS', 'uptime_s');
  r.uptime = up === undefined ? kDash : formatUptime(numberOr(up, 0));
  r.uptimeSeconds = up === undefined ? 0 : numberOr(up, 0);
  const wan = m(w, 'ipv4WanAddress', 'ipv4_wan_address');
  r.wanIp = wan ? String(wan).split('/')[0] : kDash;
  const ping = numberOr(m(w, 'dishPingLatencyMs', 'dish_ping_latency_ms'), 0);
  r.dishPing = ping ? `${formatFixed(ping, 1)}ms` : kDash;
  const clients = m(w, 'clients', 'clients');
  r.clients = Array.isArray(clients) ? clients : [];
  state.rawRouterData = answer;
  return state;
}

// A public-IP answer's display text: the country's flag before the address.
export function publicIpText({ ip, country } = {}) {
  const address = String(ip ?? '');
  const cc = String(country ?? '');
  if (/^[A-Za-z]{2}$/.test(cc)) {
    const flag = [...cc.toUpperCase()].map((c) => String.fromCodePoint(127462 + c.charCodeAt(0) - 65)).join('');
    return `${flag} ${address}`;
  }
  return address;
}

// Self-test edge against the remembered result.
export function selfTestEdge(previous, next) {
  const failed = (r) => r && r.status === 'FAILED';
  const sameCodes = (a, b) => {
    const sa = new Set(a?.codes ?? []);
    const sb = new Set(b?.codes ?? []);
    return sa.size === sb.size && [...sa].every((c) => sb.has(c));
  };
  if (failed(next)) return !failed(previous) || !sameCodes(previous, next) ? 'fault' : null;
  if (failed(previous) && next && next.status !== null && next.status !== undefined) return 'recovery';
  return null;
}
