// What the weather dialog shows, worked out without the page: the link-risk
// bars with their ticks and impact notes, the detail figures in the chosen
// units, the history's span and the history charts' series.
import {
  kThresholds,
  windUnit,
  convertWind,
  formatTemp,
  formatWind,
  toUnitTemp,
  compassKey,
  dewPoint,
  iconFor,
  conditionText,
  rainOf,
  snowOf,
} from './weather.js';
import { formatFixed } from '../core/format.js';

const kScale = { rain: 8, snow: 4, wind: 30, cloud: 100 };

// One risk bar: width in percent (0-100, one decimal), colour and the tick places.
export function riskBar(type, value) {
  const scale = kScale[type];
  const v = Number(value) || 0;
  const width = Math.round(Math.min(100, Math.max(0, (v / scale) * 100)) * 10) / 10;
  const th = kThresholds[type];
  const colour = th ? (v > th.danger ? 'red' : v > th.warning ? 'amber' : 'green') : 'green';
  const ticks = th ? { warning: (th.warning / scale) * 100, danger: (th.danger / scale) * 100 } : null;
  return { width, colour, ticks };
}

export function formatVisibility(m) {
  const n = Number(m);
  if (m === null || m === undefined || !Number.isFinite(n)) return '—';
  return n >= 1000 ? `${formatFixed(n / 1000, 1)} km` : `${Math.round(n)} m`;
}

// The footer's span text of the history (null under a minute).
export function spanParts(history) {
  if (history.length < 2) return null;
  const mins = Math.floor((history.at(-1).ts - history[0].ts) / 60000);
  if (mins < 1) return null;
  const h = Math.floor(mins / 60);
  const m = mins % 60;
  if (h && m) return ['weatherModal.overHoursMinutes', { h, m }];
  if (h) return ['weatherModal.overHours', { h }];
  return ['weatherModal.overMinutes', { m }];
}

// The four bars, each with its value's text, its label and tip keys, the
// threshold ticks' tips and, past a threshold, the impact note's key.
export function barRows(reply, u, t) {
  const wind = Number(reply?.wind?.speed) || 0;
  const clouds = Number(reply?.clouds?.all) || 0;
  const rows = [
    ['rain', rainOf(reply), `${formatFixed(rainOf(reply), 1)} mm/h`, 'weather.modal.rain1h', 'weather.tips.cloudRisk'],
    ['snow', snowOf(reply), `${formatFixed(snowOf(reply), 1)} mm/h`, 'weather.modal.snow1h', 'weather.tips.snow'],
    ['wind', wind, formatWind(wind, u.wind), 'weather.modal.wind', 'weather.tips.windRisk'],
    ['cloud', clouds, `${Math.round(clouds)}%`, 'weather.modal.clouds', 'weather.tips.clouds'],
  ];
  return rows.map(([type, value, text, labelKey, tipKey]) => {
    const bar = riskBar(type, value);
    const th = kThresholds[type];
    const tickTip = (level) => {
      const cap = level === 'warning' ? 'Warning' : 'Danger';
      return type === 'wind'
        ? t(`weatherModal.tips.wind${cap}`, { value: convertWind(th[level], u.wind), unit: windUnit(u.wind).label })
        : t(`weatherModal.tips.${type}${cap}`, { value: th[level] });
    };
    const ticks = bar.ticks
      ? ['warning', 'danger'].map((level) => ({ level, left: bar.ticks[level], tip: tickTip(level) }))
      : [];
    const impact = th && value > th.warning ? (value > th.danger ? 'danger' : 'warning') : null;
    return { type, text, labelKey, tipKey, width: bar.width, colour: bar.colour, ticks, impact };
  });
}

const whole = (v, unit) => (Number.isFinite(v) ? `${Math.round(v)}${unit}` : '—');

// The detail figures by the id of the node that shows each; `hhmm` writes a
// time of day.
export function detailTexts(reply, u, { t, hhmm }) {
  const main = reply.main || {};
  const key = compassKey(reply.wind?.deg);
  const dew = dewPoint(main.temp, main.humidity);
  return {
    'wm-icon': iconFor(reply.weather?.[0]?.icon),
    'wm-temp': formatTemp(main.temp, u.temp),
    'wm-feels': formatTemp(main.feels_like, u.temp),
    'wm-condition': conditionText(reply, t, (k) => t(k) !== k).text,
    'wm-sunrise': reply.sys?.sunrise ? hhmm(reply.sys.sunrise * 1000) : '—',
    'wm-sunset': reply.sys?.sunset ? hhmm(reply.sys.sunset * 1000) : '—',
    'wm-range':
      main.temp_min != null && main.temp_max != null
        ? `${formatTemp(main.temp_min, u.temp)} – ${formatTemp(main.temp_max, u.temp)}`
        : '—',
    'wm-subtitle': reply.name ? String(reply.name) : t('weatherModal.currentConditions'),
    'wm-humidity': whole(main.humidity, '%'),
    'wm-pressure': whole(main.pressure, ' hPa'),
    'wm-visibility': formatVisibility(reply.visibility),
    'wm-clouds': whole(reply.clouds?.all, '%'),
    'wm-dew': dew === null ? '—' : formatTemp(dew, u.temp),
    'wm-wind-speed': formatWind(reply.wind?.speed, u.wind),
    'wm-wind-gust': reply.wind?.gust != null ? formatWind(reply.wind.gust, u.wind) : '—',
    'wm-wind-dir': key ? `${t(key)} (${Math.round(reply.wind.deg)}°)` : '—',
  };
}

// The history charts: the key of each, its value in the chosen units and
// how its figures are written.
export function historySeries(u) {
  return [
    ['temp', (e) => toUnitTemp(e.temp, u.temp), { suffix: '°', decimals: 1 }],
    ['humidity', (e) => e.humidity, { suffix: '%', decimals: 0, min: 0, max: 100 }],
    [
      'wind',
      (e) => convertWind(e.windSpeed, u.wind),
      { suffix: ` ${windUnit(u.wind).label}`, decimals: 1, wind: true },
    ],
    ['pressure', (e) => e.pressure, { suffix: ' hPa', decimals: 0 }],
  ];
}
