// The weather dialog: details, a wind compass, the link-risk bars and the
// 24-hour history charts. Re-rendered every 2 s while open.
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
  assessRisk,
  rainOf,
  snowOf,
} from './weather.js';
import { formatFixed } from '../core/format.js';
import { EVENTS } from '../events/names.js';
import { placeTip, el } from '../core/dom.js';
import { t } from '../i18n/i18n.js';
import { cssToken } from '../core/theme.js';

export const kRenderMs = 2000;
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

export function drawCompass(canvas, deg) {
  const ctx = canvas?.getContext?.('2d');
  if (!ctx) return;
  const c = 100;
  const secondary = cssToken('--color-text-secondary');
  const primary = cssToken('--color-text-primary');
  const border = cssToken('--color-border-default');
  const accent = cssToken('--color-accent');
  ctx.clearRect(0, 0, 200, 200);
  ctx.strokeStyle = secondary;
  ctx.lineWidth = 1.5;
  ctx.beginPath();
  ctx.arc(c, c, 65, 0, Math.PI * 2);
  ctx.stroke();
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(c, c, 39, 0, Math.PI * 2);
  ctx.stroke();
  ctx.strokeStyle = border;
  ctx.lineWidth = 2;
  for (let i = 0; i < 16; i++) {
    const a = (i * Math.PI) / 8;
    ctx.beginPath();
    ctx.moveTo(c + Math.sin(a) * 61, c - Math.cos(a) * 61);
    ctx.lineTo(c + Math.sin(a) * 67, c - Math.cos(a) * 67);
    ctx.stroke();
  }
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const [point, a] of [
    ['n', 0],
    ['e', 90],
    ['s', 180],
    ['w', 270],
  ]) {
    ctx.fillStyle = point === 'n' ? primary : secondary;
    ctx.font = point === 'n' ? '500 16px sans-serif' : '14px sans-serif';
    const r = (a * Math.PI) / 180;
    ctx.fillText(t(`weather.compass.${point}`), c + Math.sin(r) * 79, c - Math.cos(r) * 79);
  }
  const d = Number(deg);
  if (deg !== null && deg !== undefined && Number.isFinite(d)) {
    const r = (d * Math.PI) / 180;
    const tip = [c + Math.sin(r) * 48.75, c - Math.cos(r) * 48.75];
    ctx.strokeStyle = accent;
    ctx.lineWidth = 2.5;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(c, c);
    ctx.lineTo(...tip);
    for (const s of [-0.4, 0.4]) {
      ctx.moveTo(...tip);
      ctx.lineTo(tip[0] - Math.sin(r + s) * 10, tip[1] + Math.cos(r + s) * 10);
    }
    ctx.stroke();
  }
  ctx.fillStyle = accent;
  ctx.beginPath();
  ctx.arc(c, c, 4, 0, Math.PI * 2);
  ctx.fill();
}

// deps: mount(), t, bus, config, countUsage, locale().
export function createWeatherModal(deps) {
  const { t } = deps;
  let dialog = null;
  let weather = null;
  let timer = null;
  let charts = [];
  let onKey = null;
  const $ = (id) => dialog?.querySelector(`#${id}`);
  const set = (id, text) => {
    const n = $(id);
    if (n) n.textContent = text;
  };
  const hhmm = (ms) =>
    new Date(ms).toLocaleTimeString(deps.locale?.(), { hour: '2-digit', minute: '2-digit', hour12: false });

  function units() {
    const w = deps.config.getWeather();
    return { temp: w.tempUnit || 'C', wind: w.windUnit || 'ms' };
  }

  function renderBars(reply, u) {
    const box = $('wm-bars');
    if (!box) return;
    box.replaceChildren();
    const wind = Number(reply?.wind?.speed) || 0;
    const rows = [
      [
        'rain',
        rainOf(reply),
        `${formatFixed(rainOf(reply), 1)} mm/h`,
        'weather.modal.rain1h',
        'weather.tips.cloudRisk',
      ],
      ['snow', snowOf(reply), `${formatFixed(snowOf(reply), 1)} mm/h`, 'weather.modal.snow1h', 'weather.tips.snow'],
      ['wind', wind, formatWind(wind, u.wind), 'weather.modal.wind', 'weather.tips.windRisk'],
      [
        'cloud',
        Number(reply?.clouds?.all) || 0,
        `${Math.round(Number(reply?.clouds?.all) || 0)}%`,
        'weather.modal.clouds',
        'weather.tips.clouds',
      ],
    ];
    for (const [type, value, text, labelKey, tipKey] of rows) {
      const bar = riskBar(type, value);
      const row = el('div', 'wm-bar-row');
      row.dataset.type = type;
      const label = el('span', 'wm-bar-label', t(labelKey));
      label.dataset.tipKey = tipKey;
      const track = el('span', 'wm-bar-track');
      const fill = el('span', 'wm-bar-fill');
      fill.dataset.colour = bar.colour;
      fill.style.width = `${bar.width}%`;
      track.append(fill);
      if (bar.ticks) {
        for (const level of ['warning', 'danger']) {
          const tick = el('span', `wm-bar-tick wm-bar-tick-${level}`);
          tick.style.left = `${bar.ticks[level]}%`;
          const th = kThresholds[type][level];
          const cap = level === 'warning' ? 'Warning' : 'Danger';
          tick.dataset.tip =
            type === 'wind'
              ? t(`weatherModal.tips.wind${cap}`, { value: convertWind(th, u.wind), unit: windUnit(u.wind).label })
              : t(`weatherModal.tips.${type}${cap}`, { value: th });
          track.append(tick);
        }
      }
      const val = el('span', 'wm-bar-value', text);
      row.append(label, track, val);
      const th = kThresholds[type];
      if (th && value > th.warning) {
        const impact = el('div');
        const level = value > th.danger ? 'danger' : 'warning';
        impact.className = 'wm-impact';
        impact.dataset.level = level;
        impact.textContent = t(`weatherModal.impact.${type}.${level}`);
        row.append(impact);
      }
      box.append(row);
    }
  }

  function buildCharts() {
    const Chart = globalThis.Chart;
    const history = weather.history();
    $('wm-history-empty')?.classList.toggle('hidden', history.length > 0);
    $('wm-charts')?.classList.toggle('hidden', history.length === 0);
    if (!Chart || history.length === 0) return;
    const u = units();
    const series = [
      ['temp', (e) => toUnitTemp(e.temp, u.temp), { suffix: '°', decimals: 1 }],
      ['humidity', (e) => e.humidity, { suffix: '%', decimals: 0, min: 0, max: 100 }],
      [
        'wind',
        (e) => convertWind(e.windSpeed, u.wind),
        { suffix: ` ${windUnit(u.wind).label}`, decimals: 1, wind: true },
      ],
      ['pressure', (e) => e.pressure, { suffix: ' hPa', decimals: 0 }],
    ];
    for (const [key, pick, o] of series) {
      const canvas = $(`wm-chart-${key}`);
      if (!canvas) continue;
      const colour = cssToken(`--color-chart-weather-${key}`);
      const data = history.map((e) => ({ x: e.ts, y: pick(e) }));
      const values = data.map((p) => p.y).filter(Number.isFinite);
      const largest = values.length ? Math.max(...values) : 0;
      charts.push(
        new Chart(canvas, {
          type: 'line',
          data: {
            datasets: [
              {
                data,
                borderColor: colour,
                backgroundColor: `${colour}1a`,
                borderWidth: 1.5,
                tension: 0.3,
                pointRadius: 0,
                fill: true,
              },
            ],
          },
          options: {
            animation: false,
            responsive: true,
            maintainAspectRatio: false,
            plugins: {
              legend: { display: false },
              streaming: false,
              tooltip: {
                callbacks: {
                  title: (items) => hhmm(items[0].parsed.x),
                  label: (item) => `${formatFixed(item.parsed.y, o.decimals)}${o.suffix}`,
                },
              },
            },
            scales: {
              x: {
                type: 'time',
                time: { displayFormats: { hour: 'HH:mm', minute: 'HH:mm' } },
                ticks: { maxTicksLimit: 6 },
              },
              y: {
                min: o.min,
                max: o.max,
                suggestedMax: o.wind ? (largest > 0 ? Math.ceil(largest * 1.15) : 10) : undefined,
                ticks: { maxTicksLimit: 4, callback: (v) => `${formatFixed(v, o.decimals)}${o.suffix}` },
              },
            },
          },
        }),
      );
      const last = values.at(-1);
      set(`wm-now-${key}`, Number.isFinite(last) ? `${formatFixed(last, o.decimals)}${o.suffix}` : '—');
    }
  }

  function render() {
    const reply = weather?.reply();
    if (!dialog || !reply) return;
    const u = units();
    const main = reply.main || {};
    set('wm-icon', iconFor(reply.weather?.[0]?.icon));
    set('wm-temp', formatTemp(main.temp, u.temp));
    set('wm-feels', formatTemp(main.feels_like, u.temp));
    set('wm-condition', conditionText(reply, t, (k) => t(k) !== k).text);
    set('wm-sunrise', reply.sys?.sunrise ? hhmm(reply.sys.sunrise * 1000) : '—');
    set('wm-sunset', reply.sys?.sunset ? hhmm(reply.sys.sunset * 1000) : '—');
    set(
      'wm-range',
      main.temp_min != null && main.temp_max != null
        ? `${formatTemp(main.temp_min, u.temp)} – ${formatTemp(main.temp_max, u.temp)}`
        : '—',
    );
    set('wm-subtitle', reply.name ? String(reply.name) : t('weatherModal.currentConditions'));
    set('wm-humidity', Number.isFinite(main.humidity) ? `${Math.round(main.humidity)}%` : '—');
    set('wm-pressure', Number.isFinite(main.pressure) ? `${Math.round(main.pressure)} hPa` : '—');
    set('wm-visibility', formatVisibility(reply.visibility));
    set('wm-clouds', Number.isFinite(reply.clouds?.all) ? `${Math.round(reply.clouds.all)}%` : '—');
    const dew = dewPoint(main.temp, main.humidity);
    set('wm-dew', dew === null ? '—' : formatTemp(dew, u.temp));
    set('wm-wind-speed', formatWind(reply.wind?.speed, u.wind));
    set('wm-wind-gust', reply.wind?.gust != null ? formatWind(reply.wind.gust, u.wind) : '—');
    const key = compassKey(reply.wind?.deg);
    set('wm-wind-dir', key ? `${t(key)} (${Math.round(reply.wind.deg)}°)` : '—');
    drawCompass($('wm-compass'), reply.wind?.deg);
    const risk = assessRisk(reply, u.wind);
    const badge = $('wm-risk-badge');
    if (badge) {
      badge.textContent = t(`weatherModal.riskBadge.${risk.level}`);
      badge.dataset.level = risk.level;
    }
    renderBars(reply, u);
    const history = weather.history();
    set('wm-updated', t('weatherModal.lastUpdated', { time: hhmm(Date.now()) }));
    const span = spanParts(history);
    set(
      'wm-readings',
      `${t('weatherModal.readings', { count: history.length })}${span ? ` ${t(span[0], span[1])}` : ''}`,
    );
  }

  function showTip(target) {
    const tip = $('wm-tooltip');
    if (!tip) return;
    const text = target?.dataset.tip ?? (target?.dataset.tipKey ? t(target.dataset.tipKey) : '');
    if (!text) {
      tip.classList.add('hidden');
      return;
    }
    tip.textContent = text;
    tip.classList.remove('hidden');
    placeTip(tip, target);
  }

  async function open(w) {
    weather = w;
    if (!weather?.reply()) return;
    if (!dialog) {
      dialog = await deps.mount();
      if (!dialog) return;
      dialog.addEventListener('click', (ev) => {
        if (ev.target.closest('[data-close]')) close();
      });
      dialog.addEventListener('mouseover', (ev) => showTip(ev.target.closest('[data-tip], [data-tip-key]')));
    }
    deps.countUsage?.('weather_modal_opened');
    dialog.hidden = false;
    onKey = (e) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('keydown', onKey);
    buildCharts();
    render();
    timer = setInterval(render, kRenderMs);
  }

  function destroyCharts() {
    for (const c of charts) c.destroy();
    charts = [];
  }

  function close() {
    if (!dialog) return;
    dialog.hidden = true;
    clearInterval(timer);
    timer = null;
    destroyCharts();
    if (onKey) document.removeEventListener('keydown', onKey);
    onKey = null;
  }

  deps.bus?.on(EVENTS.THEME_CHANGE, () => {
    if (!dialog || dialog.hidden) return;
    destroyCharts();
    buildCharts();
    render();
  });

  return { open, close, render, isOpen: () => Boolean(dialog && !dialog.hidden) };
}
