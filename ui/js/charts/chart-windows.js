// The live view's time windows: 2, 5 and 15 minutes streaming, 1, 6 and 24
// hours as snapshots refreshed from the database, and the 60-day archive
// with its brush zoom and terminal choice. Also the back-fill of the
// streaming charts (database rows plus the dish's own history) and their
// reset on a terminal switch.
import {
  kArchiveRangeMs,
  kArchiveRetentionDays,
  kBackfillSpanMs,
  kSeriesKeys,
  kSnapshotSettings,
  kStartWindow,
  detailQuery,
  dishHistorySeries,
  mergeBackfill,
  modeOf,
  normaliseWindow,
  overviewQuery,
  seriesFromPoints,
  snapshotSeries,
  timeLabels,
} from './chart-series.js';
import { createBrush } from './brush.js';
import { el } from '../core/dom.js';

export const kArchiveMinLoadingMs = 2000;
export const kLoadingFadeMs = 500;
export const kBrushDimOpacity = '0.4';

// The selector's text for a terminal of the settings file's device list.
export function terminalOptionText(id, entry) {
  const name = typeof entry === 'string' ? entry : entry?.name;
  if (typeof name === 'string' && name.trim()) return name.trim();
  if (typeof entry?.hardware === 'string' && entry.hardware) return entry.hardware;
  return id;
}

// deps:
//   live: the live charts (live-charts.js)
//   query: { backfill(id, from, to), bucketed(id, from, to, bucket),
//            archive(id, from, to, bucket), dishHistory() }
//   terminalId(), devices() (the settings file's list), isVisible(), t(key)
//   now, setInterval, clearInterval, setTimeout, requestFrame, zoom(),
//   root (document), log (console), onChartsRebuilt()
export function createChartWindows(deps) {
  const d = {
    now: () => Date.now(),
    setInterval: (f, ms) => setInterval(f, ms),
    clearInterval: (h) => clearInterval(h),
    setTimeout: (f, ms) => setTimeout(f, ms),
    requestFrame: (f) => requestAnimationFrame(f),
    isVisible: () => true,
    terminalId: () => null,
    devices: () => ({}),
    t: (k) => k,
    zoom: () => 1,
    root: globalThis.document,
    log: console,
    onChartsRebuilt: () => {},
    ...deps,
  };
  const { live, query } = d;
  const $ = (id) => d.root?.getElementById?.(id) ?? null;
  let current = kStartWindow;
  let mode = modeOf(current);
  let snapshotTimer = null;
  let backfilled = false;
  let archive = null; // {id, overview, token}
  let archiveToken = 0;
  const timings = { snapshot: null, archive: null, brush: null, rebuild: null };

  const liveChartList = () => [...live.charts.values()].map((e) => e.chart);
  const brush = createBrush({ charts: liveChartList, zoom: d.zoom });
  const frames = (n = 2) =>
    new Promise((resolve) => {
      const step = (left) => (left <= 0 ? resolve() : d.requestFrame(() => step(left - 1)));
      step(n);
    });
  const wait = (ms) => new Promise((resolve) => d.setTimeout(resolve, ms));
  const archiveQueryFn = (id, from, to, bucket) => query.archive(id, from, to, bucket);

  function stopSnapshotTimer() {
    if (snapshotTimer !== null) d.clearInterval(snapshotTimer);
    snapshotTimer = null;
  }

  function startSnapshot() {
    stopSnapshotTimer();
    refreshSnapshot();
    snapshotTimer = d.setInterval(refreshSnapshot, kSnapshotSettings[current].refreshMs);
  }

  function setTimeLabels(win) {
    const labels = [...timeLabels(win), d.t('chart.now')];
    for (const row of d.root?.querySelectorAll?.('[data-time-labels]') ?? []) {
      const cells = row.querySelectorAll('span');
      labels.forEach((text, i) => {
        if (cells[i]) cells[i].textContent = text;
      });
    }
  }

  function showTimeLabelRows(on) {
    for (const row of d.root?.querySelectorAll?.('[data-time-labels]') ?? []) row.hidden = !on;
  }

  function setHidden(id, hidden) {
    const el = $(id);
    if (el) el.hidden = hidden;
  }

  function rebuild(kind) {
    const started = d.now();
    live.build(kind);
    d.onChartsRebuilt();
    timings.rebuild = { kind, ms: d.now() - started };
  }

  // The range buttons' target.
  function selectWindow(value) {
    const win = normaliseWindow(value);
    if (win === null || win === current) return false;
    if (current === 'archive') leaveArchive();
    const previousMode = mode;
    current = win;
    mode = modeOf(win);
    stopSnapshotTimer();
    const changed = mode !== previousMode;
    if (mode === 'archive') {
      if (changed) rebuild('time');
      setTimeLabels(win);
      enterArchive();
      return true;
    }
    if (mode === 'stream') live.setStreamWindow(win);
    if (changed) rebuild(mode === 'stream' ? 'stream' : 'time');
    setTimeLabels(win);
    if (mode === 'snapshot') startSnapshot();
    if (changed && mode === 'stream') {
      const id = d.terminalId();
      if (id) backfillLiveCharts(id);
    }
    return true;
  }

  async function refreshSnapshot() {
    if (mode !== 'snapshot' || !d.isVisible()) return false;
    const id = d.terminalId();
    if (!id) return false;
    const win = current;
    const { bucketMs } = kSnapshotSettings[win];
    const to = d.now();
    const from = to - win * 60_000;
    const started = d.now();
    let rows;
    try {
      rows = await query.bucketed(id, from, to, bucketMs);
    } catch (err) {
      d.log.error('[Charts] Snapshot refresh failed:', err);
      return false;
    }
    // A window chosen meanwhile owns the charts now.
    if (current !== win) return false;
    const answered = d.now();
    live.render(snapshotSeries(rows, bucketMs), { range: { from, to } });
    timings.snapshot = {
      window: win,
      bucketMs,
      points: Array.isArray(rows) ? rows.length : 0,
      queryMs: answered - started,
      renderMs: d.now() - answered,
    };
    return true;
  }

  async function backfillLiveCharts(id) {
    const none = { success: false, power: 0 };
    if (mode !== 'stream') return none;
    const now = d.now();
    let db = null;
    if (id) {
      try {
        db = seriesFromPoints(await query.backfill(id, now - kBackfillSpanMs, now), kSeriesKeys);
      } catch (err) {
        d.log.warn('[Charts] DB backfill failed, falling back to dish-only:', err);
      }
    }
    let dish = null;
    try {
      dish = dishHistorySeries(await query.dishHistory(), now);
    } catch (err) {
      d.log.warn('[Charts] Dish history fetch failed:', err);
    }
    const dbCount = db?.download.length ?? 0;
    const dishCount = dish?.series.download.length ?? 0;
    if (!dbCount && !dishCount) {
      d.log.warn('[Charts] No data available for backfill');
      return none;
    }
    // A snapshot or the archive chosen while the answers were on their way
    // must not get streaming points.
    if (mode !== 'stream') return none;
    const merged = mergeBackfill(db, dish?.series);
    live.replaceBuffers(merged);
    backfilled = true;
    const total = merged.download.length;
    d.log.log(
      `[Charts] Live charts backfilled with ${total} samples` +
        (dbCount ? ` (${total - dishCount} from DB, ${dishCount} from dish)` : ''),
    );
    return { success: true, power: dish?.power ?? 0, eventLog: dish?.eventLog ?? null, outages: dish?.outages ?? [] };
  }

  // A terminal switch: nothing of the old terminal stays. A snapshot window
  // on screen is refreshed for the new terminal at once and keeps its
  // period, rather than freezing until the window is changed.
  function resetLiveCharts() {
    backfilled = false;
    stopSnapshotTimer();
    live.clear();
    if (mode === 'snapshot') startSnapshot();
  }

  function fillTerminalSelect(id) {
    const select = $('archive-terminal-select');
    if (!select) return;
    const devices = d.devices() ?? {};
    const ids = Object.keys(devices);
    if (!ids.includes(id)) ids.push(id);
    select.replaceChildren(
      ...ids.map((key) => {
        const o = el('option', null, terminalOptionText(key, devices[key]), d.root);
        o.value = key;
        o.selected = key === id;
        return o;
      }),
    );
    select.value = id;
    select.hidden = ids.length <= 1;
    if (!select.dataset.wired) {
      select.dataset.wired = '1';
      select.addEventListener('change', () => {
        if (mode !== 'archive' || !select.value || select.value === archive?.id) return;
        leaveArchive();
        enterArchive(select.value);
      });
    }
  }

  function showLoading() {
    const container = $('charts-container') ?? d.root?.querySelector?.('.live-charts');
    if (!container) return null;
    container.querySelector('.archive-loading')?.remove();
    const layer = el('div', 'archive-loading', null, d.root);
    layer.setAttribute('role', 'status');
    const spinner = el('span', 'spinner', null, d.root);
    const text = el('span', null, d.t('history.archiveLoading'), d.root);
    layer.append(spinner, text);
    container.append(layer);
    return layer;
  }

  function fadeOut(layer) {
    if (!layer) return;
    let gone = false;
    const remove = () => {
      if (gone) return;
      gone = true;
      layer.remove();
    };
    layer.addEventListener?.('transitionend', remove, { once: true });
    layer.classList.add('fading');
    d.setTimeout(remove, kLoadingFadeMs);
  }

  function renderArchive(result) {
    live.render(result.series, {
      onError: (key, err) => d.log.error(`[Archive] Chart update failed for ${key}:`, err),
    });
  }

  function setChartsOpacity(value) {
    for (const c of liveChartList()) if (c.canvas) c.canvas.style.opacity = value;
  }

  async function onBrush(start, end) {
    const state = archive;
    if (!state) return;
    d.log.log(`[Archive] Brush zoom: ${new Date(start).toISOString()} → ${new Date(end).toISOString()}`);
    setChartsOpacity(kBrushDimOpacity);
    await frames();
    const started = d.now();
    try {
      const result = await detailQuery(archiveQueryFn, state.id, start, end);
      if (archive !== state) return;
      const answered = d.now();
      renderArchive(result);
      const done = d.now();
      timings.brush = {
        bucketMs: result.bucketMs,
        from: start,
        to: end,
        queryMs: answered - started,
        renderMs: done - answered,
      };
      d.log.log(`[Archive] Brush render: ${done - answered}ms | total: ${done - started}ms`);
      setHidden('archive-reset-btn', false);
    } catch (err) {
      d.log.error('[Charts] Failed to load archive detail:', err);
    } finally {
      setChartsOpacity('');
    }
  }

  async function enterArchive(terminal) {
    const id = terminal ?? d.terminalId();
    if (!id) {
      d.log.warn('[Charts] No terminal ID for archive mode');
      return false;
    }
    setHidden('live-indicator', true);
    fillTerminalSelect(id);
    const to = d.now();
    const from = to - kArchiveRangeMs;
    d.log.log(`[Archive] Entering archive mode | terminal: ${id} | retention: ${kArchiveRetentionDays}d`);
    const state = { id, overview: null, token: ++archiveToken };
    archive = state;
    const layer = showLoading();
    await frames();
    const started = d.now();
    let result;
    let answeredAt = 0;
    try {
      [result] = await Promise.all([
        overviewQuery(archiveQueryFn, id, from, to).then((r) => {
          answeredAt = d.now();
          return r;
        }),
        wait(kArchiveMinLoadingMs),
      ]);
    } catch (err) {
      d.log.error('[Charts] Failed to load archive data:', err);
      layer?.remove();
      return false;
    }
    if (archive !== state) {
      layer?.remove();
      return false;
    }
    state.overview = result;
    const renderStart = d.now();
    renderArchive(result);
    const done = d.now();
    timings.archive = {
      bucketMs: result.bucketMs,
      queryMs: answeredAt - started,
      renderMs: done - renderStart,
      totalMs: done - started,
    };
    d.log.log(`[Archive] Render: ${done - renderStart}ms | total: ${done - started}ms`);
    fadeOut(layer);
    live.setArchiveTicks(true);
    showTimeLabelRows(false);
    brush.enable(onBrush);
    return true;
  }

  function resetArchiveZoom() {
    if (!archive?.overview) return;
    renderArchive(archive.overview);
    brush.clear();
    setHidden('archive-reset-btn', true);
  }

  function leaveArchive() {
    brush.disable();
    archive = null;
    setHidden('archive-reset-btn', true);
    setHidden('archive-terminal-select', true);
    showTimeLabelRows(true);
    setHidden('live-indicator', false);
    live.setArchiveTicks(false);
  }

  function wireResetButton() {
    const b = $('archive-reset-btn');
    if (b && !b.dataset.wired) {
      b.dataset.wired = '1';
      b.addEventListener('click', resetArchiveZoom);
    }
  }

  // Any view change hides the archive's selector and reset button.
  function onViewChange() {
    setHidden('archive-terminal-select', true);
    setHidden('archive-reset-btn', true);
  }

  // Hidden page: the streaming charts slow down; back to visible, a
  // snapshot window catches up at once.
  function setPageHidden(hidden) {
    live.setPaused(hidden);
    if (!hidden && mode === 'snapshot') refreshSnapshot();
  }

  wireResetButton();
  setTimeLabels(current);
  return {
    selectWindow,
    // The offsets under the charts again, in a new language.
    relabel: () => setTimeLabels(current),
    refreshSnapshot,
    backfillLiveCharts,
    resetLiveCharts,
    isBackfilled: () => backfilled,
    enterArchive,
    resetArchiveZoom,
    leaveArchive,
    onViewChange,
    setPageHidden,
    setPollInterval: (p) => live.setPollInterval(p),
    wire: wireResetButton,
    window: () => current,
    mode: () => mode,
    archiveTerminal: () => archive?.id ?? null,
    brush,
    timings: () => JSON.parse(JSON.stringify(timings)),
  };
}
