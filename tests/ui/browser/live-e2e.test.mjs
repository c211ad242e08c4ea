// End to end: `talvo --headless --serve` against the live fake dish and
// router. The strip and the charts move once a second; stopping the fake
// brings the offline banner, starting it again on the same ports the
// restore banner. With TALVO_SCREENSHOT_DIR set, the live view is also
// photographed in both themes (live-dark.png, live-light.png).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { access } from 'node:fs/promises';
import { serveAgainst, repoRoot } from './harness.mjs';
import { enterLiveView, declineConsents } from './live-startup.mjs';

// The collector declares the dish offline on the third failed poll (about
// 3 s at one poll a second) and the page raises the loss 3 s after the last
// online update: the banner is due about 3 s after the stop.
const kLossDueMs = 9000;
// Offline, the dish is probed every 5 s.
const kRestoreDueMs = 15000;

const fakeBinary = () =>
  process.env.TALVO_FAKE_DEVICE ||
  path.join(
    path.dirname(process.env.TALVO_BINARY || path.join(repoRoot, 'build', 'talvo')),
    'tests',
    'fakes',
    'fake_device',
  );

// The fake on the given addresses (port 0: any free one); resolves once it listens.
function startFake(dish = '127.0.0.1:0', router = '127.0.0.1:0') {
  const child = spawn(fakeBinary(), ['--dish', dish, '--router', router, '--scenario', 'live'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`fake_device did not start: ${out} ${err}`)), 15000);
    child.on('exit', (code) => reject(new Error(`fake_device exited with ${code}: ${err}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const d1 = /dish (127\.0\.0\.1:\d+)/.exec(out);
      const r1 = /router (127\.0\.0\.1:\d+)/.exec(out);
      if (!d1 || !r1) return;
      clearTimeout(timer);
      resolve({
        dish: d1[1],
        router: r1[1],
        stop: () =>
          new Promise((res) => {
            if (child.exitCode !== null) return res();
            child.once('exit', () => res());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

test('the live view follows the fake dish second by second, through an outage and back', async (t) => {
  try {
    await access(fakeBinary());
  } catch {
    t.skip('fake_device is not built in this tree');
    return;
  }
  let fake = await startFake();
  cleanups.push(() => fake.stop());
  const { serve, browser, page } = await serveAgainst(cleanups, fake);
  await page.goto(serve.url);
  await enterLiveView(page);

  // Record, inside the page, when the strip and each chart's newest point change.
  await page.evaluate(() => {
    const rec = { strip: [], charts: {} };
    window.__rec = rec;
    const ids = ['strip-download', 'strip-upload', 'strip-latency', 'strip-power'];
    new MutationObserver((list) => {
      for (const m of list)
        if (m.attributeName === 'value')
          rec.strip.push([m.target.id, performance.now(), m.target.getAttribute('value')]);
    }).observe(document.getElementById('app-strip'), { subtree: true, attributes: true, attributeFilter: ['value'] });
    const last = {};
    setInterval(() => {
      for (const id of ['chart-download', 'chart-upload', 'chart-latency', 'chart-droprate', 'chart-power']) {
        const canvas = document.getElementById(id);
        const chart = canvas && window.Chart?.getChart(canvas);
        const newest = chart?.data.datasets[0]?.data.at(-1);
        if (!newest || newest.x === last[id]) continue;
        last[id] = newest.x;
        (rec.charts[id] ??= []).push(newest.x);
      }
    }, 100);
    void ids;
  });
  await page.waitForTimeout(8000);
  await declineConsents(page);
  const rec = await page.evaluate(() => window.__rec);
  for (const id of ['strip-download', 'strip-latency']) {
    const times = rec.strip.filter((r) => r[0] === id).map((r) => r[1]);
    assert.ok(times.length >= 6, `${id} changed ${times.length} times in 8 s`);
    const gaps = times.slice(1).map((v, i) => v - times[i]);
    assert.ok(Math.max(...gaps) < 3000, `${id} gaps ${gaps.map(Math.round)}`);
  }
  for (const id of ['chart-download', 'chart-upload', 'chart-latency', 'chart-droprate', 'chart-power']) {
    const xs = rec.charts[id] ?? [];
    assert.ok(xs.length >= 6, `${id} got ${xs.length} new points in 8 s`);
    const steps = xs.slice(1).map((v, i) => v - xs[i]);
    // A poll the page asks for itself (window shown, flush) can land a
    // sample soon after the scheduled one; the pace is the median step.
    const median = [...steps].sort((a, b) => a - b)[Math.floor(steps.length / 2)];
    assert.ok(steps.every((s) => s > 0 && s < 3000) && median > 400, `${id} point spacing ${steps}`);
  }

  // A healthy dish: a score, and its rate limit in words, in the success colour.
  const healthy = await page.evaluate(() => ({
    state: document.getElementById('health-indicator').dataset.state,
    score: document.getElementById('health-score').textContent,
    bw: [...['bandwidth-dl-status', 'bandwidth-ul-status']].map((id) => [
      document.getElementById(id).textContent,
      document.getElementById(id).classList.contains('tone-success'),
    ]),
    unrestricted: window.talvo.t('utils.bandwidth.unrestricted'),
  }));
  assert.equal(healthy.state, 'live');
  assert.match(healthy.score, /^\d+$/);
  assert.deepEqual(healthy.bw, [
    [healthy.unrestricted, true],
    [healthy.unrestricted, true],
  ]);

  if (process.env.TALVO_SCREENSHOT_DIR) {
    for (const scheme of ['dark', 'light']) {
      await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
      await page.waitForTimeout(1500);
      await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR, `live-${scheme}.png`) });
    }
    // The window sizes and UI scales a new user meets.
    for (const [width, height, scale, scheme] of [
      [900, 600, 100, 'dark'],
      [1400, 900, 100, 'dark'],
      [1400, 900, 150, 'dark'],
      [1400, 900, 150, 'light'],
      [900, 600, 100, 'light'],
    ]) {
      await page.setViewportSize({ width, height });
      await page.evaluate(
        ([s, th]) => {
          window.talvo.theme.applyTheme(th);
          window.talvo.controller().setUiScale(s);
        },
        [scale, scheme],
      );
      await page.waitForTimeout(1500);
      await page.screenshot({
        path: path.join(process.env.TALVO_SCREENSHOT_DIR, `live-${width}x${height}-${scale}-${scheme}.png`),
      });
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.evaluate(() => {
      window.talvo.theme.applyTheme('dark');
      window.talvo.controller().setUiScale(100);
    });
  }

  // The outage: the fake goes away.
  const stoppedAt = Date.now();
  await fake.stop();
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'lost', null, {
    timeout: kLossDueMs,
  });
  const lostAfter = Date.now() - stoppedAt;
  const lost = await page.evaluate(() => {
    const b = document.getElementById('offline-banner');
    return {
      text: b.querySelector('.offline-banner-text').textContent,
      shown: !b.classList.contains('hidden'),
      alert: document.getElementById('a11y-alert')?.textContent ?? null,
    };
  });
  assert.deepEqual([lost.text, lost.shown], ['Connection Lost — Dish Offline', true]);
  // Under the outage banner the health says offline, and the strip's last
  // values are marked stale.
  const outage = await page.evaluate(() => ({
    status: document.getElementById('health-status').textContent,
    state: document.getElementById('health-indicator').dataset.state,
    stale: document.getElementById('app-strip').classList.contains('is-stale'),
    offline: window.talvo.t('live.health.offline'),
  }));
  assert.deepEqual([outage.status, outage.state, outage.stale], [outage.offline, 'offline', true]);
  t.diagnostic(`offline banner ${lostAfter} ms after the fake stopped`);

  // Back on the same ports.
  fake = await startFake(fake.dish, fake.router);
  const startedAt = Date.now();
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'reconnected', null, {
    timeout: kRestoreDueMs,
  });
  t.diagnostic(`restore banner ${Date.now() - startedAt} ms after the fake came back`);
  const restored = await page.evaluate(() => {
    const b = document.getElementById('offline-banner');
    return [b.querySelector('.offline-banner-text').textContent, !b.classList.contains('hidden')];
  });
  assert.deepEqual(restored, ['Connection Restored', true]);
  const before = await page.evaluate(() => document.getElementById('strip-download').getAttribute('value'));
  await page.waitForFunction((v) => document.getElementById('strip-download').getAttribute('value') !== v, before, {
    timeout: 5000,
  });
  browser.check();
});
