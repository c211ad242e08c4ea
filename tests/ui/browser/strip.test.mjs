// The telemetry strip fed by collector events through the fake bridge.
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

test('dish and router events fill the strip; device texts stay text; loss and restore show the banner', async () => {
  const page = await browser.newPage();
  const answers = {
    is_autostart_launch: true,
    reset_channels: null,
    start_collector: null,
    dish_request: '{}',
    fetch_public_ip: '{"ip":"203.0.113.7","country":"de"}',
    set_glance_identity: null,
  };
  const devices = { 'ut-1': { name: '<img src=x onerror="window.__pwned=1">Roof', hardware: 'rev4_prod1' } };
  await page.addInitScript({
    content: await fakeBridgeScript({ answers, fs: { 'config.json': JSON.stringify({ version: 26, devices }) } }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done');
  const status = {
    dishGetStatus: {
      deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1', softwareVersion: '2025.1.2.3' },
      downlinkThroughputBps: 123450000,
      uplinkThroughputBps: 12000000,
      popPingLatencyMs: 28.4,
      popPingDropRate: 0.01,
      gpsStats: { gpsSats: 14 },
      obstructionStats: { fractionObstructed: 0.072 },
      deviceState: { uptimeS: 7260 },
    },
  };
  await page.evaluate((s) => {
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.emit('collector:power', '47.6');
    f.emit(
      'collector:router',
      JSON.stringify({ wifiGetStatus: { ipv4WanAddress: '100.64.0.2/10', deviceInfo: { id: 'r1' } } }),
    );
    f.emit('collector:dish', JSON.stringify(s));
  }, status);
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('value') === '123.45');
  const strip = await page.evaluate(() => {
    const a = (id, attr) => document.getElementById(id).getAttribute(attr);
    return {
      download: a('strip-download', 'value'),
      upload: a('strip-upload', 'value'),
      latency: a('strip-latency', 'value'),
      drop: [a('strip-droprate', 'value'), a('strip-droprate', 'colour')],
      power: a('strip-power', 'value'),
      sats: a('strip-satellites', 'value'),
      obstruction: [a('strip-obstruction', 'status'), a('strip-obstruction', 'percent')],
      footer: [
        a('strip-footer', 'hardware'),
        a('strip-footer', 'software'),
        a('strip-footer', 'uptime'),
        a('strip-footer', 'wan'),
      ],
      name: document.getElementById('strip-terminal-name').textContent,
      imgs: document.querySelectorAll('#app-strip img').length,
      pwned: window.__pwned === 1,
      labels: document.getElementById('strip-download').getAttribute('label'),
    };
  });
  assert.deepEqual(strip, {
    download: '123.45',
    upload: '12.00',
    latency: '28',
    drop: ['1.00', 'red'],
    power: '48',
    sats: '14',
    obstruction: ['Significant', '7.2%'],
    footer: ['rev4_prod1', '2025.1.2', '2h 1m', '100.64.0.2'],
    name: '<img src=x onerror="window.__pwned=1">Roof',
    imgs: 0,
    pwned: false,
    labels: 'Download',
  });
  await page.waitForFunction(
    () => document.getElementById('strip-footer').getAttribute('public-ip') === '🇩🇪 203.0.113.7',
  );
  const identity = await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_identity').map((c) => c.args.terminalName),
  );
  assert.deepEqual(identity, ['<img src=x onerror="window.__pwned=1">Roof']);

  // Loss after the grace, then the restore banner.
  await page.waitForTimeout(3100);
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', ''));
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'lost');
  assert.equal(
    await page.evaluate(() => document.querySelector('#offline-banner .offline-banner-text').textContent),
    'Connection Lost — Dish Offline',
  );
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), status);
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'reconnected');
  assert.equal(
    await page.evaluate(() => document.querySelector('#offline-banner .offline-banner-text').textContent),
    'Connection Restored',
  );
  await page.close();
  browser.check();
});

test('a booting dish: the strip shows dashes and the charts gaps for what it has not measured', async () => {
  const page = await browser.newPage();
  await page.addInitScript({
    content: await fakeBridgeScript({
      answers: { is_autostart_launch: true, reset_channels: null, start_collector: null, dish_request: '{}' },
    }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done' && window.talvo.liveCharts());
  const status = (extra) =>
    JSON.stringify({
      dishGetStatus: { deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1' }, popPingDropRate: 1, ...extra },
    });
  const read = () =>
    page.evaluate(() => {
      const a = (id, attr) => document.getElementById(id).getAttribute(attr);
      const lc = window.talvo.liveCharts();
      return {
        strip: [
          a('strip-download', 'value'),
          a('strip-upload', 'value'),
          a('strip-latency', 'value'),
          a('strip-power', 'value'),
          a('strip-obstruction', 'status'),
          a('strip-obstruction', 'percent'),
        ],
        charts: Object.fromEntries(
          ['latency', 'power'].map((k) => [k, lc.charts.get(k).chart.data.datasets[0].data.map((p) => p.y)]),
        ),
        labels: ['latency', 'power'].map((k) => document.querySelector(`[data-chart-value="${k}"]`).textContent),
      };
    });
  const booting = status({
    popPingLatencyMs: -1,
    downlinkThroughputBps: 0,
    uplinkThroughputBps: 0,
    obstructionStats: { fractionObstructed: 0, validS: 0 },
  });
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', s), booting);
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('value') === '0.00');
  assert.deepEqual(await read(), {
    strip: ['0.00', '0.00', '—', '—', '—', '—'],
    charts: { latency: [null], power: [null] },
    labels: ['—', '—'],
  });
  const measured = status({
    popPingLatencyMs: 27.6,
    downlinkThroughputBps: 61.25e6,
    uplinkThroughputBps: 8.5e6,
    obstructionStats: { fractionObstructed: 0.004, validS: 600 },
  });
  await page.evaluate((s) => {
    window.__TALVO_FAKE_BRIDGE__.emit('collector:power', '38.2');
    window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', s);
  }, measured);
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('value') === '61.25');
  assert.deepEqual(await read(), {
    strip: ['61.25', '8.50', '28', '38', 'Clear', '0.4%'],
    charts: { latency: [null, 27.6], power: [null, 38.2] },
    labels: ['28 ms', '38 W'],
  });
  await page.close();
  browser.check();
});

test('the five live charts stream each update, trim old points and follow the theme', async () => {
  const page = await browser.newPage();
  await page.addInitScript({
    content: await fakeBridgeScript({
      answers: { is_autostart_launch: true, reset_channels: null, start_collector: null, dish_request: '{}' },
    }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done' && window.talvo.liveCharts());
  const result = await page.evaluate(async () => {
    const lc = window.talvo.liveCharts();
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.emit('collector:power', '50');
    f.emit(
      'collector:dish',
      JSON.stringify({
        dishGetStatus: { deviceInfo: { id: 'ut-1' }, downlinkThroughputBps: 5e7, popPingLatencyMs: 40 },
      }),
    );
    const keys = [...lc.charts.keys()];
    const first = Object.fromEntries(
      [...lc.charts].map(([k, { chart }]) => [k, chart.data.datasets[0].data.map((p) => p.y)]),
    );
    const label = document.querySelector('[data-chart-value="download"]').textContent;
    const realtime = lc.charts.get('download').chart.options.scales.x.realtime;
    for (let i = 0; i < 950; i++)
      lc.feed({ download: i, upload: 0, latency: 1, dropRate: 0, power: 0 }, Date.now() + i);
    const data = lc.charts.get('download').chart.data.datasets[0].data;
    const darkColour = lc.charts.get('download').chart.data.datasets[0].borderColor;
    window.talvo.theme.applyTheme('light');
    const lightColour = lc.charts.get('download').chart.data.datasets[0].borderColor;
    return {
      keys,
      first,
      label,
      realtime: [realtime.duration, realtime.refresh, realtime.delay],
      count: data.length,
      oldest: data[0].y,
      newest: data.at(-1).y,
      darkColour,
      lightColour,
    };
  });
  assert.deepEqual(result.keys, ['download', 'upload', 'latency', 'droprate', 'power']);
  assert.deepEqual(result.first, { download: [50], upload: [0], latency: [40], droprate: [0], power: [50] });
  assert.equal(result.label, '50.0 Mbps');
  assert.deepEqual(result.realtime, [900000, 1000, 1500]);
  // The chart shows at most 15 × 60 + ⌈1500 / 1000⌉ + 1 = 903 points; its series buffer keeps 900.
  assert.ok(result.count >= 900 && result.count <= 903, `count ${result.count}`);
  assert.equal(result.oldest, 950 - result.count, 'trimmed from the front');
  assert.equal(result.newest, 949);
  assert.equal(result.darkColour, '#22d3ee');
  assert.equal(result.lightColour, '#0d9488');
  await page.close();
  browser.check();
});
