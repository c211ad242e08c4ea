// The Debug view, the Devices view and the diagnostics form in the main
// page, fed through the fake bridge with answers of the devices' wire shape.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';
import { appOpener, startupDone } from './shell-support.mjs';

const ctx = {};
const openApp = appOpener(ctx);

before(async () => {
  ctx.server = await startServer();
  ctx.browser = await openBrowser();
  await ctx.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ctx.server.origin });
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

const kMarkup = '<img src=x onerror="window.__pwned=1">';
const kTerminal = 'ut01000000-00000000-00fa1e01';

const dishStatus = (hardwareVersion = 'rev4_prod1') => ({
  dishGetStatus: {
    deviceInfo: { id: kTerminal, hardwareVersion, softwareVersion: '2026.01.01.mr1', countryCode: 'DE', bootcount: 17 },
    deviceState: { uptimeS: '3600' },
    popPingLatencyMs: 30,
    downlinkThroughputBps: 5e7,
    mobilityClass: 'MOBILITY_CLASS_PORTABLE',
    ethSpeedMbps: 1000,
    alignmentStats: { tiltAngleDeg: 12.345 },
  },
});

const clients = [
  {
    name: 'tv',
    macAddress: '02:00:00:00:00:02',
    ipAddress: '192.0.2.11',
    signalStrength: 0,
    associatedTimeS: 7200,
    iface: 'ETH',
    role: 'CLIENT',
  },
  {
    name: kMarkup,
    macAddress: '02:00:00:00:00:03',
    ipAddress: '192.0.2.12',
    signalStrength: -75,
    associatedTimeS: 90,
    iface: 'WIFI_2G',
    role: 'CLIENT',
  },
  {
    givenName: '=cmd|" /c calc"',
    macAddress: '02:00:00:00:00:01',
    ip_address: '192.0.2.10',
    rssi: -48,
    associated_time_s: 190000,
    iface: 'RAX0',
    role: 'CLIENT',
  },
  { macAddress: '02:00:00:00:00:09', role: 'CLIENT' },
  { name: 'mesh node', macAddress: '02:00:00:00:00:0a', role: 'MESH' },
];

async function openWithDish(extra = {}, fs = {}, { clock } = {}) {
  const page = await openApp({
    extra: { dish_request: '{}', set_glance_identity: null, is_autostart_launch: true, ...extra },
    fs,
    clock,
  });
  await startupDone(page);
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), dishStatus());
  await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().dishOnline);
  return page;
}

// A lazily loaded view takes seconds on a busy machine: waited for by the
// wall clock (a test may have installed a fake one), and a view that never
// sets up fails here rather than in the next assertion.
const showView = (page, view) =>
  page.evaluate(async (v) => {
    window.talvo.controller().switchView(v);
    const panel = document.getElementById(`panel-${v}`);
    const ready = () => panel.isLoaded() && panel.dataset.setUp !== 'pending';
    const until = performance.now() + 30000;
    while (!ready() && performance.now() < until) await new Promise((r) => setTimeout(r, 50));
    if (!ready()) throw new Error(`the ${v} view did not set up within 30 s`);
    await new Promise((r) => setTimeout(r, 150));
  }, view);

test('debug view: raw answers of either device, the log with its count, colours, copy and clear', async () => {
  const page = await openWithDish();
  await page.evaluate(() => window.talvo.addLog('error', 'boom <b>x</b>'));
  await showView(page, 'debug');
  const raw = () => page.evaluate(() => document.querySelector('#panel-debug [data-ref="raw"]').textContent);
  assert.deepEqual(JSON.parse(await raw()).dishGetStatus.deviceInfo.id, kTerminal);
  assert.match(await raw(), /\n {2}"dishGetStatus": \{\n {4}"deviceInfo"/, 'indented by two blanks');
  await page.click('#panel-debug .debug-source[data-source="router"]');
  assert.equal(await raw(), 'No data');
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:router',
      JSON.stringify({ wifiGetStatus: { deviceInfo: { id: 'Router-01' } } }),
    ),
  );
  assert.equal(JSON.parse(await raw()).wifiGetStatus.deviceInfo.id, 'Router-01', 'redrawn on the live update');

  await page.click('#panel-debug .debug-tab[data-tab="log"]');
  const log = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-debug');
      return {
        count: p.querySelector('[data-ref="logCount"]').textContent,
        lines: [...p.querySelectorAll('.debug-log-line')].map((l) => [l.textContent, l.lastElementChild.className]),
        status: p.querySelector('[data-ref="inline-action-status"]')?.textContent ?? '',
      };
    });
  const first = await log();
  const n = first.lines.length;
  assert.equal(first.count, `${n} entries`);
  const last = first.lines[n - 1];
  assert.match(last[0], /^\[\d\d:\d\d:\d\d\] boom <b>x<\/b>$/, 'set as text');
  assert.equal(last[1], 'text-error');
  await page.evaluate(() => window.talvo.addLog('success', 'later'));
  assert.equal((await log()).lines.length, n + 1, 'a new entry shows while the tab is open');

  await page.click('#panel-debug [data-action="copy-log"]');
  await page.waitForFunction(
    () => document.querySelector('#panel-debug [data-ref="inline-action-status"]')?.textContent,
  );
  assert.equal((await log()).status, 'Log copied to clipboard');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(
    copied,
    await page.evaluate(() =>
      window.talvo
        .getLogs()
        .map((e) => e.text)
        .join('\n'),
    ),
  );

  await page.click('#panel-debug [data-action="clear-log"]');
  const cleared = await log();
  assert.deepEqual([cleared.count, cleared.lines.length, cleared.status], ['0 entries', 0, 'Logs cleared']);
  assert.equal(await page.evaluate(() => document.querySelector('#panel-debug .debug-log').textContent), 'No logs yet');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
  ctx.browser.check();
});

// [name, network settings, answers, expected]
const kDiagnosisCases = [
  [
    'utun3 with binding off: VPN detected and the VPN hint',
    { bindInterfaceEnabled: false },
    { dishRoute: { localAddr: '10.8.0.2', interfaceName: 'utun3' }, dish: false, router: true },
    {
      dishRoute: '10.8.0.2 (utun3)',
      routeWarn: true,
      vpn: 'VPN detected',
      bind: 'Disabled',
      hints: ['debug.hintVpnTerminal'],
    },
  ],
  [
    'utun3 with binding on: still VPN detected, no VPN hint',
    { bindInterfaceEnabled: true, bindInterface: 'eth0' },
    { dishRoute: { localAddr: '10.8.0.2', interfaceName: 'utun3' }, dish: true, router: true },
    { dishRoute: '10.8.0.2 (utun3)', routeWarn: true, vpn: 'VPN detected', bind: 'Enabled (eth0)', hints: [] },
  ],
  [
    'nothing answers and every call fails',
    { bindInterfaceEnabled: false },
    { fail: true },
    {
      dishRoute: '—',
      routeWarn: false,
      vpn: 'No VPN detected',
      bind: 'Disabled',
      hints: ['debug.hintBothUnreachable'],
      interfaces: '—',
    },
  ],
  [
    'router only, the dish route on a physical interface',
    { bindInterfaceEnabled: false },
    { dishRoute: { localAddr: '192.0.2.5', interfaceName: 'eth0' }, dish: false, router: true },
    {
      dishRoute: '192.0.2.5 (eth0)',
      routeWarn: false,
      vpn: 'No VPN detected',
      bind: 'Disabled',
      hints: ['debug.hintTerminalOnly'],
    },
  ],
  [
    'dish only, the router route without an interface name',
    { bindInterfaceEnabled: false },
    {
      dishRoute: { localAddr: '192.0.2.5', interfaceName: 'wlan0' },
      routerRoute: { localAddr: '192.0.2.5', interfaceName: null },
      dish: true,
      router: false,
    },
    {
      dishRoute: '192.0.2.5 (wlan0)',
      routeWarn: false,
      vpn: 'No VPN detected',
      bind: 'Disabled',
      hints: ['debug.hintRouterOnly'],
    },
  ],
];

test('network diagnosis: routes, reachability, binding, VPN and hints, asked of the configured addresses', async () => {
  const page = await openWithDish({
    check_route: null,
    is_dish_reachable: true,
    is_router_reachable: true,
    list_network_interfaces: '[]',
  });
  // The configured addresses, not the built-in ones.
  await page.evaluate(() =>
    window.talvo.config.setNetwork({ dishAddress: 'http://127.0.0.1:9300', routerAddress: '127.0.0.2:9100' }),
  );
  const setCase = (a) =>
    page.evaluate((a) => {
      const fake = window.__TALVO_FAKE_BRIDGE__;
      const failing = () => Promise.reject('refused');
      fake.answers.check_route = a.fail
        ? failing
        : ({ address }) =>
            JSON.stringify(
              address === '127.0.0.1'
                ? a.dishRoute
                : (a.routerRoute ?? { localAddr: '192.0.2.5', interfaceName: 'eth0' }),
            );
      fake.answers.is_dish_reachable = a.fail ? failing : () => a.dish;
      fake.answers.is_router_reachable = a.fail ? failing : () => a.router;
      fake.answers.list_network_interfaces = a.fail
        ? failing
        : () =>
            JSON.stringify([
              { name: 'eth0', address: '192.0.2.5' },
              { name: 'utun3', address: '10.8.0.2' },
            ]);
    }, a);
  const read = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-debug');
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
      return {
        dishRoute: ref('dishRoute').textContent,
        routeWarn: ref('dishRoute').classList.contains('text-warning'),
        vpn: ref('vpn').textContent,
        bind: ref('bind').textContent,
        hints: [...ref('hints').children].map((li) => [li.textContent, li.className]),
        interfaces: ref('interfaces').textContent,
        dishStatus: ref('dishStatus').textContent,
        grpc: [ref('dishGrpcLabel').textContent, ref('routerGrpcLabel').textContent],
        button: p.querySelector('[data-action="run-network"]').textContent,
      };
    });

  // The first opening of the tab runs it once by itself.
  await setCase(kDiagnosisCases[0][2]);
  await page.evaluate(() => window.talvo.config.setNetwork({ bindInterfaceEnabled: false }));
  await showView(page, 'debug');
  await page.click('#panel-debug .debug-tab[data-tab="network"]');
  await page.waitForFunction(
    () =>
      !window.talvo.debug().state.running &&
      document.querySelector('#panel-debug [data-ref="vpn"]').textContent !== '—',
  );
  const routesAsked = await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.callsOf('check_route').map((c) => c.args.address),
  );
  assert.deepEqual(routesAsked, ['127.0.0.1', '127.0.0.2']);
  const auto = await read();
  assert.deepEqual(auto.grpc, ['gRPC :9300', 'gRPC :9100']);
  assert.equal(auto.interfaces, 'eth0 (192.0.2.5)utun3 (10.8.0.2)');
  await page.click('#panel-debug .debug-tab[data-tab="log"]');
  await page.click('#panel-debug .debug-tab[data-tab="network"]');
  assert.equal(
    await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('check_route').length),
    2,
    'only the first opening runs it',
  );

  const hintText = (key) => page.evaluate((k) => window.talvo.t(k), key);
  for (const [name, network, answers, want] of kDiagnosisCases) {
    await setCase(answers);
    await page.evaluate((n) => window.talvo.config.setNetwork(n), network);
    // A second run asked while one runs does nothing.
    await page.evaluate(() => Promise.all([window.talvo.debug().runDiagnosis(), window.talvo.debug().runDiagnosis()]));
    const seen = await read();
    assert.equal(seen.dishRoute, want.dishRoute, name);
    assert.equal(seen.routeWarn, want.routeWarn, name);
    assert.equal(seen.vpn, want.vpn, name);
    assert.equal(seen.bind, want.bind, name);
    assert.equal(seen.button, 'Run Diagnostics', name);
    if (want.interfaces) assert.equal(seen.interfaces, want.interfaces, name);
    const hints = want.hints.length
      ? await Promise.all(want.hints.map(async (k) => [await hintText(k), 'text-warning']))
      : [['No issues detected', 'text-success']];
    assert.deepEqual(seen.hints, hints, name);
  }
  const before = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('check_route').length);
  assert.equal(before, 2 + 2 * kDiagnosisCases.length);

  // The offline banner's Diagnose opens the tab and runs it.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  await page.evaluate(() => window.talvo.bus.emit('debug:diagnose'));
  await page.waitForFunction((n) => window.__TALVO_FAKE_BRIDGE__.callsOf('check_route').length === n + 2, before);
  assert.equal(await page.evaluate(() => window.talvo.controller().state.currentView), 'debug');
  assert.equal(await page.evaluate(() => window.talvo.debug().state.tab), 'network');
  await page.close();
  ctx.browser.check();
});

test('network diagnosis: once the dish went offline or came back, the tab checks again when it opens', async () => {
  const page = await openWithDish({
    check_route: null,
    is_dish_reachable: true,
    is_router_reachable: true,
    list_network_interfaces: '[]',
  });
  const runs = () => page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('is_dish_reachable').length);
  const openTab = async () => {
    await page.click('#panel-debug .debug-tab[data-tab="log"]');
    await page.click('#panel-debug .debug-tab[data-tab="network"]');
    await page.waitForFunction(() => !window.talvo.debug().state.running);
    return page.evaluate(() =>
      ['dishStatus', 'dishGrpc'].map((r) => document.querySelector(`#panel-debug [data-ref="${r}"]`).textContent),
    );
  };
  await showView(page, 'debug');
  assert.deepEqual(await openTab(), ['Reachable', 'Reachable']);
  const first = await runs();

  // The dish goes offline after the check: its "Reachable" is not shown as current.
  await page.evaluate(() => {
    window.__TALVO_FAKE_BRIDGE__.answers.is_dish_reachable = false;
    window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', '{}');
  });
  await page.waitForFunction(() => !window.talvo.telemetry().getTelemetry().dishOnline);
  assert.deepEqual(await openTab(), ['Unreachable', 'Unreachable']);
  assert.equal(await runs(), first + 1);
  // Still offline: the result holds, and the tab does not ask again.
  assert.deepEqual(await openTab(), ['Unreachable', 'Unreachable']);
  assert.equal(await runs(), first + 1);

  // Back online.
  await page.evaluate((s) => {
    window.__TALVO_FAKE_BRIDGE__.answers.is_dish_reachable = true;
    window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s));
  }, dishStatus());
  await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().dishOnline);
  assert.deepEqual(await openTab(), ['Reachable', 'Reachable']);
  assert.equal(await runs(), first + 2);
  await page.close();
  ctx.browser.check();
});

const kTerminalCases = [
  ['rev4_prod1', { type: 'Standard', cpu: 'Catson', fem: '—' }],
  ['rev4_panda_prod2', { type: 'Standard', cpu: 'Catapult', fem: 'Panda' }],
  ['mini1_prod1', { type: 'Mini', cpu: 'Catapult', fem: '—' }],
  ['hp1_proto0_bamboo', { type: 'High Performance', cpu: 'Catson', fem: 'Bamboo' }],
  ['rev2_proto3', { type: 'Round', cpu: 'Catson', fem: '—' }],
  ['', { type: 'Unknown', cpu: '—', fem: '—' }],
];

test('devices view: clients, their names kept in the settings, the dish card and the CSV export', async () => {
  const page = await openWithDish(
    {},
    {
      'config.json': JSON.stringify({
        version: 26,
        clientDevices: { '02:00:00:00:00:02': { name: 'Living room TV' } },
      }),
    },
  );
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    clients,
  );
  await showView(page, 'devices');
  const table = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-devices');
      return {
        count: p.querySelector('[data-ref="deviceCount"]').textContent,
        rows: [...p.querySelectorAll('[data-ref="deviceRows"] tr')].map((tr) =>
          [...tr.children].map((td) => td.textContent),
        ),
        signalClasses: [...p.querySelectorAll('[data-ref="deviceRows"] tr')].map((tr) => tr.children[4].className),
        sensitive: [...p.querySelectorAll('[data-ref="deviceRows"] tr:first-child td')]
          .slice(0, 3)
          .every((td) => td.classList.contains('sensitive')),
        empty: !p.querySelector('[data-ref="deviceEmpty"]').classList.contains('hidden'),
      };
    });
  // The list is drawn from the router's answer once the view has set up.
  await page.waitForFunction(
    () => document.querySelectorAll('#panel-devices [data-ref="deviceRows"] tr').length > 0,
    null,
    { timeout: 10000 },
  );
  const seen = await table();
  assert.equal(seen.count, '4 devices online');
  assert.deepEqual(seen.rows, [
    [kMarkup, '192.0.2.12', '02:00:00:00:00:03', '2.4GHz', '-75 dBm', '1m'],
    ['=cmd|" /c calc"', '192.0.2.10', '02:00:00:00:00:01', '5GHz', '-48 dBm', '2d 4h'],
    ['Living room TV', '192.0.2.11', '02:00:00:00:00:02', 'Ethernet', '—', '2h 0m'],
    ['Unknown Device', '—', '02:00:00:00:00:09', 'Unknown', '—', '—'],
  ]);
  assert.deepEqual(seen.signalClasses, ['num text-error', 'num text-success', 'num text-muted', 'num text-muted']);
  assert.equal(seen.sensitive, true);
  assert.equal(await page.evaluate(() => window.__pwned), undefined, 'client names are text');

  // Renaming: Enter saves, Escape leaves, empty removes; the table waits.
  const rename = async (mac, text, key) => {
    await page.click(`#panel-devices tr[data-mac="${mac}"] .devices-name-button`);
    assert.equal(
      await page.evaluate(() => window.talvo.loadChunk('devices').then((m) => m.isEditingDeviceName())),
      true,
    );
    await page.fill('#panel-devices .devices-name-input', text);
    await page.keyboard.press(key);
    await page.waitForFunction(() => !document.querySelector('#panel-devices .devices-name-input'));
  };
  const placeholder = await page.evaluate(async () => {
    document.querySelector('#panel-devices tr[data-mac="02:00:00:00:00:02"] .devices-name-button').click();
    const input = document.querySelector('#panel-devices .devices-name-input');
    const out = [input.value, input.placeholder];
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await new Promise((r) => setTimeout(r, 50));
    return out;
  });
  assert.deepEqual(placeholder, ['Living room TV', 'tv']);
  await rename('02:00:00:00:00:09', '  Printer  ', 'Enter');
  await rename('02:00:00:00:00:03', 'ignored', 'Escape');
  await rename('02:00:00:00:00:02', '', 'Enter');
  const stored = await page.evaluate(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).clientDevices,
  );
  assert.equal(stored['02:00:00:00:00:09'].name, 'Printer');
  assert.equal(stored['02:00:00:00:00:03'], undefined);
  assert.ok(!stored['02:00:00:00:00:02'].name, 'an empty name removes it');
  assert.deepEqual(
    (await table()).rows.map((r) => r[0]),
    [kMarkup, '=cmd|" /c calc"', 'Printer', 'tv'],
  );

  // The dish card, and the dish's name reaching the popover.
  const card = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-devices');
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`).textContent;
      return {
        type: ref('terminalType'),
        cpu: ref('terminalCpu'),
        fem: ref('terminalFem'),
        id: ref('terminalId'),
        country: ref('terminalCountry'),
        mobility: ref('terminalMobility'),
        ethernet: ref('terminalEthernet'),
        tilt: ref('terminalTilt'),
        boots: ref('terminalBoots'),
      };
    });
  const first = await card();
  assert.deepEqual(first, {
    type: 'Standard',
    cpu: 'Catson',
    fem: '—',
    id: 'ut01000000-00000000-...',
    country: 'DE',
    mobility: 'Portable',
    ethernet: '1000 Mbps',
    tilt: '12.3°',
    boots: '17',
  });
  for (const [hardware, want] of kTerminalCases) {
    const got = await page.evaluate(async (hw) => {
      const m = await window.talvo.loadChunk('devices');
      m.renderTerminalInfo('ut-x', hw, window.talvo.telemetry().getTelemetry());
      const p = document.getElementById('panel-devices');
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`).textContent;
      return { type: ref('terminalType'), cpu: ref('terminalCpu'), fem: ref('terminalFem') };
    }, hardware);
    assert.deepEqual(got, want, hardware || 'empty version');
  }
  await page.evaluate(() =>
    window.talvo.telemetry()._onDish(
      JSON.stringify({
        dishGetStatus: { deviceInfo: { id: 'ut01000000-00000000-00fa1e01', hardwareVersion: 'rev4_prod1' } },
      }),
    ),
  );
  await page.waitForTimeout(600);
  await page.fill('#panel-devices [data-ref="terminalName"]', '  Roof dish ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() =>
    window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_identity').some((c) => c.args.terminalName === 'Roof dish'),
  );
  const devicesStored = await page.evaluate(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).devices,
  );
  assert.deepEqual(devicesStored[kTerminal], { name: 'Roof dish', hardware: 'rev4_prod1' });

  // The CSV: every field quoted, quotes doubled, formulas neutralised.
  const csv = await page.evaluate(async () => {
    const m = await window.talvo.loadChunk('devices');
    let saved = null;
    const list = window.talvo.devices().lastList();
    const r = await m.exportDevices(list, { save: (text, name) => (saved = { text, name }), now: () => 1700000000000 });
    return {
      saved,
      r: Boolean(r),
      log: window.talvo.getLogs().at(-1).message,
      banner: document.getElementById('action-banner').textContent,
    };
  });
  assert.equal(csv.saved.name, 'talvo-devices-1700000000000.csv');
  assert.deepEqual(csv.saved.text.split('\n'), [
    'Name,IP Address,MAC Address,Band,Signal (dBm),Uptime',
    `"${kMarkup.replace(/"/g, '""')}","192.0.2.12","02:00:00:00:00:03","2.4GHz","-75","1m"`,
    `"'=cmd|"" /c calc""","192.0.2.10","02:00:00:00:00:01","5GHz","-48","2d 4h"`,
    '"Printer","—","02:00:00:00:00:09","Unknown","","—"',
    '"tv","192.0.2.11","02:00:00:00:00:02","Ethernet","","2h 0m"',
    '', // the last line ends with its break too
  ]);
  assert.equal(csv.log, 'Exported 4 devices');
  assert.match(csv.banner, /Exported 4 devices/);

  // No clients: the empty state, and an export that only says so.
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: [] } })),
  );
  const empty = await table();
  assert.deepEqual([empty.count, empty.rows.length, empty.empty], ['0 devices online', 0, true]);
  const downloads = await page.evaluate(() => {
    window.__downloads = 0;
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () {
      if (this.download) window.__downloads += 1;
      return click.call(this);
    };
  });
  void downloads;
  await page.click('#panel-devices [data-ref="exportDevices"]');
  await page.waitForSelector('.talvo-dialog[role="alertdialog"]', { timeout: 5000 });
  const alertText = await page.evaluate(() => document.querySelector('.talvo-dialog[role="alertdialog"]').textContent);
  assert.match(alertText, /No devices to export/);
  assert.equal(await page.evaluate(() => window.__downloads), 0, 'nothing written');
  await page.close();
  ctx.browser.check();
});

test('diagnostics form: length limits, an offline dish, a sent bundle and its reference', async () => {
  const page = await openWithDish({
    get_device_id: 'install-1',
    submit_diagnostics: JSON.stringify({ success: true, bundleId: 'DX-42', error: null }),
    'plugin:os|os_type': 'linux',
    'plugin:os|arch': 'x86_64',
  });
  // Opened at the About section, as the update banner opens it.
  await page.evaluate(() => {
    window.talvo.controller().state.pendingSection = 'settings-about';
    window.talvo.controller().switchView('settings');
  });
  await page.waitForFunction(() => document.querySelector('#settings-diagnostics .diagnostics-submit')?.offsetParent);
  const form = () =>
    page.evaluate(() => {
      const f = document.getElementById('settings-diagnostics');
      return {
        disabled: f.querySelector('.diagnostics-submit').disabled,
        count: f.querySelector('.diagnostics-count').textContent,
        status: f.querySelector('[data-ref="inline-action-status"]')?.textContent ?? '',
        reference: f.querySelector('.diagnostics-reference').classList.contains('hidden')
          ? null
          : f.querySelector('.diagnostics-reference-id').textContent,
      };
    });
  await page.fill('#diagnostics-description', '123456789');
  assert.deepEqual(await form(), { disabled: true, count: '9 / 2000 characters', status: '', reference: null });
  await page.fill('#diagnostics-description', 'x'.repeat(2001));
  assert.equal((await form()).count, '2000 / 2000 characters', 'the field takes at most 2000');

  // An offline dish stops it before anything is asked.
  await page.fill('#diagnostics-description', 'The dish drops every evening.');
  await page.evaluate(() => window.talvo.telemetry()._onOffline());
  await page.click('#settings-diagnostics .diagnostics-submit');
  assert.equal((await form()).status, 'No telemetry available Connect to your dish first.');
  assert.equal(await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('submit_diagnostics').length), 0);

  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:dish',
      JSON.stringify({ dishGetStatus: { deviceInfo: { id: 'ut01000000-00000000-00fa1e01' } } }),
    ),
  );
  await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().dishOnline);
  await page.click('#settings-diagnostics .diagnostics-submit');
  await page.waitForFunction(() => document.querySelector('#settings-diagnostics .diagnostics-reference:not(.hidden)'));
  const done = await form();
  assert.equal(done.status, 'Diagnostics submitted successfully Reference: DX-42');
  assert.match(done.reference, /^DX-42/);
  assert.equal(done.count, '0 / 2000 characters');
  assert.equal(done.disabled, true);
  const sent = await page.evaluate(() =>
    JSON.parse(window.__TALVO_FAKE_BRIDGE__.callsOf('submit_diagnostics')[0].args.payload),
  );
  assert.equal(sent.deviceId, 'install-1');
  assert.equal(sent.description, 'The dish drops every evening.');
  assert.deepEqual(sent.app, { version: sent.app.version, edition: 'pro', platform: 'linux x86_64' });
  assert.equal(Object.keys(sent.endpoints.dish).length, 14);
  assert.deepEqual(sent.endpoints.router, {}, 'the router was offline');

  await page.click('#settings-diagnostics .diagnostics-reference-id');
  await page.waitForFunction(() =>
    document.querySelector('#settings-diagnostics .diagnostics-reference-hint').textContent.includes('Copied'),
  );
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'DX-42');

  // A refusal and a failed call, each shown in the form.
  await page.evaluate(() => {
    window.__TALVO_FAKE_BRIDGE__.answers.submit_diagnostics = JSON.stringify({
      success: false,
      bundleId: null,
      error: 'Too many submissions. Please wait a few minutes and try again.',
    });
  });
  await page.fill('#diagnostics-description', 'Second try with more words.');
  await page.click('#settings-diagnostics .diagnostics-submit');
  await page.waitForFunction(() =>
    document.querySelector('#settings-diagnostics [data-ref="inline-action-status"]').textContent.startsWith('Failed'),
  );
  assert.equal(
    (await form()).status,
    'Failed to submit diagnostics: Too many submissions. Please wait a few minutes and try again.',
  );
  await page.evaluate(() => {
    window.__TALVO_FAKE_BRIDGE__.answers.submit_diagnostics = { error: 'Payload is not valid JSON' };
  });
  await page.click('#settings-diagnostics .diagnostics-submit');
  await page.waitForFunction(() =>
    document
      .querySelector('#settings-diagnostics [data-ref="inline-action-status"]')
      .textContent.includes('valid JSON'),
  );
  assert.equal((await form()).status, 'Failed to submit diagnostics: Payload is not valid JSON');
  assert.equal((await form()).disabled, false);
  await page.close();
  ctx.browser.check();
});

test('hardware insights in the page: a snapshot on the first dish status, none once the Data Sharing switch is off', async () => {
  const accepted = {
    enabled: true,
    consent_asked: true,
    consent_at: '2026-01-01T00:00:00.000Z',
    consent_version: '1.0',
  };
  // The survey is slow, so that the switch can go off while one is built.
  const script = `
    window.__releaseSurvey = null;
    window.__TALVO_FAKE_BRIDGE__.answers.collect_firmware_report = () => new Promise((resolve) => {
      window.__releaseSurvey = () => resolve(JSON.stringify({ schema: null, commands: null, dish: { get_status: {} }, router: {} }));
    });`;
  const page = await openApp({
    extra: {
      dish_request: '{}',
      set_glance_identity: null,
      is_autostart_launch: true,
      submit_firmware_snapshot: JSON.stringify({ success: true, error: null }),
    },
    fs: { 'config.json': JSON.stringify({ version: 26, hardware_insights: accepted }) },
    script,
  });
  await startupDone(page);
  const emit = () =>
    page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), dishStatus());
  const count = (cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).length, cmd);
  await emit();
  await page.waitForFunction(() => window.__releaseSurvey);
  assert.equal(await count('collect_firmware_report'), 1);
  const args = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('collect_firmware_report')[0].args);
  assert.deepEqual(args, { dish: true, router: false });

  // Off in Settings → General while the survey runs: nothing goes out.
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('setting-hardware-insights-enabled')?.offsetParent);
  assert.equal(await page.isChecked('#setting-hardware-insights-enabled'), true);
  await page.click('#setting-hardware-insights-enabled');
  await page.evaluate(() => window.__releaseSurvey());
  await page.waitForTimeout(300);
  assert.equal(await count('submit_firmware_snapshot'), 0, 'switched off: the snapshot being built is dropped');
  const stored = await page.evaluate(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).hardware_insights,
  );
  assert.equal(stored.enabled, false);
  for (let i = 0; i < 3; i++) {
    await emit();
    await page.waitForTimeout(600);
  }
  assert.equal(await count('collect_firmware_report'), 1, 'no survey while off');
  await page.close();
  ctx.browser.check();
});

// Last in the file: the fake clock stays installed on the browser context.
test('devices view first opened during an outage: the dish card shows its last figures under their age, not dashes', async () => {
  const page = await openWithDish({}, {}, { clock: Date.now() });
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', '{}'));
  await page.waitForFunction(() => !window.talvo.telemetry().getTelemetry().dishOnline);
  await page.clock.fastForward(125_000);
  await showView(page, 'devices');
  const card = await page.evaluate(() => {
    const p = document.getElementById('panel-devices');
    const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
    return {
      note: ref('terminalStale').hidden ? null : ref('terminalStale').textContent,
      boots: ref('terminalBoots').textContent,
    };
  });
  assert.deepEqual(card, { note: 'Dish offline — these figures are from its last answer, 2m ago', boots: '17' });
  await page.close();
  ctx.browser.check();
});

test('devices view: a silent router or an offline dish keeps its last figures, marked with their age', async () => {
  const page = await openWithDish({}, {}, { clock: Date.now() });
  const routerAnsweredAt = Date.now();
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    clients,
  );
  await showView(page, 'devices');
  const seen = () =>
    page.evaluate(() => {
      const p = document.getElementById('panel-devices');
      const ref = (r) => p.querySelector(`[data-ref="${r}"]`);
      const note = (r) => (ref(r).hidden ? null : ref(r).textContent);
      return {
        count: ref('deviceCount').hidden ? null : ref('deviceCount').textContent,
        clients: note('clientsStale'),
        clientsDim: ref('clientsCard').classList.contains('is-stale'),
        rows: p.querySelectorAll('[data-ref="deviceRows"] tr').length,
        dish: note('terminalStale'),
        dishDim: ref('terminalCard').classList.contains('is-stale'),
        boots: ref('terminalBoots').textContent,
      };
    });
  // The list is drawn from the router's answer once the view has set up.
  for (let i = 0; i < 100 && (await seen()).rows === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await seen(), {
    count: '4 devices online',
    clients: null,
    clientsDim: false,
    rows: 4,
    dish: null,
    dishDim: false,
    boots: '17',
  });
  // The dish goes on answering, the router stops: past its limit the list
  // stays, dimmed, under the age of the router's last answer. The page's
  // clock also runs on in real time: 35 s and the time the steps took.
  for (let i = 0; i < 7; i++) {
    await page.clock.fastForward(5000);
    await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), dishStatus());
  }
  const silent = await seen();
  const age = Number(/last answer, (\d+)s ago$/.exec(silent.clients ?? '')?.[1]);
  assert.ok(age >= 35 && age <= 35 + Math.ceil((Date.now() - routerAnsweredAt) / 1000), silent.clients);
  assert.deepEqual(silent, {
    count: null,
    clients: `Router not answering — these figures are from its last answer, ${age}s ago`,
    clientsDim: true,
    rows: 4,
    dish: null,
    dishDim: false,
    boots: '17',
  });
  // The dish goes offline too: its card keeps its figures and says since when.
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', '{}'));
  await page.clock.fastForward(125_000);
  const offline = await seen();
  assert.equal(offline.dish, 'Dish offline — these figures are from its last answer, 2m ago');
  assert.equal(offline.dishDim, true);
  assert.equal(offline.boots, '17');
  assert.match(offline.clients, /last answer, 2m ago$/);
  // Both answer again: live, no notes.
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    clients,
  );
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), dishStatus());
  await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().dishOnline);
  assert.deepEqual(await seen(), {
    count: '4 devices online',
    clients: null,
    clientsDim: false,
    rows: 4,
    dish: null,
    dishDim: false,
    boots: '17',
  });
  await page.close();
  ctx.browser.check();
});
