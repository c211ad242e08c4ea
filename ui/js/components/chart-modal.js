// The expanded-chart dialog: a larger copy of one live (or session) chart,
// its points re-copied every second while open, with current, min, max and
// average underneath.
import { kChartDefs, alpha, realtimeAxis, timeAxisFormat } from '../charts/live-charts.js';
import { markerAnnotations, tooltipOptions } from '../charts/session-charts.js';
import { formatFixed } from '../core/format.js';
import { cssToken } from '../core/theme.js';
import { createViewScope } from '../core/view.js';

export const kRefreshMs = 1000;
export const kStreamingWindows = [2, 5, 15];

export function chartStats(points, def) {
  const ys = (points ?? []).map((p) => p?.y).filter((y) => typeof y === 'number' && Number.isFinite(y));
  const fmt = (v) => `${formatFixed(v, def.decimals)} ${def.unit}`;
  if (!ys.length) return { current: '—', min: '—', max: '—', avg: '—' };
  return {
    current: fmt(ys[ys.length - 1]),
    min: fmt(Math.min(...ys)),
    max: fmt(Math.max(...ys)),
    avg: fmt(ys.reduce((a, b) => a + b, 0) / ys.length),
  };
}

export function durationText({ session, windowMinutes }, t) {
  if (session) return t('chart.sessionRecording');
  if (windowMinutes === 'archive') return t('history.archive');
  if (windowMinutes >= 60) return t('chart.lastHours', { count: Math.round(windowMinutes / 60) });
  return t('chart.lastMinutes', { count: windowMinutes });
}

const hasPoints = (chart) => Boolean(chart && chart.data?.datasets?.[0]?.data?.length);

// From the session view the session chart wins when it has data, else the
// live chart; from the live view only the live chart. Null: nothing to show.
export function pickSource({ from = 'live', live = null, session = null }) {
  if (from === 'session' && hasPoints(session)) return { chart: session, session: true };
  if (hasPoints(live)) return { chart: live, session: false };
  return null;
}

const copyPoints = (chart) => chart.data.datasets[0].data.map((p) => ({ x: p.x, y: p.y }));

// A session's time range padded by 1 % on each side; null below two points.
export function sessionRange(points) {
  if (!points || points.length < 2) return null;
  const lo = points[0].x;
  const hi = points[points.length - 1].x;
  const pad = (hi - lo) * 0.01;
  return { min: lo - pad, max: hi + pad };
}

// The session's markers as labelled vertical lines across that range.
export function sessionMarkerLines(markers, range, t) {
  return markerAnnotations(markers, { labels: true, range, t });
}

// The y axis reaches 10 % over the highest point, and at least the chart's
// own maximum.
export function modalYMax(points, def) {
  const ys = points.map((p) => p.y).filter((y) => typeof y === 'number' && Number.isFinite(y));
  return Math.max(ys.length ? 1.1 * Math.max(...ys) : 0, def.max);
}

// The dialog's x axis: realtime over a streaming window, else a plain time
// axis (over a session, its padded range). The first and the last label
// stay inside the canvas: a scrolling axis also builds the tick just past
// either end of what it shows, whose label the canvas edge would cut, so
// only ticks in the range stay.
function modalXAxis({ session, win, points, timing, axisColour, grid }) {
  const streaming = !session && kStreamingWindows.includes(win);
  // The realtime axis writes its ticks through the date adapter too.
  const x = timeAxisFormat(streaming ? realtimeAxis(timing, win * 60000) : { type: 'time' });
  if (!streaming) {
    const range = session ? sessionRange(points) : null;
    if (range) Object.assign(x, range);
  }
  x.ticks = { color: axisColour, font: { size: 11 }, maxTicksLimit: 10, maxRotation: 0, align: 'inner' };
  x.afterBuildTicks = (axis) => {
    axis.ticks = axis.ticks.filter((tick) => tick.value >= axis.min && tick.value <= axis.max);
  };
  x.grid = { color: grid };
  return x;
}

// The configuration of the dialog's chart over a copy of the source's
// points. opts: session (a session chart), win (the live window, minutes or
// "archive"), timing (the streaming timing), markers (the session's), t,
// token (a CSS custom property's name to its value).
export function modalChartConfig(def, points, { session, win, timing, markers, t, token }) {
  const colour = token(def.colourVar);
  const axisColour = token('--color-chart-axis');
  const grid = token('--color-chart-grid');
  const dataset = {
    label: t(def.labelKey),
    data: points,
    borderColor: colour,
    backgroundColor: alpha(colour, 0.25),
    fill: true,
    borderWidth: 2,
    tension: 0.2,
    cubicInterpolationMode: 'monotone',
    pointRadius: 0,
    pointHoverRadius: 6,
    spanGaps: false,
  };
  const plugins = {
    legend: { display: false },
    ...(session ? { annotation: { annotations: sessionMarkerLines(markers, sessionRange(points), t) } } : {}),
    tooltip: { ...tooltipOptions(def), padding: 12, titleFont: { size: 12 }, bodyFont: { size: 14, weight: 'bold' } },
  };
  const yTicks = {
    color: axisColour,
    font: { size: 11 },
    maxTicksLimit: 8,
    callback: (v) => `${formatFixed(v, def.decimals)} ${def.unit}`,
  };
  return {
    type: 'line',
    data: { datasets: [dataset] },
    options: {
      animation: false,
      maintainAspectRatio: false,
      parsing: false,
      plugins,
      scales: {
        x: modalXAxis({ session, win, points, timing, axisColour, grid }),
        // suggestedMax: a realtime axis gets its maximum from the page's
        // visible-range plug-in, as the live chart does, so both show the
        // same range.
        y: { min: 0, max: modalYMax(points, def), suggestedMax: def.max, ticks: yTicks, grid: { color: grid } },
      },
    },
  };
}

// The dialog's chart takes the source's points again; over a recording it
// follows the growing range, while a saved session keeps its own.
function followSource(chart, { source, def }, { savedSessionShown, sessionMarkers, t }) {
  const points = copyPoints(source.chart);
  chart.data.datasets[0].data = points;
  chart.options.scales.y.max = modalYMax(points, def);
  if (source.session) {
    const x = chart.options.scales.x;
    const range = savedSessionShown() ? { min: x.min, max: x.max } : sessionRange(points);
    if (range && !savedSessionShown()) Object.assign(x, range);
    chart.options.plugins.annotation = { annotations: sessionMarkerLines(sessionMarkers(), range, t) };
  }
  chart.update('none');
}

// A chart's definition with its label key (the older definitions have none).
const withLabelKey = (def) => ({
  ...def,
  labelKey: def.labelKey ?? (def.key === 'droprate' ? 'chart.dropRate' : `chart.${def.key}`),
});

export function createChartModal({
  Chart = globalThis.Chart,
  t,
  mount,
  countUsage = () => {},
  liveChart = () => null,
  sessionChart = () => null,
  sessionMarkers = () => [],
  savedSessionShown = () => false,
  windowMinutes = () => 15,
  timing = () => ({ refresh: 1000, delay: 1500, frameRate: 10 }),
} = {}) {
  let root = null;
  let chart = null;
  let timer = null;
  let current = null;

  async function ensure() {
    if (root) return root;
    root = await mount();
    if (!root) return null;
    // The dialog lives as long as the page: its listeners are never released.
    const scope = createViewScope();
    for (const node of root.querySelectorAll('[data-close]')) scope.listen(node, 'click', close);
    scope.listen(root, 'keydown', (e) => e.key === 'Escape' && close());
    return root;
  }

  const $ = (id) => root.querySelector(`#${id}`);

  function refreshStats() {
    const s = chartStats(chart.data.datasets[0].data, current.def);
    for (const k of ['current', 'min', 'max', 'avg']) $(`chart-modal-${k}`).textContent = s[k];
  }

  function refresh() {
    if (!chart || !current) return;
    followSource(chart, current, { savedSessionShown, sessionMarkers, t });
    refreshStats();
  }

  async function open(key, { from = 'live' } = {}) {
    const def = kChartDefs.find((d) => d.key === key);
    if (!def || !Chart) return false;
    const source = pickSource({ from, live: liveChart(key), session: from === 'session' ? sessionChart(key) : null });
    if (!source) return false;
    if (!(await ensure())) return false;
    close();
    const win = windowMinutes();
    current = { def: withLabelKey(def), source };
    $('chart-modal-title').textContent = t(current.def.labelKey);
    $('chart-modal-duration').textContent = durationText({ session: source.session, windowMinutes: win }, t);
    $('chart-modal-unit').textContent = def.unit;
    root.hidden = false;
    const config = modalChartConfig(current.def, copyPoints(source.chart), {
      session: source.session,
      win,
      timing: timing(),
      markers: source.session ? sessionMarkers() : [],
      t,
      token: cssToken,
    });
    chart = new Chart($('chart-modal-canvas').getContext('2d'), config);
    refreshStats();
    countUsage('chart_expanded');
    timer = setInterval(refresh, kRefreshMs);
    root.querySelector('.chart-modal-close')?.focus();
    return true;
  }

  function close() {
    if (timer !== null) clearInterval(timer);
    timer = null;
    chart?.destroy();
    chart = null;
    current = null;
    if (root) root.hidden = true;
  }

  return { open, close, isOpen: () => chart !== null, chart: () => chart };
}
