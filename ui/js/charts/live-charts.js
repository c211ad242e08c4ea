// The five charts of the live view. In the streaming windows they run on the
// streaming plug-in's realtime scale and show the newest points of their
// series buffers (900 points each); in the refreshed and archive windows
// they are rebuilt as plain time-axis charts whose data is replaced whole.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { getLocale } from '../i18n/i18n.js';
import { formatFixed } from '../core/format.js';
import { kMaxPoints, visiblePointCount } from './chart-series.js';
import { flushStreams } from './stream-driver.js';

export { kMaxPoints };

export const kChartDefs = Object.freeze([
  {
    id: 'chart-download',
    key: 'download',
    labelKey: 'chart.download',
    colourVar: '--color-chart-download',
    max: 300,
    unit: 'Mbps',
    decimals: 1,
    field: 'download',
    suffix: ' Mbps',
  },
  {
    id: 'chart-upload',
    key: 'upload',
    labelKey: 'chart.upload',
    colourVar: '--color-chart-upload',
    max: 40,
    unit: 'Mbps',
    decimals: 1,
    field: 'upload',
    suffix: ' Mbps',
  },
  {
    id: 'chart-latency',
    key: 'latency',
    labelKey: 'chart.latency',
    colourVar: '--color-chart-latency',
    max: 100,
    unit: 'ms',
    decimals: 0,
    field: 'latency',
    suffix: ' ms',
  },
  {
    id: 'chart-droprate',
    key: 'droprate',
    labelKey: 'chart.dropRate',
    colourVar: '--color-chart-droprate',
    max: 2,
    unit: '%',
    decimals: 2,
    field: 'dropRate',
    suffix: '%',
  },
  {
    id: 'chart-power',
    key: 'power',
    labelKey: 'chart.power',
    colourVar: '--color-chart-power',
    max: 150,
    unit: 'W',
    decimals: 0,
    field: 'power',
    suffix: ' W',
  },
]);

export const kBandMaxLabel = '__latencyMax';
export const kBandMinLabel = '__latencyMin';
export const kHiddenRefreshMs = 60_000;

export function cssColour(name, fallback, el = globalThis.document?.documentElement) {
  if (!el || typeof getComputedStyle !== 'function') return fallback;
  const v = getComputedStyle(el).getPropertyValue(name).trim();
  return v || fallback;
}

export function alpha(colour, a) {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return colour;
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${a})`;
}

// Streaming timing from the poll interval.
export function streamingTiming(pollMs = 1000, windowMinutes = 15) {
  return { frameRate: 10, refresh: pollMs, delay: pollMs + 500, duration: windowMinutes * 60000 };
}

// A realtime (streaming) x axis over `duration` ms with the timing's refresh,
// delay and frame rate.
export function realtimeAxis(timing, duration = timing.duration) {
  return {
    type: 'realtime',
    realtime: { duration, refresh: timing.refresh, delay: timing.delay, frameRate: timing.frameRate },
  };
}

// A hidden page pauses a realtime axis and slows its refresh to once a
// minute; the refresh it had is kept on the axis for the way back, and a
// poll-interval change made meanwhile lands there instead.
export function pauseRealtime(rt, paused) {
  rt.pause = paused;
  if (paused) {
    if (rt.$refresh === undefined) rt.$refresh = rt.refresh;
    rt.refresh = kHiddenRefreshMs;
  } else if (rt.$refresh !== undefined) {
    rt.refresh = rt.$refresh;
    delete rt.$refresh;
  }
}

export function retimeRealtime(rt, pollMs) {
  if (rt.$refresh !== undefined) rt.$refresh = pollMs;
  else rt.refresh = pollMs;
  rt.delay = streamingTiming(pollMs).delay;
}

export function pushPoint(data, point, limit = kMaxPoints) {
  data.push(point);
  if (data.length > limit) data.splice(0, data.length - limit);
}

export const themeColours = () => ({
  axis: cssColour('--color-chart-axis', '#9ca3af'),
  muted: cssColour('--color-chart-axis-muted', '#6b7280'),
  grid: cssColour('--color-chart-grid', '#374151'),
});

export function seriesDataset(def, { label = '', data = [], hoverRadius = 4, fillAlpha = 0.25 } = {}) {
  const colour = cssColour(def.colourVar, '#22d3ee');
  return {
    label,
    data,
    borderColor: colour,
    backgroundColor: alpha(colour, fillAlpha),
    fill: true,
    borderWidth: 2,
    tension: 0.2,
    cubicInterpolationMode: 'monotone',
    pointRadius: 0,
    pointHoverRadius: hoverRadius,
    spanGaps: false,
    order: 1,
  };
}

// The latency band: two hidden data sets behind the series, the maximum
// filled down to the minimum.
export function bandDatasets(def) {
  const fill = alpha(cssColour(def.colourVar, '#22d3ee'), 0.18);
  const common = {
    data: [],
    borderWidth: 0,
    pointRadius: 0,
    pointHoverRadius: 0,
    tension: 0.4,
    cubicInterpolationMode: 'monotone',
    backgroundColor: fill,
    order: 2,
    spanGaps: false,
  };
  return [
    { ...common, label: kBandMaxLabel, fill: '+1' },
    { ...common, label: kBandMinLabel, fill: false },
  ];
}

const kTimeFormats = ['millisecond', 'second', 'minute', 'hour', 'day', 'week', 'month', 'quarter', 'year'];
// Every chart's time axis writes its ticks through these: a 24-hour clock
// whatever the language (an English (UK) page reads "09:38", not "9:38 AM"),
// month names in the page's language through the date adapter's locale.
export const kClockFormats = Object.freeze({
  millisecond: 'HH:mm:ss',
  second: 'HH:mm:ss',
  minute: 'HH:mm',
  hour: 'HH:mm',
  day: 'MMM d',
  week: 'MMM d',
  month: 'MMM yyyy',
  quarter: 'MMM yyyy',
  year: 'MMM yyyy',
});
export const kArchiveFormats = Object.freeze({
  millisecond: 'MMM d HH:mm:ss',
  second: 'MMM d HH:mm:ss',
  minute: 'MMM d HH:mm',
  hour: 'MMM d HH:mm',
  day: 'MMM d',
  week: 'MMM d',
  month: 'MMM yyyy',
  quarter: 'MMM yyyy',
  year: 'MMM yyyy',
});
// The snapshot charts of the live view: "HH:mm" at every unit.
const kSnapshotFormats = Object.freeze(Object.fromEntries(kTimeFormats.map((u) => [u, 'HH:mm'])));

// The one place a chart's x axis gets its tick formats and date locale.
// kind: "clock" (dialogs, sessions), "snapshot" or "archive".
export function timeAxisFormat(axis, kind = 'clock', locale = getLocale()) {
  const formats = kind === 'archive' ? kArchiveFormats : kind === 'snapshot' ? kSnapshotFormats : kClockFormats;
  axis.time = { ...(axis.time ?? {}), displayFormats: { ...formats }, tooltipFormat: 'HH:mm:ss' };
  axis.adapters = adapterOptions(locale);
  return axis;
}

// A fixed tick unit and step giving at most `maxTicks` ticks over a span:
// left to itself the time scale tries every unit and measures every label,
// which costs more than drawing the lines.
const kTickSteps = [
  ['second', 1, 1000],
  ['second', 5, 5000],
  ['second', 15, 15_000],
  ['second', 30, 30_000],
  ['minute', 1, 60_000],
  ['minute', 5, 300_000],
  ['minute', 10, 600_000],
  ['minute', 15, 900_000],
  ['minute', 30, 1_800_000],
  ['hour', 1, 3_600_000],
  ['hour', 2, 7_200_000],
  ['hour', 3, 10_800_000],
  ['hour', 6, 21_600_000],
  ['hour', 12, 43_200_000],
  ['day', 1, 86_400_000],
  ['day', 2, 172_800_000],
  ['day', 7, 604_800_000],
  ['day', 14, 1_209_600_000],
  ['month', 1, 2_629_800_000],
];
export function tickStep(spanMs, maxTicks) {
  for (const [unit, stepSize, ms] of kTickSteps) if (spanMs / ms <= maxTicks) return { unit, stepSize };
  return { unit: 'month', stepSize: Math.ceil(spanMs / 2_629_800_000 / maxTicks) };
}

// An axis's visible ticks at whole steps of the local clock (10:00, 10:05,
// 10:10 ...; 00:00, 06:00, 12:00 ... over a day), as `afterBuildTicks`. The
// time scale itself steps from the first whole unit after its minimum, which
// puts a five-minute step's ticks at 10:02, 10:07 ...
export function roundTimeTicks(spanMs, maxTicks) {
  const found = kTickSteps.find(([, , ms]) => spanMs / ms <= maxTicks);
  const stepMs = found ? found[2] : Math.ceil(spanMs / 2_629_800_000 / maxTicks) * 2_629_800_000;
  return (axis) => {
    const { min, max } = axis;
    if (!Number.isFinite(min) || !Number.isFinite(max) || !(max > min)) return;
    const midnight = new Date(min);
    midnight.setHours(0, 0, 0, 0);
    const ticks = [];
    for (let at = midnight.getTime() + Math.ceil((min - midnight.getTime()) / stepMs) * stepMs; at <= max; at += stepMs)
      ticks.push({ value: at });
    axis.ticks = ticks;
  };
}

// A time axis over the `spanMs` ending at `to`, its ticks at whole steps of
// the local clock: the window the Network and router trend charts show.
export function roundTimeAxis(to, spanMs, maxTicks) {
  return {
    type: 'time',
    min: to - spanMs,
    max: to,
    time: tickStep(spanMs, maxTicks),
    afterBuildTicks: roundTimeTicks(spanMs, maxTicks),
  };
}

// A y-axis label rounded to the chart's own precision: the top of an axis
// is 1.1 × the largest point, and 1.1 × 100 is 110.00000000000001, which
// the chart's own formatter writes out in full.
const axisFormats = new Map();
export function axisTickText(value, decimals, locale = getLocale()) {
  const key = `${locale}|${decimals}`;
  let format = axisFormats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale, { maximumFractionDigits: decimals });
    } catch {
      format = new Intl.NumberFormat('en', { maximumFractionDigits: decimals });
    }
    axisFormats.set(key, format);
  }
  return format.format(Number(Number(value).toFixed(decimals)));
}

function yScale(def, colours) {
  return {
    min: 0,
    suggestedMax: def.max,
    grace: '10%',
    ticks: {
      color: colours.axis,
      font: { size: 9 },
      maxTicksLimit: 4,
      precision: def.decimals === 0 ? 0 : 1,
      callback: (v) => axisTickText(v, def.decimals),
    },
    grid: { color: colours.grid, lineWidth: 0.5 },
  };
}

// The cost of a realtime chart's quiet update each poll interval; the
// scrolling between updates is the stream driver's.
const kAdapterMemoSize = 2000;
const plainArg = (a) => a === undefined || typeof a === 'number' || typeof a === 'string' || typeof a === 'boolean';

function blankTickLabels(ticks) {
  for (const tick of ticks) tick.label = '';
}

// What a realtime chart was last laid out for: its size, its data sets and
// the top of its y axis (which the visible-range plug-in writes at every
// update, from the points in the window).
function layoutOf(chart) {
  return {
    width: chart.width,
    height: chart.height,
    datasets: chart.data.datasets.length,
    yMax: chart.config.options.scales?.y?.max,
  };
}

// A realtime chart's refresh, once a poll interval, brings new points and
// nothing else: the options, the size and (while the top of the y axis stays
// where it was) both axes are those of the last full update. The library's
// update would resolve every option again, rebuild both axes and lay the
// chart out, five charts a second, for the same result; here only its data
// sets are brought up to date and the hidden x axis's grid placed for the
// window's new range. False when anything else changed: the full update runs.
function refreshInPlace(chart) {
  const was = chart.$laidOut;
  const now = layoutOf(chart);
  if (!was || was.width !== now.width || was.height !== now.height || was.datasets !== now.datasets) return false;
  // The points pushed and trimmed since the last update, as the full update
  // takes them in first.
  chart._updateHiddenIndices();
  if (chart.notifyPlugins('beforeUpdate', { mode: 'quiet', cancelable: true }) === false) return true;
  // A new top of the y axis moves every tick and grid line; the plug-ins'
  // answers to the update just notified are the same when the full update
  // notifies it again.
  if (chart.config.options.scales?.y?.max !== was.yMax) return false;
  chart.$inPlace = true;
  try {
    const count = chart.data.datasets.length;
    for (let i = 0; i < count; i++) chart.getDatasetMeta(i).controller.buildOrUpdateElements(false);
    chart.notifyPlugins('beforeElementsUpdate');
    const x = chart.scales.x;
    const afterBuildTicks = chart.config.options.scales?.x?.afterBuildTicks;
    if (x && typeof afterBuildTicks === 'function') afterBuildTicks(x);
    if (chart.notifyPlugins('beforeDatasetsUpdate', { mode: 'quiet', cancelable: true }) !== false) {
      for (let i = 0; i < count; i++) chart._updateDataset(i, 'quiet');
      chart.notifyPlugins('afterDatasetsUpdate', { mode: 'quiet' });
    }
    chart.notifyPlugins('afterUpdate', { mode: 'quiet' });
    if (chart._lastEvent) chart._eventHandler(chart._lastEvent, true);
  } finally {
    chart.$inPlace = false;
  }
  chart.render();
  return true;
}

export const streamUpdates = {
  id: 'talvoStreamUpdates',
  // The streaming plug-in's refresh is a quiet update; the chart's update
  // (the plug-in's own, set when the chart was made) stays for every other.
  afterInit(chart) {
    const full = chart.update;
    chart.update = function update(mode) {
      if (mode === 'quiet' && refreshInPlace(this)) return;
      full.call(this, mode);
    };
  },
  afterUpdate(chart) {
    if (!chart.$inPlace) chart.$laidOut = layoutOf(chart);
  },
  // Hidden as they are, the realtime axis's time ticks are placed and
  // labelled through the date adapter at every update, at the same marks
  // each time; the adapter answers repeated questions from a table kept
  // per chart (the answers depend on nothing but the arguments).
  beforeLayout(chart) {
    const x = chart.scales?.x;
    const adapter = x?.type === 'realtime' ? x._adapter : null;
    if (!adapter || adapter.$memo) return;
    const memo = (chart.$adapterMemo ??= new Map());
    if (memo.size > kAdapterMemoSize) memo.clear();
    for (const name of ['format', 'add', 'startOf']) {
      if (typeof adapter[name] !== 'function') continue;
      const plain = adapter[name].bind(adapter);
      adapter[name] = (...args) => {
        if (!args.every(plainArg)) return plain(...args);
        const key = `${name}|${adapter.options?.locale ?? ''}|${args.join('|')}`;
        let v = memo.get(key);
        if (v === undefined) memo.set(key, (v = plain(...args)));
        return v;
      };
    }
    adapter.$memo = true;
    // Its tick labels are never drawn, but the time scale writes one for
    // every grid line at every update, through the date adapter at instants
    // that move with the clock (so the table above never answers them).
    if (x.options?.ticks?.display === false) x.generateTickLabels = blankTickLabels;
  },
  // The plug-in gives every point its own map of the coordinates a scroll
  // shifts, the y ones included, though only the realtime (x) ones
  // ever move. One shared map of the x coordinates per data set shifts the
  // same coordinates with half the work per point and scroll.
  afterDatasetUpdate(chart, { meta }) {
    const id = meta?.xAxisID;
    if (!id || chart.scales?.[id]?.type !== 'realtime') return;
    const shared = { x: { axisId: id }, cp1x: { axisId: id }, cp2x: { axisId: id } };
    for (const el of meta.data ?? []) el.$streaming = shared;
  },
};

// The time labels under a chart sit at the quarters of its window; the
// hidden x axis puts its grid lines at the same five instants (rebuilt with
// each update from the axis's range), so lines and labels always meet.
export function quarterTicks(axis) {
  const { min, max } = axis;
  if (!Number.isFinite(min) || !Number.isFinite(max) || !(max > min)) return;
  axis.ticks = [0, 1, 2, 3, 4].map((i) => ({ value: min + ((max - min) * i) / 4 }));
}

// The date adapter formats in the page language's locale (month names of
// the archive's axis, 12- or 24-hour clock as that locale writes it).
export function adapterOptions(locale = getLocale()) {
  return { date: { locale } };
}

// kind: "stream" (realtime axis) or "time" (plain time axis).
export function liveChartConfig(def, { kind, timing, label, plugins = [] }) {
  const colours = themeColours();
  const x =
    kind === 'stream'
      ? realtimeAxis(timing)
      : timeAxisFormat({ type: 'time', time: { ...tickStep(timing.duration, 6) } }, 'snapshot');
  x.ticks = { display: false, color: colours.axis, maxTicksLimit: 6 };
  // The quarter ticks replace whatever ticks the axis builds, so a realtime
  // axis builds none (its ticks come from the chart's labels, of which it has
  // none) instead of walking its window through the date adapter at every
  // update, thousands of throw-away date objects a minute for nothing.
  if (kind === 'stream') x.ticks.source = 'labels';
  x.grid = { color: colours.grid, drawTicks: false };
  x.afterBuildTicks = quarterTicks;
  x.adapters = adapterOptions();
  const datasets = [seriesDataset(def, { label })];
  if (def.key === 'latency') datasets.push(...bandDatasets(def));
  return {
    type: 'line',
    data: { datasets },
    options: {
      animation: false,
      maintainAspectRatio: false,
      responsive: true,
      parsing: false,
      normalized: true,
      layout: { padding: { right: 5 } },
      interaction: { mode: 'nearest', axis: 'x', intersect: false },
      // A streaming chart's refresh paints with the page's next update (feed).
      plugins: {
        // The library's own plug-ins that draw nothing here are off, not
        // just hidden: a hidden one still has its options resolved and its
        // box laid out at every update of every chart.
        legend: false,
        tooltip: false,
        title: false,
        subtitle: false,
        decimation: false,
        // No marker lines on the live charts: the annotation plug-in would
        // still walk each chart's options at every update and paint.
        annotation: false,
        ...(kind === 'stream'
          ? { streaming: { frameRate: timing.frameRate }, talvoStreamDriver: { refreshPaint: 'flush' } }
          : {}),
      },
      scales: { x, y: yScale(def, colours) },
    },
    plugins: kind === 'stream' ? [...plugins, streamUpdates] : plugins,
  };
}

const valueOf = (def, state) => {
  if (!state) return null;
  const raw = state[def.field];
  // Not measured (null) is a gap in the line, not a point at 0.
  return typeof raw === 'number' && Number.isFinite(raw) ? raw : null;
};

export function valueText(def, y) {
  return y === null ? '—' : `${formatFixed(y, def.decimals)}${def.suffix}`;
}

function setBand(chart, min = [], max = []) {
  const sets = chart.data.datasets;
  const hi = sets.find((d) => d.label === kBandMaxLabel);
  const lo = sets.find((d) => d.label === kBandMinLabel);
  if (hi) hi.data = max;
  if (lo) lo.data = min;
}

// One chart of a time-axis window: its series (and the latency band) whole;
// range fixes the x axis, none lets it follow the data.
function renderSeries(def, chart, series, range, onError) {
  chart.data.datasets[0].data = series[def.field] ?? [];
  if (def.key === 'latency') setBand(chart, series.latencyMin ?? [], series.latencyMax ?? []);
  const x = chart.options.scales.x;
  const pts = chart.data.datasets[0].data;
  if (range) {
    x.min = range.from;
    x.max = range.to;
  } else {
    delete x.min;
    delete x.max;
  }
  const span = range ? range.to - range.from : pts.length > 1 ? pts[pts.length - 1].x - pts[0].x : 0;
  if (x.type === 'time' && span > 0) Object.assign(x.time, tickStep(span, x.ticks.maxTicksLimit ?? 6));
  try {
    chart.update('none');
  } catch {
    try {
      chart.update('reset');
    } catch (err) {
      onError(def.key, err);
    }
  }
}

// The archive's tick labels on a time-axis chart, or the hidden quarter
// grid again; whether the chart has such an axis.
function archiveTicks(chart, on, colours) {
  const x = chart.options.scales.x;
  if (x.type !== 'time') return false;
  // The archive labels its own ticks; the first and last keep inside the
  // chart instead of being cut at its edges.
  x.ticks = on
    ? { display: true, maxTicksLimit: 7, color: colours.muted, font: { size: 10 }, maxRotation: 0, align: 'inner' }
    : { display: false, color: colours.axis, maxTicksLimit: 6 };
  x.afterBuildTicks = on ? undefined : quarterTicks;
  timeAxisFormat(x, on ? 'archive' : 'snapshot');
  // The unit and step for labels that can be read: at most 7 over what
  // the chart spans now (the overview was drawn before the ticks were on).
  const pts = chart.data.datasets[0].data;
  const span =
    Number.isFinite(x.min) && Number.isFinite(x.max)
      ? x.max - x.min
      : pts.length > 1
        ? pts[pts.length - 1].x - pts[0].x
        : 0;
  if (span > 0) Object.assign(x.time, tickStep(span, x.ticks.maxTicksLimit ?? 6));
  return true;
}

function pauseChart(chart, paused) {
  const rt = chart.options.scales.x.realtime;
  if (rt) pauseRealtime(rt, paused);
  // The plug-in's refresh timer keeps its period until it next fires: a
  // minute after a pause. Back on screen it starts again at once.
  const state = chart.scales?.x?.$realtime;
  if (!paused && state?.refreshTimerID) {
    clearInterval(state.refreshTimerID);
    delete state.refreshTimerID;
    delete state.refreshInterval;
  }
}

function themeChart(def, chart, colours) {
  const colour = cssColour(def.colourVar, '#22d3ee');
  for (const ds of chart.data.datasets) {
    if (ds.label === kBandMaxLabel || ds.label === kBandMinLabel) ds.backgroundColor = alpha(colour, 0.18);
    else {
      ds.borderColor = colour;
      ds.backgroundColor = alpha(colour, 0.25);
    }
  }
  const { x, y } = chart.options.scales;
  x.grid.color = colours.grid;
  y.grid.color = colours.grid;
  y.ticks.color = colours.axis;
  x.ticks.color = x.ticks.display ? colours.muted : colours.axis;
}

// A streaming chart's new point: in its buffer and among the points it shows.
function appendPoint(buffer, chart, point, limit) {
  pushPoint(buffer, point);
  pushPoint(chart.data.datasets[0].data, point, limit);
}

// The figure beside a chart's title.
function showValue(root, def, y) {
  const el = root?.querySelector?.(`[data-chart-value="${def.key}"]`);
  const text = valueText(def, y);
  if (el && el.textContent !== text) el.textContent = text;
}

// Redraws each chart after `change(def, chart)`, unless that says false.
function redrawEach(charts, change) {
  for (const { def, chart } of charts.values()) if (change(def, chart) !== false) chart.update('none');
}

// What the time-axis windows and the page's theme do to the charts, whatever
// their kind.
function wholeChartOps(charts) {
  return {
    // Time-axis data: series by field (and the latency band); range fixes
    // the x axis, none lets it follow the data.
    render(series, { range = null, onError = () => {} } = {}) {
      for (const { def, chart } of charts.values()) renderSeries(def, chart, series, range, onError);
    },
    setArchiveTicks(on) {
      const colours = themeColours();
      redrawEach(charts, (_def, chart) => archiveTicks(chart, on, colours));
    },
    applyTheme() {
      const colours = themeColours();
      redrawEach(charts, (def, chart) => themeChart(def, chart, colours));
    },
  };
}

// eslint-disable-next-line max-lines-per-function -- one closure over the streaming state the five charts share (kind, window, timing, pause); each of its parts is a few lines
export function createLiveCharts({
  Chart = globalThis.Chart,
  pollMs = 1000,
  root = globalThis.document,
  label = () => '',
  plugins = [],
  flush = flushStreams,
} = {}) {
  if (!Chart) return null;
  const charts = new Map();
  const buffers = Object.fromEntries(kChartDefs.map((d) => [d.key, []]));
  let kind = 'stream';
  let windowMinutes = 15;
  let timing = streamingTiming(pollMs, windowMinutes);
  let hidden = false;
  const $ = (id) => (root?.getElementById ? root.getElementById(id) : root?.querySelector?.(`#${id}`));
  const shown = () => visiblePointCount(windowMinutes, timing.delay);
  const whole = wholeChartOps(charts);

  function build(nextKind) {
    kind = nextKind;
    for (const def of kChartDefs) {
      const entry = charts.get(def.key);
      entry?.chart.destroy();
      const canvas = entry?.chart.canvas ?? $(def.id);
      if (!canvas) continue;
      const chart = new Chart(
        canvas.getContext('2d'),
        liveChartConfig(def, { kind, timing, label: label(def), plugins }),
      );
      if (kind === 'stream') chart.data.datasets[0].data = buffers[def.key].slice(-shown());
      if (entry) entry.chart = chart;
      else charts.set(def.key, { def, chart });
    }
    if (hidden) setPaused(true, { force: true });
  }

  // Every update of the telemetry service; points only in the streaming
  // windows, value labels always.
  function feed(state, at = Date.now()) {
    const stream = kind === 'stream';
    const limit = stream ? shown() : 0;
    for (const { def, chart } of charts.values()) {
      const y = valueOf(def, state);
      // No redraw of its own: the streaming refresh (every poll interval)
      // updates the chart quietly, and the point only scrolls into view
      // after the delay, which is longer than that interval.
      if (stream) appendPoint(buffers[def.key], chart, { x: at, y }, limit);
      // An update without a state (the dish went offline) leaves no value
      // standing as if it were current.
      showValue(root, def, state ? y : null);
    }
    // The charts' refresh paints, held for this update, go with its texts.
    if (kind === 'stream') flush();
  }

  // A new streaming window while streaming: the charts stay, their span and
  // the points they show follow it.
  function setStreamWindow(minutes) {
    windowMinutes = minutes;
    timing = { ...timing, duration: minutes * 60_000 };
    if (kind !== 'stream') return;
    redrawEach(charts, (def, chart) => {
      chart.options.scales.x.realtime.duration = timing.duration;
      chart.data.datasets[0].data = buffers[def.key].slice(-shown());
    });
  }

  // The back-fill's merged series (by field) become the buffers; none: the
  // buffers are emptied.
  function replaceBuffers(series = {}) {
    redrawEach(charts, (def, chart) => {
      buffers[def.key] = (series[def.field] ?? []).slice(-kMaxPoints);
      chart.data.datasets[0].data = buffers[def.key].slice(-shown());
      setBand(chart);
    });
  }

  function clear() {
    for (const def of kChartDefs) buffers[def.key] = [];
    replaceBuffers();
  }

  // Hidden page: the realtime charts pause and refresh once a minute.
  function setPaused(paused, { force = false } = {}) {
    if (paused === hidden && !force) return;
    hidden = paused;
    redrawEach(charts, (_def, chart) => pauseChart(chart, paused));
  }

  function setPollInterval(p) {
    timing = { ...streamingTiming(p, windowMinutes) };
    console.log(`[Charts] Polling rate updated: refresh ${p}ms, delay ${p + 500}ms`);
    if (kind !== 'stream') return;
    redrawEach(charts, (_def, chart) => {
      const rt = chart.options.scales.x.realtime;
      if (!rt) return false;
      retimeRealtime(rt, p);
      return true;
    });
  }

  const offTheme = bus.on(EVENTS.THEME_CHANGE, whole.applyTheme);

  build('stream');
  return {
    charts,
    buffers: () => buffers,
    kind: () => kind,
    windowMinutes: () => windowMinutes,
    timing: () => ({ ...timing }),
    shownPoints: shown,
    build,
    feed,
    setStreamWindow,
    replaceBuffers,
    clear,
    ...whole,
    setPaused,
    setPollInterval,
    destroy() {
      offTheme();
      for (const { chart } of charts.values()) chart.destroy();
      charts.clear();
    },
  };
}
