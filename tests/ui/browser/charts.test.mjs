// The live charts' windows and archive on the real page with the fake
// bridge, and the session and route charts on a page of their own, all
// with the real Chart.js and its plug-ins.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript, chartScripts } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer({
    pages: {
      '/charts-test.html': `<!doctype html><html lang="en"><head><meta charset="utf-8">${chartScripts}</head><body style="width:900px"><div id="session-charts-container"></div><div style="height:60px"><canvas id="mini-chart-download"></canvas></div><span id="mini-chart-download-value"></span><div style="height:60px"><canvas id="mini-chart-latency"></canvas></div><span id="mini-chart-latency-value"></span><script src="/__test__/charts.js"></script></body></html>`,
    },
  });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const kTerminal = 'ut01000000-00000000-00fa1e01';
const answers = {
  is_autostart_launch: true,
  reset_channels: null,
  start_collector: null,
  dish_request: '{}',
  set_glance_identity: null,
};

async function livePage(config) {
  const page = await browser.newPage();
  await page.addInitScript({
    content: await fakeBridgeScript({ answers, fs: { 'config.json': JSON.stringify(config) } }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done' && window.talvo.charts());
  // Chart points for any range: one per bucket (raw: per second) over the
  // last two days, with a hole of an hour.
  await page.evaluate((id) => {
    const fake = window.__TALVO_FAKE_BRIDGE__;
    const points = ({ fromTs, toTs, bucketMs }) => {
      const step = Math.max(bucketMs || 1000, 1000);
      const out = [];
      const start = Math.max(fromTs, toTs - 2 * 86_400_000);
      for (let t = Math.ceil(start / step) * step; t <= toTs; t += step) {
        if (t > toTs - 30 * 3_600_000 && t < toTs - 29 * 3_600_000) continue;
        out.push({
          timestamp: t,
          download: 100 + 50 * Math.sin(t / 3_600_000),
          upload: 12,
          latency: 30,
          dropRate: 0.1,
          power: 45,
          satellites: 12,
          latencyMin: 24,
          latencyMax: 41,
        });
      }
      return JSON.stringify(out);
    };
    fake.setAnswer('query_chart_backfill_bucketed_cmd', points);
    fake.setAnswer('query_chart_archive_cmd', points);
    fake.setAnswer('query_chart_backfill_cmd', points);
    fake.emit(
      'collector:dish',
      JSON.stringify({ dishGetStatus: { deviceInfo: { id, hardwareVersion: 'rev4_prod1' }, popPingLatencyMs: 30 } }),
    );
  }, kTerminal);
  await page.waitForFunction(() => window.talvo.telemetry().getTerminalId());
  return page;
}

const click = (page, range) => page.click(`#time-range-buttons [data-range="${range}"]`);
const callsOf = (page, cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args), cmd);

test('snapshot windows query their buckets; streaming windows come back with a back-fill', async () => {
  const page = await livePage({ version: 26 });
  await click(page, '60');
  await page.waitForFunction(
    () => window.talvo.liveCharts().charts.get('download').chart.data.datasets[0].data.length > 0,
  );
  const snap = await callsOf(page, 'query_chart_backfill_bucketed_cmd');
  assert.equal(snap.length, 1);
  assert.equal(snap[0].bucketMs, 4800);
  assert.equal(snap[0].deviceId, kTerminal);
  assert.equal(snap[0].toTs - snap[0].fromTs, 3_600_000);
  const seen = await page.evaluate(() => {
    const c = window.talvo.liveCharts().charts.get('latency').chart;
    return {
      type: c.options.scales.x.type,
      band: c.data.datasets.map((d) => [d.label, d.data.length > 0]),
      labels: [...document.querySelectorAll('[data-time-labels]')][0].textContent,
      points: c.data.datasets[0].data.length,
    };
  });
  assert.equal(seen.type, 'time');
  assert.deepEqual(seen.band.slice(1), [
    ['__latencyMax', true],
    ['__latencyMin', true],
  ]);
  assert.equal(seen.labels, '-1h-45m-30m-15mNow');
  assert.ok(seen.points === 750 || seen.points === 751, `one point per 4.8 s bucket of the hour: ${seen.points}`);

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
  await click(page, '15');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('query_chart_backfill_cmd').length === 1);
  const back = await page.evaluate(() => ({
    type: window.talvo.liveCharts().charts.get('download').chart.options.scales.x.type,
    dish: window.__TALVO_FAKE_BRIDGE__.callsOf('dish_request').map((c) => c.args.command),
  }));
  assert.equal(back.type, 'realtime');
  assert.ok(back.dish.includes('get_history'));
  await page.close();
  browser.check();
});

test('archive: loading layer, terminal selector, brush zoom across the charts and reset', async () => {
  const page = await livePage({
    version: 26,
    devices: {
      [kTerminal]: { name: 'Roof dish', hardware: 'rev4_prod1' },
      'ut-other': { name: null, hardware: 'mini1_prod1' },
    },
  });
  await click(page, 'archive');
  await page.waitForSelector('.archive-loading', { timeout: 2000 });
  assert.equal(await page.locator('.archive-loading').textContent(), 'Loading archive data…');
  await page.waitForFunction(() => !document.querySelector('.archive-loading'), null, { timeout: 8000 });
  const buckets = (await callsOf(page, 'query_chart_archive_cmd')).map((a) => a.bucketMs);
  assert.deepEqual(buckets, [5_760_000, 720_000], 'two days of data in 60 refine the overview once');
  const ui = await page.evaluate(() => {
    const sel = document.getElementById('archive-terminal-select');
    return {
      live: document.getElementById('live-indicator').hidden,
      select: [sel.hidden, [...sel.options].map((o) => o.textContent), sel.value],
      rows: [...document.querySelectorAll('[data-time-labels]')].every((r) => r.hidden),
      ticks: window.talvo.liveCharts().charts.get('power').chart.options.scales.x.ticks.display,
      labels: window.talvo
        .liveCharts()
        .charts.get('power')
        .chart.scales.x.ticks.map((t) => String(t.label ?? '')),
    };
  });
  const labels = ui.labels;
  delete ui.labels;
  assert.deepEqual(ui, {
    live: true,
    select: [false, ['Roof dish', 'mini1_prod1'], 'ut01000000-00000000-00fa1e01'],
    rows: true,
    ticks: true,
  });
  // Two days of data are labelled along their span, each tick as the archive writes it.
  assert.ok(labels.length >= 3 && labels.length <= 7, labels.join(' | '));
  for (const label of labels) assert.match(label, /^[A-Z][a-z]{2} \d{1,2}( \d{2}:\d{2}(:\d{2})?)?$/, label);

  // A 3 px drag does nothing; a 200 px drag on the latency chart zooms every chart.
  const box = await page.locator('#chart-latency').boundingBox();
  const y = box.y + box.height / 2;
  const drag = async (x0, x1) => {
    await page.mouse.move(x0, y);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, y);
    await page.mouse.move(x1, y);
    await page.mouse.up();
  };
  const overviewLen = await page.evaluate(
    () => window.talvo.liveCharts().charts.get('download').chart.data.datasets[0].data.length,
  );
  await drag(box.x + box.width * 0.5, box.x + box.width * 0.5 + 3);
  await page.waitForTimeout(200);
  assert.equal((await callsOf(page, 'query_chart_archive_cmd')).length, 2);
  await drag(box.x + box.width * 0.55, box.x + box.width * 0.55 + 200);
  await page.waitForSelector('#archive-reset-btn:not([hidden])', { timeout: 5000 });
  const detail = (await callsOf(page, 'query_chart_archive_cmd'))[2];
  const zoomed = await page.evaluate(() => {
    const charts = [...window.talvo.liveCharts().charts.values()].map((e) => e.chart);
    return charts.map((c) => {
      const pts = c.data.datasets[0].data.filter((p) => p.y !== null);
      return [pts[0]?.x, pts[pts.length - 1]?.x, c.canvas.style.opacity];
    });
  });
  const span = detail.toTs - detail.fromTs;
  assert.ok(span > 0 && span < 60 * 86_400_000);
  for (const [first, last, opacity] of zoomed) {
    assert.ok(first >= detail.fromTs && last <= detail.toTs, 'every chart shows the brushed range only');
    assert.equal(opacity, '', 'the charts are no longer dimmed');
  }
  await page.click('#archive-reset-btn');
  const reset = await page.evaluate(() => ({
    len: window.talvo.liveCharts().charts.get('download').chart.data.datasets[0].data.length,
    hidden: document.getElementById('archive-reset-btn').hidden,
  }));
  assert.deepEqual(reset, { len: overviewLen, hidden: true });

  // Leaving the chart while dragging ends the drag, clamped to the chart area.
  await page.mouse.move(box.x + box.width * 0.8, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.9, y);
  await page.mouse.move(box.x + box.width + 40, y);
  await page.waitForSelector('#archive-reset-btn:not([hidden])', { timeout: 5000 });
  await page.mouse.up();
  const clamped = (await callsOf(page, 'query_chart_archive_cmd'))[3];
  assert.ok(clamped && clamped.toTs > clamped.fromTs, 'the drag that left the chart was taken');
  await page.click('#archive-reset-btn');

  // Another terminal in the selector enters the archive for it.
  await page.selectOption('#archive-terminal-select', 'ut-other');
  await page.waitForFunction(() => window.talvo.charts().archiveTerminal() === 'ut-other');
  // Leaving restores the streaming look.
  await click(page, '2');
  const left = await page.evaluate(() => ({
    live: document.getElementById('live-indicator').hidden,
    select: document.getElementById('archive-terminal-select').hidden,
    rows: [...document.querySelectorAll('[data-time-labels]')].map((r) => r.hidden),
    labels: document.querySelector('[data-time-labels]').textContent,
  }));
  assert.deepEqual(left, {
    live: false,
    select: true,
    rows: [false, false, false, false, false],
    labels: '-2m-1m30s-1m-30sNow',
  });
  await page.close();
  browser.check();
});

// An archive answer whose five-minute head row lies among the raw samples
// after it (the bucket the first samples began in): each filled chart takes
// its points oldest first, so the fill follows the curve and the axis starts
// at the oldest point, with no wedge drawn from the row back to the start.
test('archive: an answer out of time order is drawn in time order', async () => {
  const page = await livePage({ version: 26 });
  const first = await page.evaluate(() => {
    const now = Date.now();
    const t0 = now - 40 * 60_000;
    const raw = [];
    for (let t = t0; t <= now; t += 60_000)
      raw.push({ timestamp: t, download: 80, upload: 9, latency: 30, dropRate: 0, power: 40 });
    const head = { timestamp: t0 + 150_000, download: 60, upload: 8, latency: 28, dropRate: 0, power: 38 };
    window.__TALVO_FAKE_BRIDGE__.setAnswer('query_chart_archive_cmd', JSON.stringify([head, ...raw]));
    return t0;
  });
  await click(page, 'archive');
  await page.waitForFunction(() => !document.querySelector('.archive-loading'), null, { timeout: 8000 });
  const seen = await page.evaluate(() =>
    [...window.talvo.liveCharts().charts.values()].map(({ def, chart }) => {
      const xs = chart.data.datasets[0].data.filter((p) => p.y !== null).map((p) => p.x);
      return { key: def.key, ordered: xs.every((x, i) => i === 0 || x >= xs[i - 1]), min: chart.scales.x.min };
    }),
  );
  assert.equal(seen.length, 5);
  for (const chart of seen) {
    assert.ok(chart.ordered, `${chart.key}: points oldest first`);
    assert.equal(chart.min, first, `${chart.key}: the axis starts at the oldest point`);
  }
  await page.close();
  browser.check();
});

test('session charts: empty state, recording, a saved session with markers, an empty saved session', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/charts-test.html`);
  await page.waitForFunction(() => window.__charts && window.Chart);
  const r = await page.evaluate(() => {
    const { createSessionCharts, bus } = window.__charts;
    const out = {};
    const opened = [];
    bus.on('session:open-saved', () => opened.push(1));
    const sc = createSessionCharts({
      container: document.getElementById('session-charts-container'),
      bus,
      t: (k) =>
        ({
          'chart.startRecording': 'Start recording',
          'chart.orLoadSession': 'or load a session',
          'chart.toSeeChartData': 'to see chart data',
          'chart.now': 'Now',
        })[k] ?? k,
    });
    sc.showEmptyState();
    out.empty = document.querySelector('.session-charts-empty-text').textContent;
    document.querySelector('.session-charts-empty .link-button').click();
    out.opened = opened.length;

    sc.prepareRecording();
    out.blocks = [...document.querySelectorAll('.session-chart')].map((b) => b.id);
    out.recordingType = sc.chart('download').options.scales.x.type;
    sc.append({ download: 120.5, upload: 10, latency: 31, dropRate: 0, power: 44 });
    sc.append(null);
    out.appended = sc.chart('download').data.datasets[0].data.map((p) => p.y);
    out.value = document.getElementById('session-chart-download-value').textContent;

    const t0 = Date.UTC(2026, 5, 1, 12);
    const data = Array.from({ length: 600 }, (_, i) => ({
      timestamp: t0 + i * 1000,
      download: i === 100 ? 500 : 50,
      upload: 5,
      latency: i % 7 ? 30 : null,
      dropRate: 0,
      power: 40,
    }));
    const markers = [{ timestamp: t0 + 10_000, colorName: 'amber', label: 'Tree' }, { timestamp: t0 + 300_000 }];
    out.loaded = sc.loadSaved({ data, markers, timeBounds: { min: t0, max: t0 + 600_000 } });
    const down = sc.chart('download');
    out.saved = {
      type: down.options.scales.x.type,
      min: down.options.scales.x.min === t0,
      yMax: down.options.scales.y.max,
      nulls: sc.chart('latency').data.datasets[0].data.filter((p) => p.y === null).length,
      lines: Object.values(down.options.plugins.annotation.annotations).map((a) => [
        a.value - t0,
        a.borderColor,
        a.borderWidth,
      ]),
    };
    // A saved session without points leaves the charts as they are.
    const before = sc.chart('download');
    out.emptyLoad = sc.loadSaved({ data: [], markers: [] });
    out.untouched = sc.chart('download') === before && before.data.datasets[0].data.length === 600;
    // In place: new data and markers, no bounds frees the range.
    out.inPlace = sc.updateLoaded({ data: data.slice(0, 10), markers: [], timeBounds: null });
    out.afterUpdate = [
      sc.chart('download').data.datasets[0].data.length,
      sc.chart('download').options.scales.x.min,
      Object.keys(sc.chart('download').options.plugins.annotation.annotations).length,
    ];
    sc.addMarker({ timestamp: t0 + 5000, colorName: 'nope' });
    out.added = Object.values(sc.chart('power').options.plugins.annotation.annotations).map((a) => a.borderColor);
    sc.showEmptyState();
    out.updateAfterClear = sc.updateLoaded({ data, markers: [] });
    return out;
  });
  assert.equal(r.empty, 'Start recording or load a session to see chart data');
  assert.equal(r.opened, 1);
  assert.deepEqual(r.blocks, [
    'session-chart-download-container',
    'session-chart-upload-container',
    'session-chart-latency-container',
    'session-chart-droprate-container',
    'session-chart-power-container',
  ]);
  assert.equal(r.recordingType, 'realtime');
  assert.deepEqual(r.appended, [120.5, null]);
  assert.equal(r.value, '120.5 Mbps');
  assert.equal(r.loaded, true);
  assert.ok(Math.abs(r.saved.yMax - 550) < 1e-9, 'max(1.1 × the largest point, the suggested maximum)');
  delete r.saved.yMax;
  assert.deepEqual(r.saved, {
    type: 'time',
    min: true,
    nulls: 86,
    lines: [
      [10_000, '#f59e0b', 2],
      [300_000, '#6b7280', 2],
    ],
  });
  assert.equal(r.emptyLoad, false);
  assert.equal(r.untouched, true);
  assert.equal(r.inPlace, true);
  assert.deepEqual(r.afterUpdate, [10, undefined, 0]);
  assert.deepEqual(r.added, ['#6b7280']);
  assert.equal(r.updateAfterClear, false);
  await page.close();
  browser.check();
});

test('marker labels in the dialog shift inwards near the ends; route mini-charts append and clear', async () => {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/charts-test.html`);
  await page.waitForFunction(() => window.__charts && window.Chart);
  const r = await page.evaluate(() => {
    const { markerAnnotations, createMiniCharts } = window.__charts;
    const range = { min: 0, max: 1000 };
    const shifts = markerAnnotations(
      [
        { timestamp: 50, labelKey: 'k.start' },
        { timestamp: 500, label: 'Mid' },
        { timestamp: 900, label: 'End', colorName: 'red' },
      ],
      { labels: true, range, t: (k) => `T(${k})` },
    );
    const labels = Object.values(shifts).map((a) => [a.label.content, a.label.xAdjust, a.label.backgroundColor]);
    const mini = createMiniCharts();
    const built = mini.build();
    mini.append({ download: 87.25, latency: 33.4 });
    mini.append(null);
    const pts = [...mini.charts.values()].map(({ chart }) => chart.data.datasets[0].data.map((p) => p.y));
    const text = [
      document.getElementById('mini-chart-download-value').textContent,
      document.getElementById('mini-chart-latency-value').textContent,
    ];
    const duration = mini.charts.get('download').chart.options.scales.x.realtime.duration;
    mini.clearMiniCharts();
    const cleared = [...mini.charts.values()].map(({ chart }) => chart.data.datasets[0].data.length);
    return { labels, built, pts, text, duration, cleared };
  });
  assert.deepEqual(r.labels, [
    ['T(k.start)', 30, '#6b7280'],
    ['Mid', 0, '#6b7280'],
    ['End', -30, '#ef4444'],
  ]);
  assert.equal(r.built, true);
  assert.deepEqual(r.pts, [
    [87.25, null],
    [33.4, null],
  ]);
  assert.deepEqual(r.text, ['87.3 Mbps', '33 ms']);
  assert.equal(r.duration, 120_000);
  assert.deepEqual(r.cleared, [0, 0]);
  await page.close();
  browser.check();
});
