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

const kDefaults = {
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
};

const freshState = () => ({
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
});

// What every step of a recording works on: the deps, the state, the timers,
// the attached charts and view, and the guarded calls out.
function sessionContext(deps) {
  const d = { ...kDefaults, ...deps };
  const c = { d, s: freshState(), timers: { tick: null, progress: null, speed: null }, parts: {} };
  c.call = (name, args) => Promise.resolve().then(() => d.invoke(name, args));
  c.render = (what) => {
    try {
      c.parts.ui?.render?.(what);
    } catch (err) {
      console.error('[Session] View update failed:', err);
    }
  };
  c.cb = (name, ...args) => {
    try {
      return d[name]?.(...args);
    } catch (err) {
      console.error(`[Session] ${name} failed:`, err);
      return undefined;
    }
  };
  return c;
}

function addSessionMarker(c, kindId, label, timestamp) {
  const { d, s } = c;
  const kind = findKind(d.settings.markers(), kindId);
  if (!kind) {
    console.warn(`[Session] Marker not found: ${kindId}`);
    return null;
  }
  const at = numOr(timestamp, d.now());
  const marker = buildMarker(kind, { label, timestamp: at, position: d.position(), t: d.t, clock: d.clock });
  s.markers.push(marker);
  c.parts.charts?.addMarker?.(marker);
  c.render('markers');
  c.cb('onMarkersChanged');
  d.addLog('info', d.t('log.markerAdded', { label: marker.label }));
  if (s.recording && s.recordingId) {
    c.call('insert_session_marker', storedMarker(s.recordingId, marker)).catch((err) =>
      d.addLog('warn', d.t('log.markerSaveFailed', { error: String(err) })),
    );
  }
  return marker;
}

async function saveProgress(c) {
  const { d, s } = c;
  if (!s.recordingId) return;
  s.pending = 0;
  s.lastSave = d.now();
  try {
    await c.call('update_session_bookmark', {
      id: s.recordingId,
      summaryJson: JSON.stringify(progressSummary(s.data)),
    });
  } catch (err) {
    d.addLog('warn', d.t('log.flushBufferFailed', { error: String(err) }));
  }
}

async function scheduledSpeedTest(c) {
  const { d, s } = c;
  if (s.speedTestRunning || !s.recording) return;
  s.speedTestRunning = true;
  d.addLog('info', d.t('session.scheduledSpeedTestRunning'));
  d.setTimeout(() => (s.speedTestRunning = false), kSpeedTestGuardMs);
  try {
    await c.call('router_request', { command: 'start_speedtest' });
  } catch (err) {
    d.addLog('warn', d.t('session.speedTestFailed', { error: String(err) }));
  }
}

// A speed test's figures: the peaks of the points it ran over when there
// are any, else what the event says; it starts where the points rose.
export function speedTestReading(e, data, { now, liveLatency }) {
  const end = numOr(e.timestamp, now);
  const begin = numOr(e.startTimestamp, end - kSpeedTestWindowMs);
  const window = data.filter((p) => p.timestamp >= begin && p.timestamp <= end);
  const peaks = speedTestPeaks(window);
  return {
    download: peaks ? peaks.download : numOr(e.download, 0),
    upload: peaks ? peaks.upload : numOr(e.upload, 0),
    latency: peaks?.latency ?? (numOr(liveLatency, 0) || 0),
    timestamp: speedTestStartTime(window, peaks, kSpeedTestStartFraction) ?? begin,
  };
}

function onSpeedTestEvent(c, payload) {
  const { d, s } = c;
  let e;
  try {
    e = parse(payload);
    if (!e || typeof e !== 'object') throw new Error('not an object');
  } catch {
    console.warn('[Session] speed-test event parse error');
    return;
  }
  if (e.sessionId && s.recordingId && e.sessionId !== s.recordingId) return;
  const r = speedTestReading(e, s.data, { now: d.now(), liveLatency: d.telemetry()?.latency });
  if (s.recording) {
    const label = `↓${r.download.toFixed(0)} ↑${r.upload.toFixed(0)} Mbps ${r.latency.toFixed(0)}ms`;
    addSessionMarker(c, 'speed-test', label, r.timestamp);
    d.addLog(
      'success',
      d.t('session.speedTestResult', {
        down: formatFixed(r.download, 1),
        up: formatFixed(r.upload, 1),
        latency: formatFixed(r.latency, 0),
      }),
    );
    s.speedTestRunning = false;
  }
  c.cb('onSpeedTestResult', r);
}

// A point with no state is an outage: the first one of a run marks it.
function appendOutage(c, at) {
  const { d, s, parts } = c;
  if (s.connectionUp) {
    s.connectionUp = false;
    addSessionMarker(c, 'outage');
    d.addLog('warn', d.t('log.connectionLostOutageMarker'));
  }
  s.data.push(outagePoint(at));
  s.pending++;
  parts.charts?.append?.(null, at);
  parts.mini?.append?.(null, at);
}

function appendLiveSample(c, state) {
  const { d, s, parts } = c;
  if (!s.recording) return;
  const at = d.now();
  if (!state) {
    appendOutage(c, at);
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
  if (gps) c.cb('onRouteUpdate', point);
  parts.charts?.append?.(state, at);
  parts.mini?.append?.(state, at);
}

function tick(c) {
  const { d, s, timers } = c;
  const elapsed = d.now() - s.startedAt;
  if (s.limitMs > 0 && elapsed >= s.limitMs) {
    d.clearInterval(timers.tick);
    timers.tick = null;
    stopRecording(c, true);
    return;
  }
  c.render('tick');
}

function clearTimers(c) {
  for (const k of Object.keys(c.timers)) {
    if (c.timers[k] !== null) c.d.clearInterval(c.timers[k]);
    c.timers[k] = null;
  }
}

// The recording's row in the store; false when it could not be made (the
// recording then does not start).
async function createBookmark(c, id, at) {
  const { d, s } = c;
  const shownName = s.name || d.t('session.untitledSession');
  c.call('set_glance_session', { sessionName: shownName }).catch(() => {});
  const tele = d.telemetry();
  try {
    await c.call('create_session_bookmark', {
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
    return true;
  } catch (err) {
    d.addLog('error', d.t('log.sessionFolderFailed', { error: String(err) }));
    c.call('set_glance_session', { sessionName: null }).catch(() => {});
    return false;
  }
}

function startTimers(c) {
  const { d, timers } = c;
  const scheduled = d.settings.session()?.scheduledSpeedTests ?? {};
  if (scheduled.enabled === true) {
    const minutes = Number(scheduled.intervalMinutes) || 30;
    scheduledSpeedTest(c);
    timers.speed = d.setInterval(() => scheduledSpeedTest(c), minutes * 60_000);
    d.addLog('info', d.t('log.scheduledSpeedTestsEnabled', { interval: minutes }));
  }
  timers.tick = d.setInterval(() => tick(c), kTickMs);
  timers.progress = d.setInterval(() => saveProgress(c), kProgressSaveMs);
}

async function startRecording(c, limitMs = 0) {
  const { d, s, parts } = c;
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
  c.cb('onRouteClear');
  parts.mini?.clearMiniCharts?.();
  c.render('starting');
  const id = makeSessionId(at, d.random);
  s.recordingId = id;
  s.connectionUp = true;
  try {
    s.weatherEnabled = Boolean(d.settings.weatherEnabled());
  } catch {
    s.weatherEnabled = false;
  }
  if (!(await createBookmark(c, id, at))) {
    s.recording = false;
    c.render('stopped');
    return false;
  }
  try {
    await c.call('set_collector_session', { sessionId: id });
  } catch (err) {
    console.warn(`Failed to set collector session: ${err}`);
  }
  if (!s.recording || s.recordingId !== id) return false;
  parts.charts?.prepareRecording?.();
  parts.charts?.disableBrush?.();
  if (s.panelOpen) s.panelTab = 'current';
  addSessionMarker(c, 'session-start');
  startTimers(c);
  c.render('started');
  c.cb('onRecordingStart');
  d.addLog('success', d.t('log.sessionRecordingStarted'));
  d.announce(d.t('a11y.sessionStarted'), 'polite');
  return true;
}

async function captureSessionSnapshot(c, id) {
  const snapshot = buildSessionSnapshot(c.d.telemetry(), c.s.data, c.d.now());
  if (!snapshot) return;
  try {
    await c.call('save_session_snapshot', { sessionId: id, snapshotJson: JSON.stringify(snapshot) });
  } catch (err) {
    console.warn('[Session] obstruction snapshot capture failed:', err);
  }
}

// The store's summary once the collector has written its last points; the
// page's own when the store cannot answer.
async function finalSummary(c, id) {
  const { d, s } = c;
  try {
    await c.call('collector_flush_now');
    await new Promise((r) => d.setTimeout(r, kFlushWaitMs));
    const answer = parse(await c.call('get_session_summary', { sessionId: id }));
    return answer ?? pageSummary(s.data);
  } catch (err) {
    console.warn('[Session] Database summary unavailable, using in-memory:', err);
    return pageSummary(s.data);
  }
}

async function completeBookmark(c, id, summary) {
  const { d } = c;
  try {
    await c.call('update_session_bookmark', {
      id,
      status: 'complete',
      endTime: d.now(),
      summaryJson: summary ? JSON.stringify(summary) : null,
    });
    d.addLog('success', d.t('log.sessionSavedAutomatically'));
  } catch (err) {
    d.addLog('error', d.t('log.metadataUpdateFailed', { error: String(err) }));
  }
}

function finished(c, summary, autoStopped) {
  const { s } = c;
  const seconds =
    summary && Number.isFinite(Number(summary.duration)) ? Math.round(Number(summary.duration) / 1000) : null;
  c.cb('onSessionFinished', {
    name: s.name || null,
    durationSeconds: seconds,
    dataPoints: summary?.dataPoints ?? s.data.length,
    autoStopped: Boolean(autoStopped),
  });
}

async function stopRecording(c, autoStopped = false) {
  const { d, s, timers } = c;
  if (!s.recording) return false;
  s.recording = false;
  d.clearInterval(timers.tick);
  timers.tick = null;
  const id = s.recordingId;
  await c.call('set_collector_session', { sessionId: null }).catch(() => {});
  c.call('set_glance_session', { sessionName: null }).catch(() => {});
  clearTimers(c);
  s.speedTestRunning = false;
  await saveProgress(c);
  if (s.data.length) {
    c.parts.charts?.loadSaved?.({
      data: s.data,
      markers: s.markers,
      timeBounds: { min: s.data[0].timestamp, max: s.data[s.data.length - 1].timestamp },
    });
  }
  const summary = await finalSummary(c, id);
  s.summary = summary;
  await completeBookmark(c, id, summary);
  await captureSessionSnapshot(c, id);
  s.exportReady = s.data.length > 0;
  if (s.panelOpen) s.panelTab = 'saved';
  c.render('stopped');
  await Promise.resolve(d.saved.reload?.()).catch(() => {});
  c.cb('onRecordingStop');
  finished(c, summary, autoStopped);
  if (autoStopped) c.cb('onAutoStop');
  d.announce(d.t('a11y.sessionStopped'), 'polite');
  return true;
}

// The offer at start-up for the newest unfinished recording.
async function checkIncompleteSessions(c, ask) {
  const { d } = c;
  let list;
  try {
    list = parse(await c.call('get_incomplete_sessions_cmd'));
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
      await c.call('update_session_bookmark', { id: entry.id, status: 'recovered' });
      await d.saved.reload?.();
    } catch (err) {
      console.error('[Session] Failed to update session status:', err);
    }
  } else if (choice === 'delete') {
    await Promise.resolve(d.saved.remove?.(entry.id)).catch(() => {});
  }
  return { entry, choice };
}

// deps: invoke, listen, t, addLog, announce, clock(ts) (local clock text),
//       now, setTimeout, clearTimeout, setInterval, clearInterval, random,
//       settings {session(), weatherEnabled(), markers()},
//       telemetry() (the live TelemetryState), position(), weather(),
//       saved {reload(), open(id), remove(id)},
//       callbacks onRecordingStart, onRecordingStop, onAutoStop,
//       onSpeedTestResult, onRouteUpdate, onSessionFinished, onSessionView
export function createSession(deps) {
  const c = sessionContext(deps);
  const { d, s, parts } = c;
  let listening = false;

  function init() {
    Promise.resolve(d.saved.reload?.()).catch(() => {});
    if (listening) return;
    listening = true;
    Promise.resolve(d.listen('collector:speed-test', (e) => onSpeedTestEvent(c, e?.payload))).catch((err) =>
      console.error('[Session] Could not listen for speed tests:', err),
    );
  }

  return {
    init,
    state: s,
    attach(next) {
      parts.charts = next.charts ?? parts.charts;
      parts.mini = next.mini ?? parts.mini;
      parts.ui = next.ui ?? parts.ui;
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
    startRecording: (limitMs) => startRecording(c, limitMs),
    stopRecording: (autoStopped) => stopRecording(c, autoStopped),
    appendLiveSample: (state) => appendLiveSample(c, state),
    addSessionMarker: (kindId, label, timestamp) => addSessionMarker(c, kindId, label, timestamp),
    saveProgress: () => saveProgress(c),
    checkIncompleteSessions: (ask) => checkIncompleteSessions(c, ask),
    progress: () => progressSummary(s.data),
    onSpeedTestEvent: (payload) => onSpeedTestEvent(c, payload),
    // Another dish took over: its minute of mini-chart history is not the
    // new dish's.
    clearLiveCharts: () => parts.mini?.clearMiniCharts?.(),
    // A new polling interval reaches the recording's charts and the mini
    // charts as it does the live ones, so their time axes stay in step.
    setPollInterval(ms) {
      parts.charts?.setPollInterval?.(ms);
      parts.mini?.setPollInterval?.(ms);
    },
  };
}
