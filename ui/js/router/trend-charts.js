// The Router view's three trend charts (latency, drop rate, radio
// temperature) over the chosen hours of the page's router history, their
// legends, hour pills, header states and the expand dialog. What they show
// is reckoned in ui/js/router/trend-model.js.
import { cssToken } from '../core/theme.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import { trendSeries } from './history.js';
import { openTrendDialog } from './trend-dialog.js';
import * as tm from './trend-model.js';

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

const kLegendRefs = { latency: 'legendLatency', drop: 'legendDrop', temp: 'legendTemp' };

function hourPill(h) {
  const b = el('button', 'router-pill router-hour-pill', tm.hourLabel(h));
  b.type = 'button';
  b.dataset.hours = String(h);
  return b;
}

function legendItems(chart, hidden) {
  return tm.kSeries[chart].map((s, i) => {
    const b = el('button', 'router-legend-item');
    b.type = 'button';
    b.dataset.chart = chart;
    b.dataset.index = String(i);
    b.classList.toggle('off', hidden.has(i));
    const sw = el('span', 'router-legend-swatch');
    sw.style.background = cssToken(s.colour);
    b.append(sw, el('span', null, s.label()));
    return b;
  });
}

// The empty state, the pills and the recording note from the history.
function renderTrendHeader(refs, samples, hours) {
  const { few, status } = tm.trendHeader(samples);
  if (refs.trendsEmpty) refs.trendsEmpty.hidden = !few;
  if (refs.trendCharts) refs.trendCharts.hidden = few;
  if (refs.trendPills) refs.trendPills.hidden = few;
  if (few && refs.tempsNote) refs.tempsNote.hidden = true;
  if (refs.trendsStatus) refs.trendsStatus.textContent = status;
  for (const b of refs.pills ?? []) b.classList.toggle('active', Number(b.dataset.hours) === hours);
}

// The radio chart and its legend show only when some sample has a
// temperature; the note says why they are missing.
function showTemps(refs, temps) {
  if (refs.trendTempBox) refs.trendTempBox.hidden = !temps;
  if (refs.legendTemp) refs.legendTemp.hidden = !temps;
  if (refs.tempsNote) refs.tempsNote.hidden = temps;
}

// New samples into the charts drawn, their window moved on to now.
function updateCharts(charts, samples, now, hours) {
  for (const [chart, c] of Object.entries(charts)) {
    tm.kSeries[chart].forEach((s, i) => (c.data.datasets[i].data = trendSeries(samples, s.key, s.factor ?? 1)));
    Object.assign(c.options.scales.x, { min: now - hours * 3_600_000, max: now });
    c.update('none');
  }
}

// What the parts below share: deps `d`, the refs, the charts drawn, the
// series switched off per chart, the hours shown, the last redraw, the
// open dialog.
function renderLegend(s, chart) {
  s.refs[kLegendRefs[chart]]?.replaceChildren(...legendItems(chart, s.hidden[chart]));
}

function toggleSeries(s, chart, index) {
  if (!tm.kSeries[chart]?.[index]) return;
  const off = s.hidden[chart];
  if (off.has(index)) off.delete(index);
  else off.add(index);
  renderLegend(s, chart);
  const c = s.charts[chart];
  if (c) {
    c.data.datasets[index].hidden = off.has(index);
    c.update('none');
  }
}

const samplesNow = (s) => tm.windowSamples(s.d.history.samples(), s.d.now(), s.hours);

function makeChart(s, chart, canvas, { large = false, datasets }) {
  const config = tm.trendChartConfig(chart, { datasets, now: s.d.now(), hours: s.hours, large, token: cssToken });
  return new s.d.Chart(canvas.getContext('2d'), { ...config, plugins: [zonesPlugin] });
}

function destroyCharts(s) {
  for (const k of Object.keys(s.charts)) {
    s.charts[k].destroy();
    delete s.charts[k];
  }
}

function drawCharts(s) {
  destroyCharts(s);
  renderTrendHeader(s.refs, s.d.history.samples(), s.hours);
  if (!s.d.Chart || !s.d.isActive() || s.d.history.samples().length < 2) return;
  const samples = samplesNow(s);
  const on = (chart, canvas) => {
    if (!canvas) return;
    const datasets = tm.trendDatasets(chart, samples, s.hidden[chart], cssToken);
    s.charts[chart] = makeChart(s, chart, canvas, { datasets });
  };
  on('latency', s.refs.trendLatencyCanvas);
  on('drop', s.refs.trendDropCanvas);
  const temps = tm.hasTemps(samples);
  showTemps(s.refs, temps);
  if (temps) on('temp', s.refs.trendTempCanvas);
  s.lastRefresh = s.d.now();
}

function refreshCharts(s, force) {
  if (!s.d.isActive()) return false;
  const now = s.d.now();
  if (!s.charts.latency) {
    if (s.d.history.samples().length >= 2) drawCharts(s);
    return true;
  }
  if (!force && !tm.refreshDue(now, s.lastRefresh, s.hours)) return false;
  const samples = samplesNow(s);
  // The first temperature brings the radio chart: a full redraw.
  if (!s.charts.temp && tm.hasTemps(samples)) {
    drawCharts(s);
    return true;
  }
  s.lastRefresh = now;
  updateCharts(s.charts, samples, now, s.hours);
  return true;
}

function closeDialog(s) {
  const open = s.dialog;
  s.dialog = null;
  open?.close();
}

async function openDialog(s, chart) {
  const source = s.charts[chart];
  if (!source || !tm.kTrendMetrics[chart] || !s.d.mountDialog) return false;
  closeDialog(s);
  const root = await s.d.mountDialog();
  if (!root) return false;
  s.dialog = openTrendDialog({
    root,
    chart,
    source,
    hidden: s.hidden[chart],
    hours: s.hours,
    makeChart: (canvas, datasets) => makeChart(s, chart, canvas, { large: true, datasets }),
    live: () => s.charts[chart],
    close: () => closeDialog(s),
  });
  return true;
}

// The hour pills, the expand buttons and the legends of a freshly built
// panel, wired on the scope that the next build replaces.
function wirePanel(s, panel, selectHours) {
  s.scope?.dispose();
  s.scope = createViewScope(panel, { skipRefs: ['routerChartExpandBtn'] });
  s.refs = s.scope.refs;
  s.refs.pills = tm.kWindowHours.map(hourPill);
  for (const b of s.refs.pills) s.scope.listen(b, 'click', () => selectHours(Number(b.dataset.hours)));
  s.refs.trendPills?.replaceChildren(...s.refs.pills);
  for (const btn of panel.querySelectorAll('[data-ref="routerChartExpandBtn"]'))
    s.scope.listen(btn, 'click', () => openDialog(s, btn.dataset.chart));
  for (const chart of Object.keys(kLegendRefs)) {
    s.scope.listen(s.refs[kLegendRefs[chart]], 'click', (e) => {
      const entry = e.target.closest?.('[data-chart][data-index]');
      if (entry) toggleSeries(s, entry.dataset.chart, Number(entry.dataset.index));
    });
    renderLegend(s, chart);
  }
}

// deps: history, Chart, now, mountDialog() → the chart-modal element,
//       isActive()
export function createTrendCharts(deps) {
  const s = {
    d: { now: () => Date.now(), Chart: globalThis.Chart, isActive: () => true, ...deps },
    refs: {},
    scope: null,
    charts: {},
    hidden: { latency: new Set(), drop: new Set(), temp: new Set() },
    hours: 1,
    lastRefresh: 0,
    dialog: null,
  };
  function selectHours(h) {
    if (!tm.kWindowHours.includes(h)) return;
    s.hours = h;
    drawCharts(s);
  }
  return {
    build: (panel) => wirePanel(s, panel, selectHours),
    rebuildLegends() {
      for (const chart of Object.keys(kLegendRefs)) renderLegend(s, chart);
      for (const b of s.refs.pills ?? []) b.textContent = tm.hourLabel(Number(b.dataset.hours));
    },
    draw: () => drawCharts(s),
    // New samples: at most every 10 s for the hour window, every 30 s else.
    refresh: ({ force = false } = {}) => refreshCharts(s, force),
    renderHeader: () => renderTrendHeader(s.refs, s.d.history.samples(), s.hours),
    destroy: () => destroyCharts(s),
    closeDialog: () => closeDialog(s),
    openDialog: (chart) => openDialog(s, chart),
    selectHours,
    toggleSeries: (chart, index) => toggleSeries(s, chart, index),
    hours: () => s.hours,
    charts: () => ({ ...s.charts }),
    dialog: () => s.dialog,
  };
}
