// The report's pictures, drawn off screen and handed over as PNG data URLs:
// the three time-series charts, the route map (tiled, or drawn by hand when
// the tiles cannot be had) and the dish's sky map. A picture that cannot be
// drawn is none; it never stops the report.
import { t, getLocale, getCurrentLanguage } from '../i18n/i18n.js';
import { downsample, latencyBand, latencyColour } from './report-utils.js';
import { niceAxis, timeTicks, timeTickLabels } from './chart-axes.js';
import { hasPosition } from './evidence.js';
import { renderSnrHeatmap } from '../telemetry/heatmap.js';
import { createTileLayer } from '../maps/tiles.js';
import { el } from '../core/dom.js';

export const kChart = Object.freeze({ width: 2400, height: 700 });
export const kRouteMap = Object.freeze({ width: 1200, height: 800, timeoutMs: 10_000, settleMs: 500 });
export const kSkySize = 520;
const kSansFont = "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";
const kMonoFont = "'JetBrains Mono', ui-monospace, SFMono-Regular, Menlo, monospace";

// The report is a document on white paper: its images keep these colours
// whichever theme the page is in, so they are the file's, not the theme's.
const kPaper = Object.freeze({
  paper: '#ffffff',
  ink: '#1f2937',
  label: '#374151',
  tick: '#6b7280',
  muted: '#9ca3af',
  rule: '#d1d5db',
  fill: '#e5e7eb',
  ring: '#e2e8f0',
  ringOuter: '#cbd5e1',
  mask: '#0e97ad',
  caption: '#64748b',
  start: '#22c55e',
  end: '#ef4444',
  latency: '#ca8a04',
  dropRate: '#dc2626',
  power: '#ea580c',
});

export const kSeries = Object.freeze({
  latency: { member: 'latency', labelKey: 'chart.latency', colour: kPaper.latency, unit: 'ms', band: true },
  dropRate: { member: 'dropRate', labelKey: 'chart.dropRate', colour: kPaper.dropRate, unit: '%', band: false },
  power: { member: 'power', labelKey: 'chart.power', colour: kPaper.power, unit: 'W', band: false },
});

const toNumber = (v) => {
  if (v === null || v === undefined || v === '') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};

function sizedCanvas(doc, width, height) {
  const canvas = el('canvas', null, null, doc);
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

function offscreen(doc, width, height) {
  const box = el('div', null, null, doc);
  box.style.cssText = `position:fixed;left:-9999px;top:-9999px;width:${width}px;height:${height}px;visibility:hidden;pointer-events:none`;
  doc.body.appendChild(box);
  return box;
}

// A tick value: whole numbers as they are, else one decimal; padded to 5.
export const valueTickText = (v) => (Number.isInteger(v) ? String(v) : v.toFixed(1)).padStart(5, ' ');

export function valueTicks(maximum) {
  const { max, step } = niceAxis(maximum);
  const ticks = [];
  for (let i = 0; i * step <= max + step * 1e-6; i++) ticks.push(Number((i * step).toPrecision(12)));
  return { max, step, ticks };
}

// The datasets of one chart; none when they hold no value at all.
export function chartDatasets(points, series, band) {
  const withBand = band && band.max.length > 0;
  const data = withBand
    ? band.avg
    : points
        .filter((p) => p[series.member] !== null && p[series.member] !== undefined)
        .map((p) => ({ x: p.timestamp, y: toNumber(p[series.member]) }));
  const sets = [
    {
      label: t(series.labelKey),
      data,
      borderColor: series.colour,
      backgroundColor: `${series.colour}40`,
      fill: 'origin',
      borderWidth: 4,
      tension: 0.3,
      pointRadius: 0,
      spanGaps: false,
    },
  ];
  if (withBand) {
    const edge = { borderWidth: 0, pointRadius: 0, tension: 0.3, backgroundColor: `${series.colour}30` };
    sets.push(
      { ...edge, label: 'max', data: band.max, fill: '+1' },
      { ...edge, label: 'min', data: band.min, fill: false },
    );
  }
  const values = sets.flatMap((s) => s.data.map((d) => d.y)).filter((v) => v !== null);
  return values.length ? { sets, largest: Math.max(0, ...values) } : null;
}

const nextFrame = (win) =>
  new Promise((resolve) =>
    win.requestAnimationFrame ? win.requestAnimationFrame(() => resolve()) : setTimeout(resolve, 16),
  );

// A dashed line at each marker's time.
function markerLines(markers) {
  const annotations = {};
  (markers ?? []).forEach((m, i) => {
    annotations[`m${i}`] = {
      type: 'line',
      xMin: m.timestamp,
      xMax: m.timestamp,
      borderColor: kPaper.muted,
      borderWidth: 2,
      borderDash: [8, 8],
    };
  });
  return annotations;
}

// The time axis over the points' span, at the ticks worked out for it.
function timeScale(first, last, times, timeWords) {
  return {
    type: 'linear',
    min: first,
    max: last,
    grid: { display: false },
    afterBuildTicks: (axis) => (axis.ticks = times.map((value) => ({ value }))),
    ticks: {
      color: kPaper.label,
      padding: 8,
      font: { family: kSansFont, size: 32 },
      callback: (v) => timeWords[times.indexOf(v)] ?? '',
      maxRotation: 0,
      autoSkip: false,
    },
  };
}

// The value axis from 0 to a round top, titled with the unit.
function valueScale(largest, unit) {
  const { max, ticks } = valueTicks(largest);
  return {
    min: 0,
    max,
    grid: { color: kPaper.fill },
    afterBuildTicks: (axis) => (axis.ticks = ticks.map((value) => ({ value }))),
    ticks: {
      color: kPaper.tick,
      padding: 8,
      font: { family: kMonoFont, size: 32 },
      callback: (v) => valueTickText(v),
    },
    title: {
      display: true,
      text: unit,
      color: kPaper.label,
      padding: 12,
      font: { family: kSansFont, size: 36, weight: 'bold' },
    },
  };
}

function chartConfig({ points, markers, seriesList, unit, built }) {
  const first = points[0].timestamp;
  const last = points[points.length - 1].timestamp;
  const times = timeTicks(first, last);
  return {
    type: 'line',
    data: { datasets: built.sets },
    options: {
      animation: false,
      responsive: false,
      maintainAspectRatio: false,
      devicePixelRatio: 1,
      parsing: true,
      layout: { padding: { left: 20, right: 20, top: 10, bottom: 10 } },
      plugins: {
        legend: {
          display: seriesList.length > 1,
          position: 'top',
          labels: {
            usePointStyle: true,
            padding: 30,
            color: kPaper.ink,
            font: { family: kSansFont, size: 34, weight: 'bold' },
          },
        },
        tooltip: { enabled: false },
        annotation: { annotations: markerLines(markers) },
      },
      scales: {
        x: timeScale(first, last, times, timeTickLabels(times, getLocale())),
        y: valueScale(built.largest, unit),
      },
    },
  };
}

// The chart's picture on the paper's white (the canvas itself is clear).
function onPaper(doc, canvas) {
  const copy = sizedCanvas(doc, kChart.width, kChart.height);
  const ctx = copy.getContext('2d');
  ctx.fillStyle = kPaper.paper;
  ctx.fillRect(0, 0, copy.width, copy.height);
  ctx.drawImage(canvas, 0, 0);
  return copy.toDataURL('image/png');
}

export async function renderChartImage(points, markers, seriesList, unit, band = null, env = {}) {
  const win = env.window ?? globalThis;
  const doc = env.document ?? win.document;
  const Chart = env.Chart ?? win.Chart;
  if (!Chart) {
    console.warn('[PdfChartRenderer] Chart.js not available');
    return null;
  }
  const built = chartDatasets(points, seriesList[0], band);
  if (!built) return null;
  const box = offscreen(doc, kChart.width, kChart.height);
  const canvas = sizedCanvas(doc, kChart.width, kChart.height);
  box.appendChild(canvas);
  let chart = null;
  try {
    try {
      chart = new Chart(canvas.getContext('2d'), chartConfig({ points, markers, seriesList, unit, built }));
    } catch (err) {
      console.error('[PdfChartRenderer] Chart creation error:', err);
      return null;
    }
    await nextFrame(win);
    try {
      return onPaper(doc, canvas);
    } catch (err) {
      console.error('[PdfChartRenderer] Chart copy error:', err);
      return null;
    }
  } finally {
    try {
      chart?.destroy();
    } catch {
      // A chart that failed half-way may not tear down; the container goes anyway.
    }
    box.remove();
  }
}

export async function renderSessionCharts(samples, markers, env = {}) {
  const points = downsample(samples) ?? [];
  if (!points.length) return { latency: null, dropRate: null, power: null };
  const band = latencyBand(samples);
  const [latency, dropRate, power] = await Promise.all(
    ['latency', 'dropRate', 'power'].map((k) =>
      renderChartImage(points, markers, [kSeries[k]], kSeries[k].unit, k === 'latency' ? band : null, env),
    ),
  );
  return { latency, dropRate, power };
}

// The route drawn by hand on a plain grid: used when the map library or its
// tiles cannot be had.
// A map image's canvas, grey where no tile or line is drawn.
function filledCanvas(doc, width, height) {
  const canvas = sizedCanvas(doc, width, height);
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = kPaper.fill;
  ctx.fillRect(0, 0, width, height);
  return { canvas, ctx };
}

export function renderFallbackRouteMap(positions, width = kRouteMap.width, height = kRouteMap.height, env = {}) {
  const doc = env.document ?? globalThis.document;
  const list = (positions ?? []).filter(hasPosition);
  if (list.length < 2) return null;
  try {
    const { canvas, ctx } = filledCanvas(doc, width, height);
    const lats = list.map((s) => s.gps.lat);
    const lons = list.map((s) => s.gps.lon);
    const latMin = Math.min(...lats);
    const lonMin = Math.min(...lons);
    const dLat = Math.max(...lats) - latMin;
    const dLon = Math.max(...lons) - lonMin;
    const pLat = dLat * 0.15 || 0.002;
    const pLon = dLon * 0.15 || 0.002;
    const scale = Math.min((height - 60) / (dLat + 2 * pLat), (width - 60) / (dLon + 2 * pLon));
    const offX = (width - dLon * scale) / 2;
    const offY = (height - dLat * scale) / 2;
    const x = (lon) => offX + (lon - lonMin + pLon) * scale;
    const y = (lat) => height - offY - (lat - latMin + pLat) * scale;
    ctx.save();
    ctx.strokeStyle = kPaper.rule;
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    ctx.font = '11px sans-serif';
    ctx.fillStyle = kPaper.muted;
    for (let k = 0; k <= 5; k++) {
      const lat = latMin - pLat + ((dLat + 2 * pLat) * k) / 5;
      const ly = y(lat);
      ctx.beginPath();
      ctx.moveTo(0, ly);
      ctx.lineTo(width, ly);
      ctx.stroke();
      ctx.textAlign = 'left';
      ctx.fillText(`${lat.toFixed(4)}°`, 4, ly - 2);
      const lon = lonMin - pLon + ((dLon + 2 * pLon) * k) / 5;
      const lx = x(lon);
      ctx.beginPath();
      ctx.moveTo(lx, 0);
      ctx.lineTo(lx, height);
      ctx.stroke();
      ctx.textAlign = 'center';
      ctx.fillText(`${lon.toFixed(4)}°`, lx, height - 4);
    }
    ctx.restore();
    ctx.setLineDash([]);
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
    ctx.lineWidth = 5;
    for (let i = 1; i < list.length; i++) {
      ctx.strokeStyle = latencyColour(list[i]);
      ctx.beginPath();
      ctx.moveTo(x(list[i - 1].gps.lon), y(list[i - 1].gps.lat));
      ctx.lineTo(x(list[i].gps.lon), y(list[i].gps.lat));
      ctx.stroke();
    }
    const dot = (s, colour, letter) => {
      ctx.fillStyle = colour;
      ctx.beginPath();
      ctx.arc(x(s.gps.lon), y(s.gps.lat), 12, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = kPaper.paper;
      ctx.font = 'bold 14px sans-serif';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'middle';
      ctx.fillText(letter, x(s.gps.lon), y(s.gps.lat));
    };
    dot(list[0], kPaper.start, 'S');
    dot(list[list.length - 1], kPaper.end, 'E');
    return canvas.toDataURL('image/png');
  } catch (err) {
    console.error('[PdfMapCapture] Fallback map error:', err);
    return null;
  }
}

function drawAttribution(ctx, width, height) {
  const text = '© OpenStreetMap contributors';
  ctx.font = '11px sans-serif';
  const w = ctx.measureText(text).width;
  ctx.fillStyle = 'rgba(255, 255, 255, 0.7)';
  ctx.fillRect(width - w - 12, height - 20, w + 12, 20);
  ctx.fillStyle = 'rgba(0, 0, 0, 0.6)';
  ctx.textAlign = 'left';
  ctx.textBaseline = 'alphabetic';
  ctx.fillText(text, width - w - 6, height - 6);
}

// A map that only shows: no controls, no way to move it.
const kStillMap = Object.freeze({
  preferCanvas: true,
  zoomControl: false,
  attributionControl: false,
  dragging: false,
  scrollWheelZoom: false,
  doubleClickZoom: false,
  touchZoom: false,
  boxZoom: false,
  keyboard: false,
});

// The track in its latency colours between the start and end dots.
function drawTrack(L, map, list) {
  for (let i = 1; i < list.length; i++) {
    L.polyline(
      [
        [list[i - 1].gps.lat, list[i - 1].gps.lon],
        [list[i].gps.lat, list[i].gps.lon],
      ],
      { color: latencyColour(list[i]), weight: 4, opacity: 0.9 },
    ).addTo(map);
  }
  const end = (s, fillColor) =>
    L.circleMarker([s.gps.lat, s.gps.lon], {
      radius: 10,
      fillColor,
      fillOpacity: 1,
      color: kPaper.paper,
      weight: 3,
    }).addTo(map);
  end(list[0], kPaper.start);
  end(list[list.length - 1], kPaper.end);
}

// The tiles' and the track's canvases drawn into one picture with the
// attribution.
function panesPicture(doc, box, map, width, height) {
  const { canvas, ctx } = filledCanvas(doc, width, height);
  // Each canvas at its place on screen relative to the container, which
  // already holds the map pane's offset.
  const boxRect = box.getBoundingClientRect();
  const drawAll = (root) => {
    for (const c of root?.querySelectorAll('canvas') ?? []) {
      const r = c.getBoundingClientRect();
      const w = parseFloat(c.style.width) || c.width;
      const h = parseFloat(c.style.height) || c.height;
      ctx.drawImage(c, r.left - boxRect.left, r.top - boxRect.top, w, h);
    }
  };
  drawAll(map.getPane('tilePane'));
  drawAll(map.getPane('overlayPane'));
  drawAttribution(ctx, width, height);
  return canvas.toDataURL('image/png');
}

// The map on its tiles. Answers { done, cancel }: `done` settles with the
// picture or fails; `cancel` removes the hidden map at once.
function tiledCapture(list, width, height, env) {
  const win = env.window ?? globalThis;
  const doc = env.document ?? win.document;
  const L = env.L ?? win.L;
  let box = offscreen(doc, width, height);
  let map = null;
  const cleanUp = () => {
    try {
      map?.remove();
    } catch {
      // Already gone with its container.
    }
    map = null;
    box?.remove();
    box = null;
  };
  const done = new Promise((resolve, reject) => {
    try {
      map = L.map(box, { ...kStillMap });
      const layer = (env.tileLayer ?? ((o) => createTileLayer(o, win)))({
        light: true,
        language: getCurrentLanguage() || 'en',
      });
      if (!layer) throw new Error('no basemap layer');
      layer.addTo(map);
      drawTrack(L, map, list);
      layer.once('load', () => {
        setTimeout(() => {
          try {
            if (!map) return reject(new Error('map removed'));
            const url = panesPicture(doc, box, map, width, height);
            cleanUp();
            resolve(url);
          } catch (err) {
            cleanUp();
            reject(err);
          }
        }, kRouteMap.settleMs);
      });
      map.fitBounds(
        list.map((s) => [s.gps.lat, s.gps.lon]),
        { padding: [40, 40] },
      );
    } catch (err) {
      cleanUp();
      reject(err);
    }
  });
  return { done, cancel: cleanUp };
}

export async function captureRouteMap(samples, markers, width = kRouteMap.width, height = kRouteMap.height, env = {}) {
  const win = env.window ?? globalThis;
  const list = (samples ?? []).filter(hasPosition);
  if (list.length < 2) return null;
  const L = env.L ?? win.L;
  const protomaps = env.protomapsL ?? win.protomapsL;
  if (!L || !(env.tileLayer || protomaps?.leafletLayer)) {
    console.warn('[PdfMapCapture] Leaflet or protomaps-leaflet not available');
    return renderFallbackRouteMap(list, width, height, env);
  }
  const capture = tiledCapture(list, width, height, env);
  let timer = null;
  const kLate = Symbol('late');
  const late = new Promise(
    (resolve) => (timer = setTimeout(() => resolve(kLate), env.timeoutMs ?? kRouteMap.timeoutMs)),
  );
  try {
    const first = await Promise.race([capture.done, late]);
    if (first !== kLate) return first;
    // Tiles that never came: the hand-drawn map, and no hidden map left behind.
    console.warn('[PdfMapCapture] Tiled map timed out, using fallback');
    capture.cancel();
    return renderFallbackRouteMap(list, width, height, env);
  } catch (err) {
    console.warn('[PdfMapCapture] Tiled map failed, using fallback:', err);
    return renderFallbackRouteMap(list, width, height, env);
  } finally {
    clearTimeout(timer);
  }
}

// The dish's sky map with its elevation rings, minimum-elevation circle,
// cross and compass letters, on white.
export function renderObstructionFov(snapshot, size = kSkySize, env = {}) {
  const doc = env.document ?? globalThis.document;
  const o = snapshot?.obstruction;
  if (!Array.isArray(o?.snrData) || !o.snrData.length) return null;
  const canvas = sizedCanvas(doc, size, size);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  renderSnrHeatmap(ctx, size, o.snrData, o.numRows, o.numCols);
  const c = size / 2;
  ctx.save();
  ctx.setLineDash([4, 4]);
  ctx.lineWidth = 1.5;
  for (const angle of [30, 50, 70]) {
    ctx.strokeStyle = angle === 70 ? kPaper.ringOuter : kPaper.ring;
    ctx.beginPath();
    ctx.arc(c, c, (angle / 90) * c, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.setLineDash([]);
  const min = toNumber(snapshot.minElevationDeg ?? o.minElevationDeg) ?? 0;
  if (min > 0) {
    ctx.strokeStyle = kPaper.mask;
    ctx.lineWidth = 2;
    ctx.beginPath();
    ctx.arc(c, c, (min / 90) * c, 0, Math.PI * 2);
    ctx.stroke();
  }
  ctx.strokeStyle = kPaper.ring;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(c, 0);
  ctx.lineTo(c, size);
  ctx.moveTo(0, c);
  ctx.lineTo(size, c);
  ctx.stroke();
  ctx.fillStyle = kPaper.caption;
  ctx.font = `bold ${Math.round(size * 0.038)}px system-ui, sans-serif`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  const edge = size * 0.035;
  ctx.fillText(t('weather.compass.n'), c, edge);
  ctx.fillText(t('weather.compass.s'), c, size - edge);
  ctx.fillText(t('weather.compass.e'), size - edge, c);
  ctx.fillText(t('weather.compass.w'), edge, c);
  ctx.restore();
  ctx.globalCompositeOperation = 'destination-over';
  ctx.fillStyle = kPaper.paper;
  ctx.fillRect(0, 0, size, size);
  ctx.globalCompositeOperation = 'source-over';
  return canvas.toDataURL('image/png');
}
