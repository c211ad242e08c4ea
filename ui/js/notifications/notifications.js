// The page's notifications: the user's settings turned into the collector's
// threshold-alert configuration (the collector raises those itself), and
// the page's own system notifications for an available update, a finished
// recording and a change of the weather's impact level.
import { kDefaultNotifications } from '../config/defaults.js';
import { formatFixed, localizeNumberText } from '../core/format.js';
import { EVENTS } from '../events/names.js';

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const group = (s, name) => (isObject(s?.[name]) ? s[name] : {});

// A stored number the collector would refuse (text, a fraction where it
// wants whole seconds) falls back to the default rather than costing the
// user every alert.
function numberOf(value, fallback, whole) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return fallback;
  if (whole && (!Number.isInteger(value) || value < 0)) return fallback;
  return value;
}

// `NotifyConfig` as the collector reads it. A switch missing from the
// settings is off; a number missing takes the default.
export function buildNotifyConfig(settings, { windowActive, t }) {
  const s = isObject(settings) ? settings : {};
  const d = kDefaultNotifications;
  const th = group(s, 'thresholds');
  const cd = group(s, 'cooldowns');
  const tm = group(s, 'timing');
  const on = (v) => v === true;
  return {
    enabled: on(s.enabled),
    onlyWhenInactive: on(s.onlyWhenInactive),
    windowActive: Boolean(windowActive),
    connectivityOffline: on(group(s, 'connectivity').offline),
    connectivityOnline: on(group(s, 'connectivity').online),
    obstructionHigh: on(group(s, 'obstruction').high),
    latencyHigh: on(group(s, 'latency').high),
    obstructionPercent: numberOf(th.obstructionPercent, d.thresholds.obstructionPercent, false),
    obstructionSustainSeconds: numberOf(th.obstructionSustainSeconds, d.thresholds.obstructionSustainSeconds, true),
    latencyMs: numberOf(th.latencyMs, d.thresholds.latencyMs, false),
    latencySustainSeconds: numberOf(th.latencySustainSeconds, d.thresholds.latencySustainSeconds, true),
    obstructionCooldownMinutes: numberOf(cd.obstructionMinutes, d.cooldowns.obstructionMinutes, true),
    latencyCooldownMinutes: numberOf(cd.latencyMinutes, d.cooldowns.latencyMinutes, true),
    onlineConfirmSeconds: numberOf(tm.onlineConfirmSeconds, d.timing.onlineConfirmSeconds, true),
    offlineText: { title: t('notifications.connectionLost'), body: t('notifications.terminalOffline') },
    onlineText: { title: t('notifications.connectionRestored'), body: t('notifications.terminalBackOnline') },
    // The collector puts the measured value where "{value}" stands.
    obstructionText: {
      title: t('notifications.highObstruction'),
      body: t('notifications.obstructionAt', { value: '{value}' }),
    },
    latencyText: { title: t('notifications.highLatency'), body: t('notifications.latencyAt', { value: '{value}' }) },
  };
}

// Whole seconds under a minute, minutes and seconds under an hour, else
// hours and minutes.
export function sessionDurationText(seconds, t) {
  const s = Math.max(0, Math.floor(seconds));
  const u = (k) => t(`utils.time.${k}`);
  if (s < 60) return `${s}${u('s')}`;
  if (s < 3600) return `${Math.floor(s / 60)}${u('m')} ${s % 60}${u('s')}`;
  return `${Math.floor(s / 3600)}${u('h')} ${Math.floor((s % 3600) / 60)}${u('m')}`;
}

export function sessionFinishedBody({ name, durationSeconds, dataPoints, autoStopped } = {}, t) {
  const parts = [];
  if (typeof name === 'string' && name.trim()) parts.push(name.trim());
  if (typeof durationSeconds === 'number' && Number.isFinite(durationSeconds)) {
    parts.push(t('notifications.duration', { value: sessionDurationText(durationSeconds, t) }));
  }
  if (typeof dataPoints === 'number' && Number.isFinite(dataPoints))
    parts.push(t('notifications.dataPoints', { n: dataPoints }));
  if (autoStopped === true) parts.push(t('notifications.autoStop'));
  return parts.length ? parts.join(' • ') : t('notifications.recordingComplete');
}

// One decimal with its trailing zero dropped: 2.50 → "2.5", 3.0 → "3".
// At most one decimal ("2.5", "3"), written as the language writes it.
const oneDecimal = (v) => localizeNumberText(String(Math.round(v * 10) / 10));

export function weatherRiskText(risk, t) {
  const value = typeof risk?.value === 'number' ? risk.value : Number(risk?.value);
  if (risk?.value === null || risk?.value === undefined || risk?.value === '' || !Number.isFinite(value)) return null;
  const type = String(risk.type ?? '');
  const unit = risk.unit ? String(risk.unit) : '';
  const named = { rain: 'mm/h', snow: 'mm/h', wind: 'm/s' };
  if (type in named) return `${t(`notifications.weatherRisk.${type}`)} ${oneDecimal(value)} ${unit || named[type]}`;
  if (type === 'cloud') return `${t('notifications.weatherRisk.cloud')} ${Math.round(value)}${unit || '%'}`;
  return `${type} ${formatFixed(value, 1)}${unit ? ` ${unit}` : ''}`;
}

export function weatherNotice({ level, risks, description } = {}, t) {
  if (level === 'normal') return { title: t('notifications.impactCleared'), body: t('notifications.weatherNormal') };
  const desc = typeof description === 'string' && description.trim() ? description.trim() : '';
  const described = desc ? desc.charAt(0).toUpperCase() + desc.slice(1) : '';
  const risky = (Array.isArray(risks) ? risks : [])
    .map((r) => weatherRiskText(r, t))
    .filter(Boolean)
    .join(', ');
  const body = [described, risky].filter(Boolean).join(' • ') || t('notifications.weatherMayImpact');
  return { title: t('notifications.potentialImpact'), body };
}

let active = null;

// The recorder's hand-off when a recording stops; nothing before set-up.
export function notifySessionFinished(info) {
  return active ? active.notifySessionFinished(info) : Promise.resolve(false);
}

const isWindowActive = (d) => Boolean(d.isVisible() && d.hasFocus());

async function pushNotifyConfig(d) {
  const config = buildNotifyConfig(d.settings(), { windowActive: isWindowActive(d), t: d.t });
  try {
    await d.invoke('set_collector_notifications', { configJson: JSON.stringify(config) });
    return true;
  } catch (err) {
    console.error('[Notifications] Could not register with the collector:', err);
    return false;
  }
}

function pageState(d) {
  return d.NotificationApi && typeof d.NotificationApi.permission === 'string'
    ? d.NotificationApi.permission
    : 'default';
}

// The host's permission where there is a host (or the page's is still
// open), else the page's own; asked for when not granted yet.
async function askPermission(d) {
  let granted = false;
  const state = pageState(d);
  if (d.hasHost() || state === 'default') {
    try {
      granted = (await d.plugin.isPermissionGranted()) === true;
    } catch {
      granted = false;
    }
  } else {
    granted = state === 'granted';
  }
  if (granted) return true;
  try {
    const answer =
      d.hasHost() || !d.NotificationApi
        ? await d.plugin.requestPermission()
        : await d.NotificationApi.requestPermission();
    return answer === 'granted';
  } catch {
    return false;
  }
}

async function deliver(d, title, body) {
  try {
    if (d.hasHost() || !d.NotificationApi) await d.plugin.notify(title, body);
    else new d.NotificationApi(title, { body });
    return true;
  } catch (err) {
    console.error('[Notifications] Could not show a notification:', err);
    return false;
  }
}

// deps: invoke, bus, t, settings() → the settings' notifications object,
//       plugin {isPermissionGranted, requestPermission, notify},
//       hasHost() (a host shows notifications for the page),
//       NotificationApi (the page's constructor, when there is one),
//       isVisible(), hasFocus(), now(), doc, win.
export function createNotifications(deps) {
  const d = {
    now: () => Date.now(),
    isVisible: () => !document.hidden,
    hasFocus: () => document.hasFocus(),
    NotificationApi: globalThis.Notification,
    // The desktop and headless hosts (and the tests' stand-in for them) show
    // notifications for the page; a page outside any host uses its own.
    hasHost: () => Boolean(globalThis.__TALVO_HOST__ || globalThis.__TALVO_FAKE_BRIDGE__),
    doc: globalThis.document,
    win: globalThis.window,
    ...deps,
  };
  const lastShown = new Map();
  let permission = null;
  let weatherLevel;

  const windowActive = () => isWindowActive(d);
  const pushConfig = () => pushNotifyConfig(d);

  // Asked once a run.
  function ensurePermission() {
    permission ??= askPermission(d);
    return permission;
  }

  async function show(id, title, body) {
    const s = d.settings() ?? {};
    if (s.enabled !== true) return false;
    if (s.onlyWhenInactive === true && windowActive()) return false;
    if (!(await ensurePermission())) return false;
    if (!(await deliver(d, title, body))) return false;
    lastShown.set(id, d.now());
    return true;
  }

  const notifyUpdateAvailable = (version) =>
    show(
      'update_available',
      d.t('settings.about.updateAvailable'),
      d.t('settings.about.updateAvailableBody', { version }),
    );

  function notifySessionFinished(info) {
    const s = d.settings() ?? {};
    if (s.enabled !== true || group(s, 'session').finished !== true) return Promise.resolve(false);
    return show('session_finished', d.t('notifications.sessionFinished'), sessionFinishedBody(info, d.t));
  }

  // The first level after start is only remembered; a change is notified.
  function onWeatherRisk(payload = {}) {
    const level = payload?.level ?? 'normal';
    const s = d.settings() ?? {};
    const first = weatherLevel === undefined;
    const changed = level !== weatherLevel;
    weatherLevel = level;
    if (s.enabled !== true || group(s, 'weather').impact !== true || first || !changed) return Promise.resolve(false);
    const { title, body } = weatherNotice({ ...payload, level }, d.t);
    return show(`weather_${level}`, title, body);
  }

  async function setUp() {
    active = api;
    d.bus?.on(EVENTS.LANGUAGE_CHANGED, () => pushConfig());
    d.bus?.on(EVENTS.WEATHER_RISK, (p) => onWeatherRisk(p));
    d.doc?.addEventListener('visibilitychange', () => pushConfig());
    d.win?.addEventListener('focus', () => pushConfig());
    d.win?.addEventListener('blur', () => pushConfig());
    await pushConfig();
    ensurePermission().then(() => pushConfig());
  }

  const api = {
    setUp,
    pushConfig,
    ensurePermission,
    notifyUpdateAvailable,
    notifySessionFinished,
    onWeatherRisk,
    windowActive,
    lastShown: (id) => lastShown.get(id) ?? null,
  };
  return api;
}
