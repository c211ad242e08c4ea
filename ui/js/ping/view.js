// The Network view: summary bar, the sortable and filterable target table
// with its pins, the pinned sidebar with a small chart, and the Charts tab
// (regional and pinned lines, live from memory or bucketed from the
// database for the long ranges). Service and location names come from the
// router and the user: they are always set as text.
import {
  kRegions,
  kPinnedPalette,
  kCustomColour,
  kStatusGlyphs,
  kTrendGlyphs,
  latencyLevel,
  trendOf,
  summarise,
  filterEntries,
  sortEntries,
  insertGaps,
  classifyPingRegion,
} from './model.js';
import { formatFixed, formatPercent } from '../core/format.js';
import { el as makeEl } from '../core/dom.js';

export const kLiveRanges = Object.freeze([15, 30, 60]);
export const kSnapshotRanges = Object.freeze({
  360: { bucketMs: 60_000, refreshMs: 30_000 },
  1440: { bucketMs: 300_000, refreshMs: 120_000 },
});
const kLiveGapMs = 90_000;
const kSummaryTickMs = 1000;

const kLevelColours = {
  muted: 'var(--color-text-muted)',
  good: 'var(--color-success)',
  fair: 'var(--color-warning)',
  slow: '#f97316',
  poor: 'var(--color-error)',
};

const el = (doc, tag, cls, text) => makeEl(tag, cls, text, doc);

const pad = (n) => String(n).padStart(2, '0');
const hhmmss = (ms) => {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const wholeMs = (v) => (v == null ? '—' : `${Math.round(v)}ms`);

// deps: model, t, config { pinned(), togglePin(key) }, now(), invoke,
// terminalId(), Chart (optional), countUsage.
export function createPingView(panel, deps) {
  const { model, t } = deps;
  const doc = panel.ownerDocument;
  const now = deps.now ?? (() => Date.now());
  const $ = (ref) => panel.querySelector(`[data-ref="${ref}"]`);
  const view = {
    sort: 'latencyMs',
    direction: 'asc',
    filter: '',
    range: 15,
    snapshot: false,
    tab: 'table',
    summaryTimer: null,
    snapshotTimer: null,
    snapshotData: null,
    charts: null,
    mini: null,
  };

  const pinned = () => deps.config.pinned();
  const colourOfPinned = (key) => kPinnedPalette[pinned().indexOf(key) % kPinnedPalette.length];

  function renderSummary() {
    const s = summarise(model.state.latest.values());
    $('best-name').textContent = s.best ? s.best.service : '';
    $('best').textContent = s.best ? `${Math.round(s.best.latencyMs)}ms` : '—';
    $('best-name').style.color = 'var(--color-success)';
    $('avg').textContent = s.avg == null ? '—' : `${Math.round(s.avg)}ms`;
    $('reachable').textContent = `${s.reachable}/${s.total}`;
    const last = model.state.lastUpdate;
    let text = '';
    if (model.state.pinging) text = t('ping.pinging');
    else if (last != null) {
      const age = now() - last;
      text = age < 5000 ? t('common.justNow') : t('common.nSecondsAgo', { n: Math.floor(age / 1000) });
    }
    $('updated').textContent = text;
    $('refresh').disabled = model.state.pinging;
  }

  function renderError() {
    const banner = $('error');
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

  // The Refresh button and the first visit: a ping that could not run says
  // why instead of doing nothing.
  async function refreshNow() {
    const ran = await model.runOnDemandPing();
    view.note = !ran && deps.isDishLive && !deps.isDishLive() ? t('ping.needsLiveDish') : '';
    view.noteAt = now();
    renderError();
    return ran;
  }

  function renderTable() {
    const body = $('rows');
    const rows = sortEntries(filterEntries(model.state.latest.values(), view.filter), view.sort, view.direction);
    for (const th of panel.querySelectorAll('th[data-sort]')) {
      const on = th.dataset.sort === view.sort;
      th.classList.toggle('is-sorted', on);
      th.setAttribute('aria-sort', on ? (view.direction === 'asc' ? 'ascending' : 'descending') : 'none');
      th.textContent = t(th.dataset.i18n) + (on ? (view.direction === 'asc' ? ' ▲' : ' ▼') : '');
    }
    const lines = [];
    if (!rows.length) {
      const tr = el(doc, 'tr', 'ping-empty-row');
      const td = el(
        doc,
        'td',
        null,
        view.filter ? t('ping.noTargetsMatch') : model.state.lastError ? t('ping.unableToFetch') : t('ping.emptyState'),
      );
      td.colSpan = 7;
      tr.append(td);
      lines.push(tr);
    }
    const pins = pinned();
    for (const e of rows) {
      const tr = el(doc, 'tr', 'ping-row');
      tr.dataset.key = e.key;
      const custom = model.isCustomEntry(e);
      const isPinned = pins.includes(e.key);
      tr.classList.toggle('is-custom', custom);
      tr.classList.toggle('is-pinned', isPinned);
      const pinCell = el(doc, 'td', 'ping-col-pin');
      const pin = el(doc, 'button', 'ping-pin', isPinned ? '★' : '☆');
      pin.type = 'button';
      pin.dataset.pin = e.key;
      pin.title = t(isPinned ? 'ping.unpinFromChart' : 'ping.pinToChart');
      pin.setAttribute('aria-label', pin.title);
      pin.setAttribute('aria-pressed', String(isPinned));
      pinCell.append(pin);
      const name = el(doc, 'td', 'ping-service');
      if (custom) {
        name.dataset.privacy = 'sensitive';
        name.append(el(doc, 'span', 'ping-custom-dot', '•'), doc.createTextNode(' '));
      }
      name.append(doc.createTextNode(e.service ?? ''));
      const level = latencyLevel(e.latencyMs);
      const latency = el(doc, 'td', 'num ping-latency', e.latencyMs == null ? '—' : formatFixed(e.latencyMs, 1));
      latency.style.color = kLevelColours[level];
      const drop = el(doc, 'td', 'num', formatPercent(typeof e.dropRate === 'number' ? e.dropRate * 100 : 0, 1));
      const status = el(doc, 'td', `ping-status ${level}`, kStatusGlyphs[level].glyph);
      status.style.color = kLevelColours[level];
      status.setAttribute('aria-label', t(kStatusGlyphs[level].label));
      status.title = t(kStatusGlyphs[level].label);
      const trend = trendOf(model.state.history.get(e.key));
      const trendCell = el(doc, 'td', `ping-trend ${trend}`, kTrendGlyphs[trend]);
      trendCell.setAttribute('aria-label', t(`ping.trend.${trend}`));
      tr.append(pinCell, name, el(doc, 'td', 'ping-location', e.location || '—'), latency, drop, status, trendCell);
      lines.push(tr);
    }
    body.replaceChildren(...lines);
    renderError();
  }

  function renderPinned() {
    const list = $('pinned');
    const keys = pinned();
    const items = [];
    if (!keys.length) items.push(el(doc, 'li', 'ping-pinned-empty', t('ping.clickRowsToPin')));
    for (const key of keys) {
      const e = model.state.latest.get(key);
      if (!e) continue;
      const li = el(doc, 'li', 'ping-pinned-item');
      li.dataset.key = key;
      const sw = el(doc, 'i', 'ping-swatch');
      sw.style.background = colourOfPinned(key);
      const label = el(doc, 'span', 'ping-pinned-label', e.location ? `${e.service} (${e.location})` : e.service);
      const value = el(doc, 'span', 'ping-pinned-value', wholeMs(e.latencyMs));
      value.style.color = kLevelColours[latencyLevel(e.latencyMs)];
      if (e.latencyMs == null) li.style.opacity = '0.5';
      li.append(sw, label, value);
      items.push(li);
    }
    list.replaceChildren(...items);
    renderMiniChart();
  }

  const Chart = () => deps.Chart ?? globalThis.Chart;

  function renderMiniChart() {
    const C = Chart();
    const canvas = $('mini-chart');
    if (!C || !canvas) return;
    const datasets = pinned()
      .filter((k) => model.state.latest.has(k))
      .map((k) => ({
        label: model.state.latest.get(k).service,
        data: (model.state.history.get(k) ?? [])
          .filter((p) => p.latencyMs != null)
          .map((p) => ({ x: p.timestamp, y: p.latencyMs })),
        borderColor: colourOfPinned(k),
        borderWidth: 1.5,
        pointRadius: 0,
        tension: 0.3,
      }));
    if (!view.mini) {
      view.mini = new C(canvas, {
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
    } else {
      view.mini.data.datasets = datasets;
      view.mini.update('none');
    }
  }

  // Charts tab.
  function chartOptions(rangeMin) {
    const to = now();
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
        x: {
          type: 'linear',
          min: to - rangeMin * 60_000,
          max: to,
          ticks: { maxTicksLimit: 6, maxRotation: 0, callback: (v) => hhmmss(v).slice(0, 5) },
        },
        y: { min: 0, suggestedMax: 200, grace: '10%', ticks: { maxTicksLimit: 8, callback: (v) => `${v}ms` } },
      },
    };
  }

  function pinnedSeries() {
    const series = [];
    for (const key of pinned()) {
      const e = model.state.latest.get(key);
      if (!e) continue;
      series.push({
        key,
        label: e.location ? `${e.service} (${e.location})` : e.service,
        colour: colourOfPinned(key),
        latest: e.latencyMs,
      });
    }
    for (const c of deps.config.customTargets?.() ?? []) {
      const e = model.state.latest.get(c.address);
      series.push({
        key: c.address,
        label: `Custom: ${c.label || c.address}`,
        colour: kCustomColour,
        latest: e?.latencyMs ?? null,
        custom: true,
      });
    }
    return series;
  }

  function chartData() {
    const to = now();
    const from = to - view.range * 60_000;
    const snap = view.snapshot ? view.snapshotData : null;
    const gap = view.snapshot ? 2.5 * kSnapshotRanges[view.range].bucketMs : kLiveGapMs;
    const regional = kRegions.map((r) => {
      let points;
      if (snap) {
        const buckets = new Map();
        for (const row of snap) {
          if (row.avgLatencyMs == null) continue;
          if (
            classifyPingRegion({
              address: row.address ?? row.targetKey,
              service: row.service,
              location: row.location,
            }) !== r.id
          )
            continue;
          if (!buckets.has(row.bucketTs)) buckets.set(row.bucketTs, []);
          buckets.get(row.bucketTs).push(row.avgLatencyMs);
        }
        points = [...buckets]
          .sort((a, b) => a[0] - b[0])
          .map(([x, v]) => ({ x, y: v.reduce((s, n) => s + n, 0) / v.length }));
      } else {
        points = model.state.regional[r.id]
          .filter((p) => p.timestamp >= from)
          .map((p) => ({ x: p.timestamp, y: p.avgLatency }));
      }
      return {
        label: t(r.key),
        data: insertGaps(points, gap),
        borderColor: r.colour,
        backgroundColor: r.colour,
        borderWidth: 2,
        pointRadius: 0,
        tension: 0.3,
        spanGaps: false,
      };
    });
    const pins = pinnedSeries().map((s) => {
      let points;
      if (snap)
        points = snap
          .filter((row) => row.targetKey === s.key && row.avgLatencyMs != null)
          .map((row) => ({ x: row.bucketTs, y: row.avgLatencyMs }));
      else
        points = (model.state.history.get(s.key) ?? [])
          .filter((p) => p.timestamp >= from && p.latencyMs != null)
          .map((p) => ({ x: p.timestamp, y: p.latencyMs }));
      return {
        label: s.label,
        data: insertGaps(points, gap),
        borderColor: s.colour,
        backgroundColor: s.colour,
        borderWidth: 1.5,
        pointRadius: 0,
        tension: 0.3,
        spanGaps: false,
      };
    });
    return { regional, pins };
  }

  function renderLegends() {
    const legend = $('region-legend');
    legend.replaceChildren(
      ...kRegions.map((r) => {
        const pts = model.state.regional[r.id];
        const item = el(doc, 'span', 'ping-legend-item');
        item.dataset.region = r.id;
        const sw = el(doc, 'i', 'ping-swatch');
        sw.style.background = r.colour;
        item.append(
          sw,
          el(doc, 'span', null, t(r.key)),
          el(doc, 'b', null, wholeMs(pts.length ? pts[pts.length - 1].avgLatency : null)),
        );
        return item;
      }),
    );
    const series = pinnedSeries();
    $('pinned-legend').replaceChildren(
      ...series.map((s) => {
        const item = el(doc, 'span', 'ping-legend-item');
        const sw = el(doc, 'i', 'ping-swatch');
        sw.style.background = s.colour;
        item.append(sw, el(doc, 'span', null, s.label), el(doc, 'b', null, wholeMs(s.latest)));
        return item;
      }),
    );
    $('pinned-empty').classList.toggle('hidden', series.length > 0);
  }

  function renderCharts() {
    if (!view.charts) return;
    renderLegends();
    const C = Chart();
    if (!C) return;
    const { regional, pins } = chartData();
    for (const [chart, datasets] of [
      [view.charts.regional, regional],
      [view.charts.pinned, pins],
    ]) {
      chart.data.datasets = datasets;
      chart.options.scales.x.min = view.snapshot ? now() - view.range * 60_000 : now() - view.range * 60_000;
      chart.options.scales.x.max = now();
      chart.update('none');
    }
  }

  async function createCharts() {
    if (view.charts) return;
    view.charts = { regional: null, pinned: null };
    await model.ensureBackfill();
    const C = Chart();
    if (C) {
      view.charts.regional = new C($('regional-chart'), {
        type: 'line',
        data: { datasets: [] },
        options: chartOptions(view.range),
      });
      view.charts.pinned = new C($('pinned-chart'), {
        type: 'line',
        data: { datasets: [] },
        options: chartOptions(view.range),
      });
    }
    renderCharts();
  }

  async function refreshSnapshot() {
    const spec = kSnapshotRanges[view.range];
    if (!spec) return;
    const to = now();
    try {
      const answer = await deps.invoke('query_ping_samples_bucketed_cmd', {
        deviceId: deps.terminalId?.() || '',
        fromTs: to - view.range * 60_000,
        toTs: to,
        bucketMs: spec.bucketMs,
      });
      const rows = typeof answer === 'string' ? JSON.parse(answer) : answer;
      view.snapshotData = Array.isArray(rows) ? rows : [];
      renderCharts();
    } catch (err) {
      model.consoleError('refreshPingSnapshotCharts', err);
    }
  }

  function selectRange(minutes) {
    const m = Number(minutes);
    if (m === view.range || !(kLiveRanges.includes(m) || kSnapshotRanges[m])) return;
    view.range = m;
    view.snapshot = Boolean(kSnapshotRanges[m]);
    for (const b of panel.querySelectorAll('[data-range]'))
      b.classList.toggle('is-active', Number(b.dataset.range) === m);
    clearInterval(view.snapshotTimer);
    view.snapshotTimer = null;
    if (view.snapshot) {
      view.snapshotData = null;
      refreshSnapshot();
      view.snapshotTimer = setInterval(refreshSnapshot, kSnapshotRanges[m].refreshMs);
    }
    renderCharts();
  }

  function showTab(tab) {
    view.tab = tab;
    for (const b of panel.querySelectorAll('[data-tab]')) {
      const on = b.dataset.tab === tab;
      b.classList.toggle('is-active', on);
      b.setAttribute('aria-selected', String(on));
    }
    for (const p of panel.querySelectorAll('[data-pane]')) p.classList.toggle('hidden', p.dataset.pane !== tab);
    if (tab === 'charts') createCharts();
  }

  function redraw() {
    renderSummary();
    renderTable();
    renderPinned();
    renderCharts();
  }

  // Wiring.
  for (const th of panel.querySelectorAll('th[data-sort]')) {
    th.addEventListener('click', () => {
      const col = th.dataset.sort;
      if (view.sort === col) view.direction = view.direction === 'asc' ? 'desc' : 'asc';
      else {
        view.sort = col;
        view.direction = 'asc';
      }
      renderTable();
    });
  }
  $('filter').addEventListener('input', (ev) => {
    view.filter = String(ev.target.value ?? '').toLowerCase();
    renderTable();
  });
  // A click anywhere on a row pins it ("Click rows to pin targets"); the
  // star is the same switch for the keyboard.
  $('rows').addEventListener('click', async (ev) => {
    const row = ev.target.closest?.('[data-pin]') ?? ev.target.closest?.('tr.ping-row[data-key]');
    const key = row?.dataset.pin ?? row?.dataset.key;
    if (!key) return;
    await deps.config.togglePin(key);
    renderTable();
    renderPinned();
    renderCharts();
  });
  $('refresh').addEventListener('click', () => refreshNow());
  for (const b of panel.querySelectorAll('[data-tab]')) b.addEventListener('click', () => showTab(b.dataset.tab));
  for (const b of panel.querySelectorAll('[data-range]'))
    b.addEventListener('click', () => selectRange(b.dataset.range));

  function startSummaryTimer() {
    if (view.summaryTimer) return;
    renderSummary();
    view.summaryTimer = setInterval(renderSummary, kSummaryTickMs);
  }
  function stopSummaryTimer() {
    clearInterval(view.summaryTimer);
    view.summaryTimer = null;
  }

  redraw();
  return {
    view,
    redraw,
    renderTable,
    renderSummary,
    renderPinned,
    renderCharts,
    showTab,
    selectRange,
    startSummaryTimer,
    stopSummaryTimer,
    refreshSnapshot,
    refreshNow,
  };
}
