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

// The parts below share one state `w`: the deps `d` and the live charts,
// the window on screen and its mode, the snapshot timer, whether the
// streaming charts were back-filled, the archive shown (its terminal, its
// overview, the token of its load), the brush and the last timings.
const byId = (w, id) => w.d.root?.getElementById?.(id) ?? null;
const timeLabelRows = (w) => w.d.root?.querySelectorAll?.('[data-time-labels]') ?? [];
const liveChartList = (w) => [...w.live.charts.values()].map((e) => e.chart);

function frames(w, n = 2) {
  return new Promise((resolve) => {
    const step = (left) => (left <= 0 ? resolve() : w.d.requestFrame(() => step(left - 1)));
    step(n);
  });
}

function setHidden(w, id, hidden) {
  const node = byId(w, id);
  if (node) node.hidden = hidden;
}

function setTimeLabels(w, win) {
  const labels = [...timeLabels(win), w.d.t('chart.now')];
  for (const row of timeLabelRows(w)) {
    const cells = row.querySelectorAll('span');
    labels.forEach((text, i) => {
      if (cells[i]) cells[i].textContent = text;
    });
  }
}

function rebuild(w, kind) {
  const started = w.d.now();
  w.live.build(kind);
  w.d.onChartsRebuilt();
  w.timings.rebuild = { kind, ms: w.d.now() - started };
}

function stopSnapshotTimer(w) {
  if (w.snapshotTimer !== null) w.d.clearInterval(w.snapshotTimer);
  w.snapshotTimer = null;
}

function startSnapshot(w) {
  stopSnapshotTimer(w);
  refreshSnapshot(w);
  w.snapshotTimer = w.d.setInterval(() => refreshSnapshot(w), kSnapshotSettings[w.current].refreshMs);
}

// The range buttons' target.
function selectWindow(w, value) {
  const win = normaliseWindow(value);
  if (win === null || win === w.current) return false;
  if (w.current === 'archive') leaveArchive(w);
  const previousMode = w.mode;
  w.current = win;
  w.mode = modeOf(win);
  stopSnapshotTimer(w);
  const changed = w.mode !== previousMode;
  if (w.mode === 'archive') {
    if (changed) rebuild(w, 'time');
    setTimeLabels(w, win);
    enterArchive(w);
    return true;
  }
  if (w.mode === 'stream') w.live.setStreamWindow(win);
  if (changed) rebuild(w, w.mode === 'stream' ? 'stream' : 'time');
  setTimeLabels(w, win);
  if (w.mode === 'snapshot') startSnapshot(w);
  if (changed && w.mode === 'stream') {
    const id = w.d.terminalId();
    if (id) backfillLiveCharts(w, id);
  }
  return true;
}

async function refreshSnapshot(w) {
  const { d } = w;
  if (w.mode !== 'snapshot' || !d.isVisible()) return false;
  const id = d.terminalId();
  if (!id) return false;
  const win = w.current;
  const { bucketMs } = kSnapshotSettings[win];
  const to = d.now();
  const from = to - win * 60_000;
  const started = d.now();
  let rows;
  try {
    rows = await w.query.bucketed(id, from, to, bucketMs);
  } catch (err) {
    d.log.error('[Charts] Snapshot refresh failed:', err);
    return false;
  }
  // A window chosen meanwhile owns the charts now.
  if (w.current !== win) return false;
  const answered = d.now();
  w.live.render(snapshotSeries(rows, bucketMs), { range: { from, to } });
  w.timings.snapshot = {
    window: win,
    bucketMs,
    points: Array.isArray(rows) ? rows.length : 0,
    queryMs: answered - started,
    renderMs: d.now() - answered,
  };
  return true;
}

// The database's rows of the back-fill span (none without a terminal) and
// the dish's own history; either may fail on its own.
async function backfillSources(w, id, now) {
  let db = null;
  if (id) {
    try {
      db = seriesFromPoints(await w.query.backfill(id, now - kBackfillSpanMs, now), kSeriesKeys);
    } catch (err) {
      w.d.log.warn('[Charts] DB backfill failed, falling back to dish-only:', err);
    }
  }
  let dish = null;
  try {
    dish = dishHistorySeries(await w.query.dishHistory(), now);
  } catch (err) {
    w.d.log.warn('[Charts] Dish history fetch failed:', err);
  }
  return { db, dish };
}

async function backfillLiveCharts(w, id) {
  const none = { success: false, power: 0 };
  if (w.mode !== 'stream') return none;
  const { db, dish } = await backfillSources(w, id, w.d.now());
  const dbCount = db?.download.length ?? 0;
  const dishCount = dish?.series.download.length ?? 0;
  if (!dbCount && !dishCount) {
    w.d.log.warn('[Charts] No data available for backfill');
    return none;
  }
  // A snapshot or the archive chosen while the answers were on their way
  // must not get streaming points.
  if (w.mode !== 'stream') return none;
  const merged = mergeBackfill(db, dish?.series);
  w.live.replaceBuffers(merged);
  w.backfilled = true;
  const total = merged.download.length;
  w.d.log.log(
    `[Charts] Live charts backfilled with ${total} samples` +
      (dbCount ? ` (${total - dishCount} from DB, ${dishCount} from dish)` : ''),
  );
  return { success: true, power: dish?.power ?? 0, eventLog: dish?.eventLog ?? null, outages: dish?.outages ?? [] };
}

// A terminal switch: nothing of the old terminal stays. A snapshot window
// on screen is refreshed for the new terminal at once and keeps its
// period, rather than freezing until the window is changed.
function resetLiveCharts(w) {
  w.backfilled = false;
  stopSnapshotTimer(w);
  w.live.clear();
  if (w.mode === 'snapshot') startSnapshot(w);
}

function fillTerminalSelect(w, id) {
  const select = byId(w, 'archive-terminal-select');
  if (!select) return;
  const devices = w.d.devices() ?? {};
  const ids = Object.keys(devices);
  if (!ids.includes(id)) ids.push(id);
  select.replaceChildren(
    ...ids.map((key) => {
      const o = el('option', null, terminalOptionText(key, devices[key]), w.d.root);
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
      if (w.mode !== 'archive' || !select.value || select.value === w.archive?.id) return;
      leaveArchive(w);
      enterArchive(w, select.value);
    });
  }
}

function showLoading(w) {
  const root = w.d.root;
  const container = byId(w, 'charts-container') ?? root?.querySelector?.('.live-charts');
  if (!container) return null;
  container.querySelector('.archive-loading')?.remove();
  const layer = el('div', 'archive-loading', null, root);
  layer.setAttribute('role', 'status');
  layer.append(el('span', 'spinner', null, root), el('span', null, w.d.t('history.archiveLoading'), root));
  container.append(layer);
  return layer;
}

// Gone at the end of its fade, or after the fade's time where no
// transition runs.
function fadeOut(w, layer) {
  if (!layer) return;
  let gone = false;
  const remove = () => {
    if (gone) return;
    gone = true;
    layer.remove();
  };
  layer.addEventListener?.('transitionend', remove, { once: true });
  layer.classList.add('fading');
  w.d.setTimeout(remove, kLoadingFadeMs);
}

function renderArchive(w, result) {
  w.live.render(result.series, {
    onError: (key, err) => w.d.log.error(`[Archive] Chart update failed for ${key}:`, err),
  });
}

function setChartsOpacity(w, value) {
  for (const c of liveChartList(w)) if (c.canvas) c.canvas.style.opacity = value;
}

const archiveQuery = (w) => (id, from, to, bucket) => w.query.archive(id, from, to, bucket);

async function onBrush(w, start, end) {
  const { d } = w;
  const state = w.archive;
  if (!state) return;
  d.log.log(`[Archive] Brush zoom: ${new Date(start).toISOString()} → ${new Date(end).toISOString()}`);
  setChartsOpacity(w, kBrushDimOpacity);
  await frames(w);
  const started = d.now();
  try {
    const result = await detailQuery(archiveQuery(w), state.id, start, end);
    if (w.archive !== state) return;
    const answered = d.now();
    renderArchive(w, result);
    const done = d.now();
    w.timings.brush = {
      bucketMs: result.bucketMs,
      from: start,
      to: end,
      queryMs: answered - started,
      renderMs: done - answered,
    };
    d.log.log(`[Archive] Brush render: ${done - answered}ms | total: ${done - started}ms`);
    setHidden(w, 'archive-reset-btn', false);
  } catch (err) {
    d.log.error('[Charts] Failed to load archive detail:', err);
  } finally {
    setChartsOpacity(w, '');
  }
}

// The overview of the whole archive and when it came, shown for at least
// the loading's least time so that the spinner does not flash.
async function loadOverview(w, id, from, to) {
  let answeredAt = 0;
  const [result] = await Promise.all([
    overviewQuery(archiveQuery(w), id, from, to).then((r) => {
      answeredAt = w.d.now();
      return r;
    }),
    new Promise((resolve) => w.d.setTimeout(resolve, kArchiveMinLoadingMs)),
  ]);
  return { result, answeredAt };
}

async function enterArchive(w, terminal) {
  const { d } = w;
  const id = terminal ?? d.terminalId();
  if (!id) {
    d.log.warn('[Charts] No terminal ID for archive mode');
    return false;
  }
  setHidden(w, 'live-indicator', true);
  fillTerminalSelect(w, id);
  const to = d.now();
  d.log.log(`[Archive] Entering archive mode | terminal: ${id} | retention: ${kArchiveRetentionDays}d`);
  const state = { id, overview: null, token: ++w.archiveToken };
  w.archive = state;
  const layer = showLoading(w);
  await frames(w);
  const started = d.now();
  let loaded;
  try {
    loaded = await loadOverview(w, id, to - kArchiveRangeMs, to);
  } catch (err) {
    d.log.error('[Charts] Failed to load archive data:', err);
    layer?.remove();
    return false;
  }
  if (w.archive !== state) {
    layer?.remove();
    return false;
  }
  const { result } = loaded;
  state.overview = result;
  const renderStart = d.now();
  renderArchive(w, result);
  const done = d.now();
  w.timings.archive = {
    bucketMs: result.bucketMs,
    queryMs: loaded.answeredAt - started,
    renderMs: done - renderStart,
    totalMs: done - started,
  };
  d.log.log(`[Archive] Render: ${done - renderStart}ms | total: ${done - started}ms`);
  fadeOut(w, layer);
  w.live.setArchiveTicks(true);
  for (const row of timeLabelRows(w)) row.hidden = true;
  w.brush.enable((start, end) => onBrush(w, start, end));
  return true;
}

function resetArchiveZoom(w) {
  if (!w.archive?.overview) return;
  renderArchive(w, w.archive.overview);
  w.brush.clear();
  setHidden(w, 'archive-reset-btn', true);
}

function leaveArchive(w) {
  w.brush.disable();
  w.archive = null;
  setHidden(w, 'archive-reset-btn', true);
  setHidden(w, 'archive-terminal-select', true);
  for (const row of timeLabelRows(w)) row.hidden = false;
  setHidden(w, 'live-indicator', false);
  w.live.setArchiveTicks(false);
}

function wireResetButton(w) {
  const b = byId(w, 'archive-reset-btn');
  if (b && !b.dataset.wired) {
    b.dataset.wired = '1';
    b.addEventListener('click', () => resetArchiveZoom(w));
  }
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
  const w = {
    d,
    live: d.live,
    query: d.query,
    current: kStartWindow,
    mode: modeOf(kStartWindow),
    snapshotTimer: null,
    backfilled: false,
    archive: null, // {id, overview, token}
    archiveToken: 0,
    timings: { snapshot: null, archive: null, brush: null, rebuild: null },
  };
  w.brush = createBrush({ charts: () => liveChartList(w), zoom: d.zoom });
  wireResetButton(w);
  setTimeLabels(w, w.current);
  return {
    selectWindow: (value) => selectWindow(w, value),
    // The offsets under the charts again, in a new language.
    relabel: () => setTimeLabels(w, w.current),
    refreshSnapshot: () => refreshSnapshot(w),
    backfillLiveCharts: (id) => backfillLiveCharts(w, id),
    resetLiveCharts: () => resetLiveCharts(w),
    isBackfilled: () => w.backfilled,
    enterArchive: (terminal) => enterArchive(w, terminal),
    resetArchiveZoom: () => resetArchiveZoom(w),
    leaveArchive: () => leaveArchive(w),
    // Any view change hides the archive's selector and reset button.
    onViewChange() {
      setHidden(w, 'archive-terminal-select', true);
      setHidden(w, 'archive-reset-btn', true);
    },
    // Hidden page: the streaming charts slow down; back to visible, a
    // snapshot window catches up at once.
    setPageHidden(hidden) {
      w.live.setPaused(hidden);
      if (!hidden && w.mode === 'snapshot') refreshSnapshot(w);
    },
    setPollInterval: (p) => w.live.setPollInterval(p),
    wire: () => wireResetButton(w),
    window: () => w.current,
    mode: () => w.mode,
    archiveTerminal: () => w.archive?.id ?? null,
    brush: w.brush,
    timings: () => JSON.parse(JSON.stringify(w.timings)),
  };
}
