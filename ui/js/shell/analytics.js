// Usage analytics, collected only after the user said yes: the usage
// counters, views opened and the time spent in them, focused time, how
// often the dish was online, and the script errors that happened, sent as
// one payload every 30 minutes through the back end. Three failed sends in
// a row stop sending for the rest of the page's life.
import { countUsage, readUsageCounters, resetUsageCounters, setUsageCollecting } from '../core/usage.js';
import { redactErrorText } from '../core/redaction.js';
import { EVENTS } from '../events/names.js';

export const kFirstFlushMs = 5000;
export const kFlushIntervalMs = 1800000;
export const kRetryDelaysMs = Object.freeze([30000, 120000]);
export const kMaxFailures = 3;
export const kMaxErrors = 20;
const kMessageChars = 1024;
const kStackChars = 8192;

const kOsNames = Object.freeze({ macos: 'macOS', windows: 'Windows', linux: 'Linux' });
export const osName = (type) => (type ? (kOsNames[String(type).toLowerCase()] ?? String(type)) : 'unknown');

// The host's version, system and architecture into a run's record, each as
// it comes; an answer for a run that has since ended is dropped.
export function askHostFacts(host, r, current) {
  Promise.resolve(host.appVersion?.()).then(
    (v) => current() && v && (r.appVersion = String(v)),
    () => {},
  );
  Promise.resolve(host.osType?.()).then(
    (v) => current() && (r.os = osName(v)),
    () => {},
  );
  Promise.resolve(host.osArch?.()).then(
    (v) => current() && (r.arch = v || null),
    () => {},
  );
}

// The hash that stands in when the page has no SHA-256.
export function fallbackHash(text) {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return `fallback_${Math.abs(h).toString(16)}`;
}

export async function stackHash(stack, subtle = globalThis.crypto?.subtle) {
  const text = String(stack ?? '');
  if (!text) return 'no_stack';
  try {
    const digest = await subtle.digest('SHA-256', new TextEncoder().encode(text));
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  } catch {
    return fallbackHash(text);
  }
}

const count = (v) => (Array.isArray(v) ? v.length : 0);
const or = (v, d) => (v === undefined || v === null ? d : v);

// What the payload tells of the user's settings; the defaults stand for
// settings that are absent.
export function settingsSnapshot(s, language) {
  return {
    theme: or(s.appearance?.theme, 'dark'),
    locale: language || 'unknown',
    ui_scale: or(s.uiScale, 100),
    polling_telemetry_ms: or(s.polling?.telemetryMs, 1000),
    polling_router_ms: or(s.polling?.routerMs, 10000),
    weather_enabled: or(s.weather?.enabled, false),
    notifications_enabled: or(s.notifications?.enabled, true),
    custom_ping_target_count: count(s.customPingTargets),
    pinned_ping_target_count: count(s.pinnedPingTargets),
    has_custom_iperf_server: Boolean(s.myIperfServer),
    bind_interface_enabled: or(s.network?.bindInterfaceEnabled, false),
    retention_background_days: or(s.retention?.backgroundDays, 30),
    retention_session_days: or(s.retention?.sessionDays, 0),
    known_terminal_count: s.devices && typeof s.devices === 'object' ? Object.keys(s.devices).length : 0,
    translation_mode: or(s.translationMode, false),
  };
}

const iso = (ms) => new Date(ms).toISOString();

function freshPeriod(r, now) {
  r.viewsOpened = {};
  r.viewDurations = {};
  r.focusedMs = 0;
  r.focusEvents = 0;
  r.connection = { total: 0, online: 0, routerConnected: false, reconnects: 0, lastOnline: null };
  r.errors = new Map();
  r.periodStart = now();
}

function closeView(r, now) {
  if (!r.currentView) return;
  const seconds = Math.round((now() - r.viewEnteredAt) / 1000);
  r.viewDurations[r.currentView] = (r.viewDurations[r.currentView] ?? 0) + seconds;
  r.viewEnteredAt = now();
}

// One error as it is sent. A message or stack can carry an address, a path
// or a name of the user's: they go before anything is kept.
function errorRecord(err, key, now) {
  return {
    error_type: err.name || 'Error',
    message: redactErrorText(err.message ?? '').slice(0, kMessageChars),
    stack_hash: key,
    stack_trace: redactErrorText(err.stack ?? '').slice(0, kStackChars),
    occurrence_count: 1,
    timestamp: iso(now()),
  };
}

// The period so far as it is sent; the open view's time is counted up to now.
function periodPayload(r, { now, language }) {
  closeView(r, now);
  let snapshots = null;
  try {
    snapshots = settingsSnapshot(r.getSettings() ?? {}, language() || globalThis.navigator?.language);
  } catch {
    snapshots = null;
  }
  const c = r.connection;
  const focused = r.focusedMs + (r.focusSince !== null ? now() - r.focusSince : 0);
  return {
    session_id: r.sessionId,
    app_version: r.appVersion,
    edition: r.edition,
    os: r.os,
    arch: r.arch,
    errors: [...r.errors.values()].map((e) => ({ ...e })),
    counters: Object.fromEntries(readUsageCounters()),
    views_opened: { ...r.viewsOpened },
    view_durations: { ...r.viewDurations },
    engagement: { active_duration_seconds: Math.round(focused / 1000), window_focus_events: r.focusEvents },
    connection: {
      dish_online_percent: c.total > 0 ? Math.round((c.online / c.total) * 100) : null,
      dish_reconnects: c.reconnects,
      router_connected: c.routerConnected,
    },
    snapshots,
    period_start: iso(r.periodStart),
    period_end: iso(now()),
  };
}

function countPoll(c, dishOnline, routerOnline) {
  c.total += 1;
  if (dishOnline) c.online += 1;
  if (routerOnline) c.routerConnected = true;
  if (c.lastOnline === false && dishOnline) c.reconnects += 1;
  c.lastOnline = Boolean(dishOnline);
}

// What a run listens to: view changes, router polls and the opening of a
// saved session (counted); the window's errors, focus and unloading.
function listenForRun(r, { bus, target, now, dishOnline }, handlers) {
  if (bus) {
    r.unsubs.push(bus.on(EVENTS.VIEW_CHANGE, (p) => handlers.onView(p?.view)));
    // The telemetry service raises this right after each router event.
    r.unsubs.push(
      bus.on(EVENTS.TELEMETRY_UPDATE, (p) => handlers.recordConnectionPoll(dishOnline(), p?.routerOnline === true)),
    );
    r.unsubs.push(bus.on(EVENTS.SESSION_OPEN_SAVED, () => countUsage('sessions_viewed')));
  }
  const on = (name, fn) => {
    target.addEventListener?.(name, fn);
    r.unsubs.push(() => target.removeEventListener?.(name, fn));
  };
  on('error', (e) => handlers.captureError(e?.error ?? e));
  on('unhandledrejection', (e) => handlers.captureError(e?.reason));
  on('focus', () => {
    r.focusSince = now();
    r.focusEvents += 1;
  });
  on('blur', () => {
    if (r.focusSince !== null) r.focusedMs += now() - r.focusSince;
    r.focusSince = null;
  });
  on('beforeunload', () => handlers.flush());
}

function endRun(r, timers) {
  timers.clearTimeout(r.firstTimer);
  timers.clearTimeout(r.retryTimer);
  timers.clearInterval(r.intervalTimer);
  for (const off of r.unsubs) {
    try {
      off?.();
    } catch {
      // A listener that is already gone.
    }
  }
}

function newRun({ getSettings, edition, sessionId, now }) {
  const r = {
    getSettings: getSettings ?? (() => ({})),
    edition: edition || 'unknown',
    sessionId,
    appVersion: 'dev',
    os: 'unknown',
    arch: null,
    currentView: null,
    viewEnteredAt: now(),
    focusSince: now(),
    inFlight: false,
    retryTimer: null,
    unsubs: [],
  };
  return r;
}

// Each error once per period with its count, up to kMaxErrors of them;
// `current()` is the run still going once the stack is hashed.
async function recordError(r, value, { hash, now, current }) {
  if (!r || r.errors.size >= kMaxErrors) return;
  try {
    const err = value instanceof Error ? value : new Error(String(value?.message ?? value));
    const key = await hash(err.stack ?? '');
    if (current() !== r) return;
    const known = r.errors.get(key);
    if (known) known.occurrence_count += 1;
    else if (r.errors.size < kMaxErrors) r.errors.set(key, errorRecord(err, key, now));
  } catch {
    // Counting errors must never become one.
  }
}

// A sent period starts the next; a failed one is retried a few times,
// then no more this session.
function settlePeriod(r, ok, health, { now, timers, retry }) {
  if (ok) {
    resetUsageCounters();
    const focusing = r.focusSince !== null;
    freshPeriod(r, now);
    r.focusSince = focusing ? now() : null;
    health.failures = 0;
    return true;
  }
  health.failures += 1;
  timers.clearTimeout(r.retryTimer);
  if (health.failures >= kMaxFailures) {
    health.breakerOpen = true;
    console.warn('[Analytics] Circuit breaker open — stopping retries for this session');
  } else {
    r.retryTimer = timers.setTimeout(retry, kRetryDelaysMs[health.failures - 1]);
  }
  return false;
}

// `submit(payloadText)`: resolves with the back end's { success, error }.
// `host`: appVersion(), osType(), osArch(); `language()`: the page's language.
export function createAnalytics({
  submit,
  host = {},
  language = () => null,
  now = () => Date.now(),
  timers = globalThis,
  target = globalThis,
  uuid = () => globalThis.crypto.randomUUID(),
  hash = (stack) => stackHash(stack),
  dishOnline = () => false,
} = {}) {
  let run = null;
  const health = { failures: 0, breakerOpen: false };

  function onView(view) {
    if (!run || !view) return;
    closeView(run, now);
    run.viewsOpened[view] = (run.viewsOpened[view] ?? 0) + 1;
    run.currentView = view;
    run.viewEnteredAt = now();
  }

  async function captureError(value) {
    await recordError(run, value, { hash, now, current: () => run });
  }

  async function flush() {
    const r = run;
    if (!r || r.inFlight || health.breakerOpen) return false;
    r.inFlight = true;
    let ok = false;
    try {
      const answer = await submit(JSON.stringify(periodPayload(r, { now, language })));
      ok = answer?.success === true;
    } catch (err) {
      console.error('[Analytics] Flush failed:', err);
    } finally {
      r.inFlight = false;
    }
    if (run !== r) return ok;
    return settlePeriod(r, ok, health, { now, timers, retry: () => flush() });
  }

  function recordConnectionPoll(dish, router) {
    if (run) countPoll(run.connection, dish, router);
  }

  function start(getSettings, _saveSettings, bus, edition) {
    if (run) return;
    const r = newRun({ getSettings, edition, sessionId: uuid(), now });
    freshPeriod(r, now);
    run = r;
    resetUsageCounters();
    setUsageCollecting(true);
    askHostFacts(host, r, () => run === r);
    listenForRun(r, { bus, target, now, dishOnline }, { onView, recordConnectionPoll, captureError, flush });
    r.firstTimer = timers.setTimeout(() => flush(), kFirstFlushMs);
    r.intervalTimer = timers.setInterval(() => flush(), kFlushIntervalMs);
  }

  function stop() {
    const r = run;
    if (!r) return;
    // The last period goes out; what comes of it no longer matters.
    flush().catch(() => {});
    run = null;
    setUsageCollecting(false);
    endRun(r, timers);
    resetUsageCounters();
    health.failures = 0;
    health.breakerOpen = false;
  }

  return {
    start,
    stop,
    flush,
    recordConnectionPoll,
    captureError,
    buildPayload: () => (run ? periodPayload(run, { now, language }) : null),
    isRunning: () => run !== null,
    isBreakerOpen: () => health.breakerOpen,
  };
}

// The main window's one collection, which the consent, the start-up and the
// settings switch start and stop. `startArgs`: what `start` is called with.
let page = null;
let pageStartArgs = [];
export function configurePageAnalytics(deps, startArgs = []) {
  page ??= createAnalytics(deps);
  pageStartArgs = startArgs;
  return page;
}
export const startAnalytics = () => page?.start(...pageStartArgs);
export const stopAnalytics = () => page?.stop();
export const recordConnectionPoll = (dishOnline, routerOnline) => page?.recordConnectionPoll(dishOnline, routerOnline);
