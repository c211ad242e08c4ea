// The one timer that scrolls the realtime charts, in Chromium with the real
// Chart.js, streaming and annotation plug-ins: the lines stay where the clock
// puts them, a frame is painted only when they moved a device pixel, a pause
// stops them, a data refresh paints in the next frame with the others (or,
// held, with the page's update), and the timer goes when the last chart does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openChartPage } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  ({ server, browser, page } = await openChartPage('stream-driver', {
    pageOptions: { viewport: { width: 800, height: 600 }, deviceScaleFactor: 1 },
    ready: () => window.__streamDriver && window.Chart,
  }));
  // A realtime chart in a 300 px canvas with one point a second and a line
  // annotation on a point's time, driven by the given driver.
  await page.evaluate(() => {
    window.makeChart = (driver, { durationMs, frameRate = 10, refresh = 60_000, refreshPaint }) => {
      const canvas = document.createElement('canvas');
      document.body.append(canvas);
      const now = Date.now();
      const data = [];
      for (let t = now - durationMs - 5000; t <= now; t += 1000) data.push({ x: t, y: 10 + ((t / 1000) % 7) });
      const marked = data[data.length - 3].x;
      const counter = {
        id: 'renders',
        afterRender: (c) => {
          c.$renders = (c.$renders ?? 0) + 1;
        },
      };
      const chart = new window.Chart(canvas.getContext('2d'), {
        type: 'line',
        data: { datasets: [{ data, pointRadius: 0, tension: 0.2, cubicInterpolationMode: 'monotone', fill: true }] },
        options: {
          animation: false,
          responsive: false,
          parsing: false,
          plugins: {
            legend: { display: false },
            tooltip: { enabled: false },
            annotation: { annotations: { mark: { type: 'line', scaleID: 'x', value: marked, borderWidth: 1 } } },
            ...(refreshPaint ? { talvoStreamDriver: { refreshPaint } } : {}),
          },
          scales: {
            x: { type: 'realtime', realtime: { duration: durationMs, delay: 1500, refresh, frameRate } },
            y: { min: 0, max: 20 },
          },
        },
        plugins: [driver.plugin, counter],
      });
      chart.$marked = marked;
      return chart;
    };
    // Timers for a driver that count the frames it was given to run.
    window.countingTimers = () => {
      const t = { frames: 0 };
      t.setInterval = (fn, ms) =>
        setInterval(() => {
          t.frames++;
          t.inFrame = true;
          fn();
          t.inFrame = false;
        }, ms);
      t.clearInterval = (id) => clearInterval(id);
      return t;
    };
    // How far the drawn points and the annotation are from where the
    // axis's current range puts them, in pixels (the largest).
    window.drift = (chart) => {
      const x = chart.scales.x;
      let worst = 0;
      for (const el of chart.getDatasetMeta(0).data) {
        const p = chart.data.datasets[0].data[chart.getDatasetMeta(0).data.indexOf(el)];
        worst = Math.max(worst, Math.abs(el.x - x.getPixelForValue(p.x)));
      }
      const line = window.Chart.registry.getPlugin('annotation')._getState(chart)?.elements?.[0];
      const mark = line ? Math.abs(line.x - x.getPixelForValue(chart.$marked)) : null;
      return { points: worst, mark };
    };
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('lines follow the clock; a frame is painted only once they moved two device pixels', async () => {
  const cases = [
    // About 270 px over 5 s: 54 px a second, every frame (ten a second) moves.
    { durationMs: 5_000, paints: 'every' },
    // Over 20 s: 1.35 px a frame, every other frame paints.
    { durationMs: 20_000, paints: 'half' },
    // The same over 15 minutes: a third of a pixel a second, hardly a frame moves.
    { durationMs: 900_000, paints: 'rare' },
  ];
  for (const { durationMs, paints } of cases) {
    const r = await page.evaluate(async (durationMs) => {
      const timers = window.countingTimers();
      const driver = window.__streamDriver.createStreamDriver({ timers });
      const chart = window.makeChart(driver, { durationMs });
      const realtime = chart.scales.x.$realtime;
      const firstX = chart.getDatasetMeta(0).data.at(-1).x;
      const firstHead = realtime.head;
      const rendersAtStart = chart.$renders;
      const framesAtStart = timers.frames;
      await new Promise((res) => setTimeout(res, 2000));
      const out = {
        period: driver.periodMs(),
        driven: realtime.frameRequestID === window.__streamDriver.kDriven,
        frames: timers.frames - framesAtStart,
        paints: chart.$renders - rendersAtStart,
        movedPx: firstX - chart.getDatasetMeta(0).data.at(-1).x,
        expectedPx: (chart.scales.x.width * (realtime.head - firstHead)) / durationMs,
        drift: window.drift(chart),
      };
      chart.destroy();
      out.periodAfter = driver.periodMs();
      return out;
    }, durationMs);
    assert.equal(r.period, 100, `${durationMs}: one timer at ten frames a second`);
    assert.ok(r.driven, `${durationMs}: the plug-in runs no frame loop of its own`);
    assert.ok(r.frames >= 5, `${durationMs}: ${r.frames} frames`);
    const told = `${durationMs}: ${r.paints} paints in ${r.frames} frames`;
    // Nearly every frame: on a busy machine a late interval fires twice in a
    // row, and the second of such a pair has moved the lines too little.
    if (paints === 'every') assert.ok(r.paints >= Math.floor(r.frames * 0.8) && r.paints <= r.frames + 1, told);
    else if (paints === 'half') assert.ok(r.paints >= r.frames / 3 && r.paints <= (r.frames * 2) / 3 + 1, told);
    else assert.ok(r.paints <= 2, told);
    assert.ok(r.drift.points < 0.5, `${durationMs}: points ${r.drift.points} px off`);
    assert.ok(r.drift.mark < 0.5, `${durationMs}: annotation ${r.drift.mark} px off`);
    // Between the first and the last placing the lines moved as far as the clock did.
    assert.ok(
      Math.abs(r.movedPx - r.expectedPx) < 0.5,
      `${durationMs}: moved ${r.movedPx} px, the clock says ${r.expectedPx}`,
    );
    assert.equal(r.periodAfter, 0, `${durationMs}: the timer stops with the last chart`);
  }
});

test('a paused axis stands still; back from the pause it starts from now and scrolls again', async () => {
  const r = await page.evaluate(async () => {
    const driver = window.__streamDriver.createStreamDriver();
    const chart = window.makeChart(driver, { durationMs: 10_000 });
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    const lastX = () => chart.getDatasetMeta(0).data.at(-1).x;
    // The plug-in's first data refresh comes right after the chart is made.
    await sleep(100);
    chart.options.scales.x.realtime.pause = true;
    chart.update('none');
    const pausedAt = lastX();
    const renders = chart.$renders;
    await sleep(800);
    const paused = { moved: pausedAt - lastX(), paints: chart.$renders - renders, period: driver.periodMs() };
    chart.options.scales.x.realtime.pause = false;
    // Taken before the update, so that a busy machine's slow update does not
    // count as a head left behind.
    const resumeStart = Date.now();
    chart.update('none');
    const resumedAt = lastX();
    const headLag = resumeStart - chart.scales.x.$realtime.head;
    await sleep(800);
    const resumed = {
      jump: pausedAt - resumedAt,
      headLag,
      moved: resumedAt - lastX(),
      drift: window.drift(chart).points,
      period: driver.periodMs(),
    };
    chart.destroy();
    return { paused, resumed };
  });
  assert.deepEqual(r.paused, { moved: 0, paints: 0, period: 0 });
  // The lines jump by the time spent paused (800 ms of 10 s over about 270 px).
  assert.ok(r.resumed.jump > 15, `jumped ${r.resumed.jump} px`);
  assert.ok(r.resumed.headLag <= 0, `head ${r.resumed.headLag} ms behind the resume`);
  assert.ok(r.resumed.moved > 15, `moved ${r.resumed.moved} px after the pause`);
  assert.ok(r.resumed.drift < 0.5);
  assert.equal(r.resumed.period, 100);
});

test('one timer for several charts, at the fastest frame rate; a slower axis keeps its own pace', async () => {
  const r = await page.evaluate(async () => {
    const timers = window.countingTimers();
    const driver = window.__streamDriver.createStreamDriver({ timers });
    const fast = window.makeChart(driver, { durationMs: 5_000, frameRate: 10 });
    const slow = window.makeChart(driver, { durationMs: 10_000, frameRate: 2 });
    const period = driver.periodMs();
    const start = [fast.$renders, slow.$renders, timers.frames];
    const t0 = Date.now();
    await new Promise((res) => setTimeout(res, 2000));
    const paints = [fast.$renders - start[0], slow.$renders - start[1]];
    const frames = timers.frames - start[2];
    const elapsed = Date.now() - t0;
    fast.destroy();
    const afterOne = driver.periodMs();
    slow.destroy();
    return { period, paints, frames, elapsed, afterOne, afterAll: driver.periodMs(), charts: driver.charts.size };
  });
  assert.equal(r.period, 100);
  // Nearly every frame: on a busy machine a late interval fires twice in a
  // row, and the second of such a pair has moved the lines too little to paint.
  assert.ok(r.paints[0] >= Math.floor(r.frames * 0.8), `fast chart painted ${r.paints[0]} times in ${r.frames} frames`);
  // Two a second at the most, however late the frames come.
  assert.ok(
    r.paints[1] >= 1 && r.paints[1] <= Math.ceil(r.elapsed / 500) + 1,
    `slow chart painted ${r.paints[1]} times in ${r.elapsed} ms`,
  );
  assert.equal(r.afterOne, 500);
  assert.equal(r.afterAll, 0);
  assert.equal(r.charts, 0);
});

test('a data refresh is painted in the next frame, together with every other chart, once', async () => {
  const r = await page.evaluate(async () => {
    const timers = window.countingTimers();
    const driver = window.__streamDriver.createStreamDriver({ timers });
    // 15 minutes over 300 px: the lines move a pixel every 3 s, so nearly
    // every paint here is a refresh (each chart's own 300 ms timer).
    const made = [0, 1, 2].map(() => window.makeChart(driver, { durationMs: 900_000, refresh: 300 }));
    const paints = [];
    const watcher = {
      id: 'paintWatcher',
      afterRender: (c) => paints.push({ chart: made.indexOf(c), frame: timers.inFrame ? timers.frames : null }),
    };
    window.Chart.register(watcher);
    await new Promise((res) => setTimeout(res, 2000));
    window.Chart.unregister(watcher);
    made.forEach((c) => c.destroy());
    return { paints };
  });
  assert.ok(r.paints.length >= 9, `${r.paints.length} paints in 2 s: the refreshes still paint`);
  const outside = r.paints.filter((p) => p.frame === null);
  assert.deepEqual(outside, [], "no paint outside the driver's frames");
  // At most one paint of a chart per frame.
  const seen = new Set(r.paints.map((p) => `${p.chart}@${p.frame}`));
  assert.equal(seen.size, r.paints.length);
});

test('held refresh paints go with the page update, all charts at once; without updates they paint in frames again', async () => {
  const r = await page.evaluate(async () => {
    const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
    const timers = window.countingTimers();
    const driver = window.__streamDriver.createStreamDriver({ timers });
    // Three slow charts (15 minutes over 300 px: a pixel every 3 s) that
    // refresh every 600 ms on timers of their own, and a fast one (5 s) whose
    // lines move every frame; all hold their refresh paints.
    const slow = [0, 1, 2].map(() =>
      window.makeChart(driver, { durationMs: 900_000, refresh: 600, refreshPaint: 'flush' }),
    );
    const fast = window.makeChart(driver, { durationMs: 5_000, refresh: 600, refreshPaint: 'flush' });
    const made = [...slow, fast];
    let inFlush = 0;
    const paints = [];
    const watcher = {
      id: 'paintWatcher',
      afterRender: (c) =>
        paints.push({
          chart: made.indexOf(c),
          flush: inFlush || null,
          frame: timers.inFrame ? timers.frames : null,
          at: Date.now(),
        }),
    };
    window.Chart.register(watcher);
    await sleep(400);
    paints.length = 0;
    // The page's update twice a second, six times.
    const drifts = [];
    for (let i = 1; i <= 6; i++) {
      await sleep(500);
      inFlush = i;
      driver.flush();
      inFlush = 0;
      drifts.push(Math.max(...slow.map((c) => window.drift(c).points)));
    }
    const held = paints.splice(0);
    // No update for 2 s.
    await sleep(2000);
    const unheld = paints.splice(0);
    window.Chart.unregister(watcher);
    const fastDrift = window.drift(fast).points;
    made.forEach((c) => c.destroy());
    return { held, unheld, drifts, fastDrift };
  });
  const slowHeld = r.held.filter((p) => p.chart < 3);
  // Nothing but an update paints the slow charts; an update paints every one
  // whose refresh waits, each once, and each refresh (about five in the 3 s)
  // gets painted by one.
  assert.deepEqual(
    slowHeld.filter((p) => p.flush === null),
    [],
    'a slow chart painted outside an update',
  );
  assert.equal(
    new Set(slowHeld.map((p) => `${p.chart}@${p.flush}`)).size,
    slowHeld.length,
    'a chart painted twice in one update',
  );
  for (const chart of [0, 1, 2]) {
    const n = slowHeld.filter((p) => p.chart === chart).length;
    assert.ok(n >= 3 && n <= 6, `chart ${chart}: painted by ${n} of the 6 updates`);
  }
  for (const d of r.drifts) assert.ok(d < 0.5, `slow lines ${d} px from where the clock puts them after an update`);
  // The fast chart keeps scrolling in the frames in between.
  const fastFrames = r.held.filter((p) => p.chart === 3 && p.frame !== null).length;
  assert.ok(fastFrames >= 15, `fast chart painted in ${fastFrames} frames over 3 s`);
  assert.ok(r.fastDrift < 0.5, `fast lines ${r.fastDrift} px off`);
  // With no update the refreshes paint in frames again, after waiting half a
  // refresh interval more than their own (900 ms): not every 600 ms, but not
  // never.
  for (const chart of [0, 1, 2]) {
    const own = r.unheld.filter((p) => p.chart === chart);
    assert.ok(own.length >= 1 && own.length <= 3, `chart ${chart}: ${own.length} paints in 2 s without updates`);
    assert.ok(own.every((p) => p.frame !== null && p.flush === null));
  }
});
