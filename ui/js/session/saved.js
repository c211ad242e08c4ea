// The Session module's saved side: the list of saved sessions in the side
// panel (search, rename in place, view, delete), opening one with its
// charts, route and Summary tab, zooming into a time range, the return to
// an empty view and the exports of the session on screen.
import { pageSummary } from './summary.js';
import { dotColour } from './markers.js';
import { pdfReportOpenerOf } from './extensions.js';
import { routeStatistics } from './route-map.js';
import {
  exportFileName,
  sessionJsonParts,
  sessionCsvParts,
  sessionWorkbookFromPages,
  pagesOf,
  storedPages,
  offerDownload,
} from './exports.js';
import { createSavedList } from './saved-list.js';
import {
  kOverviewTimeoutMs,
  parse,
  num,
  overviewPoints,
  attachPositions,
  attachWeather,
  savedMarker,
  trackPoints,
  withTimeout,
  summaryRows,
  timeBounds,
} from './saved-model.js';
import { elIn } from '../core/dom.js';
import { createViewScope } from '../core/view.js';
import { EVENTS } from '../events/names.js';

// The Summary tab of the session on screen: name, device, figures and the
// marker timeline.
function createSummaryTab(ctx) {
  const { d, untitled, shown } = ctx;
  const { t } = d;
  const el = elIn(d.doc);

  function markerRow(m, locale) {
    const row = el('div', 'marker-timeline-row');
    const time = new Date(Number(m.timestamp)).toLocaleTimeString(locale, {
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hour12: false,
    });
    const dot = el('span', 'marker-dot');
    dot.style.backgroundColor = dotColour(m.colorName || 'gray');
    const label = m.labelKey ? t(m.labelKey) : (m.label ?? '');
    row.append(el('span', 'marker-timeline-time', time), dot, el('span', 'marker-timeline-label', label));
    return row;
  }

  function values(locale) {
    const dl = el('dl', 'session-stats summary-values');
    const rows = summaryRows(shown.overview, d.session.state.summary, {
      t,
      locale,
      trackLength: shown.track.length,
      queryMs: shown.queryMs,
    });
    for (const [label, value, unit] of rows) {
      const div = el('div');
      div.append(el('dt', null, label), el('dd', null, value === null ? '—' : `${value}${unit ?? ''}`));
      dl.append(div);
    }
    return dl;
  }

  return function render() {
    const box = ctx.nodes().summary;
    if (!box) return;
    const s = d.session.state;
    const o = shown.overview ?? {};
    const locale = d.locale?.();
    const device = o.terminalHardware || o.deviceId || '';
    const parts = [
      el('h2', 'sessions-panel-heading summary-name', s.name || untitled()),
      el('div', 'summary-device', device),
    ];
    if (o.deviceId && o.deviceId !== device) {
      const id = el('div', 'summary-terminal-id', o.deviceId);
      id.dataset.privacy = 'sensitive';
      parts.push(id);
    }
    parts.push(values(locale));
    const head = el('h3', 'sessions-panel-subheading');
    head.append(
      d.doc.createTextNode(`${t('session.markers')} `),
      el('span', 'session-count', String(s.markers.length)),
    );
    const timeline = el('div', 'marker-timeline');
    if (s.markers.length === 0) timeline.append(el('div', 'marker-timeline-empty', t('session.noMarkersYet')));
    for (const m of s.markers) timeline.append(markerRow(m, locale));
    parts.push(head, timeline);
    box.replaceChildren(...parts);
  };
}

// A saved session exports every sample the store holds, read a page at a
// time, with the weather taken during it; the points on screen are the
// charts' buckets. A recording on screen exports the points it took.
function exportPages(ctx) {
  const s = ctx.d.session.state;
  return s.viewingSaved && s.viewedId
    ? withWeather(storedPages(ctx.call, s.viewedId), ctx.shown.overview?.weather)
    : pagesOf(s.data);
}

// The exports of the session on screen; the report builder owns the PDF and
// gets what the view holds.
function createSavedExports(ctx) {
  const { d, untitled, shown } = ctx;
  const { t } = d;
  const s = d.session.state;
  const banner = (text, type) => d.bus?.emit(EVENTS.ACTION_BANNER, { text, type });

  function finished(key, usage) {
    const text = t(key);
    d.addLog('success', text);
    banner(text, 'success');
    d.countUsage?.(usage);
  }

  function exportPdf() {
    const opener = pdfReportOpenerOf();
    if (!opener) return false;
    if (!s.data.length) {
      const text = t('session.noSessionData');
      d.addLog('warn', text);
      banner(text, 'error');
      return false;
    }
    try {
      opener({
        sessionId: s.viewedId ?? s.recordingId,
        sessionName: s.name || untitled(),
        sessionData: s.data.slice(),
        sessionMarkers: s.markers.slice(),
        sessionSummary: s.summary,
        overview: shown.overview,
        gpsTrack: shown.track.slice(),
      });
    } catch (err) {
      console.error('[Session] The report opener failed:', err);
    }
    return true;
  }

  const pages = () => exportPages(ctx);

  async function workbook(name, now) {
    const info = { name: name || untitled(), markers: s.markers, summary: s.summary, t };
    const bytes = await sessionWorkbookFromPages(d.XLSX?.(), info, pages());
    if (!bytes) {
      d.addLog('error', t('session.excelLibraryNotLoaded'));
      return false;
    }
    const type = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
    offerDownload(bytes, exportFileName(name, 'xlsx', now), type, d.doc);
    finished('session.exportedExcel', 'session_exported_xlsx');
    return true;
  }

  async function file(kind, name, now) {
    if (kind === 'xlsx' || kind === 'excel') return workbook(name, now);
    if (kind === 'json') {
      const { duration } = s.summary ?? {};
      const info = { name, untitled: untitled(), duration, markers: s.markers, summary: s.summary, now };
      const parts = await sessionJsonParts(info, pages());
      offerDownload(new Blob(parts, { type: 'application/json' }), exportFileName(name, 'json', now), '', d.doc);
      finished('session.exportedJson', 'session_exported_json');
    } else if (kind === 'csv') {
      const type = 'text/csv;charset=utf-8;';
      const parts = await sessionCsvParts(pages(), t);
      offerDownload(new Blob(parts, { type }), exportFileName(name, 'csv', now), type, d.doc);
      finished('session.exportedCsv', 'session_exported_csv');
    } else return false;
    return true;
  }

  return async function exportAs(kind) {
    if (kind === 'pdf') return exportPdf();
    if (!s.data.length) {
      d.addLog('warn', t('session.noSessionData'));
      return false;
    }
    try {
      return await file(kind, s.name || '', d.now());
    } catch (err) {
      const text = t('log.exportFailed', { error: String(err?.message ?? err) });
      d.addLog('error', text);
      banner(text, 'error');
      return false;
    }
  };
}

// The route of the session on screen with its figures, or the note that
// it has no positions.
function showRoute(ctx, points, markerCount) {
  const { d } = ctx;
  const { noGps, stats, routeMetric } = ctx.nodes();
  const drawn = points.length >= 2 && d.routeMap?.drawRoute(points, 'performance');
  if (!drawn) d.routeMap?.clear();
  noGps?.classList.toggle('hidden', Boolean(drawn));
  const st = routeStatistics(drawn ? points : [], markerCount);
  if (stats.distance) stats.distance.textContent = st.distance;
  if (stats.duration) stats.duration.textContent = st.duration;
  if (stats.markers) stats.markers.textContent = String(markerCount);
  if (routeMetric && drawn) routeMetric.value = 'performance';
  d.bus?.emit(EVENTS.SESSION_ROUTE_METRIC, { metric: d.routeMap?.metric?.() ?? 'performance' });
}

// The overview, or null (logged) when it fails or takes too long.
async function overviewOf(ctx, id) {
  const { d, call, shown } = ctx;
  const started = d.now();
  try {
    const answer = parse(
      await withTimeout(call('get_session_overview', { sessionId: id }), kOverviewTimeoutMs, d.setTimeout),
    );
    if (!answer || typeof answer !== 'object') throw new Error('no overview');
    shown.queryMs = Math.round(d.now() - started);
    return answer;
  } catch (err) {
    d.addLog('error', d.t('log.viewSessionFailed', { error: String(err?.message ?? err) }));
    return null;
  }
}

// The collector's summary, else the overview's, else one of the points.
async function summaryOf(ctx, id, answer, data) {
  let summary = null;
  try {
    summary = parse(await ctx.call('get_session_summary', { sessionId: id }));
  } catch (err) {
    console.warn('[Session] Database summary unavailable:', err);
  }
  summary = summary ?? answer.summary ?? null;
  if (!summary || num(summary.duration) === null) summary = pageSummary(data) ?? summary;
  return summary;
}

// Opening a saved session: its overview with a time limit, its charts,
// route and Summary tab, and zooming into a range of it.
// Pages of points, each point with the weather snapshot of its time.
async function* withWeather(pages, snapshots) {
  for await (const page of pages) yield attachWeather(page, snapshots);
}

// A marker's clock time as the page's language writes one.
const clockIn = (locale) => (ts) =>
  new Date(ts).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', second: '2-digit', hour12: false });

function createSavedViewer(ctx, renderSummaryTab) {
  const { d, call, untitled, shown, render } = ctx;
  const { t, session } = d;
  const s = session.state;

  async function take(id, answer) {
    d.charts?.disableBrush?.();
    if (session.isRecording()) await session.stopRecording(false);
    shown.overview = answer;
    s.viewedId = id;
    s.viewingSaved = true;
    s.name = answer.name || untitled();
    const { name } = ctx.nodes();
    if (name) name.value = s.name;
    shown.track = Array.isArray(answer.gpsTrack) ? answer.gpsTrack.filter((tp) => num(tp?.timestamp) !== null) : [];
    const clock = clockIn(d.locale?.());
    s.markers = Array.isArray(answer.markers)
      ? answer.markers.map((m) => savedMarker(m, { clock, track: shown.track }))
      : [];
    const data = attachWeather(attachPositions(overviewPoints(answer.chartData), shown.track), answer.weather);
    s.data = data;
    shown.fullData = data;
    s.summary = await summaryOf(ctx, id, answer, data);
    return data;
  }

  async function open(id) {
    const answer = await overviewOf(ctx, id);
    if (!answer) return false;
    const data = await take(id, answer);
    if (data.length) d.charts?.loadSaved?.({ data, markers: s.markers, timeBounds: timeBounds(data) });
    else d.charts?.showEmptyState?.();
    ctx.nodes().miniStrip?.classList.add('hidden');
    ctx.nodes().routePane?.classList.add('route-full');
    showRoute(ctx, trackPoints(shown.track), s.markers.length);
    s.exportReady = data.length > 0;
    s.panelTab = 'summary';
    render();
    renderSummaryTab();
    if (data.length) d.charts?.enableBrush?.(zoomTo, resetZoom);
    ctx.showBrushBar(data.length > 0);
    if (s.panelOpen) render();
    else d.view?.setPanel?.(true);
    try {
      d.onSessionView?.(answer, data);
    } catch (err) {
      console.error('[Session] onSessionView failed:', err);
    }
    return true;
  }

  async function zoomTo(from, to) {
    if (!s.viewedId) return;
    let points;
    try {
      const answer = await call('get_session_range', { sessionId: s.viewedId, fromTs: from, toTs: to });
      points = overviewPoints(parse(answer));
    } catch (err) {
      d.addLog('error', t('log.loadTimeRangeFailed', { error: String(err) }));
      return;
    }
    const bounds = points.length ? { min: from, max: to } : null;
    const markers = s.markers.filter((m) => Number(m.timestamp) >= from && Number(m.timestamp) <= to);
    const range = { data: points, markers, timeBounds: bounds };
    if (!d.charts?.updateLoaded?.(range)) d.charts?.loadSaved?.(range);
    d.routeMap?.highlightRange(from, to);
    ctx.nodes().brushReset?.classList.remove('hidden');
  }

  function resetZoom() {
    if (!s.viewingSaved) return;
    const data = shown.fullData;
    const all = { data, markers: s.markers, timeBounds: timeBounds(data) };
    if (!d.charts?.updateLoaded?.(all)) d.charts?.loadSaved?.(all);
    d.charts?.enableBrush?.(zoomTo, resetZoom);
    d.routeMap?.clearHighlight();
    ctx.nodes().brushReset?.classList.add('hidden');
  }

  return { open, zoomTo, resetZoom };
}

// Leaving the session on screen: after a delete, or back to an empty view.
function createSavedClearing(ctx) {
  const { d } = ctx;
  const s = d.session.state;

  // What a deleted or left session leaves on screen: nothing of it.
  function forget() {
    s.viewedId = null;
    s.viewingSaved = false;
    s.exportReady = false;
    s.name = '';
    s.summary = null;
    s.markers = [];
    s.data = [];
    Object.assign(ctx.shown, { overview: null, fullData: [], track: [] });
    d.charts?.disableBrush?.();
    ctx.showBrushBar(false);
  }

  // Back to an empty view (Record or New over a saved session).
  function returnToEmpty() {
    forget();
    const { name, miniStrip, noGps, routePane } = ctx.nodes();
    ctx.render();
    if (name) {
      name.value = '';
      name.disabled = false;
      name.focus();
    }
    d.charts?.showEmptyState?.();
    d.mini?.clearMiniCharts?.();
    d.routeMap?.clear();
    noGps?.classList.add('hidden');
    miniStrip?.classList.remove('hidden');
    routePane?.classList.remove('route-full');
  }

  function clearDeleted() {
    forget();
    const { name } = ctx.nodes();
    if (name) name.value = '';
    d.charts?.showEmptyState?.();
    ctx.render();
    d.routeMap?.clear();
  }

  return { returnToEmpty, clearDeleted };
}

// deps: session, view, charts, mini, routeMap, invoke, t, addLog, bus,
//       showConfirm, countUsage, deviceName(id), locale(), XLSX(), now, doc,
//       onSessionView(overview, data)
export function createSavedSessions(deps) {
  // Read through, so that parts built later (the view, its charts and map) are found.
  const d = Object.create(deps);
  if (!('now' in deps)) d.now = () => Date.now();
  if (!('doc' in deps)) d.doc = document;
  if (!('setTimeout' in deps)) d.setTimeout = (f, ms) => setTimeout(f, ms);
  const { session, t } = d;
  const s = session.state;
  const scope = createViewScope(null, { bus: d.bus ?? undefined });
  const ctx = createSavedContext(d);
  const list = createSavedList(ctx, {
    view(id) {
      d.view?.setPanel?.(false);
      viewer.open(id);
    },
    remove,
    renamed(id, text) {
      if (id !== s.viewedId) return;
      s.name = text;
      const { name } = ctx.nodes();
      if (name) name.value = text;
    },
  });
  const renderSummaryTab = createSummaryTab(ctx);
  const viewer = createSavedViewer(ctx, renderSummaryTab);
  const clearing = createSavedClearing(ctx);

  async function remove(id) {
    // The collector would go on tagging samples with a deleted id.
    if (session.isRecording() && s.recordingId === id) await session.stopRecording(false);
    try {
      await ctx.call('delete_session_cmd', { sessionId: id });
    } catch (err) {
      d.addLog('error', t('log.deleteSessionFailed', { error: String(err) }));
      console.error('[Session] Delete session error:', err);
      return false;
    }
    d.addLog('info', t('log.sessionDeleted'));
    if (id === s.viewedId || id === s.recordingId) {
      s.recordingId = null;
      clearing.clearDeleted();
    }
    await list.reload();
    return true;
  }

  function attachDom() {
    const { list: box, search, brushReset } = ctx.nodes();
    scope.listen(box, 'click', list.onClick);
    scope.listen(search, 'input', () => list.reload());
    scope.listen(brushReset, 'click', () => d.charts?.resetBrush?.());
    if (d.bus)
      scope.on(EVENTS.LANGUAGE_CHANGED, () => {
        list.render();
        if (s.viewingSaved) renderSummaryTab();
      });
    list.render();
  }

  return {
    reload: list.reload,
    open: viewer.open,
    remove,
    confirmDelete: list.confirmDelete,
    returnToEmpty: clearing.returnToEmpty,
    exportAs: createSavedExports(ctx),
    attachDom,
    zoomTo: viewer.zoomTo,
    resetZoom: viewer.resetZoom,
    entries: list.entries,
    renderSummaryTab,
    dispose: () => scope.dispose(),
  };
}

// What the parts of the saved side share: the session on screen, the
// back end's call, and the session view's nodes, looked up on each use
// because the view's template is loaded after this side is built.
function createSavedContext(d) {
  const doc = d.doc;
  const $ = (id) => doc.getElementById(id);
  const ctx = {
    d,
    call: (name, args) => Promise.resolve().then(() => d.invoke(name, args)),
    untitled: () => d.t('session.untitledSession'),
    shown: { overview: null, fullData: [], track: [], queryMs: 0 },
    nodes: () => ({
      search: $('panel-search-input'),
      list: $('panel-sessions-list'),
      summary: $('panel-summary'),
      brushBar: $('session-brush-bar'),
      brushReset: $('session-brush-reset-btn'),
      noGps: $('route-no-gps'),
      miniStrip: $('mini-charts-strip'),
      name: $('session-name-input'),
      routeMetric: $('session-route-color-metric'),
      routePane: $('session-pane-route'),
      stats: {
        distance: $('route-stat-distance'),
        duration: $('route-stat-duration'),
        markers: $('route-stat-markers'),
      },
    }),
    render() {
      try {
        d.view?.render?.('all');
      } catch (err) {
        console.error('[Session] View update failed:', err);
      }
    },
    showBrushBar(on) {
      const { brushBar, brushReset } = ctx.nodes();
      brushBar?.classList.toggle('hidden', !on);
      if (!on) brushReset?.classList.add('hidden');
    },
  };
  return ctx;
}
