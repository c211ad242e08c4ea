// What the popover shows, from its state: pill, values, age. Pure.
import { fixedIn, percentIn } from '../core/locale-format.js';

export const kMaxPoints = 300;

export const kDefaultStrings = {
  online: 'Online',
  offline: 'Offline',
  obstructed: 'Obstructed',
  rebooting: 'Rebooting',
  disabled: 'Disabled',
  terminal: 'Dish',
  justNow: 'just now',
  secondsAgo: '{{n}}s ago',
  fiveMinutes: '5 min',
  latency: 'Latency',
  obstruction: 'Obstruction',
  power: 'Power',
  dropRate: 'Drop rate',
  publicIp: 'Public IP',
  session: 'Session',
  clickToCopy: 'Click to copy',
  copied: 'Copied',
  waiting: 'Waiting for the dish',
  open: 'Open Talvo Telemetry',
  quit: 'Quit',
  recordingFull: 'Recording failing: the disk holding {{folder}} is full',
  recordingFailed: 'Recording failing: {{folder}} cannot be written',
};

// English's formatting locale, until the main window sends its own.
export const kDefaultLocale = 'en-GB';

export function localeOf(strings) {
  return strings && typeof strings.locale === 'string' && strings.locale !== '' ? strings.locale : kDefaultLocale;
}

export function text(strings, key) {
  if (strings && typeof strings[key] === 'string') return strings[key];
  return kDefaultStrings[key] ?? key;
}

const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export function pillState({ collecting, online, dishState }) {
  if (!collecting) return 'waiting';
  if (!online) return 'offline';
  if (dishState === 'OBSTRUCTED') return 'obstructed';
  if (dishState === 'REBOOTING') return 'rebooting';
  if (dishState === 'DISABLED') return 'disabled';
  return 'online';
}

export function latencyTone(latency, good, poor) {
  if (!finite(latency) || latency <= 0) return 'none';
  if (latency <= good) return 'good';
  if (latency < poor) return 'warn';
  return 'poor';
}

export function values({ points, online, latencyGood = 60, latencyPoor = 150, locale = kDefaultLocale }) {
  let lastOnline = null;
  for (let i = (points || []).length - 1; i >= 0; i--) {
    if (points[i] && points[i].online) {
      lastOnline = points[i];
      break;
    }
  }
  const cur = online ? lastOnline : null;
  const num = (v, digits) => (cur && finite(v) ? fixedIn(locale, v, digits) : '--');
  return {
    download: num(cur?.download, 1),
    upload: num(cur?.upload, 1),
    latency: cur && finite(cur.latency) && cur.latency > 0 ? fixedIn(locale, cur.latency, 0) : '--',
    latencyTone: latencyTone(cur?.latency, latencyGood, latencyPoor),
    dropRate: num(cur?.dropRate, 2),
    obstruction: lastOnline && finite(lastOnline.obstruction) ? percentIn(locale, lastOnline.obstruction, 1) : '--',
    power: cur && finite(cur.power) ? `${fixedIn(locale, cur.power, 0)} W` : '--',
  };
}

export function ageText(points, now, strings) {
  const last = points && points.length ? points[points.length - 1] : null;
  if (!last || typeof last.t !== 'number') return '';
  const seconds = Math.max(0, Math.round((now - last.t) / 1000));
  if (seconds < 2) return text(strings, 'justNow');
  return text(strings, 'secondsAgo').replace('{{n}}', String(seconds));
}

// The notice while the collector's writes fail ("recording" of the snapshot
// and of "glance:recording"), or null.
export function recordingText(recording, strings) {
  if (!recording || typeof recording !== 'object' || recording.failing !== true) return null;
  const folder = typeof recording.folder === 'string' && recording.folder !== '' ? recording.folder : '—';
  return text(strings, recording.reason === 'full' ? 'recordingFull' : 'recordingFailed').replace('{{folder}}', folder);
}
