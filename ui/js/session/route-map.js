// The Route tab's map: a session's track coloured by link quality, with
// start, end, loss and restore marks, a live track while recording, the
// highlight of a zoomed range, the legend and the route statistics. The
// track is drawn in vector layers of its own, so tiles that never arrive
// (offline) do not hold it back.
import { formatFixed, clockTime } from '../core/format.js';
import { localiseZoomControl } from '../maps/tiles.js';
import { cssToken } from '../core/theme.js';
import { el } from '../core/dom.js';

export const kGapMs = 10_000;
export const kEarthRadiusM = 6_371_000;
export const kFitPadding = 20;
export const kHighlightPadding = 30;
export const kMaxFitZoom = 16;
export const kSinglePointZoom = 15;

// The quality scale stays here: the segment builder picks from it without a
// page (the tests and the report's route take the same colours).
export const kRouteColours = Object.freeze({ green: '#22c55e', yellow: '#eab308', orange: '#f97316', red: '#ef4444' });

const val = (v) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
};
const coord = (v) => (v === null || v === undefined || v === '' || !Number.isFinite(Number(v)) ? null : Number(v));

// A latitude or longitude of 0 is a place like any other; only a missing
// one means "no position".
export function hasPosition(p) {
  return coord(p?.gps?.lat) !== null && coord(p?.gps?.lon) !== null;
}

export function performanceScore(p) {
  let score = 100;
  const latency = val(p?.latency);
  const drop = val(p?.dropRate);
  if (latency > 100) score -= 40;
  else if (latency > 50) score -= 20;
  if (drop > 5) score -= 40;
  else if (drop > 2) score -= 20;
  return Math.max(0, score);
}

export function metricColour(p, metric = 'performance') {
  const { green, yellow, orange, red } = kRouteColours;
  if (metric === 'dropRate') {
    const drop = val(p?.dropRate);
    return drop === 0 ? green : drop <= 2 ? yellow : drop <= 5 ? orange : red;
  }
  if (metric === 'latency') {
    const latency = val(p?.latency);
    return latency <= 30 ? green : latency <= 50 ? yellow : latency <= 100 ? orange : red;
  }
  const score = performanceScore(p);
  return score >= 80 ? green : score >= 60 ? yellow : score >= 40 ? orange : red;
}

// Segments of positioned points: a point without a position ends one, and
// so does a point more than 10 s after the previous positioned point.
export function splitSegments(points) {
  const segments = [];
  let current = [];
  let previous = null;
  const end = () => {
    if (current.length) segments.push({ points: current, gapAfter: true });
    current = [];
  };
  for (const p of points ?? []) {
    if (!hasPosition(p)) {
      end();
      continue;
    }
    if (previous && Number(p.timestamp) - Number(previous.timestamp) > kGapMs) end();
    current.push(p);
    previous = p;
  }
  if (current.length) segments.push({ points: current, gapAfter: false });
  else if (segments.length) segments[segments.length - 1].gapAfter = false;
  return segments;
}

export function haversineM(a, b) {
  const rad = (d) => (d * Math.PI) / 180;
  const dLat = rad(b.lat - a.lat);
  const dLon = rad(b.lon - a.lon);
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(rad(a.lat)) * Math.cos(rad(b.lat)) * Math.sin(dLon / 2) ** 2;
  return 2 * kEarthRadiusM * Math.asin(Math.min(1, Math.sqrt(h)));
}

const hms = (ms) => {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 3600))}:${two(Math.floor((total % 3600) / 60))}:${two(total % 60)}`;
};

// Distance over consecutive pairs whose coordinates are both non-zero, the
// time from the first to the last stamped point, and the marker count.
export function routeStatistics(points, markerCount = 0) {
  let metres = 0;
  const list = points ?? [];
  for (let i = 1; i < list.length; i++) {
    const a = list[i - 1].gps ?? {};
    const b = list[i].gps ?? {};
    const ok = [a.lat, a.lon, b.lat, b.lon].every((v) => coord(v) !== null && Number(v) !== 0);
    if (ok)
      metres += haversineM({ lat: Number(a.lat), lon: Number(a.lon) }, { lat: Number(b.lat), lon: Number(b.lon) });
  }
  const stamps = list.map((p) => Number(p.timestamp)).filter(Number.isFinite);
  const durationMs = stamps.length ? stamps[stamps.length - 1] - stamps[0] : 0;
  return {
    metres,
    distance: metres >= 1000 ? `${formatFixed(metres / 1000, 1)} km` : `${Math.round(metres)} m`,
    durationMs,
    duration: hms(durationMs),
    markers: markerCount,
  };
}

export const kLegends = Object.freeze({
  performance: [
    ['session.legendExcellent', 'session.legendPerformanceExcellent'],
    ['session.legendGood', 'session.legendPerformanceGood'],
    ['session.legendDegraded', 'session.legendPerformanceDegraded'],
    ['session.legendPoor', 'session.legendPerformancePoor'],
  ],
  dropRate: [
    ['session.legendDropNone', 'session.legendDropNoneDesc'],
    ['session.legendDropMinor', 'session.legendDropMinorDesc'],
    ['session.legendDropDegraded', 'session.legendDropDegradedDesc'],
    ['session.legendDropSevere', 'session.legendDropSevereDesc'],
  ],
  latency: [
    ['session.legendExcellent', 'session.legendLatencyExcellent'],
    ['session.legendGood', 'session.legendLatencyGood'],
    ['session.legendDegraded', 'session.legendLatencyDegraded'],
    ['session.legendPoor', 'session.legendLatencyPoor'],
  ],
});

export function renderLegend(element, metric, { t, doc = document }) {
  if (!element) return;
  const colours = [kRouteColours.green, kRouteColours.yellow, kRouteColours.orange, kRouteColours.red];
  const rows = (kLegends[metric] ?? kLegends.performance).map(([label, desc], i) => {
    const row = el('div', 'route-legend-row', null, doc);
    const dot = el('span', 'route-legend-dot', null, doc);
    dot.style.backgroundColor = colours[i];
    const name = el('span', 'route-legend-label', `${t(label)}:`, doc);
    const text = el('span', 'route-legend-desc', t(desc), doc);
    row.append(dot, name, text);
    return row;
  });
  element.replaceChildren(...rows);
}

const latLng = (p) => [Number(p.gps.lat), Number(p.gps.lon)];

const fmt = (v, digits, unit) => {
  const n = typeof v === 'number' && Number.isFinite(v) ? v : null;
  return n === null ? '—' : `${formatFixed(n, digits)}${unit}`;
};

// A segment's hover text: the time of its first point and its figures.
export function segmentTip(p, { t, clock }) {
  return [
    clock(Number(p.timestamp)),
    `↓${fmt(p.download, 1, ' Mbps')}`,
    `↑${fmt(p.upload, 1, ' Mbps')}`,
    `${t('location.routeLatency')} ${fmt(p.latency, 0, ' ms')}`,
    `${t('location.routeDrop')} ${fmt(p.dropRate, 1, '%')}`,
  ].join(' · ');
}

const escapeHtml = (text) => text.replace(/[<>&]/g, (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;' })[c]);

// The drawing on one map: its marks and lines, each kept in the map's lists
// so that a clear takes them all.
function layerPainter(m) {
  const { L, t, clock } = m;
  function mark(p, { colour, radius, popup, border = false }) {
    const circle = L.circleMarker(latLng(p), {
      radius,
      color: border ? cssToken('--color-route-mark-border') : colour,
      weight: border ? 2 : 1,
      fillColor: colour,
      fillOpacity: 1,
      opacity: 1,
    });
    circle.bindPopup(escapeHtml(`${t(popup)} ${clock(Number(p.timestamp))}`));
    circle.addTo(m.map);
    circle.options.talvoMark = popup;
    m.marks.push(circle);
    return circle;
  }
  function pairLine(a, b, colour, opacity) {
    const line = L.polyline([latLng(a), latLng(b)], {
      color: colour,
      weight: 4,
      opacity,
      lineCap: 'round',
      lineJoin: 'round',
    });
    line.bindTooltip(segmentTip(a, { t, clock }), { sticky: true, direction: 'top' });
    line.addTo(m.map);
    m.lines.push(line);
    return line;
  }
  function shadow(pts) {
    const line = L.polyline(pts.map(latLng), {
      color: cssToken('--color-route-shadow'),
      weight: 8,
      opacity: 0.45,
      lineCap: 'round',
      lineJoin: 'round',
    });
    line.addTo(m.map);
    m.lines.push(line);
  }
  return {
    mark,
    pairLine,
    shadow,
    start: (p) => mark(p, { colour: kRouteColours.green, radius: 8, popup: 'location.start', border: true }),
    end: (p) => mark(p, { colour: kRouteColours.red, radius: 8, popup: 'location.end', border: true }),
    lost: (p) => mark(p, { colour: kRouteColours.orange, radius: 5, popup: 'location.connectionLost' }),
    restored: (p) => mark(p, { colour: kRouteColours.green, radius: 5, popup: 'location.connectionRestored' }),
  };
}

// A map drawn while its tab was hidden had no size: the last view is taken
// again once it is shown.
function fitTo(m, latLngs, padding) {
  if (!m.map || latLngs.length === 0) return;
  m.lastView = () => m.map.fitBounds(m.L.latLngBounds(latLngs), { padding: [padding, padding], maxZoom: kMaxFitZoom });
  m.lastView();
}
function viewAt(m, latLngValue, zoom) {
  m.lastView = () => m.map.setView(latLngValue, zoom);
  m.lastView();
}
const allLines = (m) => m.lines.flatMap((l) => l.getLatLngs());

function clearMap(m, { forRecording = false } = {}) {
  if (!m.map) return;
  for (const layer of [...m.lines, ...m.marks]) m.map.removeLayer(layer);
  if (m.highlight) m.map.removeLayer(m.highlight);
  Object.assign(m, { lines: [], marks: [], highlight: null, saved: null, lastView: null });
  Object.assign(m.live, { previous: null, start: null, current: null });
  if (forRecording) m.map.setView([0, 0], 2);
}

// The box changes size without a window resize (a saved session's taller
// map, the side panel, a tab shown): the map takes its new size at once, or
// the part it did not know of stays unpainted.
function watchSize(m, element, Observer) {
  if (!Observer) return;
  m.resizeWatch = new Observer(() => {
    if (!m.map || !element.offsetWidth || !element.offsetHeight) return;
    m.map.invalidateSize({ pan: false });
    if (!m.live.on) m.lastView?.();
    else if (m.live.previous && !m.map.getBounds().contains(latLng(m.live.previous)))
      m.map.panTo(latLng(m.live.previous), { animate: false });
  });
  m.resizeWatch.observe(element);
}

// Draws a saved track; false when it has no position to show.
function drawSaved(m, paint, points, chosen) {
  clearMap(m);
  m.saved = Array.isArray(points) ? points : [];
  const segments = splitSegments(m.saved);
  const positioned = segments.flatMap((seg) => seg.points);
  if (positioned.length < 2) {
    if (positioned.length !== 1) return false;
    paint.start(positioned[0]);
    viewAt(m, latLng(positioned[0]), kSinglePointZoom);
    return true;
  }
  segments.forEach((segment, i) => {
    const pts = segment.points;
    if (i > 0 && pts.length) paint.restored(pts[0]);
    if (pts.length >= 2) {
      paint.shadow(pts);
      for (let k = 1; k < pts.length; k++) paint.pairLine(pts[k - 1], pts[k], metricColour(pts[k - 1], chosen), 1);
    }
    if (segment.gapAfter) paint.lost(pts[pts.length - 1]);
  });
  fitTo(m, positioned.map(latLng), kFitPadding);
  paint.start(segments[0].points[0]);
  const last = segments[segments.length - 1].points;
  paint.end(last[last.length - 1]);
  return true;
}

function highlightRange(m, from, to) {
  if (!m.map) return false;
  if (m.highlight) m.map.removeLayer(m.highlight);
  m.highlight = null;
  for (const line of m.lines) line.setStyle({ opacity: 0.2 });
  const inside = (m.saved ?? []).filter(
    (p) => hasPosition(p) && Number(p.timestamp) >= from && Number(p.timestamp) <= to,
  );
  if (inside.length < 2) return false;
  m.highlight = m.L.polyline(inside.map(latLng), {
    color: cssToken('--color-route-highlight'),
    weight: 5,
    opacity: 0.95,
  });
  m.highlight.addTo(m.map);
  fitTo(m, inside.map(latLng), kHighlightPadding);
  return true;
}

function clearHighlight(m) {
  if (!m.map) return;
  if (m.highlight) m.map.removeLayer(m.highlight);
  m.highlight = null;
  for (const line of m.lines) line.setStyle({ opacity: 0.8 });
  setTimeout(() => {
    if (!m.map) return;
    m.map.invalidateSize();
    fitTo(m, allLines(m), kHighlightPadding);
  }, 50);
}

// A live point: the first places the start and the current dot; a later one
// draws its segment, or a lost and restored pair across a gap.
function addLivePoint(m, paint, p) {
  const { live } = m;
  if (!live.on || !m.map || !hasPosition(p)) return;
  const prev = live.previous;
  if (!prev) {
    live.start = paint.start(p);
    live.current = paint.mark(p, { colour: cssToken('--color-route-current'), radius: 6, popup: 'location.current' });
    viewAt(m, latLng(p), kSinglePointZoom);
  } else {
    if (Number(p.timestamp) - Number(prev.timestamp) > kGapMs) {
      paint.lost(prev);
      paint.restored(p);
    } else {
      paint.pairLine(prev, p, metricColour(prev, live.metric), 0.8);
    }
    live.current?.setLatLng(latLng(p));
    if (!m.map.getBounds().contains(latLng(p))) m.map.panTo(latLng(p));
  }
  live.previous = p;
}

function finishLive(m, paint) {
  const { live } = m;
  if (!live.on) return;
  live.on = false;
  if (live.current) {
    m.map.removeLayer(live.current);
    m.marks = m.marks.filter((k) => k !== live.current);
    live.current = null;
  }
  if (live.previous) paint.end(live.previous);
  const all = allLines(m);
  if (all.length) fitTo(m, all, kFitPadding);
}

// For the tests and the screenshots: what is drawn.
function drawnLayers(m) {
  return {
    lines: m.lines.map((l) => ({
      colour: l.options.color,
      weight: l.options.weight,
      opacity: l.options.opacity,
      points: l.getLatLngs().length,
    })),
    marks: m.marks.map((k) => ({ kind: k.options.talvoMark, lat: k.getLatLng().lat, lon: k.getLatLng().lng })),
    highlight: m.highlight ? m.highlight.getLatLngs().length : 0,
    zoom: m.map?.getZoom() ?? null,
    size: m.map ? { width: m.map.getSize().x, height: m.map.getSize().y } : null,
  };
}

// deps: L, element, t, tileLayer(), livePosition(), savedPosition(), clock(ts)
export function createRouteMap(deps) {
  const { L, t } = deps;
  const m = {
    L,
    t,
    clock: deps.clock ?? clockTime,
    map: null,
    tiles: null,
    lines: [],
    marks: [],
    saved: null,
    highlight: null,
    metric: 'performance',
    lastView: null,
    resizeWatch: null,
    live: { on: false, previous: null, start: null, current: null, metric: 'performance', lines: [] },
  };
  const paint = layerPainter(m);

  function build() {
    if (m.map || !L || !deps.element) return Boolean(m.map);
    localiseZoomControl(L);
    m.map = L.map(deps.element, { zoomControl: true, attributionControl: false });
    deps.element.dataset.privacy = 'map';
    setTiles();
    const pos = deps.livePosition?.() ?? deps.savedPosition?.();
    if (pos) m.map.setView([pos.lat, pos.lon], 10);
    else m.map.setView([0, 0], 2);
    watchSize(m, deps.element, deps.ResizeObserver ?? globalThis.ResizeObserver);
    return true;
  }

  function setTiles() {
    if (!m.map) return;
    if (m.tiles) m.map.removeLayer(m.tiles);
    m.tiles = deps.tileLayer?.() ?? null;
    if (m.tiles) m.tiles.addTo(m.map);
  }

  const drawRoute = (points, chosen = m.metric) => build() && drawSaved(m, paint, points, chosen);

  return {
    build,
    drawRoute,
    setMetric(next) {
      m.metric = kLegends[next] ? next : 'performance';
      m.live.metric = m.metric;
      if (m.saved && !m.live.on) drawRoute(m.saved, m.metric);
    },
    metric: () => m.metric,
    highlightRange: (from, to) => highlightRange(m, from, to),
    clearHighlight: () => clearHighlight(m),
    clear: (options) => clearMap(m, options),
    resize: () => m.map?.invalidateSize(),
    refresh() {
      if (!m.map) return;
      m.map.invalidateSize();
      if (!m.live.on) m.lastView?.();
    },
    fit: () => fitTo(m, allLines(m), kFitPadding),
    startLive() {
      if (!build()) return;
      clearMap(m, { forRecording: true });
      m.live.on = true;
      m.live.metric = m.metric;
    },
    addLivePoint: (p) => addLivePoint(m, paint, p),
    finishLive: () => finishLive(m, paint),
    isLive: () => m.live.on,
    exists: () => Boolean(m.map),
    setTiles,
    // A view built before the first position sits at zoom 2: centre it there.
    centreIfEmpty(pos) {
      if (!m.map || m.lines.length || m.marks.length || !pos) return;
      if (m.map.getZoom() <= 2) m.map.setView([pos.lat, pos.lon], 10);
    },
    drawn: () => drawnLayers(m),
  };
}
