// The live charts' time windows, back-fill and archive against fake Chart.js
// instances, fake timers and scripted queries.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  bucketForSpan,
  insertGaps,
  timeLabels,
  visiblePointCount,
  normaliseWindow,
  dishHistorySeries,
  mergeSeries,
  overviewQuery,
  snapshotSeries,
  kMaxPoints,
} from '../../../ui/js/charts/chart-series.js';
import { createLiveCharts, kChartDefs } from '../../../ui/js/charts/live-charts.js';
import { createChartWindows } from '../../../ui/js/charts/chart-windows.js';
import { brushRange } from '../../../ui/js/charts/brush.js';
import { changeLanguage } from '../../../ui/js/i18n/i18n.js';
import './i18n-support.mjs';

// A Chart.js stand-in: keeps its config, counts updates, maps x linearly
// between 0 and 1000 px over [min, max] of its data or options.
class FakeChart {
  static made = [];
  constructor(ctx, config) {
    this.canvas = ctx.canvas;
    this.config = config;
    this.data = config.data;
    this.options = config.options;
    this.updates = [];
    this.destroyed = false;
    this.chartArea = { left: 0, right: 1000, top: 0, bottom: 100 };
    const self = this;
    this.scales = {
      x: {
        range() {
          const pts = self.data.datasets[0].data;
          const lo = self.options.scales.x.min ?? pts[0]?.x ?? 0;
          const hi = self.options.scales.x.max ?? pts[pts.length - 1]?.x ?? 1;
          return [lo, hi];
        },
        getValueForPixel(px) {
          const [lo, hi] = this.range();
          return lo + ((hi - lo) * px) / 1000;
        },
        getPixelForValue(v) {
          const [lo, hi] = this.range();
          return ((v - lo) / (hi - lo)) * 1000;
        },
      },
    };
    FakeChart.made.push(this);
  }
  update(mode) {
    this.updates.push(mode);
  }
  draw() {}
  destroy() {
    this.destroyed = true;
  }
}

function fakeRoot() {
  const canvases = new Map(
    kChartDefs.map((d) => [
      d.id,
      { id: d.id, style: {}, dataset: {}, addEventListener() {}, removeEventListener() {} },
    ]),
  );
  for (const c of canvases.values()) c.getContext = () => ({ canvas: c });
  return { getElementById: (id) => canvases.get(id) ?? null, querySelectorAll: () => [], querySelector: () => null };
}

// Manual clock, intervals, time-outs and animation frames.
function fakeTime(start = 1_800_000_000_000) {
  let now = start;
  let seq = 0;
  const timers = new Map();
  return {
    now: () => now,
    setInterval: (f, ms) => (timers.set(++seq, { f, ms, at: now + ms, repeat: true }), seq),
    setTimeout: (f, ms) => (timers.set(++seq, { f, ms, at: now + ms, repeat: false }), seq),
    clearInterval: (id) => timers.delete(id),
    requestFrame: (f) => queueMicrotask(f),
    intervals: () => [...timers.values()].filter((t) => t.repeat).map((t) => t.ms),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const next = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!next) break;
        const [id, t] = next;
        now = t.at;
        if (t.repeat) t.at += t.ms;
        else timers.delete(id);
        t.f();
        await flush();
      }
      now = end;
      await flush();
    },
  };
}
const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

function setup({ terminal = 'ut-1', answers = {} } = {}) {
  FakeChart.made = [];
  const time = fakeTime();
  const calls = [];
  const logs = [];
  const record =
    (name) =>
    async (...args) => {
      calls.push([name, ...args]);
      const a = answers[name];
      if (a instanceof Error) throw a;
      return typeof a === 'function' ? a(...args) : (a ?? []);
    };
  const live = createLiveCharts({ Chart: FakeChart, pollMs: 1000, root: fakeRoot() });
  const windows = createChartWindows({
    live,
    query: {
      backfill: record('backfill'),
      bucketed: record('bucketed'),
      archive: record('archive'),
      dishHistory: record('dishHistory'),
    },
    terminalId: typeof terminal === 'function' ? terminal : () => terminal,
    root: null,
    log: {
      log: (...a) => logs.push(['log', a.join(' ')]),
      warn: (...a) => logs.push(['warn', a.join(' ')]),
      error: (...a) => logs.push(['error', a.join(' ')]),
    },
    ...time,
  });
  return { live, windows, time, calls, logs };
}

test('window tables: buckets for spans, time labels, shown points, accepted windows', async () => {
  const spans = [
    [15, 0],
    [16, 10_000],
    [60, 10_000],
    [360, 30_000],
    [1440, 120_000],
    [10_080, 720_000],
    [20_160, 1_440_000],
    [43_200, 2_880_000],
    [86_400, 5_760_000],
  ];
  for (const [span, bucket] of spans) assert.equal(bucketForSpan(span), bucket, `span ${span}`);
  assert.deepEqual(timeLabels(360), ['-6h', '-4h30m', '-3h', '-1h30m']);
  assert.deepEqual(timeLabels('archive'), ['-60d', '-45d', '-30d', '-15d']);
  assert.deepEqual(timeLabels(15), ['-15m', '-11m15s', '-7m30s', '-3m45s']);
  // Other languages write the units their way, spaced as they space them.
  try {
    await changeLanguage('de');
    assert.deepEqual(timeLabels(15), ['-15 min', '-11 min 15 s', '-7 min 30 s', '-3 min 45 s']);
    await changeLanguage('ja');
    assert.deepEqual(timeLabels(360), ['-6時間', '-4時間30分', '-3時間', '-1時間30分']);
    assert.deepEqual(timeLabels('archive'), ['-60日', '-45日', '-30日', '-15日']);
  } finally {
    await changeLanguage('en');
  }
  assert.equal(visiblePointCount(5, 1500), 303);
  assert.equal(visiblePointCount(15, 1500), 903);
  assert.deepEqual(['60', 60, 'archive', '7', 0, null, ''].map(normaliseWindow), [
    60,
    60,
    'archive',
    null,
    null,
    null,
    null,
  ]);
});

test('gap insertion breaks the line after holes wider than the threshold', () => {
  const pts = [
    { x: 0, y: 1 },
    { x: 1000, y: 2 },
    { x: 7000, y: 3 },
    { x: 12_000, y: 4 },
  ];
  assert.deepEqual(insertGaps(pts, 5000), [
    { x: 0, y: 1 },
    { x: 1000, y: 2 },
    { x: 1001, y: null },
    { x: 7000, y: 3 },
    { x: 12_000, y: 4 },
  ]);
  // Snapshot: holes of the buckets stay as nulls; the band only where present.
  const s = snapshotSeries(
    [
      { timestamp: 0, download: 5, latencyMin: 20 },
      { timestamp: 4800, download: null },
      { timestamp: 20_000, download: 7 },
    ],
    4800,
  );
  assert.deepEqual(s.download, [
    { x: 0, y: 5 },
    { x: 4800, y: null },
    { x: 4801, y: null },
    { x: 20_000, y: 7 },
  ]);
  assert.deepEqual(s.latencyMin, [{ x: 0, y: 20 }]);
});

test('dish history is rotated by current: the sample at current is the oldest, units converted', () => {
  const now = 5_000_000;
  const n = 900;
  const idx = Array.from({ length: n }, (_, i) => i);
  const answer = {
    dishGetHistory: {
      current: '905',
      downlinkThroughputBps: idx.map((i) => i * 1e6),
      uplinkThroughputBps: idx.map(() => 2e6),
      popPingLatencyMs: idx,
      popPingDropRate: idx.map(() => 0.01),
      powerIn: idx.map((i) => 40 + (i === 4 ? 1 : 0)),
    },
  };
  const h = dishHistorySeries(answer, now);
  assert.deepEqual(h.series.download[0], { x: now - 899_000, y: 5 });
  assert.deepEqual(h.series.download[n - 1], { x: now, y: 4 });
  assert.equal(h.series.upload[0].y, 2);
  assert.equal(h.series.dropRate[0].y, 1);
  assert.equal(h.power, 41, 'the newest power sample (index current - 1)');
  assert.deepEqual(h.outages, []);
  assert.equal(h.eventLog, null);
  // snake_case and an empty ring.
  assert.equal(dishHistorySeries({ dish_get_history: { current: 3, power_in: [] } }, now).power, 0);
});

test("dish history after a reboot: only the samples written count, the ring's unwritten zeros are no data", () => {
  const now = 5_000_000;
  const n = 900;
  const ring = (written) => Array.from({ length: n }, (_, i) => (i < written ? 10 + i : 0));
  // current, then: the number of points, the oldest and the newest point.
  const cases = [
    [3, 3, { x: now - 2000, y: 10 }, { x: now, y: 12 }],
    ['0', 0, undefined, undefined],
    [n, n, { x: now - (n - 1) * 1000, y: 10 }, { x: now, y: 10 + n - 1 }],
  ];
  for (const [current, count, oldest, newest] of cases) {
    const h = dishHistorySeries(
      {
        dishGetHistory: {
          current,
          popPingLatencyMs: ring(Number(current)),
          downlinkThroughputBps: ring(Number(current)),
          powerIn: ring(Number(current)),
        },
      },
      now,
    );
    assert.equal(h.series.latency.length, count, `current ${current}`);
    assert.deepEqual(h.series.latency[0], oldest, `current ${current}`);
    assert.deepEqual(h.series.latency.at(-1), newest, `current ${current}`);
    assert.ok(
      h.series.latency.every((p) => p.y !== 0),
      'no unwritten zero is drawn',
    );
  }
});

test('dish history of a booting dish: its -1 ms and 0 W seconds are gaps, not points', () => {
  const now = 5_000_000;
  const h = dishHistorySeries(
    {
      dishGetHistory: {
        current: '4',
        downlinkThroughputBps: [0, 0, 8e6, 9e6],
        uplinkThroughputBps: [0, 0, 1.5e6, 2e6],
        popPingLatencyMs: [-1, -1, 31, 33.5],
        powerIn: [0, 0, 38.5, 40],
      },
    },
    now,
  );
  const ys = (k) => h.series[k].map((p) => p.y);
  assert.deepEqual(ys('latency'), [null, null, 31, 33.5]);
  assert.deepEqual(ys('power'), [null, null, 38.5, 40]);
  assert.deepEqual(ys('download'), [0, 0, 8, 9]);
  assert.deepEqual(ys('upload'), [0, 0, 1.5, 2]);
  assert.equal(h.series.latency[0].x, now - 3000);
});

test('back-fill merge: a database sample in a second the dish covers is dropped', () => {
  const ten = Date.UTC(2026, 0, 1, 10, 0, 0);
  const db = [
    { x: ten - 20_000, y: 1 },
    { x: ten + 400, y: 2 },
    { x: ten + 1400, y: 3 },
  ];
  const dish = [
    { x: ten, y: 10 },
    { x: ten + 1000, y: 11 },
  ];
  assert.deepEqual(mergeSeries(db, dish), [
    { x: ten - 20_000, y: 1 },
    { x: ten - 19_999, y: null },
    { x: ten, y: 10 },
    { x: ten + 1000, y: 11 },
  ]);
  const many = Array.from({ length: 1200 }, (_, i) => ({ x: i * 1000, y: i }));
  const kept = mergeSeries(many, []);
  assert.equal(kept.length, kMaxPoints);
  assert.equal(kept[0].y, 300);
});

test('archive overview refines once when the data covers a shorter span', async () => {
  const day = 86_400_000;
  const to = 100 * day;
  const from = to - 60 * day;
  const cases = [
    ['last 2 days', [to - 2 * day, to - 1000], [5_760_000, 720_000]],
    ['50 days', [to - 50 * day, to - 1000], [5_760_000]],
    ['no data', [], [5_760_000]],
  ];
  for (const [name, times, buckets] of cases) {
    const asked = [];
    const query = async (id, f, t, b) => {
      asked.push([f, t, b]);
      return times.map((ts) => ({ timestamp: ts, download: 1 }));
    };
    const r = await overviewQuery(query, 'ut-1', from, to);
    assert.deepEqual(
      asked.map((a) => a[2]),
      buckets,
      name,
    );
    assert.ok(
      asked.every(([f, t]) => f === from && t === to),
      `${name}: always the whole range`,
    );
    assert.equal(r.bucketMs, buckets[buckets.length - 1]);
  }
});

test('mode switches: snapshot buckets and refresh periods, stream windows keep their charts', async () => {
  const { live, windows, time, calls } = setup();
  // A full buffer of 1 Hz points.
  const t0 = time.now();
  for (let i = 0; i < kMaxPoints; i++)
    live.feed({ download: i, upload: 1, latency: 20, dropRate: 0, power: 40 }, t0 - (kMaxPoints - i) * 1000);
  assert.equal(live.charts.get('download').chart.data.datasets[0].data.length, kMaxPoints, '15 minutes show up to 903');

  const built = FakeChart.made.length;
  windows.selectWindow(5);
  assert.equal(FakeChart.made.length, built, 'the streaming charts stay');
  const down = live.charts.get('download').chart;
  assert.equal(down.options.scales.x.realtime.duration, 300_000);
  assert.equal(down.data.datasets[0].data.length, 303);

  for (const [win, bucket, refresh] of [
    [60, 4800, 15_000],
    [360, 28_800, 30_000],
    [1440, 115_200, 120_000],
  ]) {
    calls.length = 0;
    windows.selectWindow(String(win));
    await flush();
    assert.equal(windows.mode(), 'snapshot');
    assert.equal(live.charts.get('latency').chart.options.scales.x.type, 'time');
    assert.deepEqual(
      calls.map((c) => [c[0], c[4]]),
      [['bucketed', bucket]],
      `refreshed at once for ${win}`,
    );
    const [, id, from, to] = calls[0];
    assert.equal(id, 'ut-1');
    assert.equal(to - from, win * 60_000);
    assert.deepEqual(time.intervals(), [refresh]);
  }
  calls.length = 0;
  await time.advance(120_000);
  assert.equal(calls.filter((c) => c[0] === 'bucketed').length, 1, 'one refresh per 120 s at 24 hours');

  // Back to 15: streaming charts rebuilt, the snapshot timer gone, back-filled.
  calls.length = 0;
  windows.selectWindow(15);
  await flush();
  assert.equal(live.charts.get('download').chart.options.scales.x.type, 'realtime');
  assert.deepEqual(time.intervals(), []);
  assert.deepEqual(
    calls.map((c) => c[0]),
    ['backfill', 'dishHistory'],
  );
  assert.equal(windows.selectWindow(15), false, 'the current window is ignored');
  assert.equal(windows.selectWindow(7), false);
});

test('snapshot refresh: the latency band, the fixed range and a failure that leaves the charts', async () => {
  const rows = [{ timestamp: 1000, download: 50, latency: 30, latencyMin: 20, latencyMax: 45 }];
  const { live, windows, time, logs } = setup({ answers: { bucketed: () => rows } });
  windows.selectWindow(60);
  await flush();
  const lat = live.charts.get('latency').chart;
  const band = Object.fromEntries(lat.data.datasets.map((ds) => [ds.label ?? 'series', ds.data]));
  assert.deepEqual(band.__latencyMax, [{ x: 1000, y: 45 }]);
  assert.deepEqual(band.__latencyMin, [{ x: 1000, y: 20 }]);
  assert.equal(lat.options.scales.x.max - lat.options.scales.x.min, 3_600_000);
  assert.equal(lat.options.scales.x.max, time.now());

  rows.length = 0;
  const before = live.charts.get('download').chart.data.datasets[0].data;
  const failing = setup({ answers: { bucketed: new Error('db locked') } });
  failing.windows.selectWindow(60);
  await flush();
  assert.ok(
    failing.logs.some(([level, text]) => level === 'error' && text.startsWith('[Charts] Snapshot refresh failed:')),
  );
  assert.deepEqual(failing.live.charts.get('download').chart.data.datasets[0].data, []);
  assert.ok(before.length === 1 && logs.every(([level]) => level !== 'error'));
});

test('back-fill: database plus dish history, counts in the log, no data from either source', async () => {
  const now = 1_800_000_000_000;
  const history = {
    dishGetHistory: {
      // A full ring of three that has wrapped once.
      current: 3,
      downlinkThroughputBps: [1e6, 2e6, 3e6],
      uplinkThroughputBps: [1e6, 1e6, 1e6],
      popPingLatencyMs: [20, 21, 22],
      popPingDropRate: [0, 0, 0],
      powerIn: [40, 41, 42],
    },
  };
  const dbRows = [
    { timestamp: now - 60_000, download: 9 },
    { timestamp: now - 59_000, download: 9 },
    { timestamp: now - 1600, download: 9 },
  ];
  const { live, windows, logs } = setup({ answers: { backfill: dbRows, dishHistory: history } });
  const r = await windows.backfillLiveCharts('ut-1');
  assert.deepEqual(r, { success: true, power: 42, eventLog: null, outages: [] });
  assert.ok(windows.isBackfilled());
  // 2 database rows survive (the third shares a second with the dish), a gap point, 3 dish rows.
  assert.equal(live.buffers().download.length, 6);
  assert.ok(
    logs.some(([, text]) => text === '[Charts] Live charts backfilled with 6 samples (3 from DB, 3 from dish)'),
  );
  assert.deepEqual(
    live.charts
      .get('latency')
      .chart.data.datasets.slice(1)
      .map((d) => d.data),
    [[], []],
  );

  windows.resetLiveCharts();
  assert.equal(windows.isBackfilled(), false);
  assert.deepEqual(live.buffers().download, []);
  assert.deepEqual(live.charts.get('download').chart.data.datasets[0].data, []);

  const empty = setup({ answers: { backfill: new Error('closed'), dishHistory: new Error('unreachable') } });
  assert.deepEqual(await empty.windows.backfillLiveCharts('ut-1'), { success: false, power: 0 });
  assert.deepEqual(
    empty.logs.map(([, t]) => t.split(':')[0]),
    [
      '[Charts] DB backfill failed, falling back to dish-only',
      '[Charts] Dish history fetch failed',
      '[Charts] No data available for backfill',
    ],
  );
  empty.windows.selectWindow(60);
  assert.deepEqual(
    await empty.windows.backfillLiveCharts('ut-1'),
    { success: false, power: 0 },
    'only while streaming',
  );
});

test('resetLiveCharts in a snapshot window refreshes for the new terminal and keeps the period', async () => {
  let terminal = 'ut-A';
  const { windows, time, calls } = setup({ terminal: () => terminal });
  windows.selectWindow(360);
  await flush();
  calls.length = 0;
  terminal = 'ut-B';
  windows.resetLiveCharts();
  await flush();
  assert.deepEqual(
    calls.map((c) => [c[0], c[1]]),
    [['bucketed', 'ut-B']],
  );
  assert.deepEqual(time.intervals(), [30_000]);
});

test('archive: overview, brush widths, reset, leave', async () => {
  const day = 86_400_000;
  const { live, windows, time, calls, logs } = setup({
    answers: {
      archive: (id, from, to, bucket) => {
        const out = [];
        const start = Math.max(from, to - 2 * day);
        const step = Math.max(bucket, 60_000);
        for (let t = start; t <= to; t += step)
          out.push({
            timestamp: t,
            download: 100,
            upload: 10,
            latency: 30,
            dropRate: 0,
            power: 40,
            latencyMin: 25,
            latencyMax: 40,
          });
        return out;
      },
    },
  });
  windows.selectWindow('archive');
  await flush();
  assert.deepEqual(
    calls.map((c) => c[4]),
    [5_760_000, 720_000],
    'overview then one refinement',
  );
  assert.equal(
    live.charts.get('download').chart.data.datasets[0].data.length,
    0,
    'nothing drawn before the 2 s minimum',
  );
  await time.advance(2000);
  const down = live.charts.get('download').chart;
  assert.ok(down.data.datasets[0].data.length > 0);
  assert.equal(down.options.scales.x.ticks.display, true);
  assert.equal(down.options.scales.x.time.displayFormats.day, 'MMM d');
  // The first and last labels stay inside the chart instead of being cut at
  // its edges, and the axis labels its own ticks (not the live quarters).
  assert.equal(down.options.scales.x.ticks.align, 'inner');
  assert.equal(down.options.scales.x.afterBuildTicks, undefined);
  assert.ok(logs.some(([, t]) => t === '[Archive] Entering archive mode | terminal: ut-1 | retention: 60d'));
  const overview = down.data.datasets[0].data;

  calls.length = 0;
  assert.equal(windows.brush.drag(down, 500, 503), null, 'a 3 px drag does nothing');
  await flush();
  assert.deepEqual(calls, []);
  const range = windows.brush.drag(down, 900, 950);
  await flush();
  assert.equal(calls.length, 1);
  const [, id, from, to, bucket] = calls[0];
  assert.deepEqual([id, from, to], ['ut-1', range.start, range.end]);
  assert.equal(bucket, bucketForSpan((to - from) / 60_000), 'the brushed range with its own bucket');
  assert.notEqual(live.charts.get('download').chart.data.datasets[0].data, overview);

  windows.resetArchiveZoom();
  assert.equal(live.charts.get('download').chart.data.datasets[0].data, overview);

  windows.selectWindow(15);
  assert.equal(windows.brush.enabled(), false);
  assert.equal(windows.archiveTerminal(), null);
});

test('archive without a terminal does nothing; a failed overview is logged', async () => {
  const none = setup({ terminal: null });
  assert.equal(await none.windows.enterArchive(), false);
  assert.ok(none.logs.some(([level, t]) => level === 'warn' && t === '[Charts] No terminal ID for archive mode'));
  const failing = setup({ answers: { archive: new Error('disk I/O error') } });
  const entered = failing.windows.enterArchive('ut-9');
  await failing.time.advance(2000);
  assert.equal(await entered, false);
  assert.ok(
    failing.logs.some(([level, t]) => level === 'error' && t.startsWith('[Charts] Failed to load archive data:')),
  );
  assert.equal(failing.windows.brush.enabled(), false);
});

test('brush range: narrower than 5 px is discarded, ends are rounded times', () => {
  const scale = { getValueForPixel: (px) => 1000 + px * 10.4 };
  assert.equal(brushRange(100, 104, scale), null);
  assert.deepEqual(brushRange(150, 100, scale), { start: 2040, end: 2560 });
});

test('hidden page and poll interval: the realtime charts slow to a minute and come back', () => {
  const { live, windows } = setup();
  const rt = () => live.charts.get('upload').chart.options.scales.x.realtime;
  windows.setPageHidden(true);
  assert.deepEqual([rt().pause, rt().refresh], [true, 60_000]);
  windows.setPollInterval(2000);
  assert.equal(rt().delay, 2500);
  assert.equal(rt().refresh, 60_000, 'still hidden');
  windows.setPageHidden(false);
  assert.deepEqual([rt().pause, rt().refresh], [false, 2000]);
  windows.setPollInterval(500);
  assert.deepEqual([rt().refresh, rt().delay], [500, 1000]);
});
