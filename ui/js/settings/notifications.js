// The settings view's Notifications section: the delivery, connection and
// threshold switches and the two thresholds the collector evaluates. Any
// change saves the whole section and sends the collector its new
// configuration. The slow-download switch and threshold stay hidden: the
// collector has nothing behind them, so they keep their stored values.
import * as cfg from '../config/config.js';
import { kDefaultNotifications } from '../config/defaults.js';

// control id → [group or null, member]
export const kNotificationSwitches = Object.freeze([
  ['notifications-enabled', null, 'enabled'],
  ['notifications-only-inactive', null, 'onlyWhenInactive'],
  ['notifications-offline', 'connectivity', 'offline'],
  ['notifications-online', 'connectivity', 'online'],
  ['notifications-latency', 'latency', 'high'],
  ['notifications-obstruction', 'obstruction', 'high'],
  ['notifications-slow-download', 'download', 'slow'],
  ['notifications-weather', 'weather', 'impact'],
  ['notifications-session-finished', 'session', 'finished'],
]);

export const kNotificationThresholds = Object.freeze([
  ['threshold-latency-ms', 'latencyMs'],
  ['threshold-obstruction-percent', 'obstructionPercent'],
  ['threshold-download-mbps', 'downloadMbps'],
]);

// A field that does not read as a whole number of at least 1 (the field's
// own minimum) saves the default.
export function thresholdValue(text, fallback) {
  const s = String(text ?? '').trim();
  const n = s === '' ? NaN : Number(s);
  return Number.isInteger(n) && n >= 1 ? n : fallback;
}

const read = (settings, groupName, name) => (groupName ? settings?.[groupName]?.[name] : settings?.[name]);
const defaultOf = (groupName, name) => read(kDefaultNotifications, groupName, name);

// deps: pushConfig() (sends `NotifyConfig`), config (the settings accessors).
export function createNotificationsSection(scope, { pushConfig = async () => {}, config = cfg } = {}) {
  const { refs } = scope;

  async function fill() {
    let settings = config.getConfig()?.notifications;
    if (!settings || typeof settings !== 'object') {
      config.setNotifications(JSON.parse(JSON.stringify(kDefaultNotifications)));
      await config.saveConfig();
      settings = config.getNotifications();
    } else if (typeof settings.weather?.impact !== 'boolean') {
      config.setNotifications({ weather: { impact: true } });
      await config.saveConfig();
      settings = config.getNotifications();
    }
    for (const [id, groupName, name] of kNotificationSwitches) {
      const el = refs[id];
      const v = read(settings, groupName, name);
      if (el) el.checked = typeof v === 'boolean' ? v : defaultOf(groupName, name) === true;
    }
    for (const [id, name] of kNotificationThresholds) {
      const el = refs[id];
      const v = settings.thresholds?.[name];
      if (el)
        el.value = String(typeof v === 'number' && Number.isFinite(v) ? v : kDefaultNotifications.thresholds[name]);
    }
  }

  async function save() {
    const partial = { _seeded: true, thresholds: {} };
    for (const [id, groupName, name] of kNotificationSwitches) {
      const el = refs[id];
      if (!el) continue;
      if (groupName) partial[groupName] = { ...(partial[groupName] ?? {}), [name]: el.checked };
      else partial[name] = el.checked;
    }
    for (const [id, name] of kNotificationThresholds) {
      const el = refs[id];
      if (!el) continue;
      const value = thresholdValue(el.value, kDefaultNotifications.thresholds[name]);
      partial.thresholds[name] = value;
      el.value = String(value);
    }
    try {
      config.setNotifications(partial);
      await config.saveConfig();
    } catch (err) {
      console.error('[Index] Failed to save notification settings:', err);
      return false;
    }
    await pushConfig();
    return true;
  }

  function wire() {
    for (const [id] of [...kNotificationSwitches, ...kNotificationThresholds])
      scope.listen(refs[id], 'change', () => save());
  }

  return { fill, save, wire };
}
