// The brush: a time selection dragged on any chart of a group and drawn on
// all of them at the same times. Releasing hands the range to a callback;
// a drag narrower than 5 px is taken as a click and discarded.

export const kMinBrushPx = 5;
export const kBrushShade = 'rgba(0, 0, 0, 0.3)';
export const kBrushOutline = '#22d3ee';
export const kBrushFill = 'rgba(34, 211, 238, 0.08)';

export const clampPx = (px, area) => Math.min(Math.max(px, area.left), area.right);

// The released selection as times (rounded ms), or null when too narrow.
export function brushRange(startPx, endPx, xScale) {
  if (Math.abs(endPx - startPx) < kMinBrushPx) return null;
  const lo = Math.min(startPx, endPx);
  const hi = Math.max(startPx, endPx);
  return { start: Math.round(xScale.getValueForPixel(lo)), end: Math.round(xScale.getValueForPixel(hi)) };
}

// Draws chart.$brush ({from, to} in times) over the chart area.
export const brushDrawPlugin = {
  id: 'talvoBrush',
  afterDatasetsDraw(chart) {
    const sel = chart.$brush;
    const xs = chart.scales?.x;
    const area = chart.chartArea;
    if (!sel || !xs || !area) return;
    const a = clampPx(xs.getPixelForValue(sel.from), area);
    const b = clampPx(xs.getPixelForValue(sel.to), area);
    const lo = Math.min(a, b);
    const hi = Math.max(a, b);
    const h = area.bottom - area.top;
    const ctx = chart.ctx;
    ctx.save();
    ctx.fillStyle = kBrushShade;
    ctx.fillRect(area.left, area.top, lo - area.left, h);
    ctx.fillRect(hi, area.top, area.right - hi, h);
    ctx.fillStyle = kBrushFill;
    ctx.fillRect(lo, area.top, hi - lo, h);
    ctx.strokeStyle = kBrushOutline;
    ctx.lineWidth = 1;
    ctx.strokeRect(lo + 0.5, area.top + 0.5, Math.max(0, hi - lo - 1), h - 1);
    ctx.restore();
  },
};

// charts(): the group's current Chart instances (they may be rebuilt on the
// same canvases between uses); zoom(): the page zoom.
export function createBrush({ charts, zoom = () => 1 }) {
  let onSelect = null;
  let drag = null;
  const wired = new Map();

  const chartOf = (canvas) => [...charts()].find((c) => c.canvas === canvas) ?? null;
  const pointerX = (ev) => ev.offsetX / (zoom() || 1);

  function paint(from, to) {
    for (const c of charts()) {
      c.$brush = from === null ? null : { from, to };
      c.draw();
    }
  }

  function down(ev) {
    const chart = chartOf(ev.currentTarget);
    if (!onSelect || !chart?.chartArea) return;
    const x = clampPx(pointerX(ev), chart.chartArea);
    // No pointer capture: leaving the chart while dragging ends the drag.
    drag = { chart, startPx: x, endPx: x };
  }

  function move(ev) {
    if (!drag || chartOf(ev.currentTarget) !== drag.chart) return;
    drag.endPx = clampPx(pointerX(ev), drag.chart.chartArea);
    const xs = drag.chart.scales.x;
    paint(xs.getValueForPixel(drag.startPx), xs.getValueForPixel(drag.endPx));
  }

  function up(ev) {
    if (!drag) return;
    const d = drag;
    drag = null;
    if (ev && ev.type !== 'pointerleave' && chartOf(ev.currentTarget) === d.chart)
      d.endPx = clampPx(pointerX(ev), d.chart.chartArea);
    const range = brushRange(d.startPx, d.endPx, d.chart.scales.x);
    paint(null);
    if (range) onSelect?.(range.start, range.end);
  }

  function wire() {
    for (const c of charts()) {
      const canvas = c.canvas;
      if (!canvas || wired.has(canvas)) continue;
      const handlers = { pointerdown: down, pointermove: move, pointerup: up, pointerleave: up };
      for (const [name, fn] of Object.entries(handlers)) canvas.addEventListener(name, fn);
      wired.set(canvas, handlers);
      canvas.style.cursor = 'crosshair';
    }
  }

  function unwire() {
    for (const [canvas, handlers] of wired) {
      for (const [name, fn] of Object.entries(handlers)) canvas.removeEventListener(name, fn);
      canvas.style.cursor = '';
    }
    wired.clear();
  }

  return {
    enable(callback) {
      onSelect = callback;
      wire();
    },
    disable() {
      onSelect = null;
      drag = null;
      unwire();
      paint(null);
    },
    clear() {
      drag = null;
      paint(null);
    },
    enabled: () => onSelect !== null,
    // For tests and scripted use: one drag in chart pixels.
    drag(chart, startPx, endPx) {
      if (!onSelect || !chart?.chartArea) return null;
      const range = brushRange(clampPx(startPx, chart.chartArea), clampPx(endPx, chart.chartArea), chart.scales.x);
      paint(null);
      if (range) onSelect(range.start, range.end);
      return range;
    },
  };
}
