// End to end: a day of samples stored through the back end's own batch
// command for the fake dish's terminal; the archive shows that day and the
// brush zooms into it, answered by the real chart queries.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openLiveServe } from './harness.mjs';
import { enterLiveView } from './live-startup.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

const kTerminal = 'ut01000000-00000000-00fa1e01';

test('a stored day shows in the 60-day archive and the brush zooms into it', async (t) => {
  const live = await openLiveServe(t, cleanups, { browser: { viewport: { width: 1400, height: 1000 } } });
  if (!live) return;
  const { serve, browser, page } = live;
  await page.goto(serve.url);
  await enterLiveView(page, { timeoutMs: 60_000 });
  await page.waitForFunction((id) => window.talvo.telemetry().getTerminalId() === id, kTerminal, { timeout: 30_000 });

  // One day at 1 Hz ending an hour ago, with an hour-long outage in the middle.
  const stored = await page.evaluate(async (id) => {
    const end = Date.now() - 3_600_000;
    const start = end - 86_400_000;
    const holeFrom = start + 12 * 3_600_000;
    let rows = 0;
    for (let from = start; from < end; from += 10_800_000) {
      const batch = [];
      for (let ts = from; ts < Math.min(from + 10_800_000, end); ts += 1000) {
        if (ts >= holeFrom && ts < holeFrom + 3_600_000) continue;
        const s = ts / 1000;
        batch.push({
          timestamp: ts,
          download: 120 + 60 * Math.sin(s / 5400) + 20 * Math.sin(s / 97),
          upload: 15 + 5 * Math.sin(s / 4100),
          latency: 32 + 8 * Math.sin(s / 7200),
          dropRate: Math.max(0, 0.6 * Math.sin(s / 2900) - 0.3),
          power: 44 + 5 * Math.sin(s / 10800),
          satellites: 12,
        });
      }
      rows += Number(
        await window.talvo.invoke('insert_telemetry_batch_cmd', { deviceId: id, samplesJson: JSON.stringify(batch) }),
      );
    }
    return { rows, start, end, holeFrom };
  }, kTerminal);
  assert.equal(stored.rows, 86_400 - 3600);

  await page.click('#time-range-buttons [data-range="archive"]');
  await page.waitForSelector('.archive-loading');
  await page.waitForFunction(
    () => !document.querySelector('.archive-loading') && window.talvo.charts().timings().archive,
    null,
    { timeout: 20_000 },
  );
  const overview = await page.evaluate(() => {
    const c = window.talvo.liveCharts().charts.get('download').chart;
    const pts = c.data.datasets[0].data;
    const values = pts.filter((p) => p.y !== null);
    return {
      bucket: window.talvo.charts().timings().archive.bucketMs,
      first: values[0]?.x,
      last: values[values.length - 1]?.x,
      gaps: pts.length - values.length,
    };
  });
  // A day of data in a 60-day range: the overview refines from 96-minute to
  // 12-minute buckets (a day and two coarse buckets fit in a week).
  assert.equal(overview.bucket, 720_000);
  assert.ok(overview.first >= stored.start - 720_000 && overview.first <= stored.start + 720_000);
  // The collector keeps storing the fake dish's samples: the line runs on to now.
  assert.ok(overview.last >= stored.end - 1_440_000);
  assert.ok(overview.gaps >= 1, 'the outage breaks the line');
  await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, 'archive-overview.png') });

  // Brush a stretch of the download chart: every chart shows just that.
  const box = await page.locator('#chart-download').boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + box.width * 0.2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.3, y);
  await page.mouse.move(box.x + box.width * 0.35, y);
  await page.mouse.up();
  await page.waitForSelector('#archive-reset-btn:not([hidden])', { timeout: 10_000 });
  const zoom = await page.evaluate(() => {
    const brush = window.talvo.charts().timings().brush;
    const spans = [...window.talvo.liveCharts().charts.values()].map(({ chart }) => {
      const v = chart.data.datasets[0].data.filter((p) => p.y !== null);
      return [v[0]?.x, v[v.length - 1]?.x, v.length];
    });
    return { brush, spans };
  });
  const span = zoom.brush.to - zoom.brush.from;
  assert.ok(span > 3_600_000 && span < 86_400_000, `brushed ${span} ms`);
  for (const [first, last, count] of zoom.spans) {
    assert.ok(count > 10);
    assert.ok(first >= zoom.brush.from - zoom.brush.bucketMs && last <= zoom.brush.to, 'inside the brushed range');
  }
  assert.ok(zoom.brush.bucketMs < overview.bucket, 'a finer bucket for the narrower range');
  await page.mouse.move(5, 5);
  await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, 'archive.png') });
  browser.check();
});
