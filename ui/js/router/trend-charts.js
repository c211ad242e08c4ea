// The Router view's three trend charts (latency, drop rate, radio
// temperature) over the chosen hours of the page's router history, their
// legends, hour pills, header states and the expand dialog.
import { t } from '../i18n/i18n.js';
import { kDash, formatFixed, timeAmount } from '../core/format.js';
import { cssToken } from '../core/theme.js';
import { trendSeries } from './history.js';
import { roundTimeAxis, timeAxisFormat } from '../charts/live-charts.js';
import { collectRefs, el } from '../core/dom.js';

export const kWindowHours = Object.freeze([1, 6, 12, 24]);
export const kRefreshShortMs = 10_000;
export const kRefreshLongMs = 30_000;
export const kDialogRefreshMs = 2_000;

export const kTrendMetrics = Object.freeze({
  latency: { labelKey: 'router.trends.latency', unit: 'ms', decimals: 1 },
  drop: { labelKey: 'router.trends.dropRate', unit: '%', decimals: 2 },
  temp: { labelKey: 'router.trends.radioTemp', unit: '°C', decimals: 1 },
});

// Series per chart: sample field, colour token, label, factor.
const kSeries = {
  latency: [
    { key: 'dish_latency', colour: '--color-router-dish', label: () => t('router.waterfall.dish') },
    { key: 'pop_latency', colour: '--color-router-pop', label: () => t('router.waterfall.pop') },
    { key: 'pop_ipv6_latency', colour: '--color-router-pop-ipv6', label: () => `${t('router.waterfall.pop')} IPv6` },
    { key: 'internet_latency', colour: '--color-router-internet', label: () => t('router.waterfall.total') },
  ],
  drop: [
    { key: 'dish_drop', colour: '--color-router-dish', label: () => t('router.waterfall.dish'), factor: 100 },
    { key: 'pop_drop', colour: '--color-router-pop', label: () => t('router.waterfall.pop'), factor: 100 },
    {
      key: 'pop_ipv6_drop',
      colour: '--color-router-pop-ipv6',
      label: () => `${t('router.waterfall.pop')} IPv6`,
      factor: 100,
    },
    { key: 'internet_drop', colour: '--color-router-internet', label: () => t('router.waterfall.total'), factor: 100 },
  ],
  temp: [
    { key: 'radio_2ghz_temp', colour: '--color-router-2ghz', label: () => t('router.wifi.band2g') },
    { key: 'radio_5ghz_temp', colour: '--color-router-5ghz', label: () => t('router.wifi.band5g') },
  ],
};

const hasTemps = (samples) =>
  samples.some((s) => typeof s.radio_2ghz_temp === 'number' || typeof s.radio_5ghz_temp === 'number');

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

// Coloured temperature zones behind the radio chart.
const zonesPlugin = {
  id: 'routerTempZones',
  beforeDatasetsDraw(chart, _args, opts) {
    const zones = opts?.zones;
    if (!zones?.length) return;
    const { ctx, chartArea: a, scales } = chart;
    const y = scales.y;
    ctx.save();
    for (const z of zones) {
      const top = Math.max(a.top, y.getPixelForValue(z.to));
      const bottom = Math.min(a.bottom, y.getPixelForValue(z.from));
      if (bottom <= top) continue;
      ctx.fillStyle = z.colour;
      ctx.fillRect(a.left, top, a.right - a.left, bottom - top);
    }
    ctx.restore();
  },
};

// deps: history, Chart, now, mountDialog() → the chart-modal element,
//       isActive()
export function createTrendCharts(deps) {
  const d = { now: () => Date.now(), Chart: globalThis.Chart, isActive: () => true, ...deps };
  const refs = {};
  const charts = {};
  const hidden = { latency: new Set(), drop: new Set(), temp: new Set() };
  let hours = 1;
  let lastRefresh = 0;
  let dialog = null;

  function build(panel) {
    Object.assign(refs, collectRefs(panel, { skip: ['routerChartExpandBtn'] }));
    refs.pills = [];
    for (const h of kWindowHours) {
      const b = el('button', 'router-pill router-hour-pill', h === 1 ? t('router.timePills.1h') : timeAmount(h, 'h'));
      b.type = 'button';
      b.dataset.hours = String(h);
      b.addEventListener('click', () => selectHours(h));
      refs.pills.push(b);
    }
    refs.trendPills?.replaceChildren(...refs.pills);
    for (const btn of panel.querySelectorAll('[data-ref="routerChartExpandBtn"]'))
      btn.addEventListener('click', () => openDialog(btn.dataset.chart));
    for (const [chart, box] of [
      ['latency', refs.legendLatency],
      ['drop', refs.legendDrop],
      ['temp', refs.legendTemp],
    ]) {
      box?.addEventListener('click', (e) => {
        const entry = e.target.closest?.('[data-chart][data-index]');
        if (entry) toggleSeries(entry.dataset.chart, Number(entry.dataset.index));
      });
      renderLegend(chart, box);
    }
  }

  function renderLegend(chart, box = refs[`legend${chart[0].toUpperCase()}${chart.slice(1)}`]) {
    if (!box) return;
    const items = kSeries[chart].map((s, i) => {
      const b = el('button', 'router-legend-item');
      b.type = 'button';
      b.dataset.chart = chart;
      b.dataset.index = String(i);
      b.classList.toggle('off', hidden[chart].has(i));
      const sw = el('span', 'router-legend-swatch');
      sw.style.background = cssToken(s.colour);
      const label = el('span', null, s.label());
      b.append(sw, label);
      return b;
    });
    box.replaceChildren(...items);
  }

  function toggleSeries(chart, index) {
    if (!kSeries[chart]?.[index]) return;
    if (hidden[chart].has(index)) hidden[chart].delete(index);
    else hidden[chart].add(index);
    renderLegend(chart);
    const c = charts[chart];
    if (c) {
      c.data.datasets[index].hidden = hidden[chart].has(index);
      c.update('none');
    }
  }

  function windowSamples() {
    const from = d.now() - hours * 3_600_000;
    return d.history.samples().filter((s) => s.t >= from);
  }

  const datasetsFor = (chart, samples) =>
    kSeries[chart].map((s, i) => {
      const colour = cssToken(s.colour);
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
        hidden: hidden[chart].has(i),
      };
    });

  // Through the time-axis formatter every chart uses, its ticks at whole
  // steps of the clock (10:00, 10:10 ... over an hour).
  function xAxis() {
    return timeAxisFormat({
      ...roundTimeAxis(d.now(), hours * 3_600_000, 8),
      ticks: {
        maxRotation: 0,
        autoSkip: true,
        color: cssToken('--color-chart-axis'),
        font: { family: 'JetBrains Mono', size: 10 },
      },
      grid: { color: cssToken('--color-chart-grid') },
    });
  }

  function yAxis(chart) {
    const metric = kTrendMetrics[chart];
    const ticks = { color: cssToken('--color-chart-axis'), font: { family: 'JetBrains Mono', size: 10 } };
    const base = {
      title: { display: true, text: metric.unit, color: ticks.color, font: ticks.font },
      ticks,
      grid: { color: cssToken('--color-chart-grid') },
    };
    if (chart === 'latency') return { ...base, beginAtZero: true, min: 0 };
    if (chart === 'drop') return { ...base, min: 0, suggestedMax: 5 };
    return { ...base, min: 30, max: 80, ticks: { ...ticks, stepSize: 10 } };
  }

  function makeChart(chart, canvas, samples, { large = false, datasets } = {}) {
    const zones =
      chart === 'temp'
        ? [
            { from: 0, to: 55, colour: cssToken('--color-router-temp-good') },
            { from: 55, to: 70, colour: cssToken('--color-router-temp-warn') },
            { from: 70, to: 100, colour: cssToken('--color-router-temp-bad') },
          ]
        : [];
    return new d.Chart(canvas.getContext('2d'), {
      type: 'line',
      data: { datasets: datasets ?? datasetsFor(chart, samples) },
      options: {
        animation: false,
        maintainAspectRatio: false,
        parsing: false,
        normalized: true,
        interaction: { mode: 'nearest', axis: 'x', intersect: false },
        plugins: {
          legend: large
            ? {
                display: true,
                position: 'top',
                labels: {
                  color: cssToken('--color-chart-axis'),
                  font: { family: 'JetBrains Mono', size: 10 },
                },
              }
            : { display: false },
          tooltip: {
            mode: 'nearest',
            axis: 'x',
            intersect: false,
            titleFont: { family: 'JetBrains Mono', size: 10 },
            bodyFont: { family: 'JetBrains Mono', size: 10 },
            callbacks: {
              label: (item) =>
                `${item.dataset.label}: ${formatFixed(item.parsed.y, kTrendMetrics[chart].decimals)} ${kTrendMetrics[chart].unit}`,
            },
          },
          routerTempZones: { zones },
          streaming: false,
        },
        scales: { x: xAxis(), y: yAxis(chart) },
      },
      plugins: [zonesPlugin],
    });
  }

  function destroy() {
    for (const k of Object.keys(charts)) {
      charts[k].destroy();
      delete charts[k];
    }
  }

  function draw() {
    destroy();
    renderHeader();
    if (!d.Chart || !d.isActive() || d.history.samples().length < 2) return;
    const samples = windowSamples();
    if (refs.trendLatencyCanvas) charts.latency = makeChart('latency', refs.trendLatencyCanvas, samples);
    if (refs.trendDropCanvas) charts.drop = makeChart('drop', refs.trendDropCanvas, samples);
    const temps = hasTemps(samples);
    if (refs.trendTempBox) refs.trendTempBox.hidden = !temps;
    if (refs.legendTemp) refs.legendTemp.hidden = !temps;
    if (refs.tempsNote) refs.tempsNote.hidden = temps;
    if (temps && refs.trendTempCanvas) charts.temp = makeChart('temp', refs.trendTempCanvas, samples);
    lastRefresh = d.now();
  }

  // New samples: at most every 10 s for the hour window, every 30 s else.
  function refresh({ force = false } = {}) {
    if (!d.isActive()) return false;
    const now = d.now();
    if (!charts.latency) {
      if (d.history.samples().length >= 2) draw();
      return true;
    }
    if (!force && now - lastRefresh < (hours === 1 ? kRefreshShortMs : kRefreshLongMs)) return false;
    const samples = windowSamples();
    if (!charts.temp && hasTemps(samples)) {
      draw();
      return true;
    }
    lastRefresh = now;
    for (const [chart, c] of Object.entries(charts)) {
      kSeries[chart].forEach((s, i) => (c.data.datasets[i].data = trendSeries(samples, s.key, s.factor ?? 1)));
      Object.assign(c.options.scales.x, { min: now - hours * 3_600_000, max: now });
      c.update('none');
    }
    return true;
  }

  function renderHeader() {
    const samples = d.history.samples();
    const few = samples.length < 2;
    if (refs.trendsEmpty) refs.trendsEmpty.hidden = !few;
    if (refs.trendCharts) refs.trendCharts.hidden = few;
    if (refs.trendPills) refs.trendPills.hidden = few;
    if (few && refs.tempsNote) refs.tempsNote.hidden = true;
    let status = '';
    if (!few) {
      const span = samples[samples.length - 1].t - samples[0].t;
      if (span < 3_600_000) status = t('router.trends.recording', { n: Math.floor(span / 60_000) });
    }
    if (refs.trendsStatus) refs.trendsStatus.textContent = status;
    for (const b of refs.pills ?? []) b.classList.toggle('active', Number(b.dataset.hours) === hours);
  }

  function selectHours(h) {
    if (!kWindowHours.includes(h)) return;
    hours = h;
    draw();
  }

  // ---- expand dialog ----

  async function openDialog(chart) {
    const source = charts[chart];
    const metric = kTrendMetrics[chart];
    if (!source || !metric || !d.mountDialog) return false;
    closeDialog();
    const root = await d.mountDialog();
    if (!root) return false;
    const $ = (id) => root.querySelector(`#${id}`);
    const copy = () =>
      source.data.datasets.map((ds, i) => ({
        ...ds,
        data: ds.data.map((p) => ({ x: p.x, y: p.y })),
        hidden: hidden[chart].has(i),
      }));
    const big = makeChart(chart, $('chart-modal-canvas'), [], { large: true, datasets: copy() });
    const stats = () => {
      const s = trendStats(
        big.data.datasets.map((ds, i) => ({ ...ds, hidden: !big.isDatasetVisible(i) })),
        metric,
      );
      $('chart-modal-current').textContent = s.current;
      $('chart-modal-min').textContent = s.min;
      $('chart-modal-max').textContent = s.max;
      $('chart-modal-avg').textContent = s.avg;
    };
    const onKey = (e) => {
      if (e.key === 'Escape') closeDialog();
    };
    const closers = [...root.querySelectorAll('[data-close]')];
    for (const c of closers) c.addEventListener('click', closeDialog);
    document.addEventListener('keydown', onKey);
    $('chart-modal-title').textContent = t(metric.labelKey);
    $('chart-modal-duration').textContent = t('router.chartModal.duration', { hours });
    $('chart-modal-unit').textContent = metric.unit;
    root.hidden = false;
    stats();
    const timer = setInterval(() => {
      const live = charts[chart];
      if (!live) return;
      big.data.datasets.forEach((ds, i) => (ds.data = live.data.datasets[i].data.map((p) => ({ x: p.x, y: p.y }))));
      Object.assign(big.options.scales.x, { min: live.options.scales.x.min, max: live.options.scales.x.max });
      big.update('none');
      stats();
    }, kDialogRefreshMs);
    dialog = {
      chart,
      big,
      close() {
        clearInterval(timer);
        for (const c of closers) c.removeEventListener('click', closeDialog);
        document.removeEventListener('keydown', onKey);
        big.destroy();
        root.hidden = true;
      },
    };
    root.querySelector('.chart-modal-close')?.focus();
    return true;
  }

  function closeDialog() {
    const open = dialog;
    dialog = null;
    open?.close();
  }

  function rebuildLegends() {
    for (const chart of Object.keys(kSeries)) renderLegend(chart);
    for (const b of refs.pills ?? []) {
      const h = Number(b.dataset.hours);
      b.textContent = h === 1 ? t('router.timePills.1h') : timeAmount(h, 'h');
    }
  }

  return {
    build,
    rebuildLegends,
    draw,
    refresh,
    renderHeader,
    destroy,
    closeDialog,
    openDialog,
    selectHours,
    toggleSeries,
    hours: () => hours,
    charts: () => ({ ...charts }),
    dialog: () => dialog,
  };
}
