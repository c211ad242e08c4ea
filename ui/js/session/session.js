// The Session module's recording side: start and stop in their fixed order,
// the live points with their outage points, progress saves, speed tests
// during a recording, markers, the snapshot stored at the end and the
// crash-recovery offer at start-up. One instance for the page; the session
// view attaches its charts and its renderer once it is built.
import {
  makeSessionId,
  progressSummary,
  pageSummary,
  speedTestPeaks,
  speedTestStartTime,
  livePoint,
  outagePoint,
  pointWeather,
  buildSessionSnapshot,
} from './summary.js';
import { findKind, buildMarker, storedMarker } from './markers.js';
import { formatFixed } from '../core/format.js';

export const kTickMs = 1000;
// What a manual session's row records as its interval, whatever the telemetry polls at.
export const kSessionPollingMs = 1000;
export const kProgressSaveMs = 300_000;
export const kSpeedTestGuardMs = 60_000;
export const kSpeedTestWindowMs = 45_000;
export const kFlushWaitMs = 300;
export const kSpeedTestStartFraction = 0.2;

// The live record shows "—" until the dish has said; the row stores "".
const knownText = (v) => (typeof v === 'string' && v !== '—' ? v : '');
const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
const numOr = (v, fallback) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : fallback;
};

// deps: invoke, listen, t, addLog, announce, clock(ts) (local clock text),
//       now, setTimeout, clearTimeout, setInterval, clearInterval, random,
//       settings {session(), weatherEnabled(), markers()},
//       telemetry() (the live TelemetryState), position(), weather(),
//       saved {reload(), open(id), remove(id)},
//       callbacks onRecordingStart, onRecordingStop, onAutoStop,
//       onSpeedTestResult, onRouteUpdate, onSessionFinished, onSessionView
// eslint-disable-next-line max-lines-per-function -- the recording's one state and timers, shared by short methods (start, stop, points, markers, speed tests, recovery) that each keep a step of a fixed order
export function createSession(deps) {
  const d = {
    now: () => Date.now(),
    setTimeout: (f, ms) => setTimeout(f, ms),
    clearTimeout: (h) => clearTimeout(h),
    setInterval: (f, ms) => setInterval(f, ms),
    clearInterval: (h) => clearInterval(h),
    random: Math.random,
    announce: () => {},
    addLog: () => {},
    t: (k) => k,
    clock: (ts) =>
      new Date(ts).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false }),
    telemetry: () => null,
    position: () => null,
    weather: () => null,
    saved: {},
    ...deps,
  };
  const s = {
    recording: false,
    recordingId: null,
    viewedId: null,
    viewingSaved: false,
    startedAt: 0,
    limitMs: 0,
    name: '',
    data: [],
    markers: [],
    summary: null,
    pending: 0,
    lastSave: 0,
    weatherEnabled: false,
    speedTestRunning: false,
    connectionUp: true,
    viewTab: 'charts',
    panelOpen: false,
    panelTab: 'saved',
    exportReady: false,
  };
  const timers = { tick: null, progress: null, speed: null };
  let charts = null;
  let mini = null;
  let ui = null;
  let listening = false;

  const call = (name, args) => Promise.resolve().then(() => d.invoke(name, args));
  const untitled = () => d.t('session.untitledSession');
  const render = (what) => {
    try {
      ui?.render?.(what);
    } catch (err) {
      console.error('[Session] View update failed:', err);
    }
  };
  const cb = (name, ...args) => {
    try {
      return d[name]?.(...args);
    } catch (err) {
      console.error(`[Session] ${name} failed:`, err);
      return undefined;
    }
  };

  function init() {
    Promise.resolve(d.saved.reload?.()).catch(() => {});
    if (!listening) {
      listening = true;
      Promise.resolve(d.listen('collector:speed-test', (e) => onSpeedTestEvent(e?.payload))).catch((err) =>
        console.error('[Session] Could not listen for speed tests:', err),
      );
    }
  }

  // Markers.
  function addSessionMarker(kindId, label, timestamp) {
    const kind = findKind(d.settings.markers(), kindId);
    if (!kind) {
      console.warn(`[Session] Marker not found: ${kindId}`);
      return null;
    }
    const at = numOr(timestamp, d.now());
    const marker = buildMarker(kind, { label, timestamp: at, position: d.position(), t: d.t, clock: d.clock });
    s.markers.push(marker);
    charts?.addMarker?.(marker);
    render('markers');
    cb('onMarkersChanged');
    d.addLog('info', d.t('log.markerAdded', { label: marker.label }));
    if (s.recording && s.recordingId) {
      call('insert_session_marker', storedMarker(s.recordingId, marker)).catch((err) =>
        d.addLog('warn', d.t('log.markerSaveFailed', { error: String(err) })),
      );
    }
    return marker;
  }

  // Progress.
  async function saveProgress() {
    if (!s.recordingId) return;
    s.pending = 0;
    s.lastSave = d.now();
    try {
      await call('update_session_bookmark', {
        id: s.recordingId,
        summaryJson: JSON.stringify(progressSummary(s.data)),
      });
    } catch (err) {
      d.addLog('warn', d.t('log.flushBufferFailed', { error: String(err) }));
    }
  }

  // Scheduled speed tests.
  async function scheduledSpeedTest() {
    if (s.speedTestRunning || !s.recording) return;
    s.speedTestRunning = true;
    d.addLog('info', d.t('session.scheduledSpeedTestRunning'));
    d.setTimeout(() => (s.speedTestRunning = false), kSpeedTestGuardMs);
    try {
      await call('router_request', { command: 'start_speedtest' });
    } catch (err) {
      d.addLog('warn', d.t('session.speedTestFailed', { error: String(err) }));
    }
  }

  function onSpeedTestEvent(payload) {
    let e;
    try {
      e = parse(payload);
      if (!e || typeof e !== 'object') throw new Error('not an object');
    } catch {
      console.warn('[Session] speed-test event parse error');
      return;
    }
    if (e.sessionId && s.recordingId && e.sessionId !== s.recordingId) return;
    const end = numOr(e.timestamp, d.now());
    const begin = numOr(e.startTimestamp, end - kSpeedTestWindowMs);
    const window = s.data.filter((p) => p.timestamp >= begin && p.timestamp <= end);
    const peaks = speedTestPeaks(window);
    const testStart = speedTestStartTime(window, peaks, kSpeedTestStartFraction) ?? begin;
    const download = peaks ? peaks.download : numOr(e.download, 0);
    const upload = peaks ? peaks.upload : numOr(e.upload, 0);
    const live = numOr(d.telemetry()?.latency, 0);
    const latency = peaks?.latency ?? (live || 0);
    if (s.recording) {
      addSessionMarker(
        'speed-test',
        `↓${download.toFixed(0)} ↑${upload.toFixed(0)} Mbps ${latency.toFixed(0)}ms`,
        testStart,
      );
      d.addLog(
        'success',
        d.t('session.speedTestResult', {
          down: formatFixed(download, 1),
          up: formatFixed(upload, 1),
          latency: formatFixed(latency, 0),
        }),
      );
      s.speedTestRunning = false;
    }
    cb('onSpeedTestResult', { download, upload, latency, timestamp: testStart });
  }

  // Live points.
  function appendLiveSample(state) {
    if (!s.recording) return;
    const at = d.now();
    if (!state) {
      if (s.connectionUp) {
        s.connectionUp = false;
        addSessionMarker('outage');
        d.addLog('warn', d.t('log.connectionLostOutageMarker'));
      }
      s.data.push(outagePoint(at));
      s.pending++;
      charts?.append?.(null, at);
      mini?.append?.(null, at);
      return;
    }
    if (!s.connectionUp) {
      s.connectionUp = true;
      d.addLog('success', d.t('log.connectionRestored'));
    }
    const weather = s.weatherEnabled ? pointWeather(d.weather()) : null;
    const pos = d.position();
    const gps = pos
      ? { lat: pos.lat ?? null, lon: pos.lon ?? null, alt: pos.alt ?? null, source: pos.source ?? null }
      : null;
    const point = livePoint(state, at, { gps, weather });
    s.data.push(point);
    s.pending++;
    if (gps) cb('onRouteUpdate', point);
    charts?.append?.(state, at);
    mini?.append?.(state, at);
  }

  function tick() {
    const elapsed = d.now() - s.startedAt;
    if (s.limitMs > 0 && elapsed >= s.limitMs) {
      d.clearInterval(timers.tick);
      timers.tick = null;
      stopRecording(true);
      return;
    }
    render('tick');
  }

  function clearTimers() {
    for (const k of Object.keys(timers)) {
      if (timers[k] !== null) d.clearInterval(timers[k]);
      timers[k] = null;
    }
  }

  async function startRecording(limitMs = 0) {
    if (s.recording) return false;
    const at = d.now();
    Object.assign(s, {
      recording: true,
      startedAt: at,
      lastSave: at,
      limitMs: Math.max(0, Number(limitMs) || 0),
      data: [],
      markers: [],
      pending: 0,
      summary: null,
      viewedId: null,
      viewingSaved: false,
      exportReady: false,
    });
    cb('onRouteClear');
    mini?.clearMiniCharts?.();
    render('starting');
    const id = makeSessionId(at, d.random);
    s.recordingId = id;
    s.connectionUp = true;
    try {
      s.weatherEnabled = Boolean(d.settings.weatherEnabled());
    } catch {
      s.weatherEnabled = false;
    }
    const shownName = s.name || untitled();
    call('set_glance_session', { sessionName: shownName }).catch(() => {});
    const tele = d.telemetry();
    try {
      await call('create_session_bookmark', {
        id,
        deviceId: tele?.device?.id || '',
        name: shownName,
        startTime: at,
        sessionType: 'manual',
        pollingIntervalMs: kSessionPollingMs,
        terminalHardware: knownText(tele?.device?.hardwareVersion),
        settingsJson: JSON.stringify({ weatherEnabled: s.weatherEnabled, gpsEnabled: true }),
      });
      d.addLog('success', d.t('log.sessionFolderCreated', { id }));
    } catch (err) {
      d.addLog('error', d.t('log.sessionFolderFailed', { error: String(err) }));
      call('set_glance_session', { sessionName: null }).catch(() => {});
      s.recording = false;
      render('stopped');
      return false;
    }
    try {
      await call('set_collector_session', { sessionId: id });
    } catch (err) {
      console.warn(`Failed to set collector session: ${err}`);
    }
    if (!s.recording || s.recordingId !== id) return false;
    charts?.prepareRecording?.();
    charts?.disableBrush?.();
    if (s.panelOpen) s.panelTab = 'current';
    addSessionMarker('session-start');
    const scheduled = d.settings.session()?.scheduledSpeedTests ?? {};
    if (scheduled.enabled === true) {
      const minutes = Number(scheduled.intervalMinutes) || 30;
      scheduledSpeedTest();
      timers.speed = d.setInterval(scheduledSpeedTest, minutes * 60_000);
      d.addLog('info', d.t('log.scheduledSpeedTestsEnabled', { interval: minutes }));
    }
    timers.tick = d.setInterval(tick, kTickMs);
    timers.progress = d.setInterval(saveProgress, kProgressSaveMs);
    render('started');
    cb('onRecordingStart');
    d.addLog('success', d.t('log.sessionRecordingStarted'));
    d.announce(d.t('a11y.sessionStarted'), 'polite');
    return true;
  }

  async function captureSessionSnapshot(id) {
    const snapshot = buildSessionSnapshot(d.telemetry(), s.data, d.now());
    if (!snapshot) return;
    try {
      await call('save_session_snapshot', { sessionId: id, snapshotJson: JSON.stringify(snapshot) });
    } catch (err) {
      console.warn('[Session] obstruction snapshot capture failed:', err);
    }
  }

  const wait = (ms) => new Promise((r) => d.setTimeout(r, ms));

  async function stopRecording(autoStopped = false) {
    if (!s.recording) return false;
    s.recording = false;
    d.clearInterval(timers.tick);
    timers.tick = null;
    const id = s.recordingId;
    await call('set_collector_session', { sessionId: null }).catch(() => {});
    call('set_glance_session', { sessionName: null }).catch(() => {});
    clearTimers();
    s.speedTestRunning = false;
    await saveProgress();
    if (s.data.length) {
      charts?.loadSaved?.({
        data: s.data,
        markers: s.markers,
        timeBounds: { min: s.data[0].timestamp, max: s.data[s.data.length - 1].timestamp },
      });
    }
    let summary = null;
    try {
      await call('collector_flush_now');
      await wait(kFlushWaitMs);
      const answer = parse(await call('get_session_summary', { sessionId: id }));
      summary = answer ?? pageSummary(s.data);
    } catch (err) {
      console.warn('[Session] Database summary unavailable, using in-memory:', err);
      summary = pageSummary(s.data);
    }
    s.summary = summary;
    try {
      await call('update_session_bookmark', {
        id,
        status: 'complete',
        endTime: d.now(),
        summaryJson: summary ? JSON.stringify(summary) : null,
      });
      d.addLog('success', d.t('log.sessionSavedAutomatically'));
    } catch (err) {
      d.addLog('error', d.t('log.metadataUpdateFailed', { error: String(err) }));
    }
    await captureSessionSnapshot(id);
    s.exportReady = s.data.length > 0;
    if (s.panelOpen) s.panelTab = 'saved';
    render('stopped');
    await Promise.resolve(d.saved.reload?.()).catch(() => {});
    cb('onRecordingStop');
    const seconds =
      summary && Number.isFinite(Number(summary.duration)) ? Math.round(Number(summary.duration) / 1000) : null;
    cb('onSessionFinished', {
      name: s.name || null,
      durationSeconds: seconds,
      dataPoints: summary?.dataPoints ?? s.data.length,
      autoStopped: Boolean(autoStopped),
    });
    if (autoStopped) cb('onAutoStop');
    d.announce(d.t('a11y.sessionStopped'), 'polite');
    return true;
  }

  // Crash recovery.
  async function checkIncompleteSessions(ask) {
    let list;
    try {
      list = parse(await call('get_incomplete_sessions_cmd'));
    } catch (err) {
      console.error('[Session] Failed to check incomplete sessions:', err);
      return null;
    }
    if (!Array.isArray(list) || list.length === 0) return null;
    const entry = list[0];
    const choice = await ask(entry);
    if (choice === 'view') {
      await Promise.resolve(d.saved.open?.(entry.id)).catch(() => {});
      try {
        await call('update_session_bookmark', { id: entry.id, status: 'recovered' });
        await d.saved.reload?.();
      } catch (err) {
        console.error('[Session] Failed to update session status:', err);
      }
    } else if (choice === 'delete') {
      await Promise.resolve(d.saved.remove?.(entry.id)).catch(() => {});
    }
    return { entry, choice };
  }

  return {
    init,
    state: s,
    attach(parts) {
      charts = parts.charts ?? charts;
      mini = parts.mini ?? mini;
      ui = parts.ui ?? ui;
    },
    isRecording: () => s.recording,
    recordingId: () => (s.recording ? s.recordingId : null),
    shownId: () => s.viewedId ?? s.recordingId,
    markers: () => s.markers.slice(),
    data: () => s.data.slice(),
    summary: () => s.summary,
    name: () => s.name,
    setName: (name) => (s.name = String(name ?? '').trim()),
    viewTab: () => s.viewTab,
    startRecording,
    stopRecording,
    appendLiveSample,
    addSessionMarker,
    saveProgress,
    checkIncompleteSessions,
    progress: () => progressSummary(s.data),
    onSpeedTestEvent,
    // Another dish took over: its minute of mini-chart history is not the
    // new dish's.
    clearLiveCharts: () => mini?.clearMiniCharts?.(),
    // A new polling interval reaches the recording's charts and the mini
    // charts as it does the live ones, so their time axes stay in step.
    setPollInterval(ms) {
      charts?.setPollInterval?.(ms);
      mini?.setPollInterval?.(ms);
    },
  };
}
