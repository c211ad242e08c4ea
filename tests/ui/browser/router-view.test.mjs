// The Router view and its trends in the main page, fed through the fake
// bridge with router answers of the real wire shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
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
  set_collector_ui_events: null,
  save_router_history: null,
  load_router_history: '[]',
  query_router_metrics_cmd: '[]',
  query_router_snapshots_cmd: '[]',
};

const kMarkup = '<img src=x onerror="window.__pwned=1">';

const baseStatus = () => ({
  deviceInfo: {
    id: 'Router-01',
    hardwareVersion: 'v3',
    softwareVersion: '2026.06.03.mr80733',
    hardwareIndex: 'ROUTER_GEN_3',
  },
  deviceState: { uptimeS: '250000' },
  dishId: 'ut01000000-00000000-00fa1e01',
  ipv4WanAddress: '100.64.0.1/10',
  ipv6WanAddresses: ['2001:db8::1', '2001:db8::2', '2001:db8::3'],
  noWanLink: false,
  dishDisablementCode: 'OKAY',
  secsSinceLastPublicIpv4Change: 0,
  dishPingLatencyMs: 1.0,
  dishPingDropRate: 0.01,
  popPingLatencyMs: 40,
  popPingDropRate: 0,
  popPingDropRate5m: 0.02,
  popIpv6PingLatencyMs: 80.1,
  pingLatencyMs: 35,
  pingDropRate: 0,
  alerts: { thermalThrottle: false, poeFuseBlown: false },
  dhcpServers: [
    {
      domain: 'lan',
      subnet: '192.0.2.0/24',
      ipExhausted: false,
      leases: [
        {
          ipAddress: '192.0.2.10',
          macAddress: '02:00:00:00:00:01',
          hostname: kMarkup,
          expiresTime: '2020-01-01 00:00:00 +0000',
          active: true,
        },
        { ipAddress: '192.0.2.11', macAddress: '02:00:00:00:00:02', hostname: '', expiresTime: '', active: false },
      ],
    },
  ],
  softwareUpdateStats: { state: 'NO_UPDATE_REQUIRED' },
  clients: [{ name: kMarkup, macAddress: '02:00:00:00:00:01' }],
});

const wifiConfig = {
  wifiGetConfig: {
    wifiConfig: {
      bypassMode: false,
      secureDns: true,
      channel2ghz: 6,
      networks: [
        {
          domain: 'LAN',
          dhcpv4Start: 10,
          dhcpv4End: 250,
          basicServiceSets: [
            { ssid: kMarkup, band: 'RF_2GHZ', hidden: true, authWpa2: {} },
            { ssid: 'Home', band: 'RF_5GHZ', authWpa2Wpa3: {} },
          ],
        },
      ],
      wanAckSuppression: { htbAckQueueRate: 1, htbAckQueueCeil: 2, cakeAckFilterAggressive: true, cakeManualRtt: 0 },
    },
  },
};

async function routerPage({ extra = {}, clock } = {}) {
  const page = await browser.newPage();
  // `clock`: the page's fake clock starts at this time (ms) and runs on.
  if (clock !== undefined) await page.clock.install({ time: clock });
  await page.addInitScript({
    content: await fakeBridgeScript({
      answers: { ...answers, ...extra },
      fs: { 'config.json': JSON.stringify({ version: 26 }) },
    }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done' && window.talvo.router());
  // The router's extras answer by request name, as the back end does.
  await page.evaluate((config) => {
    const fake = window.__TALVO_FAKE_BRIDGE__;
    window.__routerAnswers = {
      get_network_interfaces: JSON.stringify({
        getNetworkInterfaces: {
          networkInterfaces: [
            { name: 'wl0', up: true, rxStats: { bytes: '1536' }, txStats: { bytes: '0' }, wifi: { channel: 6 } },
            {
              name: 'eth0',
              up: true,
              ipv4Addresses: ['100.64.0.1/10'],
              rxStats: { bytes: '1073741824' },
              txStats: { bytes: '512' },
              ethernet: { speedMbps: 2500, duplex: 'FULL' },
            },
            { name: 'br-lan', up: false, ipv4Addresses: ['192.0.2.1/24'], bridge: { memberNames: ['eth1', 'wl0'] } },
          ],
        },
      }),
      wifi_self_test: JSON.stringify({ wifiSelfTest: { json: '{"Radio2GhzTemp":72.4,"Radio5GhzTemp":55}' } }),
      get_device_info: JSON.stringify({
        getDeviceInfo: {
          deviceInfo: {
            hardwareIndex: 'ROUTER_GEN_3',
            bootcount: 17,
            boot: {
              countByReason: { 2: 4, 3: 1 },
              lastReason: 'POWER_CYCLE',
              crashBootCount: 1,
              evenSideSoftwareVersion: '2026.06.03',
              apiVersionEvenSide: 41,
            },
          },
        },
      }),
      wifi_get_config: JSON.stringify(config),
    };
    fake.setAnswer('router_request', ({ command }) => {
      const a = window.__routerAnswers[command];
      if (a === undefined || a === 'fail') return { error: `${command} refused` };
      return a;
    });
  }, wifiConfig);
  return page;
}

const emitRouter = (page, status) =>
  page.evaluate(
    (s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: s })),
    status,
  );
async function showRouter(page) {
  await page.evaluate(() => window.talvo.controller().switchView('router'));
  await page.waitForFunction(() => window.talvo.router().view.isActive());
}

test('the panels fill from the router status and its extras; router texts stay text', async () => {
  const page = await routerPage();
  await emitRouter(page, baseStatus());
  await showRouter(page);
  await page.waitForFunction(() => document.querySelector('#panel-router [data-ref="interfacesContent"] .iface-row'));
  const seen = await page.evaluate(() => {
    const p = document.getElementById('panel-router');
    const q = (sel) => p.querySelector(sel);
    const all = (sel) => [...p.querySelectorAll(sel)];
    const ref = (r) => q(`[data-ref="${r}"]`);
    return {
      status: ref('routerStatusText').textContent,
      summary: [
        ref('routerModel').textContent,
        ref('routerHwGen').textContent,
        ref('routerFirmware').textContent,
        ref('routerUptime').textContent,
      ],
      empty: ref('routerEmptyState').hidden,
      chain: all('.chain-node').map((n) => `${n.textContent}|${n.className.replace('chain-node ', '')}`),
      arrows: all('.chain-arrow').map((n) => n.textContent),
      waterfall: all('.waterfall-row').map((r) => [
        r.dataset.hop,
        r.querySelector('.waterfall-bar').className.split(' ')[1],
        r.querySelector('.waterfall-delta').textContent,
        r.querySelector('.waterfall-drop').textContent,
      ]),
      wan: ref('wanContent').textContent,
      cgnat: all('[data-ref="wanContent"] .router-badge').map((b) => b.textContent),
      v6more: q('[data-ref="wanContent"] details summary')?.textContent,
      firmware: ref('firmwareContent').textContent,
      modes: all('[data-mode]').map((m) => `${m.dataset.mode}:${m.classList.contains('on')}`),
      wifi: all('.wifi-card').map((c) => c.textContent),
      airtimeNote: Boolean(q('[data-ref="wifiBssContent"] .router-note')),
      ifaceGroups: all('[data-ref="interfacesContent"] h3').map((h) => h.textContent),
      ifaces: all('.iface-row').map((r) => r.textContent),
      leases: all('.lease-row').map((r) => [
        r.querySelector('.lease-host').textContent,
        r.querySelector('.lease-left').textContent,
      ]),
      pool: q('.dhcp-pool')?.textContent,
      alertsFirst: ref('alertsContent').firstElementChild?.className,
      alertPills: all('.alert-pill').map((x) => `${x.textContent}:${x.classList.contains('muted')}`),
      qos: ref('qosContent').textContent,
      system: ref('systemContent').textContent,
      bootBars: all('.boot-bar').map((b) => `${b.className}:${b.style.width}`),
      poe: [ref('poeSection').hidden, ref('poeDivider').hidden],
      imgs: p.querySelectorAll('img').length,
      pwned: window.__pwned === 1,
      sensitive: all('.sensitive').length > 5,
    };
  });
  assert.equal(seen.status, 'Online');
  assert.deepEqual(seen.summary, ['v3', '(GEN 3)', '2026.06.03.mr80733', '2d 21h']);
  assert.equal(seen.empty, true);
  // The dish drops 1 %: bad even at 1 ms. PoP at exactly 40 ms is warn.
  assert.deepEqual(seen.chain, [
    'This computer|chain-client',
    'Terminal1.0 ms|hop-bad',
    'PoP40.0 ms|hop-warn',
    'Internet35.0 ms|hop-good',
  ]);
  assert.deepEqual(seen.arrows, ['→+1.0 msLAN', '→+39.0 msSatellite', '→≈0 msInternet']);
  assert.deepEqual(seen.waterfall, [
    ['dish_ping', 'hop-bad', '+1.0 ms', '0.0%'],
    ['pop_ping', 'hop-warn', '+39.0 ms', '2.0%'],
    ['pop_ipv6_ping', 'hop-bad', '+79.1 ms', '0.0%'],
    ['ping', 'hop-good', '≈0 ms', '0.0%'],
  ]);
  assert.match(seen.wan, /100\.64\.0\.1CGNAT/);
  assert.doesNotMatch(seen.wan, /\/10/);
  assert.deepEqual(seen.cgnat, ['CGNAT']);
  assert.equal(seen.v6more, '+2 (2)');
  assert.match(seen.wan, /WAN linkActive/);
  assert.match(seen.wan, /StatusOK/);
  assert.match(seen.wan, /IP address unchangedJust now/);
  assert.match(seen.firmware, /Even partition2026\.06\.03 \(API 41\)/);
  assert.match(seen.firmware, /No update required/);
  assert.deepEqual(seen.modes, ['bypass:false', 'secureDns:true']);
  assert.equal(seen.wifi.length, 2);
  assert.ok(seen.wifi[0].startsWith(`2.4 GHz${kMarkup}`), seen.wifi[0]);
  assert.match(seen.wifi[0], /Channel6/);
  assert.match(seen.wifi[0], /SecurityWPA2/);
  assert.match(seen.wifi[0], /HiddenYes/);
  assert.match(seen.wifi[0], /Temperature72°C/);
  assert.match(seen.wifi[1], /SecurityWPA2\/WPA3/);
  assert.match(seen.wifi[1], /Temperature55°C/);
  assert.equal(seen.airtimeNote, true);
  assert.deepEqual(seen.ifaceGroups, ['Ethernet', 'Bridge', 'Wi-Fi']);
  assert.match(seen.ifaces[0], /eth0IP100\.64\.0\.1\/10Speed2\.5 GbpsDuplexFullRX1\.0 GBTX512 B/);
  assert.match(seen.ifaces[1], /br-lanSubnet192\.0\.2\.1\/24Memberseth1, wl0/);
  assert.match(seen.ifaces[2], /wl0Channel6StatusUpRX1\.5 KBTX0 B/);
  assert.deepEqual(seen.leases, [
    [kMarkup, 'Expired'],
    ['Unnamed', '—'],
  ]);
  assert.equal(seen.pool, '.10–.250');
  assert.equal(seen.alertsFirst, 'router-no-alerts');
  assert.deepEqual(seen.alertPills, ['Thermal Throttle:true', 'PoE Fuse Blown:true']);
  assert.match(seen.qos, /ACK suppressionHTB rate1 MbpsHTB ceiling2 MbpsACK filterAggressiveManual RTTAuto/);
  assert.match(seen.system, /Boots17 Last reason: Power cycle/);
  assert.match(seen.system, /Crashes1/);
  assert.match(seen.system, /TerminalUT01000000|Terminalut01000000-00000000-00fa1e01/);
  assert.deepEqual(seen.bootBars, ['boot-bar c-orange:100%', 'boot-bar c-accent:25%']);
  assert.deepEqual(seen.poe, [true, true], 'a router without PoE stats shows no PoE section');
  assert.equal(seen.imgs, 0);
  assert.equal(seen.pwned, false);
  assert.ok(seen.sensitive);
  await page.close();
  browser.check();
});

test('CGNAT badge, PoE and alert boxes follow each status', async () => {
  const page = await routerPage();
  await showRouter(page);
  const cases = [
    [{ ipv4WanAddress: '100.64.0.1' }, { cgnat: 1, poe: true }],
    [
      { ipv4WanAddress: '100.128.0.1', poeStats: { poeState: 'POE_STATE_ON', poePower: 41.55, vsnsVin: 56.1 } },
      { cgnat: 0, poe: false, poeText: 'OnPower41.5 WInput voltage56.1 V' },
    ],
    [
      {
        ipv4WanAddress: '10.0.0.1',
        alerts: { thermalThrottle: true, meshUnreliableBackhaul: true, lanEthSlowLink10: false },
        poeStats: { poeState: 'POE_STATE_WATER_DETECT', poeFaultsOvervoltage: 2 },
      },
      { cgnat: 0, poe: false, active: '2 active alerts', poeText: 'Water detectedFault countersOvervoltage2' },
    ],
    [{ alerts: {} }, { cgnat: 1, poe: true, noAlerts: true }],
  ];
  for (const [patch, want] of cases) {
    await emitRouter(page, { ...baseStatus(), ...patch });
    const got = await page.evaluate(() => {
      const p = document.getElementById('panel-router');
      return {
        cgnat: p.querySelectorAll('[data-ref="wanContent"] .router-badge').length,
        poe: p.querySelector('[data-ref="poeSection"]').hidden,
        poeText: p.querySelector('[data-ref="poeContent"]').textContent,
        active: p.querySelector('.router-alerts-active')?.textContent,
        noAlerts: p.querySelector('[data-ref="alertsContent"]').textContent === 'No alerts',
        poeStyle: p.querySelector('.poe-state')?.className,
      };
    });
    assert.equal(got.cgnat, want.cgnat, JSON.stringify(patch));
    assert.equal(got.poe, want.poe, JSON.stringify(patch));
    if (want.poeText) assert.equal(got.poeText, want.poeText);
    if (want.active) assert.equal(got.active, want.active);
    if (want.noAlerts) assert.equal(got.noAlerts, true);
  }
  // Offline: the empty state with its Diagnose button, which opens the debug view.
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ error: 'unreachable' })),
  );
  const offline = await page.evaluate(() => {
    const p = document.getElementById('panel-router');
    const views = [];
    window.talvo.bus.on('view:change', ({ view }) => views.push(view));
    const state = [
      p.querySelector('[data-ref="routerEmptyState"]').hidden,
      p.querySelector('[data-ref="routerCards"]').hidden,
      p.querySelector('[data-ref="routerModel"]').textContent,
      p.querySelector('[data-ref="routerStatusText"]').textContent,
    ];
    p.querySelector('[data-ref="router-empty-diagnose"]').click();
    return { state, views };
  });
  assert.deepEqual(offline, { state: [false, true, '—', 'Offline'], views: ['debug'] });
  await page.close();
  browser.check();
});

test('extras: asked on show, not again before their period; a failure keeps the old value; leaving drops all but the self test', async () => {
  const page = await routerPage();
  await emitRouter(page, baseStatus());
  await showRouter(page);
  await page.waitForFunction(() => window.talvo.router().view.extras().interfaces?.length === 3);
  const requests = () =>
    page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('router_request').map((c) => c.args.command));
  const first = await requests();
  for (const name of ['get_network_interfaces', 'wifi_self_test', 'get_device_info', 'wifi_get_config'])
    assert.ok(first.includes(name), name);
  await emitRouter(page, baseStatus());
  await page.waitForTimeout(100);
  assert.equal((await requests()).filter((c) => c === 'get_network_interfaces').length, 1, 'not again within 15 s');

  // Interfaces due again but refused: the old list stays, the failure is logged.
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.evaluate(() => {
    window.__routerAnswers.get_network_interfaces = 'fail';
    window.talvo.router().history.requestedAt.interfaces = 0;
  });
  await emitRouter(page, baseStatus());
  await page.waitForFunction(
    () =>
      window.__TALVO_FAKE_BRIDGE__.callsOf('router_request').filter((c) => c.args.command === 'get_network_interfaces')
        .length === 2,
  );
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.talvo.router().view.extras().interfaces.length), 3);
  assert.ok(
    errors.some((e) => e.startsWith('[Router] get_network_interfaces failed:')),
    errors.join('\n'),
  );

  // Leaving: interfaces, device info and configuration go, the self test and the clocks stay.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  const left = await page.evaluate(() => {
    const r = window.talvo.router();
    return {
      extras: r.view.extras(),
      temps: r.history.selfTestTemps().radio_2ghz_temp,
      clock: r.history.requestedAt.deviceInfo > 0,
      active: r.view.isActive(),
    };
  });
  assert.deepEqual(left, {
    extras: { interfaces: null, deviceInfo: null, wifiConfig: null },
    temps: 72.4,
    clock: true,
    active: false,
  });
  const before = (await requests()).length;
  await showRouter(page);
  await page.waitForTimeout(150);
  assert.equal((await requests()).length, before, 'the dropped extras come back only when their period has passed');
  await page.close();
  browser.check();
});

// A stored ring: samples one minute apart over the last `minutes`.
function storedRing(minutes, { temps = false, gapAt = null } = {}) {
  const now = Date.now();
  const out = [];
  for (let i = minutes; i >= 1; i--) {
    if (gapAt !== null && i < gapAt && i > gapAt - 3) continue;
    out.push({
      t: now - i * 60_000,
      dish_latency: 1 + (i % 3) * 0.1,
      pop_latency: 30 + (i % 5),
      pop_ipv6_latency: null,
      internet_latency: 35 + (i % 7),
      dish_drop: 0,
      dish_drop_5m: 0,
      pop_drop: i % 10 === 0 ? 0.02 : 0,
      pop_drop_5m: 0,
      pop_ipv6_drop: 0,
      pop_ipv6_drop_5m: 0,
      internet_drop: 0,
      internet_drop_5m: 0,
      radio_2ghz_temp: temps ? 50 + (i % 4) : null,
      radio_5ghz_temp: temps ? 60 : null,
      radio_5ghz_high_temp: null,
      alerts: 0,
    });
  }
  return JSON.stringify(out);
}

test('trends: header states, temperatures not reported, legend toggles kept across redraws, hour pills and the expand dialog', async () => {
  const page = await routerPage({ extra: { load_router_history: storedRing(30) } });
  await page.evaluate(
    () =>
      (window.__routerAnswers.wifi_self_test = JSON.stringify({ wifiSelfTest: { selfTest: { totalSuccess: true } } })),
  );
  await emitRouter(page, baseStatus());
  await page.waitForFunction(() => window.talvo.router().history.samples().length === 30);
  await showRouter(page);
  await page.waitForFunction(() => window.talvo.router().charts.charts().latency);
  const view = await page.evaluate(() => {
    const p = document.getElementById('panel-router');
    const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
    const c = window.talvo.router().charts.charts();
    return {
      status: ref('trendsStatus').textContent,
      empty: ref('trendsEmpty').hidden,
      pills: [...p.querySelectorAll('.router-hour-pill')].map(
        (b) => `${b.textContent}${b.classList.contains('active') ? '*' : ''}`,
      ),
      charts: Object.keys(c).sort(),
      tempNote: ref('tempsNote').hidden,
      tempCanvas: ref('trendTempBox').hidden,
      latencySeries: c.latency.data.datasets.map((d) => `${d.label}:${d.data.length}`),
      dropMax: Math.max(...c.drop.data.datasets[1].data.map((p) => p.y ?? 0)),
      xRange: Math.round((c.latency.options.scales.x.max - c.latency.options.scales.x.min) / 60000),
    };
  });
  assert.match(view.status, /^Recording… (30|31) min so far$/);
  assert.equal(view.empty, true);
  assert.deepEqual(view.pills, ['1h*', '6h', '12h', '24h']);
  assert.deepEqual(view.charts, ['drop', 'latency']);
  assert.deepEqual([view.tempNote, view.tempCanvas], [false, true], 'a router without temperatures shows the note');
  // One-minute samples are joined (no break): 30 stored plus the one of the
  // show, the only one with an IPv6 latency.
  assert.deepEqual(view.latencySeries, ['Dish:31', 'PoP:31', 'PoP IPv6:1', 'Total:31']);
  assert.equal(view.dropMax, 2);
  assert.equal(view.xRange, 60);

  // Legend: PoP off, still off after choosing another window.
  await page.click('#panel-router [data-chart="latency"][data-index="1"]');
  await page.click('#panel-router .router-hour-pill[data-hours="6"]');
  const after = await page.evaluate(() => {
    const c = window.talvo.router().charts.charts();
    const item = document.querySelector('#panel-router [data-chart="latency"][data-index="1"]');
    return {
      hidden: c.latency.data.datasets[1].hidden,
      off: item.classList.contains('off'),
      x: Math.round((c.latency.options.scales.x.max - c.latency.options.scales.x.min) / 3600000),
      unit: c.latency.options.scales.x.time.unit,
      active: document.querySelector('#panel-router .router-hour-pill.active').dataset.hours,
    };
  });
  assert.deepEqual(after, { hidden: true, off: true, x: 6, unit: 'hour', active: '6' });

  // Expand: the dialog copies the chart with the hidden series hidden, figures over the visible ones.
  await page.click('#panel-router [data-ref="routerChartExpandBtn"][data-chart="latency"]');
  await page.waitForFunction(
    () => document.getElementById('chart-modal') && !document.getElementById('chart-modal').hidden,
  );
  const dialog = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id).textContent;
    const big = window.talvo.router().charts.dialog().big;
    return {
      title: $('chart-modal-title'),
      duration: $('chart-modal-duration'),
      unit: $('chart-modal-unit'),
      min: $('chart-modal-min'),
      max: $('chart-modal-max'),
      current: $('chart-modal-current'),
      hidden: big.data.datasets.map((d) => Boolean(d.hidden)),
    };
  });
  assert.deepEqual(dialog.hidden, [false, true, false, false]);
  assert.deepEqual([dialog.title, dialog.duration, dialog.unit], ['Latency', 'Last 6 h', 'ms']);
  assert.equal(dialog.min, '1.0 ms');
  assert.equal(dialog.max, '80.1 ms');
  assert.match(dialog.current, /^3\d\.0 ms$/);
  if (process.env.TALVO_SCREENSHOT_DIR)
    await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR, 'router-trend-dialog.png') });
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('chart-modal').hidden), true);

  // The tip of the latency chain sits above its mark, inside the window.
  await page.hover('#panel-router [data-ref="latencyInfoIcon"]');
  const tip = await page.evaluate(() => {
    const tipEl = document.querySelector('#panel-router [data-ref="routerTooltip"]');
    const mark = document.querySelector('#panel-router [data-ref="latencyInfoIcon"]').getBoundingClientRect();
    const box = tipEl.getBoundingClientRect();
    return {
      shown: !tipEl.hidden,
      text: tipEl.textContent,
      gap: Math.round(mark.top - box.bottom),
      inside: box.left >= 8 && box.right <= window.innerWidth - 8,
    };
  });
  assert.deepEqual(tip, {
    shown: true,
    text: 'Round-trip times from this computer to the router, the dish, the point of presence and the internet.',
    gap: 6,
    inside: true,
  });
  await page.mouse.move(0, 0);
  assert.equal(
    await page.evaluate(() => document.querySelector('#panel-router [data-ref="routerTooltip"]').hidden),
    true,
  );

  // Leaving saves the ring under the router's id and destroys the charts.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('save_router_history').length === 1);
  const saved = await page.evaluate(() => {
    const c = window.__TALVO_FAKE_BRIDGE__.callsOf('save_router_history')[0].args;
    return {
      id: c.routerId,
      n: JSON.parse(c.data).length,
      charts: Object.keys(window.talvo.router().charts.charts()).length,
    };
  });
  assert.deepEqual(saved, { id: 'ut01000000-00000000-00fa1e01', n: 31, charts: 0 });
  await page.close();
  browser.check();
});

test('trends: every window has its time ticks at whole, even steps of the clock, written in 24 hours', async () => {
  const page = await routerPage({ extra: { load_router_history: storedRing(30) } });
  await emitRouter(page, baseStatus());
  await page.waitForFunction(() => window.talvo.router().history.samples().length === 30);
  await showRouter(page);
  await page.waitForFunction(() => window.talvo.router().charts.charts().latency);
  for (const [hours, stepMin] of [
    [1, 10],
    [6, 60],
    [12, 120],
    [24, 180],
  ]) {
    await page.click(`#panel-router .router-hour-pill[data-hours="${hours}"]`);
    const ticks = await page.evaluate(() => {
      const c = window.talvo.router().charts.charts().latency;
      c.update('none');
      return c.scales.x.ticks.map((t) => {
        const d = new Date(t.value);
        return { value: t.value, label: String(t.label), minuteOfDay: d.getHours() * 60 + d.getMinutes() };
      });
    });
    const at = `${hours} h: ${JSON.stringify(ticks)}`;
    assert.ok(ticks.length >= 4 && ticks.length <= 9, at);
    for (let i = 1; i < ticks.length; i++) assert.equal(ticks[i].value - ticks[i - 1].value, stepMin * 60_000, at);
    for (const t of ticks) {
      assert.equal(t.minuteOfDay % stepMin, 0, at);
      assert.match(t.label, /^\d{2}:\d{2}$/, at);
    }
  }
  await page.close();
  browser.check();
});

test('trends: fewer than two samples show the empty state; temperatures bring their chart; a gap of 100 s breaks the line', async () => {
  const page = await routerPage();
  await emitRouter(page, baseStatus());
  await showRouter(page);
  await page.waitForFunction(() => !window.talvo.router().history.isLoading() && window.talvo.router().history.ring());
  const empty = await page.evaluate(() => {
    const ref = (r) => document.querySelector(`#panel-router [data-ref="${r}"]`);
    return [
      ref('trendsEmpty').hidden,
      ref('trendCharts').hidden,
      ref('trendPills').hidden,
      ref('trendsEmpty').textContent,
    ];
  });
  assert.deepEqual(empty, [false, true, true, 'Trends appear after a few minutes of recording.']);

  // Samples 100 s apart with temperatures, merged as a catch-up would.
  await page.evaluate(() => {
    const r = window.talvo.router();
    const now = Date.now();
    const s = (t, v) => ({
      t,
      dish_latency: v,
      pop_latency: v,
      pop_ipv6_latency: null,
      internet_latency: v,
      dish_drop: 0,
      pop_drop: 0,
      pop_ipv6_drop: 0,
      internet_drop: 0,
      radio_2ghz_temp: 50,
      radio_5ghz_temp: 58,
      alerts: 0,
    });
    r.history.ring().merge([s(now - 400_000, 1), s(now - 310_000, 2), s(now - 210_000, 3)]);
    r.charts.draw();
  });
  const drawn = await page.evaluate(() => {
    const c = window.talvo.router().charts.charts();
    const ref = (r) => document.querySelector(`#panel-router [data-ref="${r}"]`);
    return {
      charts: Object.keys(c).sort(),
      note: ref('tempsNote').hidden,
      dish: c.latency.data.datasets[0].data.map((p) => p.y),
      y: [c.temp.options.scales.y.min, c.temp.options.scales.y.max],
    };
  });
  assert.deepEqual(drawn.charts, ['drop', 'latency', 'temp']);
  assert.equal(drawn.note, true);
  assert.deepEqual(drawn.y, [30, 80]);
  // 90 s apart: joined; 100 s apart: a break before the third point.
  assert.deepEqual(drawn.dish.slice(0, 4), [1, 2, null, 3]);
  await page.close();
  browser.check();
});

test('catch-up after the window returns: the holes go to the database, metrics first, snapshots when a hole has none', async () => {
  const page = await routerPage({ extra: { load_router_history: storedRing(10, { gapAt: 6 }) } });
  await page.evaluate(() => {
    const fake = window.__TALVO_FAKE_BRIDGE__;
    fake.setAnswer('collector_flush_now', null);
    fake.setAnswer('query_router_metrics_cmd', () => '[]');
    fake.setAnswer('query_router_snapshots_cmd', ({ fromTs, toTs }) => {
      const second = Math.ceil(fromTs / 1000) * 1000 + 1000;
      return JSON.stringify([
        {
          timestamp: second,
          routerJson: JSON.stringify({ wifiGetStatus: { popPingLatencyMs: 133, alerts: { thermalThrottle: true } } }),
        },
        { timestamp: second + 200, routerJson: JSON.stringify({ wifiGetStatus: { popPingLatencyMs: 134 } }) },
        { timestamp: toTs - 1000, routerJson: '{broken' },
      ]);
    });
  });
  await emitRouter(page, baseStatus());
  await page.waitForFunction(() => window.talvo.router().history.samples().length === 8);
  // The dish id is the terminal whose rows the collector stored.
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:dish',
      JSON.stringify({
        dishGetStatus: {
          deviceInfo: { id: 'ut01000000-00000000-00fa1e01', hardwareVersion: 'rev4_prod1' },
          popPingLatencyMs: 30,
        },
      }),
    ),
  );
  await page.waitForFunction(() => window.talvo.telemetry().getTerminalId() === 'ut01000000-00000000-00fa1e01');
  const logs = [];
  page.on('console', (m) => logs.push(m.text()));
  await page.evaluate(() => window.talvo.bus.emit('window:catch-up'));
  await page.waitForFunction(() => window.talvo.router().history.samples().length === 9);
  await page.waitForTimeout(50);
  const calls = await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.callsOf('query_router_metrics_cmd').map((c) => c.args),
  );
  // One hole, between the samples three minutes apart, less a second at each end.
  assert.equal(calls.length, 1);
  assert.equal(calls[0].deviceId, 'ut01000000-00000000-00fa1e01');
  assert.equal(calls[0].toTs - calls[0].fromTs, 178_000);
  const merged = await page.evaluate(() =>
    window.talvo
      .router()
      .history.samples()
      .find((s) => s.pop_latency === 133),
  );
  assert.equal(merged.alerts, 1);
  // The second row of that same second is not added; the broken one is skipped.
  assert.equal(
    await page.evaluate(() =>
      window.talvo
        .router()
        .history.samples()
        .some((s) => s.pop_latency === 134),
    ),
    false,
  );
  assert.equal(merged.radio_2ghz_temp, null);
  assert.ok(
    logs.some((l) => /^\[Router\] Trends backfill: merged 1 sample\(s\) across 1 hole\(s\), buffer now 9$/.test(l)),
    logs.join('\n'),
  );
  await page.close();
  browser.check();
});

// Last in the file: the fake clock stays installed on the browser context.
test('a router that falls silent is no longer shown online: the header says since when, the log says so, an answer brings it back', async () => {
  const page = await routerPage({ clock: Date.now() });
  await emitRouter(page, baseStatus());
  await showRouter(page);
  const header = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-router');
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
      return {
        status: ref('routerStatusText').textContent,
        dot: ref('routerStatusDot').className,
        age: ref('routerStatusAge').hidden ? null : ref('routerStatusAge').textContent,
        cards: !ref('routerCards').hidden,
      };
    });
  assert.deepEqual(await header(), { status: 'Online', dot: 'router-status-dot online', age: null, cards: true });
  // Inside the limit (half a minute at a 1 s poll) the last answer still counts.
  await page.clock.fastForward(26_000);
  assert.equal((await header()).status, 'Online');
  // Nothing more from the collector: past the limit the router is offline
  // with the age of its last answer, which moves on.
  await page.clock.fastForward(9000);
  assert.deepEqual(await header(), {
    status: 'Not answering',
    dot: 'router-status-dot silent',
    age: 'last answer 35s ago',
    cards: false,
  });
  await page.clock.fastForward(60_000);
  assert.equal((await header()).age, 'last answer 1m ago');
  const logged = await page.evaluate(() =>
    window.talvo
      .getLogs()
      .filter((e) => /Router not answering/.test(e.message))
      .map((e) => e.level),
  );
  assert.deepEqual(logged, ['warn'], 'logged once');
  assert.equal(await page.evaluate(() => window.talvo.telemetry().getTelemetry().routerOnline), false);
  await emitRouter(page, baseStatus());
  assert.deepEqual(await header(), { status: 'Online', dot: 'router-status-dot online', age: null, cards: true });
  await page.close();
  browser.check();
});
