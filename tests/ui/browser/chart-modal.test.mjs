// The expanded-chart dialog in Chromium with real Chart.js instances: the
// session chart with its markers, the fall-back to the live chart, nothing
// without points.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openChartPage } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  ({ server, browser, page } = await openChartPage('chart-modal', {
    bodyStyle: '',
    ready: () => window.__chartModal && window.Chart,
  }));
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('from the session view: the session chart over its padded range, its markers as labelled lines, refreshed each second', async () => {
  const r = await page.evaluate(async () => {
    const { create, chart } = window.__chartModal;
    const t0 = Date.parse('2026-05-01T10:00:00Z');
    const session = chart(
      'session-latency',
      [0, 1, 2, 3].map((i) => ({ x: t0 + i * 25000, y: 30 + i })),
    );
    const live = chart('live-latency', [{ x: t0, y: 99 }]);
    const markers = [
      { timestamp: t0 + 10000, label: 'Tunnel In', colorName: 'amber' },
      { timestamp: 'never', label: 'Broken' },
    ];
    let saved = false;
    const modal = create({
      liveChart: () => live,
      sessionChart: () => session,
      sessionMarkers: () => markers,
      savedSessionShown: () => saved,
      windowMinutes: () => 15,
    });
    const opened = await modal.open('latency', { from: 'session' });
    const c = modal.chart();
    const lines = (ch) =>
      Object.values(ch.options.plugins.annotation.annotations).map((a) => [
        a.value,
        a.label?.content,
        a.label?.display,
        a.borderColor,
      ]);
    const first = {
      opened,
      axis: c.options.scales.x.type,
      range: [c.options.scales.x.min - t0, c.options.scales.x.max - t0],
      duration: document.getElementById('chart-modal-duration').textContent,
      lines: lines(c),
      stats: document.getElementById('chart-modal-max').textContent,
    };
    // The recording goes on: a point and a marker more.
    session.data.datasets[0].data.push({ x: t0 + 175000, y: 80 });
    markers.push({ timestamp: t0 + 170000, label: 'Note', colorName: 'purple' });
    await new Promise((res) => setTimeout(res, 1200));
    const grown = {
      range: [c.options.scales.x.min - t0, c.options.scales.x.max - t0],
      lines: lines(c).length,
      max: document.getElementById('chart-modal-max').textContent,
    };
    // A saved session keeps its range while its points are copied again.
    saved = true;
    session.data.datasets[0].data.push({ x: t0 + 400000, y: 10 });
    await new Promise((res) => setTimeout(res, 1200));
    const kept = [c.options.scales.x.min - t0, c.options.scales.x.max - t0];
    modal.close();
    return { first, grown, kept };
  });
  assert.equal(r.first.opened, true);
  assert.equal(r.first.axis, 'time');
  assert.deepEqual(r.first.range, [-750, 75750], 'padded by 1 % of 75 s on each side');
  assert.equal(r.first.duration, 'Session recording');
  assert.deepEqual(
    r.first.lines,
    [[Date.parse('2026-05-01T10:00:10Z'), 'Tunnel In', true, '#f59e0b']],
    'a marker without a time is left out',
  );
  assert.equal(r.first.stats, '33 ms');
  assert.deepEqual(r.grown, { range: [-1750, 176750], lines: 2, max: '80 ms' });
  assert.deepEqual(r.kept, [-1750, 176750]);
  browser.check();
});

test('falls back to the live chart when the session chart is empty; opens nothing without points', async () => {
  const r = await page.evaluate(async () => {
    const { create, chart } = window.__chartModal;
    const now = Date.now();
    const emptySession = chart('session-empty', []);
    const live = chart('live-download', [
      { x: now - 2000, y: 12 },
      { x: now - 1000, y: 14 },
    ]);
    const emptyLive = chart('live-empty', []);
    const modal = create({
      liveChart: (k) => (k === 'download' ? live : emptyLive),
      sessionChart: () => emptySession,
      windowMinutes: () => 5,
    });
    const fallback = await modal.open('download', { from: 'session' });
    const info = {
      axis: modal.chart().options.scales.x.type,
      duration: document.getElementById('chart-modal-duration').textContent,
      markers: Object.keys(modal.chart().options.plugins.annotation?.annotations ?? {}).length,
    };
    modal.close();
    const nothing = [
      await modal.open('upload'),
      await modal.open('upload', { from: 'session' }),
      modal.isOpen(),
      document.getElementById('chart-modal').hidden,
    ];
    return { fallback, info, nothing };
  });
  assert.equal(r.fallback, true);
  assert.deepEqual(
    r.info,
    { axis: 'realtime', duration: 'Last 5 minutes', markers: 0 },
    'the live copy has no markers',
  );
  assert.deepEqual(r.nothing, [false, false, false, true]);
  browser.check();
});
