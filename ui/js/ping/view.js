// The Network view: summary bar, the sortable and filterable target table
// with its pins, the pinned sidebar with a small chart, and the Charts tab
// (regional and pinned lines, live from memory or bucketed from the
// database for the long ranges). Service and location names come from the
// router and the user: they are always set as text.
import { kStatusGlyphs, kTrendGlyphs, latencyLevel, trendOf, summarise, filterEntries, sortEntries } from './model.js';
import { kSnapshotRanges, isKnownRange, pinnedSeries, pinnedToken, targetLabel, chartLines } from './series.js';
import { formatFixed, formatPercent } from '../core/format.js';
import { elIn, selectTab } from '../core/dom.js';
import { cssToken } from '../core/theme.js';
import { roundTimeAxis, timeAxisFormat } from '../charts/live-charts.js';
import { createViewScope } from '../core/view.js';

export { kLiveRanges, kSnapshotRanges } from './series.js';

const kSummaryTickMs = 1000;

const kLevelColours = {
  muted: 'var(--color-text-muted)',
  good: 'var(--color-success)',
  fair: 'var(--color-warning)',
  slow: 'var(--color-latency-slow)',
  poor: 'var(--color-error)',
};

const pad = (n) => String(n).padStart(2, '0');
const hhmmss = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const wholeMs = (v) => (v == null ? '—' : `${Math.round(v)}ms`);

// A legend's or the sidebar's colour square.
function swatch(el, colour) {
  const sw = el('i', 'ping-swatch');
  sw.style.background = colour;
  return sw;
}

function renderSummary({ refs, model, t, now }) {
  const s = summarise(model.state.latest.values());
  refs['best-name'].textContent = s.best ? s.best.service : '';
  refs.best.textContent = s.best ? `${Math.round(s.best.latencyMs)}ms` : '—';
  refs['best-name'].style.color = 'var(--color-success)';
  refs.avg.textContent = s.avg == null ? '—' : `${Math.round(s.avg)}ms`;
  refs.reachable.textContent = `${s.reachable}/${s.total}`;
  const last = model.state.lastUpdate;
  let text = '';
  if (model.state.pinging) text = t('ping.pinging');
  else if (last != null) {
    const age = now() - last;
    text = age < 5000 ? t('common.justNow') : t('common.nSecondsAgo', { n: Math.floor(age / 1000) });
  }
  refs.updated.textContent = text;
  refs.refresh.disabled = model.state.pinging;
}

function renderError({ refs, model, t }, view) {
  const banner = refs.error;
  const e = model.state.lastError;
  // Results that came in since the note make it moot.
  if (view.note && model.state.lastUpdate != null && model.state.lastUpdate > view.noteAt) view.note = '';
  banner.classList.toggle('hidden', !e && !view.note);
  if (!e) {
    if (view.note) banner.textContent = view.note;
    return;
  }
  banner.textContent = e.includes('Connection failed')
    ? t('ping.errorConnectionFailed')
    : e.includes('timed out')
      ? t('ping.errorTimedOut')
      : e;
}

function tableRow({ el, doc, model, t }, e, isPinned) {
  const tr = el('tr', 'ping-row');
  tr.dataset.key = e.key;
  const custom = model.isCustomEntry(e);
  tr.classList.toggle('is-custom', custom);
  tr.classList.toggle('is-pinned', isPinned);
  const pin = el('button', 'ping-pin', isPinned ? '★' : '☆');
  pin.type = 'button';
  pin.dataset.pin = e.key;
  pin.title = t(isPinned ? 'ping.unpinFromChart' : 'ping.pinToChart');
  pin.setAttribute('aria-label', pin.title);
  pin.setAttribute('aria-pressed', String(isPinned));
  const pinCell = el('td', 'ping-col-pin');
  pinCell.append(pin);
  const name = el('td', 'ping-service');
  if (custom) {
    name.dataset.privacy = 'sensitive';
    name.append(el('span', 'ping-custom-dot', '•'), doc.createTextNode(' '));
  }
  name.append(doc.createTextNode(e.service ?? ''));
  const level = latencyLevel(e.latencyMs);
  const latency = el('td', 'num ping-latency', e.latencyMs == null ? '—' : formatFixed(e.latencyMs, 1));
  latency.style.color = kLevelColours[level];
  const drop = el('td', 'num', formatPercent(typeof e.dropRate === 'number' ? e.dropRate * 100 : 0, 1));
  const status = el('td', `ping-status ${level}`, kStatusGlyphs[level].glyph);
  status.style.color = kLevelColours[level];
  status.setAttribute('aria-label', t(kStatusGlyphs[level].label));
  status.title = t(kStatusGlyphs[level].label);
  const trend = trendOf(model.state.history.get(e.key));
  const trendCell = el('td', `ping-trend ${trend}`, kTrendGlyphs[trend]);
  trendCell.setAttribute('aria-label', t(`ping.trend.${trend}`));
  tr.append(pinCell, name, el('td', 'ping-location', e.location || '—'), latency, drop, status, trendCell);
  return tr;
}

function renderTable(ctx, view) {
  const { panel, refs, model, t, el } = ctx;
  const rows = sortEntries(filterEntries(model.state.latest.values(), view.filter), view.sort, view.direction);
  for (const th of panel.querySelectorAll('th[data-sort]')) {
    const on = th.dataset.sort === view.sort;
    th.classList.toggle('is-sorted', on);
    th.setAttribute('aria-sort', on ? (view.direction === 'asc' ? 'ascending' : 'descending') : 'none');
    th.textContent = t(th.dataset.i18n) + (on ? (view.direction === 'asc' ? ' ▲' : ' ▼') : '');
  }
  const lines = [];
  if (!rows.length) {
    const text = view.filter
      ? t('ping.noTargetsMatch')
      : model.state.lastError
        ? t('ping.unableToFetch')
        : t('ping.emptyState');
    const td = el('td', null, text);
    td.colSpan = 7;
    const tr = el('tr', 'ping-empty-row');
    tr.append(td);
    lines.push(tr);
  }
  const pins = ctx.pins();
  for (const e of rows) lines.push(tableRow(ctx, e, pins.includes(e.key)));
  refs.rows.replaceChildren(...lines);
  renderError(ctx, view);
}

function renderPinned(ctx) {
  const { refs, model, t, el } = ctx;
  const keys = ctx.pins();
  const items = [];
  if (!keys.length) items.push(el('li', 'ping-pinned-empty', t('ping.clickRowsToPin')));
  for (const key of keys) {
    const e = model.state.latest.get(key);
    if (!e) continue;
    const li = el('li', 'ping-pinned-item');
    li.dataset.key = key;
    const value = el('span', 'ping-pinned-value', wholeMs(e.latencyMs));
    value.style.color = kLevelColours[latencyLevel(e.latencyMs)];
    if (e.latencyMs == null) li.style.opacity = '0.5';
    li.append(swatch(el, `var(${pinnedToken(keys, key)})`), el('span', 'ping-pinned-label', targetLabel(e)), value);
    items.push(li);
  }
  refs.pinned.replaceChildren(...items);
}

// The sidebar's small chart of the pinned targets' histories.
function miniChartDrawer(ctx) {
  let chart = null;
  return function draw() {
    const C = ctx.Chart();
    const canvas = ctx.refs['mini-chart'];
    if (!C || !canvas) return;
    const { model } = ctx;
    const pins = ctx.pins();
    const datasets = pins
      .filter((k) => model.state.latest.has(k))
      .map((k) => ({
        label: model.state.latest.get(k).service,
        data: (model.state.history.get(k) ?? [])
          .filter((p) => p.latencyMs != null)
          .map((p) => ({ x: p.timestamp, y: p.latencyMs })),
        borderColor: cssToken(pinnedToken(pins, k)),
        borderWidth: 1.5,
        pointRadius: 0,
        tension: 0.3,
      }));
    if (chart) {
      chart.data.datasets = datasets;
      chart.update('none');
      return;
    }
    chart = new C(canvas, {
      type: 'line',
      data: { datasets },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        plugins: {
          legend: { display: false },
          tooltip: { callbacks: { label: (c) => ` ${Math.round(c.parsed.y)}ms` } },
        },
        scales: {
          x: { type: 'linear', display: false },
          y: { position: 'right', min: 0, suggestedMax: 200, ticks: { maxTicksLimit: 3 } },
        },
      },
    });
  };
}

// The charts' time axis: the one every chart's ticks are written through
// (24-hour clock, the date as well over a day), at whole steps.
function timeAxis(rangeMin, to) {
  const axis = { ...roundTimeAxis(to, rangeMin * 60_000, 6), ticks: { maxRotation: 0 } };
  return timeAxisFormat(axis, rangeMin >= 1440 ? 'archive' : 'clock');
}

function chartOptions(rangeMin, to) {
  return {
    animation: false,
    responsive: true,
    maintainAspectRatio: false,
    interaction: { mode: 'index', intersect: false },
    plugins: {
      legend: { display: false },
      tooltip: {
        mode: 'index',
        intersect: false,
        itemSort: (a, b) => (b.parsed.y ?? -1) - (a.parsed.y ?? -1),
        callbacks: {
          title: (items) => (items.length ? hhmmss(items[0].parsed.x) : ''),
          label: (c) => `${c.dataset.label}: ${c.parsed.y == null ? '—' : formatFixed(c.parsed.y, 1)}ms`,
        },
      },
    },
    scales: {
      x: timeAxis(rangeMin, to),
      y: { min: 0, suggestedMax: 200, grace: '10%', ticks: { maxTicksLimit: 8, callback: (v) => `${v}ms` } },
    },
  };
}

const dataset = (label, points, colour, borderWidth) => ({
  label,
  data: points,
  borderColor: colour,
  backgroundColor: colour,
  borderWidth,
  pointRadius: 0,
  tension: 0.3,
  spanGaps: false,
});

function legendItem(el, colour, label, latest) {
  const item = el('span', 'ping-legend-item');
  item.append(swatch(el, colour), el('span', null, label), el('b', null, wholeMs(latest)));
  return item;
}

function renderLegends({ refs, model, t, el }, series) {
  refs['region-legend'].replaceChildren(
    ...series.regional.map((r) => {
      const pts = model.state.regional[r.id];
      const item = legendItem(el, `var(${r.token})`, t(r.labelKey), pts.length ? pts[pts.length - 1].avgLatency : null);
      item.dataset.region = r.id;
      return item;
    }),
  );
  refs['pinned-legend'].replaceChildren(
    ...series.pins.map((s) => legendItem(el, `var(${s.token})`, s.label, s.latest)),
  );
  refs['pinned-empty'].classList.toggle('hidden', series.pins.length > 0);
}

// The database's buckets of a long range; null for a live range or a
// failed query (logged), so that the lines drawn stay.
async function fetchBuckets({ deps, model, now }, range) {
  const spec = kSnapshotRanges[range];
  if (!spec) return null;
  const to = now();
  try {
    const answer = await deps.invoke('query_ping_samples_bucketed_cmd', {
      deviceId: deps.terminalId?.() || '',
      fromTs: to - range * 60_000,
      toTs: to,
      bucketMs: spec.bucketMs,
    });
    const list = typeof answer === 'string' ? JSON.parse(answer) : answer;
    return Array.isArray(list) ? list : [];
  } catch (err) {
    model.consoleError('refreshPingSnapshotCharts', err);
    return null;
  }
}

// The Charts tab: made on its first showing; a long range asks the database
// for its buckets and again on the range's refresh period while chosen.
function chartsTab(ctx, view) {
  const { model, t, now } = ctx;
  let charts = null;
  let snapshotTimer = null;
  let rows = null;

  function render() {
    if (!charts) return;
    const pins = pinnedSeries({
      pins: ctx.pins(),
      latest: model.state.latest,
      customTargets: ctx.deps.config.customTargets?.() ?? [],
    });
    const lines = chartLines({
      range: view.range,
      rows: view.snapshot ? rows : null,
      state: model.state,
      pins,
      now: now(),
    });
    renderLegends(ctx, { regional: lines.regional, pins });
    if (!ctx.Chart()) return;
    const regional = lines.regional.map((r) => dataset(t(r.labelKey), r.points, cssToken(r.token), 2));
    const pinned = lines.pinned.map((s) => dataset(s.label, s.points, cssToken(s.token), 1.5));
    for (const [chart, datasets] of [
      [charts.regional, regional],
      [charts.pinned, pinned],
    ]) {
      chart.data.datasets = datasets;
      chart.options.scales.x = timeAxis(view.range, now());
      chart.update('none');
    }
  }

  async function create() {
    if (charts) return;
    charts = { regional: null, pinned: null };
    await model.ensureBackfill();
    const C = ctx.Chart();
    if (C) {
      const make = (canvas) =>
        new C(canvas, { type: 'line', data: { datasets: [] }, options: chartOptions(view.range, now()) });
      charts.regional = make(ctx.refs['regional-chart']);
      charts.pinned = make(ctx.refs['pinned-chart']);
    }
    render();
  }

  async function refreshSnapshot() {
    const list = await fetchBuckets(ctx, view.range);
    if (!list) return;
    rows = list;
    render();
  }

  function stopSnapshots() {
    clearInterval(snapshotTimer);
    snapshotTimer = null;
  }

  function selectRange(minutes) {
    const m = Number(minutes);
    if (m === view.range || !isKnownRange(m)) return;
    view.range = m;
    view.snapshot = Boolean(kSnapshotRanges[m]);
    for (const b of ctx.panel.querySelectorAll('[data-range]'))
      b.classList.toggle('is-active', Number(b.dataset.range) === m);
    stopSnapshots();
    if (view.snapshot) {
      rows = null;
      refreshSnapshot();
      snapshotTimer = setInterval(refreshSnapshot, kSnapshotRanges[m].refreshMs);
    }
    render();
  }

  return { render, create, refreshSnapshot, selectRange, stopSnapshots };
}

// The data-action handlers of the view's template.
function viewActions(view, { table, pinned, charts, refreshNow, showTab, togglePin }) {
  return {
    sortBy(ev) {
      const col = ev.currentTarget.dataset.sort;
      if (view.sort === col) view.direction = view.direction === 'asc' ? 'desc' : 'asc';
      else Object.assign(view, { sort: col, direction: 'asc' });
      table();
    },
    filter(ev) {
      view.filter = String(ev.target.value ?? '').toLowerCase();
      table();
    },
    // A click anywhere on a row pins it ("Click rows to pin targets"); the
    // star is the same switch for the keyboard.
    async pinRow(ev) {
      const row = ev.target.closest?.('[data-pin]') ?? ev.target.closest?.('tr.ping-row[data-key]');
      const key = row?.dataset.pin ?? row?.dataset.key;
      if (!key) return;
      await togglePin(key);
      table();
      pinned();
      charts.render();
    },
    refresh: () => refreshNow(),
    showTab: (ev) => showTab(ev.currentTarget.dataset.tab),
    selectRange: (ev) => charts.selectRange(ev.currentTarget.dataset.range),
  };
}

// Draws at once, then every period until stopped.
function ticker(draw, periodMs) {
  let timer = null;
  return {
    start() {
      if (timer) return;
      draw();
      timer = setInterval(draw, periodMs);
    },
    stop() {
      clearInterval(timer);
      timer = null;
    },
  };
}

// deps: model, t, config { pinned(), togglePin(key), customTargets() },
// now(), invoke, terminalId(), isDishLive(), Chart (optional).
export function createPingView(panel, deps) {
  const { model, t } = deps;
  const view = { sort: 'latencyMs', direction: 'asc', filter: '', range: 15, snapshot: false, tab: 'table' };
  const ctx = {
    panel,
    doc: panel.ownerDocument,
    el: elIn(panel.ownerDocument),
    model,
    t,
    deps,
    now: deps.now ?? (() => Date.now()),
    pins: () => deps.config.pinned(),
    Chart: () => deps.Chart ?? globalThis.Chart,
  };
  const charts = chartsTab(ctx, view);
  const drawMiniChart = miniChartDrawer(ctx);

  const table = () => renderTable(ctx, view);
  const summary = () => renderSummary(ctx);
  const clock = ticker(summary, kSummaryTickMs);
  function pinned() {
    renderPinned(ctx);
    drawMiniChart();
  }

  // The Refresh button and the first visit: a ping that could not run says
  // why instead of doing nothing.
  async function refreshNow() {
    const ran = await model.runOnDemandPing();
    view.note = !ran && deps.isDishLive && !deps.isDishLive() ? t('ping.needsLiveDish') : '';
    view.noteAt = ctx.now();
    renderError(ctx, view);
    return ran;
  }

  function showTab(tab) {
    view.tab = tab;
    selectTab(panel, tab);
    if (tab === 'charts') charts.create();
  }

  const actions = viewActions(view, {
    table,
    pinned,
    charts,
    refreshNow,
    showTab,
    togglePin: (key) => deps.config.togglePin(key),
  });
  const scope = createViewScope(panel, { actions });
  ctx.refs = scope.refs;

  // The scope's one teardown stops the view's clocks too.
  scope.signal.addEventListener('abort', () => {
    clock.stop();
    charts.stopSnapshots();
  });

  function redraw() {
    summary();
    table();
    pinned();
    charts.render();
  }

  redraw();
  return {
    view,
    redraw,
    renderTable: table,
    renderSummary: summary,
    renderPinned: pinned,
    renderCharts: charts.render,
    showTab,
    selectRange: charts.selectRange,
    startSummaryTimer: () => scope.disposed || clock.start(),
    stopSummaryTimer: clock.stop,
    refreshSnapshot: charts.refreshSnapshot,
    refreshNow,
    dispose: () => scope.dispose(),
  };
}
