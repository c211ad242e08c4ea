// The Router view's trends as data: the series of each chart, the hour
// windows, the header's state, when new samples redraw, the figures of the
// expand dialog and each chart's configuration. No DOM here: colours come
// in through `token` (a CSS custom property's name to its value).
import { t } from '../i18n/i18n.js';
import { kDash, formatFixed, timeAmount } from '../core/format.js';
import { trendSeries } from './history.js';
import { roundTimeAxis, timeAxisFormat } from '../charts/live-charts.js';

export const kWindowHours = Object.freeze([1, 6, 12, 24]);
export const kRefreshShortMs = 10_000;
export const kRefreshLongMs = 30_000;
export const kDialogRefreshMs = 2_000;

export const kTrendMetrics = Object.freeze({
  latency: { labelKey: 'router.trends.latency', unit: 'ms', decimals: 1 },
  drop: { labelKey: 'router.trends.dropRate', unit: '%', decimals: 2 },
  temp: { labelKey: 'router.trends.radioTemp', unit: '°C', decimals: 1 },
});

const pop = () => t('router.waterfall.pop');
const popV6 = () => `${t('router.waterfall.pop')} IPv6`;
const dish = () => t('router.waterfall.dish');
const total = () => t('router.waterfall.total');

// Series per chart: sample field, colour token, label, factor.
export const kSeries = Object.freeze({
  latency: [
    { key: 'dish_latency', colour: '--color-router-dish', label: dish },
    { key: 'pop_latency', colour: '--color-router-pop', label: pop },
    { key: 'pop_ipv6_latency', colour: '--color-router-pop-ipv6', label: popV6 },
    { key: 'internet_latency', colour: '--color-router-internet', label: total },
  ],
  drop: [
    { key: 'dish_drop', colour: '--color-router-dish', label: dish, factor: 100 },
    { key: 'pop_drop', colour: '--color-router-pop', label: pop, factor: 100 },
    { key: 'pop_ipv6_drop', colour: '--color-router-pop-ipv6', label: popV6, factor: 100 },
    { key: 'internet_drop', colour: '--color-router-internet', label: total, factor: 100 },
  ],
  temp: [
    { key: 'radio_2ghz_temp', colour: '--color-router-2ghz', label: () => t('router.wifi.band2g') },
    { key: 'radio_5ghz_temp', colour: '--color-router-5ghz', label: () => t('router.wifi.band5g') },
  ],
});

export const hasTemps = (samples) =>
  samples.some((s) => typeof s.radio_2ghz_temp === 'number' || typeof s.radio_5ghz_temp === 'number');

export const windowSamples = (samples, now, hours) => samples.filter((s) => s.t >= now - hours * 3_600_000);

export const hourLabel = (h) => (h === 1 ? t('router.timePills.1h') : timeAmount(h, 'h'));

// Samples on screen are redrawn at most every 10 s for the hour window,
// every 30 s for the longer ones.
export const refreshDue = (now, lastRefresh, hours) =>
  now - lastRefresh >= (hours === 1 ? kRefreshShortMs : kRefreshLongMs);

// The header over the history: fewer than two samples is the empty state;
// under an hour it says how long it has been recording.
export function trendHeader(samples) {
  const few = samples.length < 2;
  let status = '';
  if (!few) {
    const span = samples[samples.length - 1].t - samples[0].t;
    if (span < 3_600_000) status = t('router.trends.recording', { n: Math.floor(span / 60_000) });
  }
  return { few, status };
}

// The figures of the expand dialog over the visible series' values.
export function trendStats(datasets, metric) {
  const visible = datasets.filter((ds) => !ds.hidden);
  const values = [];
  for (const ds of visible)
    for (const p of ds.data) if (typeof p.y === 'number' && Number.isFinite(p.y)) values.push(p.y);
  if (!values.length) return { current: kDash, min: kDash, max: kDash, avg: kDash };
  const fmt = (v) => `${formatFixed(v, metric.decimals)} ${metric.unit}`;
  const last = visible[visible.length - 1];
  const lastValues = (last?.data ?? []).filter((p) => typeof p.y === 'number' && Number.isFinite(p.y));
  return {
    current: lastValues.length ? fmt(lastValues[lastValues.length - 1].y) : kDash,
    min: fmt(Math.min(...values)),
    max: fmt(Math.max(...values)),
    avg: fmt(values.reduce((a, b) => a + b, 0) / values.length),
  };
}

// One chart's lines over the samples; `hidden` holds the indices the user
// switched off in the legend.
export const trendDatasets = (chart, samples, hidden, token) =>
  kSeries[chart].map((s, i) => {
    const colour = token(s.colour);
    return {
      label: s.label(),
      data: trendSeries(samples, s.key, s.factor ?? 1),
      borderColor: colour,
      backgroundColor: colour,
      borderWidth: 2,
      tension: 0.3,
      pointRadius: 0,
      pointHoverRadius: 3,
      fill: false,
      spanGaps: false,
      hidden: hidden.has(i),
    };
  });

const kFont = Object.freeze({ family: 'JetBrains Mono', size: 10 });

// Through the time-axis formatter every chart uses, its ticks at whole
// steps of the clock (10:00, 10:10 ... over an hour).
function xAxis(now, hours, token) {
  return timeAxisFormat({
    ...roundTimeAxis(now, hours * 3_600_000, 8),
    ticks: { maxRotation: 0, autoSkip: true, color: token('--color-chart-axis'), font: { ...kFont } },
    grid: { color: token('--color-chart-grid') },
  });
}

function yAxis(chart, token) {
  const ticks = { color: token('--color-chart-axis'), font: { ...kFont } };
  const base = {
    title: { display: true, text: kTrendMetrics[chart].unit, color: ticks.color, font: ticks.font },
    ticks,
    grid: { color: token('--color-chart-grid') },
  };
  if (chart === 'latency') return { ...base, beginAtZero: true, min: 0 };
  if (chart === 'drop') return { ...base, min: 0, suggestedMax: 5 };
  return { ...base, min: 30, max: 80, ticks: { ...ticks, stepSize: 10 } };
}

// The radio chart's coloured bands: good to 55 °C, warm to 70 °C, hot above.
const tempZones = (token) => [
  { from: 0, to: 55, colour: token('--color-router-temp-good') },
  { from: 55, to: 70, colour: token('--color-router-temp-warn') },
  { from: 70, to: 100, colour: token('--color-router-temp-bad') },
];

// The configuration of one trend chart (the dialog's `large` one has its
// legend on the chart), drawn over the window of `hours` up to `now`.
export function trendChartConfig(chart, { datasets, now, hours, large = false, token }) {
  const metric = kTrendMetrics[chart];
  const legend = large
    ? { display: true, position: 'top', labels: { color: token('--color-chart-axis'), font: { ...kFont } } }
    : { display: false };
  return {
    type: 'line',
    data: { datasets },
    options: {
      animation: false,
      maintainAspectRatio: false,
      parsing: false,
      normalized: true,
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      plugins: {
        legend,
        tooltip: {
          mode: 'nearest',
          axis: 'x',
          intersect: false,
          titleFont: { ...kFont },
          bodyFont: { ...kFont },
          callbacks: {
            label: (item) => `${item.dataset.label}: ${formatFixed(item.parsed.y, metric.decimals)} ${metric.unit}`,
          },
        },
        routerTempZones: { zones: chart === 'temp' ? tempZones(token) : [] },
        streaming: false,
      },
      scales: { x: xAxis(now, hours, token), y: yAxis(chart, token) },
    },
  };
}
