// End to end: `talvo --headless --serve` against the live fake router. The
// Router view fills from the router's own answers, a spell without window
// events is filled from the database, its trends grow on, and after a
// reload the history comes back from its file. With TALVO_SCREENSHOT_DIR set the
// view is also photographed (router-{dark,light}-{wide,narrow}.png).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdir, readFile } from 'node:fs/promises';
import { openLiveServe } from './harness.mjs';
import { enterLiveView } from './live-startup.mjs';

const kTerminal = 'ut01000000-00000000-00fa1e01';
// The hole the catch-up fills must outlast its threshold (90 s); the live
// growth after it spans the trend charts' refresh period (10 s) with room.
const kAwayMs = 100_000;
const kGrowMs = 25_000;

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

async function openRouterView(page) {
  await page.evaluate(() => window.talvo.controller().switchView('router'));
  await page.waitForFunction(() => window.talvo.router().view.isActive());
  await page.waitForFunction(() => document.querySelectorAll('#panel-router .iface-row').length > 0, null, {
    timeout: 20000,
  });
}

// The page that goes away on a reload turns the collector's window events
// off on its way out, and nothing in the new page turns them on before the
// window's next visibility change: a reload stands in for it here.
async function reloadPage(page) {
  await page.reload();
  await page.waitForFunction(() => window.talvo?.invoke);
  await page.evaluate(() => window.talvo.invoke('set_collector_ui_events', { enabled: true }));
  await enterLiveView(page);
}

const samples = (page) => page.evaluate(() => window.talvo.router().history.samples().length);

test(
  'the router view fills from the fake router, its trends grow, and the history survives a reload',
  { timeout: 600_000 },
  async (t) => {
    const live = await openLiveServe(t, cleanups);
    if (!live) return;
    const { serve, browser, page } = live;
    await page.goto(serve.url);
    await enterLiveView(page);
    await openRouterView(page);
    await page.waitForFunction(
      () => document.querySelector('#panel-router .wifi-card .temp-good, #panel-router .wifi-card .temp-warn'),
      null,
      { timeout: 20000 },
    );

    const view = await page.evaluate(() => {
      const p = document.getElementById('panel-router');
      const all = (s) => [...p.querySelectorAll(s)];
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
      return {
        status: ref('routerStatusText').textContent,
        summary: [ref('routerModel').textContent, ref('routerHwGen').textContent],
        chain: all('.chain-node').length,
        waterfall: all('.waterfall-row').map((r) => r.dataset.hop),
        cgnat: ref('wanContent').querySelector('.router-badge')?.textContent,
        v6: ref('wanContent').querySelector('details summary')?.textContent,
        firmware: ref('firmwareContent').textContent,
        wifi: all('.wifi-card .wifi-band').map((b) => b.textContent),
        temps: all('.wifi-card').map((c) => /Temperature(\d+)°C/.exec(c.textContent)?.[1] ?? null),
        airtime: all('.wifi-airtime').length,
        groups: all('[data-ref="interfacesContent"] h3').map((h) => h.textContent),
        leases: all('.lease-left').map((l) => l.textContent),
        alerts: [ref('alertsContent').firstElementChild?.textContent, all('.alert-pill.muted').length],
        qos: ref('qosContent').textContent,
        bootBars: all('.boot-bar').length,
        poe: [ref('poeSection').hidden, ref('poeContent').querySelector('.poe-state')?.textContent],
        history: window.talvo.router().history.routerId(),
      };
    });
    assert.equal(view.status, 'Online');
    assert.deepEqual(view.summary, ['v3', '(GEN 3)']);
    assert.equal(view.chain, 4);
    assert.deepEqual(view.waterfall, ['dish_ping', 'pop_ping', 'pop_ipv6_ping', 'ping']);
    assert.equal(view.cgnat, 'CGNAT');
    assert.equal(view.v6, '+2 (2)');
    assert.match(view.firmware, /Even partition2026\.06\.03\.mr80733 \(API 41\)/);
    assert.match(view.firmware, /No update required/);
    assert.deepEqual(view.wifi, ['2.4 GHz', '5 GHz', '5 GHz (high)', '2.4 GHz']);
    assert.ok(
      view.temps.every((v) => v !== null && Number(v) > 40 && Number(v) < 62),
      view.temps.join(),
    );
    assert.equal(view.airtime, 4);
    assert.deepEqual(view.groups, ['Ethernet', 'Bridge', 'Wi-Fi']);
    assert.equal(view.leases.length, 4);
    assert.ok(view.leases.includes('Expired'));
    assert.ok(
      view.leases.some((l) => /^2h \d+m$/.test(l)),
      view.leases.join(),
    );
    // The router writes every alert, false ones included.
    assert.deepEqual(view.alerts, ['No alerts', 21]);
    assert.match(view.qos, /ACK suppression/);
    assert.equal(view.bootBars, 4);
    assert.deepEqual(view.poe, [false, 'On']);
    assert.equal(view.history, kTerminal);

    // While the window is away the collector records on without telling the
    // page; on its return the catch-up fills the hole from the database. The
    // hole lies between samples: the ring (read from its file first) must
    // hold some before the window goes.
    await page.waitForFunction(() => window.talvo.router().history.samples().length >= 3, null, { timeout: 20000 });
    const drawnBefore = await page.evaluate(
      () => window.talvo.router().charts.charts().latency?.data.datasets[0].data.length ?? 0,
    );
    await page.evaluate(() => window.talvo.invoke('set_collector_ui_events', { enabled: false }));
    await page.waitForTimeout(kAwayMs);
    await page.evaluate(() => window.talvo.invoke('set_collector_ui_events', { enabled: true }));
    await page.evaluate(() => window.talvo.invoke('collector_flush_now'));
    await page.waitForTimeout(500);
    const away = await samples(page);
    const result = await page.evaluate(() => window.talvo.router().history.catchUp());
    assert.ok(result && result.holes >= 1, JSON.stringify(result));
    const filled = await samples(page);
    assert.ok(filled - away >= 80, `the database gave ${filled - away} samples`);
    const gaps = await page.evaluate(() => {
      const s = window.talvo.router().history.samples();
      return s.filter((x, i) => i > 0 && x.t - s[i - 1].t > 90_000 && x.t > Date.now() - 600_000).length;
    });
    assert.equal(gaps, 0, 'the hole is filled');

    // Back in front of the user, the router's updates grow the ring and the
    // drawn series on from there (the series redraws at its refresh period).
    const before = await samples(page);
    await page.waitForTimeout(kGrowMs);
    const grown = await samples(page);
    const drawn = await page.evaluate(() => {
      const c = window.talvo.router().charts.charts();
      return {
        dish: c.latency.data.datasets[0].data.length,
        temp: Boolean(c.temp),
        note: document.querySelector('#panel-router [data-ref="tempsNote"]').hidden,
        status: document.querySelector('#panel-router [data-ref="trendsStatus"]').textContent,
      };
    });
    assert.ok(grown - before >= kGrowMs / 1000 / 2, `the ring grew from ${before} to ${grown}`);
    assert.ok(drawn.dish > drawnBefore + 60, `the latency line grew from ${drawnBefore} to ${drawn.dish}`);
    assert.ok(drawn.dish >= grown - 15, `the latency line holds ${drawn.dish} of ${grown} samples`);
    assert.equal(drawn.temp, true);
    assert.equal(drawn.note, true);
    assert.match(drawn.status, /^Recording… [12] min so far$/);

    if (process.env.TALVO_SCREENSHOT_DIR) {
      for (const scheme of ['dark', 'light']) {
        await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
        await page.evaluate(() => window.talvo.router().charts.draw());
        // Tall enough for the whole view: the canvas scrolls inside the window.
        for (const [name, size] of [
          ['wide', { width: 1400, height: 2300 }],
          ['narrow', { width: 820, height: 3600 }],
        ]) {
          await page.setViewportSize(size);
          await page.waitForTimeout(400);
          await page.evaluate(() => window.talvo.router().charts.draw());
          await page.screenshot({
            path: path.join(process.env.TALVO_SCREENSHOT_DIR, `router-${scheme}-${name}.png`),
            fullPage: true,
          });
        }
      }
      await page.setViewportSize({ width: 1400, height: 900 });
    }

    // Leaving the view saves the ring into the router's own file. The timed
    // save may have written it a minute ago: what counts is the one that
    // holds the grown ring.
    await page.evaluate(() => window.talvo.controller().switchView('live'));
    const dir = path.join(serve.dataDir, 'router-history');
    let stored = [];
    for (let i = 0; i < 50 && stored.length < grown; i++) {
      await page.waitForTimeout(100);
      const files = await readdir(dir).catch(() => []);
      if (files.includes(`${kTerminal}.json`))
        stored = JSON.parse(await readFile(path.join(dir, `${kTerminal}.json`), 'utf8'));
    }
    assert.ok(stored.length >= grown, `the file holds ${stored.length} samples`);
    assert.deepEqual(Object.keys(stored[0]).slice(0, 3), ['t', 'dish_latency', 'pop_latency']);

    // Reload: the ring comes back from the file before the first new update adds to it.
    await reloadPage(page);
    await page.waitForFunction((n) => window.talvo.router().history.samples().length >= n, stored.length, {
      timeout: 20000,
    });
    const first = await page.evaluate(() => window.talvo.router().history.samples()[0].t);
    assert.equal(first, stored[0].t);
    await openRouterView(page);
    await page.waitForFunction(() => window.talvo.router().charts.charts().latency, null, { timeout: 10000 });
    browser.check();
  },
);
