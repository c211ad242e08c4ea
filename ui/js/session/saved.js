// The Session module's saved side: the list of saved sessions in the side
// panel (search, rename in place, view, delete), opening one with its
// charts, route and Summary tab, zooming into a time range, the return to
// an empty view and the exports of the session on screen.
import { pageSummary, clockHms } from './summary.js';
import { dotColour } from './markers.js';
import { recoveryDate } from './view.js';
import { applySavedRowExtensions, pdfReportOpenerOf } from './extensions.js';
import { routeStatistics } from './route-map.js';
import { exportFileName, sessionJson, sessionCsv, sessionWorkbook, offerDownload } from './exports.js';
import { formatFixed } from '../core/format.js';
import { EVENTS } from '../events/names.js';

// Opening waits this long for the overview before it gives up.
export const kOverviewTimeoutMs = 30_000;
// A track point this close in time lends its position to a data point.
export const kAttachReachMs = 60_000;

const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
const num = (v) => {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
};
const fixed = (v, n) => (num(v) === null ? null : formatFixed(num(v), n));

// The overview's bucketed points as session points, absent values null.
export function overviewPoints(chartData) {
  return (Array.isArray(chartData) ? chartData : [])
    .filter((p) => num(p?.timestamp) !== null)
    .map((p) => ({
      timestamp: num(p.timestamp),
      download: num(p.download),
      upload: num(p.upload),
      latency: num(p.latency),
      dropRate: num(p.dropRate),
      power: num(p.power),
      satellites: num(p.satellites),
      latencyMin: num(p.latencyMin),
      latencyMax: num(p.latencyMax),
    }));
}

// One forward walk over the track: each data point takes the position of
// the nearest track point when it is less than 60 s away.
export function attachPositions(data, track) {
  const list = Array.isArray(track) ? track : [];
  let i = 0;
  for (const p of data) {
    if (list.length === 0) break;
    while (
      i + 1 < list.length &&
      Math.abs(list[i + 1].timestamp - p.timestamp) < Math.abs(list[i].timestamp - p.timestamp)
    )
      i++;
    const tp = list[i];
    if (Math.abs(tp.timestamp - p.timestamp) < kAttachReachMs)
      p.gps = { lat: tp.lat ?? null, lon: tp.lon ?? null, alt: tp.alt ?? null };
  }
  return data;
}

// The track as route points.
export const trackPoints = (track) =>
  (Array.isArray(track) ? track : []).map((tp) => ({
    timestamp: num(tp.timestamp),
    download: num(tp.download),
    upload: num(tp.upload),
    latency: num(tp.latency),
    dropRate: num(tp.dropRate),
    gps: { lat: num(tp.lat), lon: num(tp.lon), alt: num(tp.alt) },
  }));

function withTimeout(promise, ms, setTimer) {
  return new Promise((resolve, reject) => {
    const timer = setTimer(() => reject(new Error(`timed out after ${ms} ms`)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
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
  const { session, t, bus } = d;
  const doc = d.doc;
  const s = session.state;
  const $ = (id) => doc.getElementById(id);
  const call = (name, args) => Promise.resolve().then(() => d.invoke(name, args));
  const untitled = () => t('session.untitledSession');
  let list = [];
  let overview = null;
  let fullData = [];
  let track = [];
  let queryMs = 0;

  const el = () => ({
    search: $('panel-search-input'),
    list: $('panel-sessions-list'),
    summary: $('panel-summary'),
    brushBar: $('session-brush-bar'),
    brushReset: $('session-brush-reset-btn'),
    noGps: $('route-no-gps'),
    miniStrip: $('mini-charts-strip'),
    name: $('session-name-input'),
    stats: { distance: $('route-stat-distance'), duration: $('route-stat-duration'), markers: $('route-stat-markers') },
  });
  const banner = (text, type) => bus?.emit(EVENTS.ACTION_BANNER, { text, type });

  // The saved list.
  const terminalName = (entry) => d.deviceName?.(entry.deviceId) || entry.terminalHardware || '';

  async function reload() {
    try {
      const answer = parse(await call('list_sessions_cmd'));
      list = Array.isArray(answer) ? answer : [];
    } catch (err) {
      console.error('[Session] Failed to list sessions:', err);
      list = [];
    }
    renderList();
    return list;
  }

  function renderList() {
    const { list: box, search } = el();
    if (!box) return;
    const query = (search?.value ?? '').trim().toLowerCase();
    const shown = query
      ? list.filter(
          (e) =>
            String(e.name ?? '')
              .toLowerCase()
              .includes(query) || terminalName(e).toLowerCase().includes(query),
        )
      : list;
    if (shown.length === 0) {
      const empty = doc.createElement('div');
      empty.className = 'empty-state saved-sessions-empty';
      empty.textContent = t(query ? 'session.noSessionsMatchSearch' : 'session.emptyState');
      box.replaceChildren(empty);
      return;
    }
    box.replaceChildren(...shown.map(renderRow));
  }

  function renderRow(entry) {
    const row = doc.createElement('div');
    row.className = 'saved-session-row';
    row.dataset.sessionId = String(entry.id ?? '');
    const icon = doc.createElement('span');
    const recording = entry.status === 'recording';
    icon.className = `saved-session-icon${recording ? ' recording' : ''}`;
    icon.textContent = recording ? '!' : '▤';
    icon.setAttribute('aria-hidden', 'true');
    const main = doc.createElement('div');
    main.className = 'saved-session-main';
    const name = doc.createElement('button');
    name.type = 'button';
    name.className = 'saved-session-name';
    name.dataset.action = 'rename';
    name.title = t('session.clickToRename');
    name.textContent = entry.name || untitled();
    const meta = doc.createElement('span');
    meta.className = 'saved-session-meta';
    const parts = [recoveryDate(entry.startTime, d.locale?.(), t)];
    if (num(entry.durationMs) > 0) parts.push(clockHms(entry.durationMs));
    meta.textContent = parts.join(' · ');
    main.append(name, meta);
    // A session left recording by an earlier run (not the one running now).
    if (recording && entry.id !== session.recordingId()) {
      const badge = doc.createElement('span');
      badge.className = 'saved-session-badge incomplete';
      badge.textContent = t('session.incomplete');
      name.after(badge);
    }
    const terminal = terminalName(entry);
    if (terminal) {
      const tn = doc.createElement('span');
      tn.className = 'saved-session-terminal';
      tn.dataset.privacy = 'sensitive';
      tn.textContent = terminal;
      main.append(tn);
    }
    const actions = doc.createElement('div');
    actions.className = 'saved-session-actions';
    const view = doc.createElement('button');
    view.type = 'button';
    view.className = 'btn btn-small';
    view.dataset.action = 'view';
    view.textContent = t('session.viewSession');
    const del = doc.createElement('button');
    del.type = 'button';
    del.className = 'btn btn-small btn-danger';
    del.dataset.action = 'delete';
    del.textContent = t('common.delete');
    actions.append(view, del);
    row.append(icon, main, actions);
    applySavedRowExtensions(row, entry);
    return row;
  }

  function startRename(row, entry) {
    const nameButton = row.querySelector('[data-action="rename"]');
    if (!nameButton) return;
    const input = doc.createElement('input');
    input.type = 'text';
    input.className = 'saved-session-rename';
    input.value = entry.name || '';
    nameButton.replaceWith(input);
    input.focus();
    input.select();
    let finished = false;
    const finish = async (save) => {
      if (finished) return;
      finished = true;
      const text = input.value.trim();
      if (save && text && text !== (entry.name || '')) {
        try {
          await call('update_session_bookmark', { id: entry.id, name: text });
          if (entry.id === s.viewedId) {
            s.name = text;
            const { name } = el();
            if (name) name.value = text;
          }
        } catch (err) {
          console.error('[Session] Failed to rename session:', err);
        }
      }
      await reload();
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      }
    });
    input.addEventListener('blur', () => finish(true));
  }

  function onListClick(e) {
    const target = e.target.closest('[data-action]');
    const row = e.target.closest('.saved-session-row');
    if (!target || !row) return;
    const entry = list.find((x) => String(x.id) === row.dataset.sessionId);
    if (!entry) return;
    if (target.dataset.action === 'rename') startRename(row, entry);
    else if (target.dataset.action === 'view') {
      d.view?.setPanel?.(false);
      open(entry.id);
    } else if (target.dataset.action === 'delete') confirmDelete(entry.id);
  }

  // Deleting.
  function clearShown() {
    s.viewedId = null;
    s.viewingSaved = false;
    s.exportReady = false;
    s.name = '';
    s.summary = null;
    s.markers = [];
    s.data = [];
    overview = null;
    fullData = [];
    track = [];
    const { name } = el();
    if (name) name.value = '';
    d.charts?.disableBrush?.();
    d.charts?.showEmptyState?.();
    showBrushBar(false);
    render();
  }

  async function remove(id) {
    // The collector would go on tagging samples with a deleted id.
    if (session.isRecording() && s.recordingId === id) await session.stopRecording(false);
    try {
      await call('delete_session_cmd', { sessionId: id });
    } catch (err) {
      d.addLog('error', t('log.deleteSessionFailed', { error: String(err) }));
      console.error('[Session] Delete session error:', err);
      return false;
    }
    d.addLog('info', t('log.sessionDeleted'));
    if (id === s.viewedId || id === s.recordingId) {
      s.recordingId = null;
      clearShown();
      d.routeMap?.clear();
    }
    await reload();
    return true;
  }

  async function confirmDelete(id) {
    const yes = await d.showConfirm(t('session.cannotBeUndone'), {
      title: t('session.deleteSessionTitle'),
      confirmLabel: t('common.delete'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (yes) await remove(id);
  }

  // Opening.
  function render() {
    try {
      d.view?.render?.('all');
    } catch (err) {
      console.error('[Session] View update failed:', err);
    }
  }

  function showBrushBar(on) {
    const { brushBar, brushReset } = el();
    brushBar?.classList.toggle('hidden', !on);
    if (!on) brushReset?.classList.add('hidden');
  }

  function showRoute(points, markerCount) {
    const { noGps, stats } = el();
    const drawn = points.length >= 2 && d.routeMap?.drawRoute(points, 'performance');
    if (!drawn) d.routeMap?.clear();
    noGps?.classList.toggle('hidden', Boolean(drawn));
    const st = routeStatistics(drawn ? points : [], markerCount);
    if (stats.distance) stats.distance.textContent = st.distance;
    if (stats.duration) stats.duration.textContent = st.duration;
    if (stats.markers) stats.markers.textContent = String(markerCount);
    const select = $('session-route-color-metric');
    if (select && drawn) select.value = 'performance';
    bus?.emit(EVENTS.SESSION_ROUTE_METRIC, { metric: d.routeMap?.metric?.() ?? 'performance' });
  }

  async function open(id) {
    const started = d.now();
    let answer;
    try {
      answer = parse(
        await withTimeout(call('get_session_overview', { sessionId: id }), kOverviewTimeoutMs, d.setTimeout),
      );
      if (!answer || typeof answer !== 'object') throw new Error('no overview');
    } catch (err) {
      d.addLog('error', t('log.viewSessionFailed', { error: String(err?.message ?? err) }));
      return false;
    }
    queryMs = Math.round(d.now() - started);
    d.charts?.disableBrush?.();
    if (session.isRecording()) await session.stopRecording(false);
    overview = answer;
    s.viewedId = id;
    s.viewingSaved = true;
    s.markers = Array.isArray(answer.markers) ? answer.markers.map((m) => ({ ...m })) : [];
    s.name = answer.name || untitled();
    const { name } = el();
    if (name) name.value = s.name;
    track = Array.isArray(answer.gpsTrack) ? answer.gpsTrack.filter((tp) => num(tp?.timestamp) !== null) : [];
    const data = attachPositions(overviewPoints(answer.chartData), track);
    s.data = data;
    fullData = data;
    let summary = null;
    try {
      summary = parse(await call('get_session_summary', { sessionId: id }));
    } catch (err) {
      console.warn('[Session] Database summary unavailable:', err);
    }
    summary = summary ?? answer.summary ?? null;
    if (!summary || num(summary.duration) === null) summary = pageSummary(data) ?? summary;
    s.summary = summary;
    if (data.length) {
      d.charts?.loadSaved?.({
        data,
        markers: s.markers,
        timeBounds: { min: data[0].timestamp, max: data[data.length - 1].timestamp },
      });
    } else {
      d.charts?.showEmptyState?.();
    }
    el().miniStrip?.classList.add('hidden');
    $('session-pane-route')?.classList.add('route-full');
    showRoute(trackPoints(track), s.markers.length);
    s.exportReady = data.length > 0;
    s.panelTab = 'summary';
    render();
    renderSummaryTab();
    if (data.length) {
      d.charts?.enableBrush?.(zoomTo, resetZoom);
      showBrushBar(true);
    } else showBrushBar(false);
    if (s.panelOpen) render();
    else d.view?.setPanel?.(true);
    try {
      d.onSessionView?.(answer, data);
    } catch (err) {
      console.error('[Session] onSessionView failed:', err);
    }
    return true;
  }

  // The Summary tab.
  function renderSummaryTab() {
    const box = el().summary;
    if (!box) return;
    const o = overview ?? {};
    const sum = s.summary ?? {};
    const locale = d.locale?.();
    const when = (ts) => {
      const n = num(ts);
      const date = n === null ? null : new Date(n);
      return date && !Number.isNaN(date.getTime()) ? date.toLocaleString(locale) : '—';
    };
    const start = num(o.startTime);
    const end = num(o.endTime);
    const duration = num(sum.duration) ?? (start !== null && end !== null ? end - start : 0);
    const device = o.terminalHardware || o.deviceId || '';
    const rows = [
      [t('session.start'), when(start)],
      [t('location.end'), end === null ? t('tools.trace.inProgress') : when(end)],
      [t('session.stats.duration'), clockHms(duration)],
      [t('session.summaryLabels.avgDownload'), fixed(sum.avgDownload, 1), ' Mbps'],
      [t('session.summaryLabels.peakDownload'), fixed(sum.peakDownload, 1), ' Mbps'],
      [t('session.summaryLabels.avgUpload'), fixed(sum.avgUpload, 1), ' Mbps'],
      [t('session.summaryLabels.peakUpload'), fixed(sum.peakUpload, 1), ' Mbps'],
      [t('session.summaryLabels.avgLatency'), fixed(sum.avgLatency, 0), ' ms'],
      [t('session.summaryLabels.bestLatency'), fixed(sum.bestLatency, 0), ' ms'],
      [t('session.summaryLabels.avgDropRate'), fixed(sum.avgDropRate, 2), '%'],
      [t('session.summaryLabels.avgPower'), fixed(sum.avgPower, 0), ' W'],
      [t('session.excelSummary.dataPoints'), (num(o.dataPoints) ?? num(sum.dataPoints) ?? 0).toLocaleString(locale)],
      [t('reports.pdf.gpsPoints'), track.length.toLocaleString(locale)],
      [t('tools.dns.queryTime'), `${queryMs} ms`],
    ];
    const title = doc.createElement('h2');
    title.className = 'sessions-panel-heading summary-name';
    title.textContent = s.name || untitled();
    const deviceLine = doc.createElement('div');
    deviceLine.className = 'summary-device';
    deviceLine.textContent = device;
    const parts = [title, deviceLine];
    if (o.deviceId && o.deviceId !== device) {
      const id = doc.createElement('div');
      id.className = 'summary-terminal-id';
      id.dataset.privacy = 'sensitive';
      id.textContent = o.deviceId;
      parts.push(id);
    }
    const dl = doc.createElement('dl');
    dl.className = 'session-stats summary-values';
    for (const [label, value, unit] of rows) {
      const div = doc.createElement('div');
      const dt = doc.createElement('dt');
      dt.textContent = label;
      const dd = doc.createElement('dd');
      dd.textContent = value === null ? '—' : `${value}${unit ?? ''}`;
      div.append(dt, dd);
      dl.append(div);
    }
    parts.push(dl);
    const head = doc.createElement('h3');
    head.className = 'sessions-panel-subheading';
    const count = doc.createElement('span');
    count.className = 'session-count';
    count.textContent = String(s.markers.length);
    head.append(doc.createTextNode(`${t('session.markers')} `), count);
    parts.push(head);
    const timeline = doc.createElement('div');
    timeline.className = 'marker-timeline';
    if (s.markers.length === 0) {
      const none = doc.createElement('div');
      none.className = 'marker-timeline-empty';
      none.textContent = t('session.noMarkersYet');
      timeline.append(none);
    }
    for (const m of s.markers) {
      const row = doc.createElement('div');
      row.className = 'marker-timeline-row';
      const time = doc.createElement('span');
      time.className = 'marker-timeline-time';
      time.textContent = new Date(Number(m.timestamp)).toLocaleTimeString(locale, {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hour12: false,
      });
      const dot = doc.createElement('span');
      dot.className = 'marker-dot';
      dot.style.backgroundColor = dotColour(m.colorName || 'gray');
      const label = doc.createElement('span');
      label.className = 'marker-timeline-label';
      label.textContent = m.labelKey ? t(m.labelKey) : (m.label ?? '');
      row.append(time, dot, label);
      timeline.append(row);
    }
    parts.push(timeline);
    box.replaceChildren(...parts);
  }

  // Zooming into a range.
  async function zoomTo(from, to) {
    if (!s.viewedId) return;
    let points;
    try {
      points = overviewPoints(
        parse(await call('get_session_range', { sessionId: s.viewedId, fromTs: from, toTs: to })),
      );
    } catch (err) {
      d.addLog('error', t('log.loadTimeRangeFailed', { error: String(err) }));
      return;
    }
    const bounds = points.length ? { min: from, max: to } : null;
    const markers = s.markers.filter((m) => Number(m.timestamp) >= from && Number(m.timestamp) <= to);
    const shown = { data: points, markers, timeBounds: bounds };
    if (!d.charts?.updateLoaded?.(shown)) d.charts?.loadSaved?.(shown);
    d.routeMap?.highlightRange(from, to);
    el().brushReset?.classList.remove('hidden');
  }

  function resetZoom() {
    if (!s.viewingSaved) return;
    const data = fullData;
    const shown = {
      data,
      markers: s.markers,
      timeBounds: data.length ? { min: data[0].timestamp, max: data[data.length - 1].timestamp } : null,
    };
    if (!d.charts?.updateLoaded?.(shown)) d.charts?.loadSaved?.(shown);
    d.charts?.enableBrush?.(zoomTo, resetZoom);
    d.routeMap?.clearHighlight();
    el().brushReset?.classList.add('hidden');
  }

  // Back to an empty view (Record or New over a saved session).
  function returnToEmpty() {
    s.viewingSaved = false;
    s.viewedId = null;
    d.charts?.disableBrush?.();
    showBrushBar(false);
    s.exportReady = false;
    s.name = '';
    s.summary = null;
    s.markers = [];
    s.data = [];
    overview = null;
    fullData = [];
    track = [];
    const { name, miniStrip, noGps } = el();
    render();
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
    $('session-pane-route')?.classList.remove('route-full');
  }

  // Exports.
  function finished(key, usage) {
    const text = t(key);
    d.addLog('success', text);
    banner(text, 'success');
    d.countUsage?.(usage);
  }

  function exportAs(kind) {
    const data = s.data;
    if (kind === 'pdf') return exportPdf();
    if (!data.length) {
      d.addLog('warn', t('session.noSessionData'));
      return false;
    }
    const now = d.now();
    const name = s.name || '';
    if (kind === 'json') {
      const text = sessionJson({
        name,
        untitled: untitled(),
        duration: s.summary?.duration,
        markers: s.markers,
        data,
        summary: s.summary,
        now,
      });
      offerDownload(text, exportFileName(name, 'json', now), 'application/json', doc);
      finished('session.exportedJson', 'session_exported_json');
    } else if (kind === 'csv') {
      offerDownload(sessionCsv(data, t), exportFileName(name, 'csv', now), 'text/csv;charset=utf-8;', doc);
      finished('session.exportedCsv', 'session_exported_csv');
    } else if (kind === 'xlsx' || kind === 'excel') {
      const bytes = sessionWorkbook(d.XLSX?.(), {
        name: name || untitled(),
        data,
        markers: s.markers,
        summary: s.summary,
        t,
      });
      if (!bytes) {
        d.addLog('error', t('session.excelLibraryNotLoaded'));
        return false;
      }
      offerDownload(
        bytes,
        exportFileName(name, 'xlsx', now),
        'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
        doc,
      );
      finished('session.exportedExcel', 'session_exported_xlsx');
    } else return false;
    return true;
  }

  // The report builder owns the PDF; it gets what the view holds.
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
        overview,
        gpsTrack: track.slice(),
      });
    } catch (err) {
      console.error('[Session] The report opener failed:', err);
    }
    return true;
  }

  function attachDom() {
    const { list: box, search, brushReset } = el();
    box?.addEventListener('click', onListClick);
    search?.addEventListener('input', () => reload());
    brushReset?.addEventListener('click', () => d.charts?.resetBrush?.());
    bus?.on(EVENTS.LANGUAGE_CHANGED, () => {
      renderList();
      if (s.viewingSaved) renderSummaryTab();
    });
    renderList();
  }

  return {
    reload,
    open,
    remove,
    confirmDelete,
    returnToEmpty,
    exportAs,
    attachDom,
    zoomTo,
    resetZoom,
    entries: () => list.slice(),
    renderSummaryTab,
  };
}
