// The telemetry service: the main window's one consumer of the collector's
// live events. It coalesces dish updates to one per 500 ms, folds them into
// the live record, derives peaks and the connection state, asks for the
// obstruction map and the self-test, looks up the public IP and fans each
// update out through its callbacks and bus events.
import {
  createTelemetryState,
  applyDishStatus,
  applyRouterStatus,
  publicIpText,
  selfTestEdge,
  firmwareIdentity,
  kDash,
  routerSilenceLimitMs,
} from './state.js';
import { terminalModel, formatFixed } from '../core/format.js';
import { showPublicIp } from './strip.js';
import { EVENTS } from '../events/names.js';

export const kCoalesceMs = 500;
export const kLossGraceMs = 3000;
export const kCatchupGapMs = 5000;
export const kSelfTestIntervalMs = 300000;
export const kPublicIpCooldownMs = 30000;
export const kErrorSuppressMs = 30000;
export const kRestoredBannerMs = 10000;
// How often the age of the figures on screen is looked at again.
export const kFreshnessTickMs = 5000;

const parseJson = (payload) => (typeof payload === 'string' ? JSON.parse(payload) : payload);
const member = (o, c, s) => (o && typeof o === 'object' ? (o[c] ?? o[s]) : undefined);

// The parts below share one context: the dependencies `d`, the live record
// `state`, the session's `peaks` and the service's own running values `s`.

function logError({ d, s }, message, err) {
  const text = String(err?.message ?? err ?? '');
  const key = `${message}:${text.slice(0, 50)}`;
  const now = d.now();
  const last = s.lastError;
  if (key === last.key && now - last.at < kErrorSuppressMs) {
    last.suppressed++;
    return;
  }
  if (last.suppressed > 0) console.warn(`[Telemetry] Suppressed ${last.suppressed} repeated error(s)`);
  s.lastError = { key, at: now, suppressed: 0 };
  console.error(`[Telemetry] ${message}`, err);
}

const freshPeaks = () => ({
  download: 0,
  upload: 0,
  dropRate: 0,
  power: 0,
  latencyBest: Infinity,
  powerSum: 0,
  powerCount: 0,
});

// The session's peaks and the power texts, then the connection's state and
// the update's fan-out.
function derive(ctx) {
  const { d, state, peaks, s } = ctx;
  peaks.download = Math.max(peaks.download, state.download);
  peaks.upload = Math.max(peaks.upload, state.upload);
  peaks.dropRate = Math.max(peaks.dropRate, state.dropRate);
  peaks.power = Math.max(peaks.power, state.power ?? 0);
  if (state.latency > 0) peaks.latencyBest = Math.min(peaks.latencyBest, state.latency);
  if (state.power > 0) {
    peaks.powerSum += state.power;
    peaks.powerCount++;
  }
  state.powerDaily =
    state.power === null ? kDash : d.t('strip.kwhPerDay', { value: formatFixed((state.power * 24) / 1000, 2) });
  state.powerPeak = peaks.power > 0 ? `${formatFixed(peaks.power, 0)}W` : kDash;
  state.powerAvg = peaks.powerCount > 0 ? `${formatFixed(peaks.powerSum / peaks.powerCount, 0)}W` : kDash;
  if (d.isVisible()) d.onDerived(state, peaks, s.publicIp);
  connection(ctx);
  d.onTelemetryUpdate(state.dishOnline ? state : null);
}

function restored(ctx, now) {
  const { d, s } = ctx;
  d.announce(d.t('a11y.connectionRestored'), 'polite');
  d.banner.restored(d.t('connection.restored'));
  d.setTimeout(() => d.banner.hide(), kRestoredBannerMs);
  if (s.lastOnline) {
    d.addLog(
      'success',
      d.t('log.connectionRestoredWithDowntime', { seconds: Math.round((now - s.lastOnline) / 1000) }),
    );
  } else {
    d.addLog('success', d.t('log.connectionRestored'));
  }
  d.onReconnect();
}

// A dish that stays offline past the grace is a lost connection; one that
// answers again after that is a restored one.
function connection(ctx) {
  const { d, state, s } = ctx;
  const now = d.now();
  if (state.dishOnline) {
    if (!s.connected && s.processedCount > 1) restored(ctx, now);
    s.lastOnline = now;
    s.connected = true;
    if (s.graceTimer !== null) d.clearTimeout(s.graceTimer);
    s.graceTimer = null;
  } else if (s.connected && now - s.lastOnline >= kLossGraceMs) {
    s.connected = false;
    d.announce(d.t('a11y.connectionLost'), 'assertive');
    d.banner.lost(d.t('connection.lost'));
    d.addLog('error', d.t('log.connectionToTerminalLost'));
  } else if (s.connected && s.graceTimer === null) {
    // The collector says "offline" once; when that lands inside the grace,
    // derive again as the grace ends so the loss is not missed.
    s.graceTimer = d.setTimeout(
      () => {
        s.graceTimer = null;
        if (!state.dishOnline) derive(ctx);
      },
      s.lastOnline + kLossGraceMs - now,
    );
  }
}

async function fetchObstructionMap({ d, state, peaks, s }) {
  try {
    const answer = parseJson(await d.invoke('dish_request', { command: 'dish_get_obstruction_map' }));
    const map = member(answer, 'dishGetObstructionMap', 'dish_get_obstruction_map');
    if (!map) return false;
    const o = state.obstruction;
    o.snrData = member(map, 'snr', 'snr') ?? o.snrData;
    o.numRows = Number(member(map, 'numRows', 'num_rows')) || o.numRows;
    o.numCols = Number(member(map, 'numCols', 'num_cols')) || o.numCols;
    o.minElevationDeg = Number(member(map, 'minElevationDeg', 'min_elevation_deg')) || 0;
    o.maxThetaDeg = Number(member(map, 'maxThetaDeg', 'max_theta_deg')) || 0;
    // The thumbnail shows the new map now rather than with the next update.
    if (d.isVisible()) d.onDerived(state, peaks, s.publicIp);
    return true;
  } catch {
    // The old map stays.
    return false;
  }
}

async function requestSelfTest(ctx) {
  const { d, state, s } = ctx;
  if (!state.dishOnline) return;
  try {
    const answer = parseJson(await d.invoke('dish_request', { command: 'get_diagnostics' }));
    const diag = member(answer, 'dishGetDiagnostics', 'dish_get_diagnostics') ?? answer;
    const result = {
      status: member(diag, 'hardwareSelfTest', 'hardware_self_test') ?? null,
      codes: member(diag, 'hardwareSelfTestCodes', 'hardware_self_test_codes') ?? [],
    };
    const edge = selfTestEdge(s.rememberedSelfTest, result);
    state.selfTest = result;
    s.rememberedSelfTest = result;
    if (edge) d.bus?.emit(EVENTS.SELF_TEST_TRANSITION, { edge, state: result });
  } catch (err) {
    logError(ctx, 'get_diagnostics failed', err);
  }
}

async function refreshPublicIp(ctx, force = false) {
  const { d, s } = ctx;
  const now = d.now();
  if (!force && now - s.lastIpLookup < kPublicIpCooldownMs) {
    console.log('[PublicIP] Skipped — cooldown active');
    return s.publicIp;
  }
  s.lastIpLookup = now;
  console.log(`[PublicIP] Fetching… (${force ? 'startup' : 'focus'})`);
  try {
    const info = parseJson(await d.invoke('fetch_public_ip'));
    s.publicIp = publicIpText(info);
    console.log(`[PublicIP] ${s.publicIp} (${info?.city}, ${info?.org})`);
  } catch (err) {
    logError(ctx, 'Public IP fetch failed', err);
  }
  d.onPublicIp(s.publicIp);
  return s.publicIp;
}

async function startCollector(ctx, deviceId, failure) {
  const { d } = ctx;
  try {
    await d.invoke('start_collector', {
      pollMs: d.config.telemetryMs(),
      deviceId,
      routerAbsent: Boolean(d.config.routerAbsent()),
    });
  } catch (err) {
    failure(err);
  }
}

// Another dish behind the same network: its self-test, map, address and
// model are asked for afresh, and the collector records under its id.
function followTerminal(ctx, previousId) {
  const { d, state, s } = ctx;
  const id = state.device.id;
  if (previousId && id && id !== previousId) {
    console.log(`[Telemetry] Terminal changed: ${previousId} → ${id}`);
    s.rememberedSelfTest = null;
    state.selfTest = null;
    requestSelfTest(ctx);
    fetchObstructionMap(ctx);
    refreshPublicIp(ctx, true);
    d.onTerminalSwitch(id, state.device.hardwareVersion, terminalModel(state.device.hardwareVersion));
  }
  s.lastTerminalId = id;
  if (id && id !== s.collectorTerminalId) {
    s.collectorTerminalId = id;
    startCollector(ctx, id, (err) => console.error('[Telemetry] Failed to update collector device ID:', err));
  }
}

function process(ctx, payload) {
  const { d, state, s } = ctx;
  const now = d.now();
  s.lastProcessed = now;
  let answer;
  try {
    answer = parseJson(payload);
  } catch (err) {
    logError(ctx, 'Collector dish event parse error', err);
    return;
  }
  const previousId = s.lastTerminalId;
  applyDishStatus(state, answer);
  state.dishSeenAt = now;
  if (state.rawDishData === answer) {
    const f = firmwareIdentity(answer);
    Promise.resolve()
      .then(() => d.considerFirmwareSnapshot(f.id, f.hardwareVersion, f.softwareVersion, f.countryCode))
      .catch((err) => console.warn('[FirmwareSnapshots] Snapshot check failed:', err));
  }
  followTerminal(ctx, previousId);
  s.processedCount++;
  if (s.catchupRef && now - s.catchupRef > kCatchupGapMs)
    d.bus?.emit(EVENTS.TELEMETRY_CATCHUP, { gapMs: now - s.catchupRef });
  s.catchupRef = now;
  derive(ctx);
  if (d.isVisible() && (s.processedCount === 1 || s.processedCount % 10 === 0)) fetchObstructionMap(ctx);
  if (s.processedCount === 1 || s.recheckPending) {
    s.recheckPending = false;
    requestSelfTest(ctx);
  }
}

// The desktop and browser hosts send the answer itself; a string holding
// its JSON text is read the same way. Updates closer than kCoalesceMs are
// folded into the last of them.
function onDish(ctx, payload) {
  const { d, s } = ctx;
  if (s.lastProcessed && d.now() - s.lastProcessed < kCoalesceMs) {
    s.pending = payload;
    if (!s.pendingTimer) {
      s.pendingTimer = d.setTimeout(() => {
        s.pendingTimer = null;
        const p = s.pending;
        s.pending = null;
        if (p !== null) process(ctx, p);
      }, kCoalesceMs);
    }
    return;
  }
  process(ctx, payload);
}

function onOffline(ctx) {
  ctx.state.dishOnline = false;
  ctx.s.recheckPending = true;
  derive(ctx);
}

function onRouter(ctx, payload) {
  const { d, state } = ctx;
  let answer;
  try {
    answer = parseJson(payload);
  } catch (err) {
    logError(ctx, 'Collector router event parse error', err);
    return;
  }
  applyRouterStatus(state, answer);
  if (state.routerOnline) {
    state.routerSeenAt = d.now();
    state.routerSilent = false;
  }
  d.bus?.emit(EVENTS.TELEMETRY_UPDATE, { routerOnline: state.routerOnline });
}

// The collector sends nothing while the router does not answer (nor while
// the dish is offline), so the last status would read as current for
// ever: past its limit the router is taken offline, as an answer without
// a status does, and its figures are shown with their age.
function checkRouterSilence({ d, state }) {
  if (state.routerOnline) {
    const silentMs = d.now() - state.routerSeenAt;
    if (silentMs > routerSilenceLimitMs(d.config.telemetryMs(), Boolean(d.config.routerAbsent()))) {
      state.routerOnline = false;
      state.routerSilent = true;
      d.addLog('warn', d.t('log.routerNotAnswering', { seconds: Math.round(silentMs / 1000) }));
      d.bus?.emit(EVENTS.TELEMETRY_UPDATE, { routerOnline: false, silent: true });
    }
  }
  d.bus?.emit(EVENTS.TELEMETRY_FRESHNESS, { now: d.now() });
}

function onPower({ state }, payload) {
  const text = typeof payload === 'number' ? null : String(payload ?? '').trim();
  const n = text === null ? payload : text === '' ? NaN : Number(text);
  // The collector sends only a reading above 0; anything else is none.
  if (typeof n === 'number' && !Number.isNaN(n)) state.power = n > 0 ? n : null;
}

async function start(ctx) {
  const { d, state, s } = ctx;
  if (s.started) return;
  s.started = true;
  s.processedCount = 0;
  s.rememberedSelfTest = null;
  s.recheckPending = false;
  state.selfTest = null;
  s.collectorTerminalId = '';
  await d.listen('collector:dish', (e) => onDish(ctx, e.payload));
  await d.listen('collector:dish-offline', () => onOffline(ctx));
  await d.listen('collector:router', (e) => onRouter(ctx, e.payload));
  await d.listen('collector:gps', (e) => {
    try {
      d.bus?.emit(EVENTS.GPS_UPDATE, parseJson(e.payload));
    } catch {
      // Ignored: the next fix replaces it.
    }
  });
  await d.listen('collector:power', (e) => onPower(ctx, e.payload));
  d.setInterval(() => requestSelfTest(ctx), kSelfTestIntervalMs);
  d.setInterval(() => checkRouterSilence(ctx), kFreshnessTickMs);
  await startCollector(ctx, '', (err) => logError(ctx, 'Failed to start collector', err));
  refreshPublicIp(ctx, true);
}

function withDefaults(deps) {
  const d = {
    now: () => Date.now(),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (h) => clearTimeout(h),
    setInterval: (f, ms) => setInterval(f, ms),
    isVisible: () => true,
    announce: () => {},
    addLog: () => {},
    t: (k) => k,
    banner: { lost() {}, restored() {}, hide() {} },
    onTelemetryUpdate: () => {},
    onReconnect: () => {},
    onTerminalSwitch: () => {},
    onDerived: () => {},
    considerFirmwareSnapshot: () => {},
    // The footer shows each lookup's outcome, even while no dish update comes.
    onPublicIp: (text) => d.isVisible() && showPublicIp(text),
    ...deps,
  };
  return d;
}

// deps: invoke, listen, bus, t, addLog, announce, config {telemetryMs, routerAbsent},
//       isVisible, now, setTimeout, clearTimeout, setInterval, banner {lost, restored, hide}
export function createTelemetryService(deps) {
  const d = withDefaults(deps);
  const state = createTelemetryState();
  const peaks = freshPeaks();
  const s = {
    started: false,
    lastProcessed: 0,
    pending: null,
    pendingTimer: null,
    processedCount: 0,
    catchupRef: 0,
    connected: false,
    lastOnline: 0,
    graceTimer: null,
    lastTerminalId: null,
    collectorTerminalId: '',
    rememberedSelfTest: null,
    recheckPending: false,
    publicIp: kDash,
    lastIpLookup: 0,
    lastError: { key: null, at: 0, suppressed: 0 },
  };
  const ctx = { d, state, peaks, s };

  return {
    start: () => start(ctx),
    async resetDeviceChannels() {
      console.log('[Telemetry] Manual channel reset requested');
      await d.invoke('reset_channels');
      console.log('[Telemetry] Channels reset — both devices set to connected');
    },
    refreshPublicIp: (force) => refreshPublicIp(ctx, force),
    resetCatchup: () => (s.catchupRef = 0),
    resetSessionPeaks: () => Object.assign(peaks, freshPeaks()),
    refreshTelemetryView() {
      d.onDerived(state, peaks, s.publicIp, { force: true });
      // A map that arrives is a new array, so the strip draws it again.
      fetchObstructionMap(ctx);
    },
    showRawData(kind = 'dish') {
      const box = d.rawDataBox?.();
      if (!box) return;
      const data = kind === 'router' ? state.rawRouterData : state.rawDishData;
      box.textContent = data ? JSON.stringify(data, null, 2) : d.t('common.noData');
    },
    setPower: (w) => onPower(ctx, w),
    getTelemetry: () => state,
    getTerminalId: () => state.device.id,
    getHardwareVersion: () => state.device.hardwareVersion,
    getRawRouterData: () => state.rawRouterData,
    isDishLive: () => state.dishOnline && state.latency > 0,
    getSelfTest: () => state.selfTest,
    getPeaks: () => ({ ...peaks }),
    getPublicIp: () => s.publicIp,
    async restartPolling() {
      if (!s.started) return;
      try {
        await d.invoke('set_collector_intervals', { pollMs: d.config.telemetryMs() });
        console.log(`[Telemetry] Polling restarted: ${d.config.telemetryMs()}ms`);
      } catch (err) {
        logError(ctx, 'Failed to restart polling', err);
      }
    },
    checkRouterSilence: () => checkRouterSilence(ctx),
    // For tests and the debug view.
    _onDish: (payload) => onDish(ctx, payload),
    _onOffline: () => onOffline(ctx),
  };
}
