// The five charts of the session view: an empty state until something is
// recorded or loaded, realtime charts while a session records, fixed-range
// time-axis charts for a saved session, with the session's markers as
// vertical lines and a brush of their own.
import {
  kChartDefs,
  alpha,
  cssColour,
  seriesDataset,
  streamingTiming,
  realtimeAxis,
  themeColours,
  valueText,
  pauseRealtime,
  retimeRealtime,
  timeAxisFormat,
  axisTickText,
} from './live-charts.js';
import { createBrush, brushDrawPlugin } from './brush.js';
import { createUnifiedTooltip } from './chart-plugins.js';
import { kMarkerColours } from '../config/defaults.js';
import { getLocale } from '../i18n/i18n.js';
import { formatFixed } from '../core/format.js';
import { EVENTS } from '../events/names.js';
import { elIn } from '../core/dom.js';

export const kRecordingDurationMs = 300_000;
// The shortest window a young recording is drawn in.
export const kRecordingMinWindowMs = 10_000;
export const kSessionTooltipReachMs = 60_000;
export const kMarkerEdgeShare = 0.15;
export const kMarkerLabelShiftPx = 30;

// The time labels of a session chart: a step from this list wide enough
// that no two labels touch at the chart's width, no label cut at either end,
// written as 24-hour clock times ("HH:mm", with seconds under a minute's
// step) in the page language.
export const kTimeStepsMs = Object.freeze(
  [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400].map((s) => s * 1000),
);
export const kTickGapPx = 12;

export function tickStepFor(spanMs, widthPx, labelPx) {
  if (!(spanMs > 0) || !(widthPx > 0)) return null;
  const need = ((labelPx + kTickGapPx) * spanMs) / widthPx;
  return kTimeStepsMs.find((s) => s >= need) ?? Math.ceil(need / 86_400_000) * 86_400_000;
}

export function clockLabel(ts, stepMs, locale) {
  const opts = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
  if (stepMs < 60_000) opts.second = '2-digit';
  try {
    return new Intl.DateTimeFormat(locale, opts).format(new Date(ts));
  } catch {
    return new Intl.DateTimeFormat('en-GB', opts).format(new Date(ts));
  }
}

function labelWidth(axis, withSeconds) {
  const sample = withSeconds ? '00:00:00' : '00:00';
  const size = axis.options?.ticks?.font?.size ?? 9;
  const ctx = axis.ctx;
  if (ctx?.measureText) {
    const saved = ctx.font;
    ctx.font = `${size}px ${globalThis.Chart?.defaults?.font?.family ?? 'sans-serif'}`;
    const w = ctx.measureText(sample).width;
    ctx.font = saved;
    if (w > 0) return w;
  }
  return sample.length * size * 0.62;
}

// afterBuildTicks of the x axis (realtime or plain time).
export function sessionTimeTicks(axis) {
  const { min, max, width } = axis;
  if (!Number.isFinite(min) || !Number.isFinite(max) || !(max > min) || !(width > 0)) return;
  let step = tickStepFor(max - min, width, labelWidth(axis, true));
  if (step >= 60_000) step = tickStepFor(max - min, width, labelWidth(axis, false));
  const msPerPx = (max - min) / width;
  const half = (labelWidth(axis, step < 60_000) / 2 + 1) * msPerPx;
  // Steps of a minute and more fall on whole local minutes; time zones are
  // whole quarter hours apart from UTC, so whole multiples of the step are.
  const offset = new Date(min).getTimezoneOffset() * 60_000;
  const ticks = [];
  for (let v = Math.ceil((min + half - offset) / step) * step + offset; v <= max - half; v += step)
    ticks.push({ value: v });
  axis.ticks = ticks;
  axis.$talvoStep = step;
}

function sessionTimeAxis(x) {
  return {
    ...x,
    afterBuildTicks: sessionTimeTicks,
    ticks: {
      display: true,
      color: themeColours().muted,
      font: { size: 9 },
      maxRotation: 0,
      autoSkip: false,
      // The time scale hands the callback its own text; the label is written from the tick's instant.
      callback(_text, index, ticks) {
        return clockLabel(ticks[index]?.value, this.$talvoStep ?? 60_000, getLocale());
      },
    },
    grid: { display: false },
  };
}

// An unknown marker colour name is gray.
export const markerColour = (name) => kMarkerColours[name] ?? kMarkerColours.gray;

// One vertical line per marker; with labels (the chart dialog), a label at
// the top, pushed inwards near either end of the range.
export function markerAnnotations(markers, { labels = false, range = null, t = (k) => k } = {}) {
  const out = {};
  (markers ?? []).forEach((m, i) => {
    const ts = Number(m?.timestamp);
    if (!Number.isFinite(ts)) return;
    const colour = markerColour(m.colorName ?? 'gray');
    const line = { type: 'line', scaleID: 'x', value: ts, borderColor: colour, borderWidth: 2 };
    if (labels) {
      let xAdjust = 0;
      if (range && range.max > range.min) {
        const share = (ts - range.min) / (range.max - range.min);
        if (share > 1 - kMarkerEdgeShare) xAdjust = -kMarkerLabelShiftPx;
        else if (share < kMarkerEdgeShare) xAdjust = kMarkerLabelShiftPx;
      }
      line.label = {
        display: true,
        content: m.labelKey ? t(m.labelKey) : (m.label ?? ''),
        position: 'start',
        // White on the marker's own colour, which the user picked.
        color: '#ffffff',
        backgroundColor: colour,
        font: { size: 9, weight: 'bold' },
        padding: { x: 4, y: 2 },
        borderRadius: 3,
        xAdjust,
      };
    }
    out[`marker${i}`] = line;
  });
  return out;
}

// The saved session's series by chart: every point, null where absent.
export function sessionSeries(points) {
  const out = Object.fromEntries(kChartDefs.map((d) => [d.key, []]));
  for (const p of Array.isArray(points) ? points : []) {
    const x = Number(p?.timestamp);
    if (!Number.isFinite(x)) continue;
    for (const d of kChartDefs) {
      const v = p[d.field];
      out[d.key].push({ x, y: typeof v === 'number' && Number.isFinite(v) ? v : null });
    }
  }
  return out;
}

export function sessionYMax(points, def) {
  let top = -Infinity;
  for (const p of points) if (typeof p.y === 'number' && p.y > top) top = p.y;
  return Math.max(top === -Infinity ? 0 : 1.1 * top, def.max);
}

export function tooltipOptions(def) {
  return {
    enabled: true,
    backgroundColor: cssColour('--color-chart-tooltip-bg', 'rgba(17, 24, 39, 0.95)'),
    titleColor: cssColour('--color-chart-tooltip-title', '#9ca3af'),
    bodyColor: cssColour('--color-chart-tooltip-text', '#f3f4f6'),
    borderColor: cssColour('--color-chart-tooltip-border', '#374151'),
    borderWidth: 1,
    padding: 8,
    displayColors: false,
    callbacks: {
      title: (items) =>
        items[0]
          ? new Date(items[0].parsed.x).toLocaleTimeString(getLocale(), {
              hour: '2-digit',
              minute: '2-digit',
              second: '2-digit',
            })
          : '',
      label: (item) => (item.parsed.y === null ? '—' : `${formatFixed(item.parsed.y, def.decimals)} ${def.unit}`),
    },
  };
}

// The parts below share one state `c`: the deps `d`, the charts by key,
// whether a saved session is loaded, its time bounds and markers, whether
// the page is hidden, the brush and its reset, the shared tooltip.
const chartLabel = (c, def) => c.d.t(def.labelKey);

function discard(c) {
  c.brush.disable();
  c.tooltip?.hide();
  for (const { chart } of c.charts.values()) chart.destroy();
  c.charts.clear();
}

function forget(c) {
  discard(c);
  c.loaded = false;
  c.bounds = null;
  c.markers = [];
}

// The note that the session has no positions, with its way to the
// geolocation settings (or the help page); gone when the bus says so.
function gpsHintLine(c, hint) {
  const { d, el } = c;
  const warn = el('p', 'session-charts-gps-hint', hint.message ?? '');
  if (hint.linkText) {
    const link = el('button', 'link-button', hint.linkText);
    link.type = 'button';
    link.addEventListener('click', () =>
      hint.prompt ? d.bus?.emit(EVENTS.SETTINGS_OPEN_GEOLOCATION) : d.openUrl(hint.url),
    );
    warn.append(' ', link);
  }
  const off = d.bus?.on(EVENTS.GPS_HINT_HIDE, () => {
    warn.remove();
    off?.();
  });
  return warn;
}

function showEmptyState(c) {
  const { d, el } = c;
  forget(c);
  if (!d.container) return;
  const box = el('div', 'session-charts-empty');
  const icon = el('div', 'session-charts-empty-icon', '◉');
  icon.setAttribute('aria-hidden', 'true');
  const line = el('p', 'session-charts-empty-text');
  const open = el('button', 'link-button', d.t('chart.orLoadSession'));
  open.type = 'button';
  open.addEventListener('click', () => d.bus?.emit(EVENTS.SESSION_OPEN_SAVED));
  line.append(el('span', '', d.t('chart.startRecording')), ' ', open, ' ', el('span', '', d.t('chart.toSeeChartData')));
  box.append(icon, line);
  const hint = d.gpsHint();
  if (hint) box.append(gpsHintLine(c, hint));
  d.container.replaceChildren(box);
}

function chartBlock(c, def, labels) {
  const { d, el } = c;
  const block = el('section', 'session-chart');
  block.id = `session-${def.id}-container`;
  const head = el('div', 'session-chart-head');
  const value = el('span', 'session-chart-value', '—');
  value.id = `session-${def.id}-value`;
  const expand = el('button', 'session-chart-expand', '⤢');
  expand.type = 'button';
  expand.dataset.hoverTip = d.t('chart.expand');
  expand.setAttribute('aria-label', d.t('chart.expand'));
  expand.dataset.expandSession = def.key;
  expand.addEventListener('click', () => d.onExpand(def.key));
  head.append(el('span', 'session-chart-label', chartLabel(c, def)), value, expand);
  const canvas = el('canvas');
  canvas.id = `session-${def.id}`;
  const times = el('div', 'session-chart-times');
  for (const text of labels) times.append(el('span', '', text));
  block.append(head, canvas, times);
  return block;
}

function buildChart(c, def, config) {
  const canvas = c.d.root.getElementById(`session-${def.id}`);
  if (!canvas) return;
  c.charts.set(def.key, { def, chart: new c.d.Chart(canvas.getContext('2d'), config) });
}

function baseOptions(def, x) {
  const c = themeColours();
  return {
    animation: false,
    maintainAspectRatio: false,
    responsive: true,
    parsing: false,
    layout: { padding: { right: 5 } },
    interaction: { mode: 'nearest', axis: 'x', intersect: false },
    scales: {
      x: sessionTimeAxis(x),
      y: {
        min: 0,
        suggestedMax: def.max,
        grace: '10%',
        ticks: { color: c.axis, font: { size: 9 }, maxTicksLimit: 4, callback: (v) => axisTickText(v, def.decimals) },
        grid: { display: true, color: c.grid, lineWidth: 0.5 },
      },
    },
  };
}

function prepareRecording(c) {
  const { d } = c;
  forget(c);
  if (!d.container) return false;
  c.recordingStart = null;
  d.container.replaceChildren(...kChartDefs.map((def) => chartBlock(c, def, ['', '', '', '', d.t('chart.now')])));
  const timing = streamingTiming(d.pollMs(), kRecordingDurationMs / 60_000);
  for (const def of kChartDefs) {
    const options = baseOptions(def, timeAxisFormat(realtimeAxis(timing, kRecordingDurationMs)));
    options.plugins = {
      legend: { display: false },
      tooltip: tooltipOptions(def),
      streaming: { frameRate: timing.frameRate },
      annotation: { annotations: {} },
    };
    buildChart(c, def, {
      type: 'line',
      data: { datasets: [seriesDataset(def, { label: chartLabel(c, def) })] },
      options,
      plugins: [brushDrawPlugin],
    });
  }
  if (c.hidden) setPaused(c, true, { force: true });
  return true;
}

// A recording younger than the window is drawn from its start, not as a
// sliver at the right of minutes that were never recorded: the window
// grows with it up to its full five minutes.
function fitWindow(c, chart, at) {
  c.recordingStart ??= at;
  const rt = chart.options.scales.x.realtime;
  if (!rt) return;
  const age = at - c.recordingStart + (rt.delay ?? 0);
  rt.duration = Math.min(kRecordingDurationMs, Math.max(kRecordingMinWindowMs, age));
}

function append(c, state, at) {
  if (c.loaded) return;
  for (const { def, chart } of c.charts.values()) {
    fitWindow(c, chart, at);
    const raw = state ? state[def.field] : null;
    const y = typeof raw === 'number' && Number.isFinite(raw) ? raw : null;
    chart.data.datasets[0].data.push({ x: at, y });
    chart.update('quiet');
    if (state) {
      const v = c.d.root.getElementById(`session-${def.id}-value`);
      if (v) v.textContent = valueText(def, y);
    }
  }
}

function applyMarkers(c) {
  for (const { chart } of c.charts.values()) {
    const plugins = chart.options.plugins ?? (chart.options.plugins = {});
    plugins.annotation = { annotations: markerAnnotations(c.markers, { t: c.d.t }) };
    chart.update('none');
  }
}

function applyBounds(c, chart) {
  const x = chart.options.scales.x;
  if (c.bounds) {
    x.min = c.bounds.min;
    x.max = c.bounds.max;
  } else {
    delete x.min;
    delete x.max;
  }
}

// The saved session's series, with its markers and time bounds kept for
// the charts' annotations and x range.
function takeSaved(c, data, given, timeBounds) {
  c.markers = Array.isArray(given) ? [...given] : [];
  c.bounds =
    timeBounds && Number.isFinite(timeBounds.min) && Number.isFinite(timeBounds.max)
      ? { min: timeBounds.min, max: timeBounds.max }
      : null;
  return sessionSeries(data);
}

function savedChartConfig(c, def, points) {
  const options = baseOptions(def, timeAxisFormat({ type: 'time' }));
  options.scales.y.max = sessionYMax(points, def);
  options.plugins = {
    legend: { display: false },
    tooltip: { enabled: false },
    annotation: { annotations: markerAnnotations(c.markers, { t: c.d.t }) },
  };
  if (c.bounds) Object.assign(options.scales.x, { min: c.bounds.min, max: c.bounds.max });
  return {
    type: 'line',
    data: { datasets: [seriesDataset(def, { label: chartLabel(c, def), data: points })] },
    options,
    plugins: [brushDrawPlugin],
  };
}

// A saved session's charts share one tooltip over all five, by time.
function attachTooltip(c) {
  if (!c.d.root.body) return;
  if (c.tooltip) {
    c.tooltip.attach();
    return;
  }
  c.tooltip = createUnifiedTooltip(() => c.charts.values(), {
    zoom: c.d.zoom,
    label: (def) => chartLabel(c, def),
    byTime: true,
    reachMs: kSessionTooltipReachMs,
    doc: c.d.root,
  });
}

function loadSaved(c, { data, markers: given = [], timeBounds = null } = {}) {
  if (!Array.isArray(data) || data.length === 0) {
    console.warn('[Charts] No valid session data to load into charts');
    return false;
  }
  if (!c.d.container) return false;
  discard(c);
  const series = takeSaved(c, data, given, timeBounds);
  c.d.container.replaceChildren(...kChartDefs.map((def) => chartBlock(c, def, ['', '', '', '', ''])));
  for (const def of kChartDefs) buildChart(c, def, savedChartConfig(c, def, series[def.key]));
  c.loaded = true;
  attachTooltip(c);
  return true;
}

function updateLoaded(c, { data, markers: given = [], timeBounds = null } = {}) {
  if (!c.loaded || c.charts.size !== kChartDefs.length) return false;
  const series = takeSaved(c, data, given, timeBounds);
  for (const { def, chart } of c.charts.values()) {
    chart.data.datasets[0].data = series[def.key];
    chart.options.scales.y.max = sessionYMax(series[def.key], def);
    chart.options.plugins.annotation = { annotations: markerAnnotations(c.markers, { t: c.d.t }) };
    applyBounds(c, chart);
    chart.update('none');
  }
  return true;
}

function setPaused(c, paused, { force = false } = {}) {
  if (paused === c.hidden && !force) return;
  c.hidden = paused;
  for (const { chart } of c.charts.values()) {
    const rt = chart.options.scales.x.realtime;
    if (rt) pauseRealtime(rt, paused);
    chart.update('none');
  }
}

function setPollInterval(c, p) {
  for (const { chart } of c.charts.values()) {
    const rt = chart.options.scales.x.realtime;
    if (!rt) continue;
    retimeRealtime(rt, p);
    chart.update('none');
  }
}

function applyTheme(c) {
  const colours = themeColours();
  for (const { def, chart } of c.charts.values()) {
    const colour = cssColour(def.colourVar, '#22d3ee');
    const ds = chart.data.datasets[0];
    ds.borderColor = colour;
    ds.backgroundColor = alpha(colour, 0.25);
    chart.options.scales.x.ticks.color = colours.muted;
    chart.options.scales.y.ticks.color = colours.axis;
    chart.options.scales.y.grid.color = colours.grid;
    if (chart.options.plugins.tooltip?.enabled) Object.assign(chart.options.plugins.tooltip, tooltipOptions(def));
    chart.update('none');
  }
}

function relabel(c) {
  for (const { def, chart } of c.charts.values()) {
    chart.data.datasets[0].label = chartLabel(c, def);
    const head = c.d.root.getElementById(`session-${def.id}-container`)?.querySelector('.session-chart-label');
    if (head) head.textContent = chartLabel(c, def);
  }
}

// deps: Chart, container (session-charts-container), t, bus, pollMs(),
//       gpsHint() ({message, linkText, url, prompt} or null), openUrl(url),
//       onExpand(key), zoom(), root (document)
export function createSessionCharts(deps) {
  const d = {
    Chart: globalThis.Chart,
    root: globalThis.document,
    t: (k) => k,
    pollMs: () => 1000,
    gpsHint: () => null,
    openUrl: () => {},
    onExpand: () => {},
    zoom: () => 1,
    ...deps,
  };
  const charts = new Map();
  const c = { d, charts, el: elIn(d.root), loaded: false, bounds: null, markers: [], hidden: false, onReset: null };
  c.brush = createBrush({ charts: () => [...charts.values()].map((e) => e.chart), zoom: d.zoom });
  c.tooltip = null;
  // The empty state's sentence is built from its words: built again in a
  // new language.
  d.bus?.on(EVENTS.LANGUAGE_CHANGED, () => {
    if (d.container?.querySelector(':scope > .session-charts-empty')) showEmptyState(c);
  });
  return {
    showEmptyState: () => showEmptyState(c),
    prepareRecording: () => prepareRecording(c),
    append: (state, at = Date.now()) => append(c, state, at),
    loadSaved: (saved) => loadSaved(c, saved),
    updateLoaded: (saved) => updateLoaded(c, saved),
    addMarker(marker) {
      c.markers.push(marker);
      applyMarkers(c);
    },
    relabelMarker(index, text) {
      if (!c.markers[index]) return false;
      c.markers[index] = { ...c.markers[index], label: text, labelKey: undefined };
      applyMarkers(c);
      return true;
    },
    enableBrush(select, reset) {
      c.onReset = reset ?? null;
      c.brush.enable(select);
    },
    disableBrush: () => c.brush.disable(),
    resetBrush() {
      c.brush.clear();
      c.onReset?.();
    },
    resize() {
      for (const { chart } of charts.values()) chart.resize();
    },
    setPaused: (paused, opts) => setPaused(c, paused, opts),
    setPollInterval: (p) => setPollInterval(c, p),
    applyTheme: () => applyTheme(c),
    relabel: () => relabel(c),
    isLoaded: () => c.loaded,
    bounds: () => (c.bounds ? { ...c.bounds } : null),
    markers: () => c.markers.map((m) => ({ ...m })),
    chart: (key) => charts.get(key)?.chart ?? null,
    charts,
    brush: c.brush,
  };
}
