// Plug-ins every chart of the page shares (zoom correction, crosshair,
// visible-range maximum, accessible description) and the tooltip that
// reads all live charts at one instant.
import { cssColour } from './live-charts.js';
import { streamDriver } from './stream-driver.js';
import { getLocale, t } from '../i18n/i18n.js';
import { formatFixed } from '../core/format.js';
import { el } from '../core/dom.js';

export const kDefaultDurationMs = 900_000;
export const kTooltipReachMs = 2000;
const kQuietLabelMs = 15_000;

// The y maximum of a realtime chart follows what is on screen now, not the
// whole buffer: an old spike scrolled out must not flatten the live line.
export function visibleRangeMax(points, { now, delay = 0, duration = kDefaultDurationMs, suggestedMax = 0 }) {
  const top = topInside(points, now - delay - duration, now - delay);
  return Math.max(top === -Infinity ? 0 : 1.1 * top, suggestedMax ?? 0);
}

// Largest y among the points inside [from, to]; `top` carries a running
// maximum across several data sets (-Infinity: none yet).
function topInside(points, from, to, top = -Infinity) {
  if (points) {
    for (let i = 0; i < points.length; i++) {
      const p = points[i];
      if (p && typeof p.y === 'number' && Number.isFinite(p.y) && p.x >= from && p.x <= to && p.y > top) top = p.y;
    }
  }
  return top;
}

// One formatter for the page: building one per call (what toLocaleTimeString
// does) costs more than the rest of the description.
// Made again only when the page's language (its formatting locale) changes.
const formats = new Map();
function localeFormat(kind, options) {
  const locale = getLocale();
  const key = `${kind}|${locale}`;
  let f = formats.get(key);
  if (!f) formats.set(key, (f = new Intl.DateTimeFormat(locale, options)));
  return f;
}
const hhmm = (ms) => localeFormat('hm', { hour: '2-digit', minute: '2-digit' }).format(ms);
export const hhmmss = (ms) => localeFormat('hms', { hour: '2-digit', minute: '2-digit', second: '2-digit' }).format(ms);

export function chartDescription({ title, labels = [], datasets = [] }, formatTime = hhmm) {
  let text = title || t('chart.title');
  let first = Infinity;
  let last = -Infinity;
  let times = 0;
  const parts = [];
  for (const ds of datasets) {
    const data = ds.data ?? [];
    const described = !(typeof ds.label === 'string' && ds.label.startsWith('__'));
    let sum = 0;
    let count = 0;
    let peak = -Infinity;
    for (let i = 0; i < data.length; i++) {
      const p = data[i];
      if (p && typeof p.x === 'number') {
        times++;
        if (p.x < first) first = p.x;
        if (p.x > last) last = p.x;
      }
      if (!described) continue;
      const y = typeof p === 'number' ? p : p?.y;
      if (typeof y !== 'number' || !Number.isFinite(y)) continue;
      sum += y;
      count++;
      if (y > peak) peak = y;
    }
    if (count)
      parts.push(
        t('chart.describeSeries', {
          label: ds.label ?? '',
          average: formatFixed(sum / count, 1),
          peak: formatFixed(peak, 1),
        }),
      );
  }
  if (labels.length >= 2) text = t('chart.describeSpan', { title: text, start: labels[0], end: labels.at(-1) });
  else if (times >= 2) text = t('chart.describeSpan', { title: text, start: formatTime(first), end: formatTime(last) });
  return parts.length ? `${text}. ${parts.join('. ')}.` : `${text}.`;
}

// Nearest point to t, scanning from the newest backwards and stopping once
// the distance grows (the points are in time order).
export function nearestIndex(points, t) {
  let best = -1;
  let bestDist = Infinity;
  for (let i = (points?.length ?? 0) - 1; i >= 0; i--) {
    const d = Math.abs(points[i].x - t);
    if (d > bestDist) break;
    bestDist = d;
    best = i;
  }
  return best;
}

// One row per live chart at instant t: the value when a point with a value
// lies within reach, else a dash.
export function tooltipRows(series, t, reachMs = kTooltipReachMs) {
  return series.map(({ def, points }) => {
    const i = nearestIndex(points, t);
    const p = i >= 0 ? points[i] : null;
    const hit = p && typeof p.y === 'number' && Number.isFinite(p.y) && Math.abs(p.x - t) <= reachMs;
    return {
      key: def.key,
      index: hit ? i : -1,
      point: hit ? p : null,
      text: hit ? `${formatFixed(p.y, def.decimals)} ${def.unit}` : '—',
    };
  });
}

export function tooltipPosition({ x, y, width, height }, viewport, zoom = 1) {
  const z = zoom || 1;
  const vw = viewport.width / z;
  const vh = viewport.height / z;
  let left = x / z + 14;
  let top = y / z - 10 - height;
  if (left + width > vw - 8) left = x / z - 14 - width;
  top = Math.max(8, Math.min(top, vh - 8 - height));
  return { left, top };
}

export function createChartPlugins({ zoom = () => 1 } = {}) {
  const zoomCorrection = {
    id: 'talvoZoomCorrection',
    beforeEvent(_chart, args) {
      const z = zoom();
      const e = args.event;
      if (!z || z === 1 || !e || e.__zoomCorrected) return;
      e.x /= z;
      e.y /= z;
      e.__zoomCorrected = true;
    },
  };
  const crosshair = {
    id: 'talvoCrosshair',
    afterDatasetsDraw(chart) {
      const c = chart.$crosshair;
      const yScale = chart.scales?.y;
      if (!c || !yScale) return;
      const ctx = chart.ctx;
      ctx.save();
      ctx.strokeStyle = cssColour('--color-chart-crosshair', '#6b7280');
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(c.x, yScale.top);
      ctx.lineTo(c.x, yScale.bottom);
      ctx.stroke();
      if (c.y !== undefined && c.y !== null) {
        ctx.beginPath();
        ctx.arc(c.x, c.y, 3.5, 0, Math.PI * 2);
        ctx.fillStyle = chart.data.datasets[0]?.borderColor ?? '#22d3ee';
        ctx.fill();
        ctx.lineWidth = 1.5;
        ctx.strokeStyle = cssColour('--color-chart-tooltip-bg', 'rgba(17, 24, 39, 0.95)');
        ctx.stroke();
      }
      ctx.restore();
    },
  };
  const visibleRange = {
    id: 'talvoVisibleRange',
    beforeUpdate(chart) {
      const x = chart.options?.scales?.x;
      const y = chart.options?.scales?.y;
      if (!x || x.type !== 'realtime' || !y) return;
      const rt = x.realtime ?? {};
      const to = Date.now() - (rt.delay ?? 0);
      const from = to - (rt.duration ?? kDefaultDurationMs);
      let top = -Infinity;
      for (const ds of chart.data.datasets) top = topInside(ds.data, from, to, top);
      y.max = Math.max(top === -Infinity ? 0 : 1.1 * top, y.suggestedMax ?? 0);
    },
  };
  const accessible = {
    id: 'talvoAccessibleLabel',
    afterUpdate(chart, args) {
      const canvas = chart.canvas;
      if (!canvas) return;
      // A streaming chart's refresh (a quiet update once a poll interval)
      // moves its window by a second: the label, averages and peaks over
      // the whole window, is written again only every kQuietLabelMs, not at
      // each refresh, where every point would be walked again for it.
      const at = Date.now();
      if (args?.mode === 'quiet' && canvas.hasAttribute('aria-label') && at - (chart.$labelledAt ?? 0) < kQuietLabelMs)
        return;
      chart.$labelledAt = at;
      const title = chart.options?.plugins?.title?.text || canvas.dataset.title || '';
      if (canvas.getAttribute('role') !== 'img') canvas.setAttribute('role', 'img');
      const label = chartDescription({ title, labels: chart.data.labels ?? [], datasets: chart.data.datasets });
      if (canvas.getAttribute('aria-label') !== label) canvas.setAttribute('aria-label', label);
    },
  };
  return [zoomCorrection, crosshair, visibleRange, accessible];
}

let registered = false;

export function registerChartPlugins(Chart = globalThis.Chart, options) {
  if (registered || !Chart?.register) return;
  registered = true;
  Chart.register(...createChartPlugins(options), streamDriver);
  followPageLocale(Chart);
}

// The axes write their numbers as the page's language does ("0,5" in
// German), not in the library's default English; charts drawn after a
// language change take the new one.
export function followPageLocale(Chart = globalThis.Chart) {
  if (Chart?.defaults) Chart.defaults.locale = getLocale();
}

// One chart's row of the shared tooltip: its colour, its name, its value.
function tooltipLine(doc, chart, name, text) {
  const line = el('div', null, null, doc);
  const dot = el('span', null, '●', doc);
  dot.style.color = chart.data.datasets[0].borderColor;
  line.append(dot, el('span', null, ` ${name} `, doc), el('b', null, text, doc));
  return line;
}

// The crosshair the chart draws at time t (and at its point, if it has one).
function setCrosshair(chart, t, point) {
  const xs = chart.scales?.x;
  const ys = chart.scales?.y;
  if (!xs || !ys) return;
  chart.$crosshair = { x: xs.getPixelForValue(t), y: point ? ys.getPixelForValue(point.y) : null };
  chart.draw();
}

function placeTooltip(box, pointer, zoom) {
  const rect = box.getBoundingClientRect();
  const pos = tooltipPosition(
    { x: pointer.x, y: pointer.y, width: rect.width, height: rect.height },
    { width: innerWidth, height: innerHeight },
    zoom,
  );
  box.style.left = `${pos.left}px`;
  box.style.top = `${pos.top}px`;
}

// The time the tooltip is for: under the pointer (byTime), else the time
// of the nearest point, null when that point is the one already shown.
function pointerTime(chart, event, { byTime, zoom, lastIndex }) {
  if (byTime) {
    const xs = chart.scales?.x;
    return xs ? { t: Math.round(xs.getValueForPixel(event.offsetX / (zoom() || 1))), index: lastIndex } : null;
  }
  const hits = chart.getElementsAtEventForMode(event, 'nearest', { intersect: false, axis: 'x' }, false);
  const hit = hits.find((h) => h.datasetIndex === 0);
  if (!hit || hit.index === lastIndex) return null;
  const t = chart.data.datasets[0].data[hit.index]?.x;
  return { t: typeof t === 'number' ? t : null, index: hit.index };
}

// The floating box the live charts share: one time, one row per chart.
// byTime: keyed by the time under the pointer instead of the nearest data
// index (the session charts, whose points are sparse), with its own reach.
export function createUnifiedTooltip(
  entries,
  { zoom = () => 1, label = (def) => def.key, doc = document, byTime = false, reachMs = kTooltipReachMs } = {},
) {
  const box = el('div', 'chart-unified-tooltip', null, doc);
  box.style.cssText = 'position: fixed; z-index: 10000; pointer-events: none; display: none;';
  doc.body.append(box);
  let lastIndex = -1;
  let frame = null;
  let pointer = { x: 0, y: 0 };

  function hide() {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    lastIndex = -1;
    box.style.display = 'none';
    for (const { chart } of entries()) {
      if (chart.$crosshair) {
        chart.$crosshair = null;
        chart.draw();
      }
    }
  }

  function render(t) {
    const list = [...entries()];
    const points = list.map(({ def, chart }) => ({ def, points: chart.data.datasets[0].data }));
    const rows = tooltipRows(points, t, reachMs);
    box.replaceChildren(el('div', 'chart-unified-tooltip-time', hhmmss(t), doc));
    rows.forEach((row, i) => {
      const { def, chart } = list[i];
      box.append(tooltipLine(doc, chart, label(def), row.text));
      setCrosshair(chart, t, row.point);
    });
    box.style.display = 'block';
    placeTooltip(box, pointer, zoom());
  }

  function onMove(chart, event) {
    pointer = { x: event.clientX, y: event.clientY };
    const at = pointerTime(chart, event, { byTime, zoom, lastIndex });
    if (!at) return;
    lastIndex = at.index;
    if (at.t === null) return;
    if (frame !== null) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = null;
      render(at.t);
    });
  }

  function attach() {
    for (const { chart } of entries()) {
      const canvas = chart.canvas;
      if (!canvas || canvas.dataset.unifiedTooltip) continue;
      canvas.dataset.unifiedTooltip = '1';
      // The charts can be rebuilt on the same canvas (another time window):
      // the chart is looked up at each event, not kept from now.
      canvas.addEventListener('pointermove', (e) => {
        const entry = [...entries()].find((x) => x.chart.canvas === canvas);
        if (entry) onMove(entry.chart, e);
      });
      canvas.addEventListener('pointerleave', hide);
    }
  }

  attach();
  return { attach, hide, element: box, render };
}
