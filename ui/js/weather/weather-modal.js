// The weather dialog: details, a wind compass, the link-risk bars and the
// 24-hour history charts. Re-rendered every 2 s while open.
import { assessRisk } from './weather.js';
import { barRows, detailTexts, historySeries, spanParts } from './modal-model.js';
import { formatFixed } from '../core/format.js';
import { EVENTS } from '../events/names.js';
import { placeTip, el } from '../core/dom.js';
import { cssToken } from '../core/theme.js';
import { createViewScope } from '../core/view.js';
import { t } from '../i18n/i18n.js';

export { riskBar, formatVisibility, spanParts } from './modal-model.js';

export const kRenderMs = 2000;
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

function barRow(row, t) {
  const node = el('div', 'wm-bar-row');
  node.dataset.type = row.type;
  const label = el('span', 'wm-bar-label', t(row.labelKey));
  label.dataset.tipKey = row.tipKey;
  const track = el('span', 'wm-bar-track');
  const fill = el('span', 'wm-bar-fill');
  fill.dataset.colour = row.colour;
  fill.style.width = `${row.width}%`;
  track.append(fill);
  for (const tick of row.ticks) {
    const mark = el('span', `wm-bar-tick wm-bar-tick-${tick.level}`);
    mark.style.left = `${tick.left}%`;
    mark.dataset.tip = tick.tip;
    track.append(mark);
  }
  node.append(label, track, el('span', 'wm-bar-value', row.text));
  if (row.impact) {
    const impact = el('div', 'wm-impact', t(`weatherModal.impact.${row.type}.${row.impact}`));
    impact.dataset.level = row.impact;
    node.append(impact);
  }
  return node;
}

function historyChart(Chart, canvas, { data, colour, o, largest, hhmm }) {
  return new Chart(canvas, {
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
  });
}

// The history charts, each with its latest figure beside it; returns them
// for the dialog to destroy.
function buildCharts(v, history, u) {
  const Chart = globalThis.Chart;
  v.$('wm-history-empty')?.classList.toggle('hidden', history.length > 0);
  v.$('wm-charts')?.classList.toggle('hidden', history.length === 0);
  if (!Chart || history.length === 0) return [];
  const charts = [];
  for (const [key, pick, o] of historySeries(u)) {
    const canvas = v.$(`wm-chart-${key}`);
    if (!canvas) continue;
    // The chart's own colour token; its fill is the same colour at a tenth.
    const colour = cssToken(`--color-chart-weather-${key}`);
    const data = history.map((e) => ({ x: e.ts, y: pick(e) }));
    const values = data.map((p) => p.y).filter(Number.isFinite);
    const largest = values.length ? Math.max(...values) : 0;
    charts.push(historyChart(Chart, canvas, { data, colour, o, largest, hhmm: v.hhmm }));
    const last = values.at(-1);
    v.set(`wm-now-${key}`, Number.isFinite(last) ? `${formatFixed(last, o.decimals)}${o.suffix}` : '—');
  }
  return charts;
}

function renderDialog(v, reply, history, u) {
  const { t } = v;
  for (const [id, text] of Object.entries(detailTexts(reply, u, v))) v.set(id, text);
  drawCompass(v.$('wm-compass'), reply.wind?.deg);
  const risk = assessRisk(reply, u.wind);
  const badge = v.$('wm-risk-badge');
  if (badge) {
    badge.textContent = t(`weatherModal.riskBadge.${risk.level}`);
    badge.dataset.level = risk.level;
  }
  v.$('wm-bars')?.replaceChildren(...barRows(reply, u, t).map((row) => barRow(row, t)));
  v.set('wm-updated', t('weatherModal.lastUpdated', { time: v.hhmm(Date.now()) }));
  const span = spanParts(history);
  v.set(
    'wm-readings',
    `${t('weatherModal.readings', { count: history.length })}${span ? ` ${t(span[0], span[1])}` : ''}`,
  );
}

function showTip(v, target) {
  const tip = v.$('wm-tooltip');
  if (!tip) return;
  const text = target?.dataset.tip ?? (target?.dataset.tipKey ? v.t(target.dataset.tipKey) : '');
  if (!text) {
    tip.classList.add('hidden');
    return;
  }
  tip.textContent = text;
  tip.classList.remove('hidden');
  placeTip(tip, target);
}

// deps: mount(), t, bus, config, countUsage, locale().
export function createWeatherModal(deps) {
  const { t } = deps;
  const scope = createViewScope(null, deps.bus ? { bus: deps.bus } : {});
  // What lives only while the dialog is open: the Escape key.
  let shown = null;
  let dialog = null;
  let weather = null;
  let timer = null;
  let charts = [];
  const v = {
    t,
    $: (id) => dialog?.querySelector(`#${id}`),
    set: (id, text) => {
      const n = v.$(id);
      if (n) n.textContent = text;
    },
    hhmm: (ms) =>
      new Date(ms).toLocaleTimeString(deps.locale?.(), { hour: '2-digit', minute: '2-digit', hour12: false }),
  };
  const units = () => {
    const w = deps.config.getWeather();
    return { temp: w.tempUnit || 'C', wind: w.windUnit || 'ms' };
  };
  const drawCharts = () => (charts = buildCharts(v, weather.history(), units()));
  function render() {
    const reply = weather?.reply();
    if (dialog && reply) renderDialog(v, reply, weather.history(), units());
  }

  async function open(w) {
    weather = w;
    if (!weather?.reply()) return;
    if (!dialog) {
      dialog = await deps.mount();
      if (!dialog) return;
      scope.listen(dialog, 'click', (ev) => {
        if (ev.target.closest('[data-close]')) close();
      });
      scope.listen(dialog, 'mouseover', (ev) => showTip(v, ev.target.closest('[data-tip], [data-tip-key]')));
    }
    deps.countUsage?.('weather_modal_opened');
    dialog.hidden = false;
    shown?.dispose();
    shown = scope.child();
    shown.listen(document, 'keydown', (e) => {
      if (e.key === 'Escape') close();
    });
    drawCharts();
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
    shown?.dispose();
    shown = null;
  }

  if (deps.bus)
    scope.on(EVENTS.THEME_CHANGE, () => {
      if (!dialog || dialog.hidden) return;
      destroyCharts();
      drawCharts();
      render();
    });

  return { open, close, render, isOpen: () => Boolean(dialog && !dialog.hidden) };
}
