// A live chart's refresh, once a poll interval, with the real Chart.js and
// its plug-ins: brought up to date in place, it must land where the
// library's full update would put it, point for point and pixel for pixel,
// and take the full update when the y axis's top moves or the chart is
// resized.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openChartPage } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  ({ server, browser, page } = await openChartPage('live-charts', {
    body: '<div style="width:600px;height:160px"><canvas id="a"></canvas></div><div style="width:600px;height:160px"><canvas id="b"></canvas></div>',
    pageOptions: { viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 },
    ready: () => window.__liveCharts && window.Chart,
  }));
  // Two latency charts (the one with the band) of a two-minute window on a
  // clock of the test's own: "a" refreshes as the page does, "b" always
  // through the full update. One refresh timer of a minute each never fires
  // during a step: the test refreshes them itself, both in the same task,
  // then hands the page's update to the driver as the feed does.
  await page.evaluate(() => {
    const { liveChartConfig, kChartDefs, streamingTiming, createChartPlugins, createStreamDriver } =
      window.__liveCharts;
    let clock = Math.floor(Date.now() / 1000) * 1000;
    Date.now = () => clock;
    const driver = createStreamDriver({
      now: () => clock,
      timers: { setInterval: () => 1, clearInterval() {}, cancelAnimationFrame() {} },
    });
    const def = kChartDefs.find((d) => d.key === 'latency');
    const timing = { ...streamingTiming(1000, 2), refresh: 60_000 };
    const layouts = { id: 'layouts', afterLayout: (c) => void (c.$layouts = (c.$layouts ?? 0) + 1) };
    const alwaysFull = { id: 'alwaysFull', afterUpdate: (c) => void (c.$laidOut = null) };
    const make = (id, extra) => {
      const config = liveChartConfig(def, {
        kind: 'stream',
        timing,
        plugins: [...createChartPlugins(), driver.plugin, layouts],
      });
      config.plugins.push(...extra);
      return new window.Chart(document.getElementById(id).getContext('2d'), config);
    };
    const charts = [make('a', []), make('b', [alwaysFull])];
    const value = (t) => 20 + ((t / 1000) % 9);
    for (const c of charts) {
      const [series, hi, lo] = c.data.datasets;
      for (let t = clock - 130_000; t <= clock; t += 1000) {
        series.data.push({ x: t, y: value(t) });
        hi.data.push({ x: t, y: value(t) + 4 });
        lo.data.push({ x: t, y: value(t) - 4 });
      }
      c.update('none');
    }
    // One second on: a point on each data set of both charts, their
    // refreshes, the page's update.
    window.step = (y = null) => {
      clock += 1000;
      for (const c of charts) {
        const [series, hi, lo] = c.data.datasets;
        const v = y === 'gap' ? null : (y ?? value(clock));
        series.data.push({ x: clock, y: v });
        hi.data.push({ x: clock, y: v === null ? null : v + 4 });
        lo.data.push({ x: clock, y: v === null ? null : v - 4 });
        for (const d of c.data.datasets) if (d.data.length > 200) d.data.splice(0, d.data.length - 200);
        c.update('quiet');
      }
      driver.flush();
    };
    const round = (v) => (Number.isFinite(v) ? Math.round(v * 1000) / 1000 : v);
    const pixels = (c) => {
      const { width, height } = c.canvas;
      return c.ctx.getImageData(0, 0, width, height).data;
    };
    const differing = () => {
      const [pa, pb] = charts.map(pixels);
      let n = 0;
      for (let i = 0; i < pa.length; i++) if (pa[i] !== pb[i]) n++;
      return n;
    };
    window.look = () => ({
      differing: differing(),
      charts: charts.map((c) => ({
        layouts: c.$layouts,
        pending: c._dataChanges.length,
        area: ['left', 'top', 'right', 'bottom'].map((k) => round(c.chartArea[k])),
        y: c.scales.y.ticks.map((t) => t.value),
        yMax: c.scales.y.max,
        x: c.scales.x.ticks.map((t) => round(c.scales.x.getPixelForValue(t.value))),
        points: c.data.datasets.map((_, i) =>
          c.getDatasetMeta(i).data.map((p) => [round(p.x), round(p.y), round(p.cp1x), round(p.cp2y), p.skip]),
        ),
        // How far the series' points are from where the axes put their values.
        drift: round(
          Math.max(
            ...c.getDatasetMeta(0).data.map((p, i) => {
              const { x, y } = c.data.datasets[0].data[i];
              const dx = Math.abs(p.x - c.scales.x.getPixelForValue(x));
              return y === null ? dx : Math.max(dx, Math.abs(p.y - c.scales.y.getPixelForValue(y)));
            }),
          ),
        ),
      })),
    });
    window.resizeA = () => {
      const box = document.getElementById('a').parentElement;
      box.style.width = '560px';
      charts[0].resize();
    };
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// The two charts after n steps, and how many of their canvases' bytes differ.
async function stepAndLook(n, y) {
  return page.evaluate(
    ([count, v]) => {
      for (let i = 0; i < count; i++) window.step(v);
      return window.look();
    },
    [n, y],
  );
}

function assertSame({ differing, charts: [a, b] }, what) {
  const { layouts: _la, ...ra } = a;
  const { layouts: _lb, ...rb } = b;
  assert.deepEqual(ra, rb, `${what}: points, ticks and area`);
  assert.equal(differing, 0, `${what}: canvas bytes that differ`);
}

test('a refresh in place lands where the full update would; a new y top or a new size takes the full update', async () => {
  const start = (await page.evaluate(() => window.look())).charts;
  const cases = [
    // [what, steps, value of the new points, whether "a" is laid out again]
    ['steady points', 5, null, false],
    // Shown only after the delay: the top moves a refresh or two later.
    ['a spike not yet in the window', 1, 95, false],
    ['the spike in the window raises the top', 2, null, true],
    ['points under the top', 5, null, false],
    ['the gap of an outage', 3, 'gap', false],
  ];
  let layouts = start[0].layouts;
  let spikeTop = 0;
  for (const [what, steps, y, laidOut] of cases) {
    const seen = await stepAndLook(steps, y);
    assertSame(seen, what);
    const [a] = seen.charts;
    assert.equal(a.pending, 0, `${what}: the data changes were taken in`);
    assert.ok(a.drift < 0.01, `${what}: points where the axes put them: ${a.drift} px off`);
    assert.equal(a.layouts > layouts, laidOut, `${what}: laid out again (${layouts} → ${a.layouts})`);
    layouts = a.layouts;
    spikeTop = Math.max(spikeTop, a.yMax);
  }
  // The spike leaves the two-minute window: the top comes down again.
  const gone = await stepAndLook(125, null);
  assertSame(gone, 'the spike gone from the window');
  const [a] = gone.charts;
  assert.ok(a.yMax < spikeTop, `the top came down: ${spikeTop} → ${a.yMax}`);

  await page.evaluate(() => window.resizeA());
  const [resized] = (await stepAndLook(3, null)).charts;
  assert.ok(resized.area[2] < a.area[2], `narrower: ${resized.area[2]} against ${a.area[2]}`);
  assert.ok(resized.drift < 0.01, `points where the resized axes put them: ${resized.drift} px off`);
});

// The top of a live axis is 1.1 × the largest point on screen: for a dish
// dropping every ping (100 %) that is 110.00000000000001, and the labels
// keep to the chart's own decimals.
test('axis labels are rounded to the chart’s precision', async () => {
  const labels = await page.evaluate(() => {
    const { liveChartConfig, kChartDefs, streamingTiming, createChartPlugins } = window.__liveCharts;
    const canvas = document.createElement('canvas');
    const box = document.createElement('div');
    box.style.cssText = 'width:600px;height:160px';
    box.append(canvas);
    document.body.append(box);
    const out = {};
    for (const [key, y] of [
      ['droprate', 100],
      ['latency', 61],
    ]) {
      const def = kChartDefs.find((d) => d.key === key);
      const config = liveChartConfig(def, {
        kind: 'stream',
        timing: streamingTiming(1000, 2),
        plugins: createChartPlugins(),
      });
      const chart = new window.Chart(canvas.getContext('2d'), config);
      chart.data.datasets[0].data.push({ x: Date.now() - 5000, y });
      chart.update('none');
      out[key] = chart.scales.y.ticks.map((t) => t.label);
      chart.destroy();
    }
    box.remove();
    return out;
  });
  for (const [key, list] of Object.entries(labels)) {
    assert.ok(list.length > 1, `${key}: ${list}`);
    for (const label of list) assert.match(label, /^\d+(\.\d{1,2})?$/, `${key}: ${list}`);
  }
  assert.equal(labels.droprate.at(-1), '110', String(labels.droprate));
});
