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

// deps: invoke, listen, bus, t, addLog, announce, config {telemetryMs, routerAbsent},
//       isVisible, now, setTimeout, clearTimeout, setInterval, banner {lost, restored, hide}
// eslint-disable-next-line max-lines-per-function -- one closure whose short methods share the connection's state (coalescing, loss grace, catch-up, the self-test and public-address timers)
export function createTelemetryService(deps) {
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
  const state = createTelemetryState();
  const peaks = { download: 0, upload: 0, dropRate: 0, power: 0, latencyBest: Infinity, powerSum: 0, powerCount: 0 };
  let started = false;
  let lastProcessed = 0;
  let pending = null;
  let pendingTimer = null;
  let processedCount = 0;
  let catchupRef = 0;
  let connected = false;
  let lastOnline = 0;
  let graceTimer = null;
  let lastTerminalId = null;
  let collectorTerminalId = '';
  let rememberedSelfTest = null;
  let recheckPending = false;
  let publicIp = kDash;
  let lastIpLookup = 0;
  let lastError = { key: null, at: 0, suppressed: 0 };

  function logError(message, err) {
    const text = String(err?.message ?? err ?? '');
    const key = `${message}:${text.slice(0, 50)}`;
    const now = d.now();
    if (key === lastError.key && now - lastError.at < kErrorSuppressMs) {
      lastError.suppressed++;
      return;
    }
    if (lastError.suppressed > 0) console.warn(`[Telemetry] Suppressed ${lastError.suppressed} repeated error(s)`);
    lastError = { key, at: now, suppressed: 0 };
    console.error(`[Telemetry] ${message}`, err);
  }

  function resetSessionPeaks() {
    Object.assign(peaks, {
      download: 0,
      upload: 0,
      dropRate: 0,
      power: 0,
      latencyBest: Infinity,
      powerSum: 0,
      powerCount: 0,
    });
  }

  function derive() {
    peaks.download = Math.max(peaks.download, state.download);
    peaks.upload = Math.max(peaks.upload, state.upload);
    peaks.dropRate = Math.max(peaks.dropRate, state.dropRate);
    peaks.power = Math.max(peaks.power, state.power);
    if (state.latency > 0) peaks.latencyBest = Math.min(peaks.latencyBest, state.latency);
    if (state.power > 0) {
      peaks.powerSum += state.power;
      peaks.powerCount++;
    }
    state.powerDaily = d.t('strip.kwhPerDay', { value: formatFixed((state.power * 24) / 1000, 2) });
    state.powerPeak = peaks.power > 0 ? `${formatFixed(peaks.power, 0)}W` : kDash;
    state.powerAvg = peaks.powerCount > 0 ? `${formatFixed(peaks.powerSum / peaks.powerCount, 0)}W` : kDash;
    if (d.isVisible()) d.onDerived(state, peaks, publicIp);
    connection();
    d.onTelemetryUpdate(state.dishOnline ? state : null);
  }

  function connection() {
    const now = d.now();
    if (state.dishOnline) {
      if (!connected && processedCount > 1) {
        d.announce(d.t('a11y.connectionRestored'), 'polite');
        d.banner.restored(d.t('connection.restored'));
        d.setTimeout(() => d.banner.hide(), kRestoredBannerMs);
        if (lastOnline) {
          d.addLog(
            'success',
            d.t('log.connectionRestoredWithDowntime', { seconds: Math.round((now - lastOnline) / 1000) }),
          );
        } else {
          d.addLog('success', d.t('log.connectionRestored'));
        }
        d.onReconnect();
      }
      lastOnline = now;
      connected = true;
      if (graceTimer !== null) d.clearTimeout(graceTimer);
      graceTimer = null;
    } else if (connected && now - lastOnline >= kLossGraceMs) {
      connected = false;
      d.announce(d.t('a11y.connectionLost'), 'assertive');
      d.banner.lost(d.t('connection.lost'));
      d.addLog('error', d.t('log.connectionToTerminalLost'));
    } else if (connected && graceTimer === null) {
      // The collector says "offline" once; when that lands inside the grace,
      // derive again as the grace ends so the loss is not missed.
      graceTimer = d.setTimeout(
        () => {
          graceTimer = null;
          if (!state.dishOnline) derive();
        },
        lastOnline + kLossGraceMs - now,
      );
    }
  }

  async function fetchObstructionMap() {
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
      d.bus?.emit(EVENTS.OBSTRUCTION_MAP, o);
      // The thumbnail shows the new map now rather than with the next update.
      if (d.isVisible()) d.onDerived(state, peaks, publicIp);
      return true;
    } catch {
      // The old map stays.
      return false;
    }
  }

  function refreshTelemetryView() {
    d.onDerived(state, peaks, publicIp, { force: true });
    // A map that arrives is a new array, so the strip draws it again.
    fetchObstructionMap();
  }

  function showRawData(kind = 'dish') {
    const box = d.rawDataBox?.();
    if (!box) return;
    const data = kind === 'router' ? state.rawRouterData : state.rawDishData;
    box.textContent = data ? JSON.stringify(data, null, 2) : d.t('common.noData');
  }

  async function requestSelfTest() {
    if (!state.dishOnline) return;
    try {
      const answer = parseJson(await d.invoke('dish_request', { command: 'get_diagnostics' }));
      const diag = member(answer, 'dishGetDiagnostics', 'dish_get_diagnostics') ?? answer;
      const result = {
        status: member(diag, 'hardwareSelfTest', 'hardware_self_test') ?? null,
        codes: member(diag, 'hardwareSelfTestCodes', 'hardware_self_test_codes') ?? [],
      };
      const edge = selfTestEdge(rememberedSelfTest, result);
      state.selfTest = result;
      rememberedSelfTest = result;
      if (edge) d.bus?.emit(EVENTS.SELF_TEST_TRANSITION, { edge, state: result });
    } catch (err) {
      logError('get_diagnostics failed', err);
    }
  }

  async function refreshPublicIp(force = false) {
    const now = d.now();
    if (!force && now - lastIpLookup < kPublicIpCooldownMs) {
      console.log('[PublicIP] Skipped — cooldown active');
      return publicIp;
    }
    lastIpLookup = now;
    console.log(`[PublicIP] Fetching… (${force ? 'startup' : 'focus'})`);
    try {
      const info = parseJson(await d.invoke('fetch_public_ip'));
      publicIp = publicIpText(info);
      console.log(`[PublicIP] ${publicIp} (${info?.city}, ${info?.org})`);
    } catch (err) {
      logError('Public IP fetch failed', err);
    }
    d.bus?.emit(EVENTS.PUBLIC_IP_UPDATE, { text: publicIp });
    d.onPublicIp(publicIp);
    return publicIp;
  }

  async function startCollectorFor(id) {
    try {
      await d.invoke('start_collector', {
        pollMs: d.config.telemetryMs(),
        deviceId: id,
        routerAbsent: Boolean(d.config.routerAbsent()),
      });
    } catch (err) {
      console.error('[Telemetry] Failed to update collector device ID:', err);
    }
  }

  function process(payload) {
    const now = d.now();
    lastProcessed = now;
    let answer;
    try {
      answer = parseJson(payload);
    } catch (err) {
      logError('Collector dish event parse error', err);
      return;
    }
    const previousId = lastTerminalId;
    applyDishStatus(state, answer);
    state.dishSeenAt = now;
    if (state.rawDishData === answer) {
      const f = firmwareIdentity(answer);
      Promise.resolve()
        .then(() => d.considerFirmwareSnapshot(f.id, f.hardwareVersion, f.softwareVersion, f.countryCode))
        .catch((err) => console.warn('[FirmwareSnapshots] Snapshot check failed:', err));
    }
    const id = state.device.id;
    if (previousId && id && id !== previousId) {
      console.log(`[Telemetry] Terminal changed: ${previousId} → ${id}`);
      rememberedSelfTest = null;
      state.selfTest = null;
      requestSelfTest();
      fetchObstructionMap();
      refreshPublicIp(true);
      d.onTerminalSwitch(id, state.device.hardwareVersion, terminalModel(state.device.hardwareVersion));
    }
    lastTerminalId = id;
    if (id && id !== collectorTerminalId) {
      collectorTerminalId = id;
      startCollectorFor(id);
    }
    processedCount++;
    if (catchupRef && now - catchupRef > kCatchupGapMs)
      d.bus?.emit(EVENTS.TELEMETRY_CATCHUP, { gapMs: now - catchupRef });
    catchupRef = now;
    derive();
    if (d.isVisible() && (processedCount === 1 || processedCount % 10 === 0)) fetchObstructionMap();
    if (processedCount === 1 || recheckPending) {
      recheckPending = false;
      requestSelfTest();
    }
  }

  // The desktop and browser hosts send the answer itself; a string holding
  // its JSON text is read the same way.
  function onDish(payload) {
    if (lastProcessed && d.now() - lastProcessed < kCoalesceMs) {
      pending = payload;
      if (!pendingTimer) {
        pendingTimer = d.setTimeout(() => {
          pendingTimer = null;
          const p = pending;
          pending = null;
          if (p !== null) process(p);
        }, kCoalesceMs);
      }
      return;
    }
    process(payload);
  }

  function onOffline() {
    state.dishOnline = false;
    recheckPending = true;
    derive();
  }

  function onRouter(payload) {
    let answer;
    try {
      answer = parseJson(payload);
    } catch (err) {
      logError('Collector router event parse error', err);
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
  function checkRouterSilence() {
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

  function onPower(payload) {
    const text = typeof payload === 'number' ? null : String(payload ?? '').trim();
    const n = text === null ? payload : text === '' ? NaN : Number(text);
    if (typeof n === 'number' && !Number.isNaN(n)) state.power = n;
  }

  async function start() {
    if (started) return;
    started = true;
    processedCount = 0;
    rememberedSelfTest = null;
    recheckPending = false;
    state.selfTest = null;
    collectorTerminalId = '';
    await d.listen('collector:dish', (e) => onDish(e.payload));
    await d.listen('collector:dish-offline', () => onOffline());
    await d.listen('collector:router', (e) => onRouter(e.payload));
    await d.listen('collector:gps', (e) => {
      try {
        d.bus?.emit(EVENTS.GPS_UPDATE, parseJson(e.payload));
      } catch {
        // Ignored: the next fix replaces it.
      }
    });
    await d.listen('collector:power', (e) => onPower(e.payload));
    d.setInterval(() => requestSelfTest(), kSelfTestIntervalMs);
    d.setInterval(() => checkRouterSilence(), kFreshnessTickMs);
    try {
      await d.invoke('start_collector', {
        pollMs: d.config.telemetryMs(),
        deviceId: '',
        routerAbsent: Boolean(d.config.routerAbsent()),
      });
    } catch (err) {
      logError('Failed to start collector', err);
    }
    refreshPublicIp(true);
  }

  async function resetDeviceChannels() {
    console.log('[Telemetry] Manual channel reset requested');
    await d.invoke('reset_channels');
    console.log('[Telemetry] Channels reset — both devices set to connected');
  }

  return {
    start,
    resetDeviceChannels,
    refreshPublicIp,
    resetCatchup: () => (catchupRef = 0),
    resetSessionPeaks,
    refreshTelemetryView,
    showRawData,
    setPower: (w) => onPower(w),
    getTelemetry: () => state,
    getTerminalId: () => state.device.id,
    getHardwareVersion: () => state.device.hardwareVersion,
    getRawRouterData: () => state.rawRouterData,
    isDishLive: () => state.dishOnline && state.latency > 0,
    getSelfTest: () => state.selfTest,
    getPeaks: () => ({ ...peaks }),
    getPublicIp: () => publicIp,
    async restartPolling() {
      if (!started) return;
      try {
        await d.invoke('set_collector_intervals', { pollMs: d.config.telemetryMs() });
        console.log(`[Telemetry] Polling restarted: ${d.config.telemetryMs()}ms`);
      } catch (err) {
        logError('Failed to restart polling', err);
      }
    },
    checkRouterSilence,
    // For tests and the debug view.
    _onDish: onDish,
    _onOffline: onOffline,
  };
}
