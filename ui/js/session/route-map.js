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

// deps: L, element, t, tileLayer(), livePosition(), savedPosition(), clock(ts)
// eslint-disable-next-line max-lines-per-function -- one map and its drawn layers, shared by short methods (draw, live track, highlight, clear) that each add or remove layers of the same lists
export function createRouteMap(deps) {
  const { L, t } = deps;
  const clock = deps.clock ?? clockTime;
  let map = null;
  let tiles = null;
  let lines = [];
  let marks = [];
  let saved = null;
  let highlight = null;
  let metric = 'performance';
  const live = { on: false, previous: null, start: null, current: null, metric: 'performance', lines: [] };
  let resizeWatch = null;

  function build() {
    if (map || !L || !deps.element) return Boolean(map);
    localiseZoomControl(L);
    map = L.map(deps.element, { zoomControl: true, attributionControl: false });
    deps.element.dataset.privacy = 'map';
    setTiles();
    const pos = deps.livePosition?.() ?? deps.savedPosition?.();
    if (pos) map.setView([pos.lat, pos.lon], 10);
    else map.setView([0, 0], 2);
    // The box changes size without a window resize (a saved session's taller
    // map, the side panel, a tab shown): the map takes its new size at once,
    // or the part it did not know of stays unpainted.
    const Observer = deps.ResizeObserver ?? globalThis.ResizeObserver;
    if (Observer) {
      resizeWatch = new Observer(() => {
        if (!map || !deps.element.offsetWidth || !deps.element.offsetHeight) return;
        map.invalidateSize({ pan: false });
        if (!live.on) lastView?.();
        else if (live.previous && !map.getBounds().contains(latLng(live.previous)))
          map.panTo(latLng(live.previous), { animate: false });
      });
      resizeWatch.observe(deps.element);
    }
    return true;
  }

  function setTiles() {
    if (!map) return;
    if (tiles) map.removeLayer(tiles);
    tiles = deps.tileLayer?.() ?? null;
    if (tiles) tiles.addTo(map);
  }

  const fmt = (v, digits, unit) => {
    const n = typeof v === 'number' && Number.isFinite(v) ? v : null;
    return n === null ? '—' : `${formatFixed(n, digits)}${unit}`;
  };
  const tooltipText = (p) =>
    [
      clock(Number(p.timestamp)),
      `↓${fmt(p.download, 1, ' Mbps')}`,
      `↑${fmt(p.upload, 1, ' Mbps')}`,
      `${t('location.routeLatency')} ${fmt(p.latency, 0, ' ms')}`,
      `${t('location.routeDrop')} ${fmt(p.dropRate, 1, '%')}`,
    ].join(' · ');
  const latLng = (p) => [Number(p.gps.lat), Number(p.gps.lon)];

  function mark(p, { colour, radius, popup, border = false }) {
    const circle = L.circleMarker(latLng(p), {
      radius,
      color: border ? cssToken('--color-route-mark-border') : colour,
      weight: border ? 2 : 1,
      fillColor: colour,
      fillOpacity: 1,
      opacity: 1,
    });
    circle.bindPopup(
      `${t(popup)} ${clock(Number(p.timestamp))}`.replace(
        /[<>&]/g,
        (c) => ({ '<': '&lt;', '>': '&gt;', '&': '&amp;' })[c],
      ),
    );
    circle.addTo(map);
    circle.options.talvoMark = popup;
    marks.push(circle);
    return circle;
  }
  const startMark = (p) => mark(p, { colour: kRouteColours.green, radius: 8, popup: 'location.start', border: true });
  const endMark = (p) => mark(p, { colour: kRouteColours.red, radius: 8, popup: 'location.end', border: true });
  const lostMark = (p) => mark(p, { colour: kRouteColours.orange, radius: 5, popup: 'location.connectionLost' });
  const restoredMark = (p) => mark(p, { colour: kRouteColours.green, radius: 5, popup: 'location.connectionRestored' });

  function pairLine(a, b, colour, opacity) {
    const line = L.polyline([latLng(a), latLng(b)], {
      color: colour,
      weight: 4,
      opacity,
      lineCap: 'round',
      lineJoin: 'round',
    });
    line.bindTooltip(tooltipText(a), { sticky: true, direction: 'top' });
    line.addTo(map);
    lines.push(line);
    return line;
  }

  // A map drawn while its tab was hidden had no size: the last view is
  // taken again once it is shown.
  let lastView = null;
  function fitTo(latLngs, padding) {
    if (!map || latLngs.length === 0) return;
    lastView = () => map.fitBounds(L.latLngBounds(latLngs), { padding: [padding, padding], maxZoom: kMaxFitZoom });
    lastView();
  }
  function viewAt(latLngValue, zoom) {
    lastView = () => map.setView(latLngValue, zoom);
    lastView();
  }

  function clear({ forRecording = false } = {}) {
    if (!map) return;
    for (const layer of [...lines, ...marks]) map.removeLayer(layer);
    if (highlight) map.removeLayer(highlight);
    lines = [];
    marks = [];
    highlight = null;
    saved = null;
    live.previous = null;
    live.start = null;
    live.current = null;
    lastView = null;
    if (forRecording) map.setView([0, 0], 2);
  }

  // Draws a saved track; false when it has no position to show.
  function drawRoute(points, chosen = metric) {
    if (!build()) return false;
    clear();
    saved = Array.isArray(points) ? points : [];
    const segments = splitSegments(saved);
    const positioned = segments.flatMap((s) => s.points);
    if (positioned.length < 2) {
      if (positioned.length === 1) {
        startMark(positioned[0]);
        viewAt(latLng(positioned[0]), kSinglePointZoom);
        return true;
      }
      return false;
    }
    segments.forEach((segment, i) => {
      const pts = segment.points;
      if (i > 0 && pts.length) restoredMark(pts[0]);
      if (pts.length >= 2) {
        const shadow = L.polyline(pts.map(latLng), {
          color: cssToken('--color-route-shadow'),
          weight: 8,
          opacity: 0.45,
          lineCap: 'round',
          lineJoin: 'round',
        });
        shadow.addTo(map);
        lines.push(shadow);
        for (let k = 1; k < pts.length; k++) pairLine(pts[k - 1], pts[k], metricColour(pts[k - 1], chosen), 1);
      }
      if (segment.gapAfter) lostMark(pts[pts.length - 1]);
    });
    fitTo(positioned.map(latLng), kFitPadding);
    startMark(segments[0].points[0]);
    const last = segments[segments.length - 1].points;
    endMark(last[last.length - 1]);
    return true;
  }

  function setMetric(next) {
    metric = kLegends[next] ? next : 'performance';
    live.metric = metric;
    if (saved && !live.on) drawRoute(saved, metric);
  }

  function highlightRange(from, to) {
    if (!map) return false;
    if (highlight) map.removeLayer(highlight);
    highlight = null;
    for (const line of lines) line.setStyle({ opacity: 0.2 });
    const inside = (saved ?? []).filter(
      (p) => hasPosition(p) && Number(p.timestamp) >= from && Number(p.timestamp) <= to,
    );
    if (inside.length < 2) return false;
    highlight = L.polyline(inside.map(latLng), {
      color: cssToken('--color-route-highlight'),
      weight: 5,
      opacity: 0.95,
    });
    highlight.addTo(map);
    fitTo(inside.map(latLng), kHighlightPadding);
    return true;
  }

  function clearHighlight() {
    if (!map) return;
    if (highlight) map.removeLayer(highlight);
    highlight = null;
    for (const line of lines) line.setStyle({ opacity: 0.8 });
    setTimeout(() => {
      if (!map) return;
      map.invalidateSize();
      fitTo(
        lines.flatMap((l) => l.getLatLngs()),
        kHighlightPadding,
      );
    }, 50);
  }

  function startLive() {
    if (!build()) return;
    clear({ forRecording: true });
    live.on = true;
    live.metric = metric;
  }

  function addLivePoint(p) {
    if (!live.on || !map || !hasPosition(p)) return;
    const prev = live.previous;
    if (!prev) {
      live.start = startMark(p);
      live.current = mark(p, { colour: cssToken('--color-route-current'), radius: 6, popup: 'location.current' });
      viewAt(latLng(p), kSinglePointZoom);
    } else {
      if (Number(p.timestamp) - Number(prev.timestamp) > kGapMs) {
        lostMark(prev);
        restoredMark(p);
      } else {
        pairLine(prev, p, metricColour(prev, live.metric), 0.8);
      }
      live.current?.setLatLng(latLng(p));
      if (!map.getBounds().contains(latLng(p))) map.panTo(latLng(p));
    }
    live.previous = p;
  }

  function finishLive() {
    if (!live.on) return;
    live.on = false;
    if (live.current) {
      map.removeLayer(live.current);
      marks = marks.filter((m) => m !== live.current);
      live.current = null;
    }
    if (live.previous) endMark(live.previous);
    const all = lines.flatMap((l) => l.getLatLngs());
    if (all.length) fitTo(all, kFitPadding);
  }

  // A view built before the first position sits at zoom 2: centre it there.
  function centreIfEmpty(pos) {
    if (!map || lines.length || marks.length || !pos) return;
    if (map.getZoom() <= 2) map.setView([pos.lat, pos.lon], 10);
  }

  return {
    build,
    drawRoute,
    setMetric,
    metric: () => metric,
    highlightRange,
    clearHighlight,
    clear,
    resize: () => map?.invalidateSize(),
    refresh() {
      if (!map) return;
      map.invalidateSize();
      if (!live.on) lastView?.();
    },
    fit: () =>
      fitTo(
        lines.flatMap((l) => l.getLatLngs()),
        kFitPadding,
      ),
    startLive,
    addLivePoint,
    finishLive,
    isLive: () => live.on,
    exists: () => Boolean(map),
    setTiles,
    centreIfEmpty,
    // For the tests and the screenshots: what is drawn.
    drawn: () => ({
      lines: lines.map((l) => ({
        colour: l.options.color,
        weight: l.options.weight,
        opacity: l.options.opacity,
        points: l.getLatLngs().length,
      })),
      marks: marks.map((m) => ({ kind: m.options.talvoMark, lat: m.getLatLng().lat, lon: m.getLatLng().lng })),
      highlight: highlight ? highlight.getLatLngs().length : 0,
      zoom: map?.getZoom() ?? null,
      size: map ? { width: map.getSize().x, height: map.getSize().y } : null,
    }),
  };
}
