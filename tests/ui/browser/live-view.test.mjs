// The live view's header and system-health footer fed through the fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript } from './harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const answers = {
  is_autostart_launch: true,
  reset_channels: null,
  start_collector: null,
  dish_request: '{}',
  set_glance_identity: null,
};

async function livePage(config = { version: 26 }) {
  const page = await browser.newPage();
  await page.addInitScript({
    content: await fakeBridgeScript({ answers, fs: { 'config.json': JSON.stringify(config) } }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done' && window.talvo.liveView());
  return page;
}

test('health, alerts banner and health bar follow the dish; texts stay text', async () => {
  const page = await livePage();
  const status = {
    dishGetStatus: {
      deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1', softwareVersion: '2025.1.2.3' },
      popPingLatencyMs: 90,
      popPingDropRate: 0.01,
      deviceState: { uptimeS: 7260 },
      alerts: { motorsStuck: true, '<img src=x onerror="window.__pwned=1">': true },
      readyStates: { cady: true, rf: false },
      disablementCode: 'NO_ACTIVE_ACCOUNT',
      dlBandwidthRestrictedReason: 'DL_THERMAL',
      ethSpeedMbps: 1000,
      config: { snowMeltMode: 'AUTO' },
    },
  };
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), status);
  await page.waitForFunction(() => document.getElementById('health-score').textContent === '70');
  const seen = await page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    return {
      status: el('health-status').textContent,
      warning: el('health-indicator').classList.contains('warning'),
      detail: el('health-detail').textContent,
      banner: [el('alerts-banner').hidden, el('alerts-count').textContent],
      eth: el('eth-speed').textContent,
      service: [el('disablement-status').hidden, el('disablement-status-value').textContent],
      snow: [el('snow-melt-status-container').hidden, el('snow-melt-status').textContent],
      imgs: document.querySelectorAll('#view-live img').length,
      pwned: window.__pwned === 1,
    };
  });
  assert.deepEqual(seen, {
    status: 'Fair',
    warning: true,
    detail: 'Stable for 2h 1m',
    banner: [false, '2 alerts'],
    eth: '1000 Mbps',
    service: [false, 'No active account'],
    snow: [false, 'Auto'],
    imgs: 0,
    pwned: false,
  });

  // Events an hour old or seen already do not count; recent ones do, with the
  // dish's nanosecond clock related to the page's through the log's own "now".
  const counts = await page.evaluate(() => {
    const lv = window.talvo.liveView();
    const nowNs = 9_000_000_000_000n;
    const ago = (min) => ({ startTimestampNs: String(nowNs - BigInt(min) * 60_000_000_000n) });
    const out = [];
    out.push(lv.updateAlertsBanner([ago(2), ago(30), ago(90)], [], { currentTimestampNs: String(nowNs) }).text);
    out.push(document.getElementById('alerts-banner').hidden);
    out.push(lv.updateAlertsBanner([ago(90)], [], { currentTimestampNs: String(nowNs) }).text);
    out.push(document.getElementById('alerts-banner').hidden);
    return out;
  });
  assert.deepEqual(counts, ['2 events', false, '0 events', true]);

  // With its switch off the banner has no View button and leads nowhere;
  // switched on, a click anywhere on it goes to the alerts view.
  const clickBanner = () =>
    page.evaluate(() => {
      window.talvo.liveView().updateAlertsBanner([], [{ label: 'x' }]);
      const got = [];
      const off = window.talvo.bus.on('rail-nav:change', (p) => got.push(p.view));
      document.getElementById('alerts-count').click();
      off?.();
      return { got, viewButton: !document.querySelector('#alerts-banner .alerts-view-btn').hidden };
    });
  await page.evaluate(() => window.talvo.setControlReady('alertsView', false));
  assert.deepEqual(await clickBanner(), { got: [], viewButton: false });
  await page.evaluate(() => window.talvo.setControlReady('alertsView', true));
  assert.deepEqual(await clickBanner(), { got: ['alerts'], viewButton: true });
  await page.close();
  browser.check();
});

test('range buttons: 15 minutes starts active; only a new window is reported', async () => {
  const page = await livePage();
  const result = await page.evaluate(() => {
    const got = [];
    window.talvo.bus.on('live:range-change', (p) => got.push(p.range));
    const buttons = () => [...document.querySelectorAll('#time-range-buttons [data-range]')];
    const active = () =>
      buttons()
        .filter((b) => b.classList.contains('active'))
        .map((b) => b.dataset.range);
    const labels = buttons().map((b) => b.textContent);
    const first = active();
    const click = (r) =>
      buttons()
        .find((b) => b.dataset.range === r)
        .click();
    click('15');
    click('60');
    click('60');
    click('archive');
    return { labels, first, got, last: active() };
  });
  assert.deepEqual(result, {
    labels: ['2m', '5m', '15m', '1h', '6h', '24h', 'Archive'],
    first: ['15'],
    got: [60, 'archive'],
    last: ['archive'],
  });
  await page.close();
  browser.check();
});

test('live charts: accessible descriptions, visible-range maximum and the unified tooltip', async () => {
  const page = await livePage();
  await page.waitForFunction(() => window.talvo.liveCharts() && window.talvo.liveTooltip());
  const r = await page.evaluate(async () => {
    const lc = window.talvo.liveCharts();
    const now = Date.now();
    for (let i = 60; i >= 0; i--)
      lc.feed(
        { download: i === 30 ? 400 : 10, upload: 5, latency: i === 30 ? null : 25, dropRate: 0, power: 40 },
        now - 2000 - i * 1000,
      );
    for (const { chart } of lc.charts.values()) chart.update('none');
    const down = lc.charts.get('download').chart;
    const label = down.canvas.getAttribute('aria-label');
    const role = down.canvas.getAttribute('role');
    const yMax = down.options.scales.y.max;
    const tip = window.talvo.liveTooltip();
    const spike = down.data.datasets[0].data.find((p) => p.y === 400).x;
    tip.render(spike);
    const rows = [...tip.element.children].slice(1).map((row) => row.textContent);
    const crosshair = lc.charts.get('latency').chart.$crosshair;
    tip.hide();
    return {
      label,
      role,
      yMax,
      rows,
      latencyDot: crosshair && crosshair.y,
      shown: tip.element.style.display,
      cleared: down.$crosshair,
    };
  });
  assert.equal(r.role, 'img');
  assert.match(r.label, /^Download from \S+( [AP]M)? to \S+( [AP]M)?\. Download: average 16\.4, peak 400\.0\.$/);
  assert.ok(Math.abs(r.yMax - 440) < 1e-9, String(r.yMax));
  assert.deepEqual(r.rows, [
    '● Download 400.0 Mbps',
    '● Upload 5.0 Mbps',
    '● Latency —',
    '● Drop Rate 0.00 %',
    '● Power 40 W',
  ]);
  assert.equal(r.latencyDot, null);
  assert.equal(r.shown, 'none');
  assert.equal(r.cleared, null);
  await page.close();
  browser.check();
});

test('live charts: an update places the grid at the quarters of the window without walking it through the date adapter', async () => {
  const page = await livePage();
  await page.waitForFunction(() => window.talvo.liveCharts());
  const r = await page.evaluate(() => {
    const lc = window.talvo.liveCharts();
    const now = Date.now();
    for (let i = 60; i >= 0; i--)
      lc.feed({ download: 10 + (i % 7), upload: 5, latency: 25, dropRate: 0, power: 40 }, now - 2000 - i * 1000);
    const out = {};
    for (const [key, { chart }] of lc.charts) {
      chart.update('quiet');
      const x = chart.scales.x;
      // The adapter calls of the next update, by name. The scale makes a new
      // adapter at every update, so the calls are counted on its prototype;
      // the chart's table of earlier answers is emptied first.
      const calls = {};
      const proto = Object.getPrototypeOf(x._adapter);
      const plain = {};
      for (const name of ['add', 'startOf', 'diff', 'endOf', 'format']) {
        plain[name] = proto[name];
        proto[name] = function (...args) {
          calls[name] = (calls[name] ?? 0) + 1;
          return plain[name].apply(this, args);
        };
      }
      chart.$adapterMemo?.clear();
      try {
        chart.update('quiet');
      } finally {
        Object.assign(proto, plain);
      }
      const span = x.max - x.min;
      out[key] = {
        type: x.type,
        calls,
        quarters: x.ticks.map((t) => Math.round(((t.value - x.min) / span) * 4 * 1000) / 1000),
      };
    }
    return out;
  });
  for (const [key, c] of Object.entries(r)) {
    assert.equal(c.type, 'realtime', key);
    assert.deepEqual(c.quarters, [0, 1, 2, 3, 4], `${key}: grid lines at the quarters`);
    assert.ok(
      !c.calls.add && !c.calls.startOf,
      `${key}: the update walked the window through the adapter ${JSON.stringify(c.calls)}`,
    );
    // The hidden axis's grid lines carry no labels to write.
    assert.ok(!c.calls.format, `${key}: the update formatted hidden tick labels ${JSON.stringify(c.calls)}`);
  }
  await page.close();
  browser.check();
});

test("the charts' expand buttons wear the page's colours, not the engine's native button, in both themes", async () => {
  const page = await livePage();
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
    const looks = await page.$$eval('#panel-live [data-expand]', (bs) =>
      bs.map((b) => {
        const s = getComputedStyle(b);
        return { background: s.backgroundColor, border: s.borderTopWidth, colour: s.color };
      }),
    );
    const tertiary = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--color-text-tertiary)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    assert.equal(looks.length, 5, theme);
    for (const l of looks)
      assert.deepEqual(l, { background: 'rgba(0, 0, 0, 0)', border: '0px', colour: tertiary }, theme);
  }
  await page.close();
  browser.check();
});

test('chart dialog: nothing without points; opens on the live chart, refreshes and closes', async () => {
  const page = await livePage();
  await page.waitForFunction(() => window.talvo.chartModal());
  const r = await page.evaluate(async () => {
    const modal = window.talvo.chartModal();
    const lc = window.talvo.liveCharts();
    const empty = await modal.open('latency');
    const now = Date.now();
    for (let i = 5; i >= 1; i--)
      lc.feed({ download: 0, upload: 0, latency: 20 + i, dropRate: 0, power: 0 }, now - i * 1000);
    document.querySelector('[data-expand="latency"]').click();
    // The dialog's template loads on first use.
    for (
      let i = 0;
      i < 100 && !(document.getElementById('chart-modal') && !document.getElementById('chart-modal').hidden);
      i++
    )
      await new Promise((res) => setTimeout(res, 50));
    const el = document.getElementById('chart-modal');
    const text = (id) => document.getElementById(id).textContent;
    const opened = {
      visible: !el.hidden,
      title: text('chart-modal-title'),
      duration: text('chart-modal-duration'),
      stats: [text('chart-modal-current'), text('chart-modal-min'), text('chart-modal-max'), text('chart-modal-avg')],
      axis: modal.chart().options.scales.x.type,
    };
    lc.feed({ download: 0, upload: 0, latency: 90, dropRate: 0, power: 0 }, now);
    await new Promise((res) => setTimeout(res, 1200));
    const refreshed = text('chart-modal-max');
    el.querySelector('.chart-modal-panel').dispatchEvent(
      new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }),
    );
    return { empty, opened, refreshed, closed: [el.hidden, modal.isOpen()] };
  });
  assert.equal(r.empty, false);
  assert.deepEqual(r.opened, {
    visible: true,
    title: 'Latency',
    duration: 'Last 15 minutes',
    stats: ['21 ms', '21 ms', '25 ms', '23 ms'],
    axis: 'realtime',
  });
  assert.equal(r.refreshed, '90 ms');
  assert.deepEqual(r.closed, [true, false]);
  await page.close();
  browser.check();
});

test("chart dialog: the live chart's y range, 24-hour ticks in an English (UK) page, no label cut at the edges", async () => {
  const page = await livePage();
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.waitForFunction(() => window.talvo.chartModal());
  const r = await page.evaluate(async () => {
    const lc = window.talvo.liveCharts();
    const now = Date.now();
    // Latency in the thirties, one point a second over the last ten minutes,
    // some of them in an afternoon hour so a 12-hour clock would show.
    for (let i = 600; i >= 1; i--)
      lc.feed({ download: 50, upload: 5, latency: 30 + (i % 8), dropRate: 0, power: 40 }, now - i * 1000);
    const live = lc.charts.get('latency').chart;
    live.update('none');
    document.querySelector('[data-expand="latency"]').click();
    for (
      let i = 0;
      i < 100 && !(document.getElementById('chart-modal') && !document.getElementById('chart-modal').hidden);
      i++
    )
      await new Promise((res) => setTimeout(res, 50));
    await new Promise((res) => setTimeout(res, 1200));
    const big = window.talvo.chartModal().chart();
    const x = big.scales.x;
    const ctx = big.ctx;
    // Chart.js 3 keeps the labels it drew (their text, font, anchor and alignment).
    const items = x._labelItems ?? x._computeLabelItems(big.chartArea);
    const cut = items.filter((item) => {
      ctx.save();
      ctx.font = item.font.string;
      const w = ctx.measureText(String(item.label)).width;
      ctx.restore();
      const at = item.translation[0];
      const align = item.textAlign;
      const left = align === 'right' ? at - w : align === 'center' ? at - w / 2 : at;
      return left < 0 || left + w > big.width + 0.5;
    });
    // What a 12-hour clock would write for the same instants.
    const twelve = items.some((item) => /AM|PM/i.test(String(item.label)));
    return {
      liveMax: live.scales.y.max,
      dialogMax: big.scales.y.max,
      labels: items.map((i) => String(i.label)),
      cut: cut.map((i) => i.label),
      twelve,
    };
  });
  assert.equal(r.dialogMax, r.liveMax, 'the same y range as the live chart');
  assert.equal(r.liveMax, 100, 'the latency scale keeps its 100 ms');
  assert.ok(r.labels.length >= 3, r.labels.join(' '));
  assert.equal(r.twelve, false, r.labels.join(' '));
  for (const label of r.labels) assert.match(label, /^\d{2}:\d{2}(:\d{2})?$/, label);
  assert.deepEqual(r.cut, [], 'labels inside the canvas');
  await page.close();
  browser.check();
});
