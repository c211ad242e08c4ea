// Start-up, splash and the main window's shell in Chromium with the fake
// bridge: what start-up sends, the splash's outcomes, theme, zoom, keys,
// blur mode, the reboot countdown, and the lazily loaded views opened and
// left twice, counting what they hold.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';
import { appOpener, calls, startupDone, storedConfig } from './shell-support.mjs';

const ctx = {};
const openApp = appOpener(ctx);
let browser;

before(async () => {
  ctx.server = await startServer();
  ctx.browser = browser = await openBrowser();
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

const kStatus = JSON.stringify({
  dishGetStatus: {
    deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1' },
    gpsStats: { gpsSats: 11.6 },
    popPingLatencyMs: 31.4,
    obstructionStats: { fractionObstructed: 0.0123 },
  },
});
const kHistory = JSON.stringify({ dishGetHistory: { current: '0', powerIn: [...Array(899).fill(40), 52.6] } });

test('a start at login shows no splash, probes nothing and still sets the window up', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const log = await calls(page);
  const names = log.map((c) => c.cmd);
  assert.equal(await page.locator('app-splash').count(), 0);
  assert.ok(!names.includes('is_dish_reachable'));
  assert.ok(!names.includes('is_router_reachable'));
  assert.deepEqual(log.find((c) => c.cmd === 'start_collector').args, {
    pollMs: 1000,
    deviceId: '',
    routerAbsent: false,
  });
  assert.ok(names.indexOf('reset_channels') < names.indexOf('start_collector'));
  assert.ok(await page.locator('#panel-live:not(.hidden)').count());
  await page.close();
});

test('default settings push only the two flags; stored non-defaults push their commands; one failing push does not stop start-up', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const names = (await calls(page)).map((c) => c.cmd);
  for (const cmd of ['set_bind_interface', 'set_device_addresses', 'set_connection_timeouts'])
    assert.ok(!names.includes(cmd), cmd);
  assert.ok(names.includes('set_minimise_to_tray'));
  assert.ok(names.includes('set_tray_title'));
  await page.close();

  const custom = {
    version: 26,
    network: {
      bindInterfaceEnabled: true,
      bindInterface: 'eth1',
      dishAddress: '10.0.0.5:9200',
      routerAddress: '',
      connectTimeoutSecs: 3,
      requestTimeoutSecs: 10,
    },
  };
  const page2 = await openApp({
    fs: { 'config.json': JSON.stringify(custom) },
    extra: {
      is_autostart_launch: true,
      set_tray_title: { error: 'tray unavailable' },
      set_bind_interface: null,
      set_device_addresses: null,
      set_connection_timeouts: null,
    },
  });
  await startupDone(page2);
  const log = await calls(page2);
  const args = (cmd) => log.find((c) => c.cmd === cmd)?.args;
  assert.deepEqual(args('set_bind_interface'), { interface: 'eth1' });
  assert.deepEqual(args('set_device_addresses'), { dishAddress: '10.0.0.5:9200', routerAddress: null });
  assert.deepEqual(args('set_connection_timeouts'), { connectSecs: 3, requestSecs: 10 });
  assert.ok(
    log.some((c) => c.cmd === 'start_collector'),
    'start-up went on after the failed push',
  );
  await page2.close();
});

test('the splash connects, shows the figures and the addresses in use, and leads to the live panel', async () => {
  const page = await openApp({
    fs: {
      'config.json': JSON.stringify({ version: 26, network: { dishAddress: '10.1.1.1:9200', routerAddress: '' } }),
    },
    extra: {
      dish_request: `(a) => a.command === 'get_status' ? ${JSON.stringify(kStatus)} : ${JSON.stringify(kHistory)}`,
      set_device_addresses: null,
    },
    script: `window.__TALVO_FAKE_BRIDGE__.setAnswer('dish_request', (a) => a.command === 'get_status' ? ${JSON.stringify(kStatus)} : ${JSON.stringify(kHistory)});`,
  });
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 15000 });
  const card = await page.evaluate(() => {
    const s = document.querySelector('app-splash');
    const q = (r) => s.querySelector(`[data-ref="${r}"]`).textContent;
    return {
      lines: [...s.querySelectorAll('.splash-line')].map((l) => [l.dataset.probe, l.dataset.state, l.textContent]),
      figures: [q('statSatellites'), q('statLatency'), q('statObstruction'), q('statPower')],
      zoomBeforeLeave: document.documentElement.style.zoom,
    };
  });
  assert.deepEqual(
    card.lines.map((l) => l[0]),
    ['dish', 'grpc', 'router', 'poll'],
  );
  assert.ok(card.lines.every((l) => l[1] === 'ok'));
  assert.equal(card.lines[0][2], 'Connecting to Dish at 10.1.1.1:9200');
  assert.equal(card.lines[2][2], 'Router at 192.168.1.1:9000');
  assert.deepEqual(card.figures, ['12', '31ms', '1.2%', '53W']);
  await page.click('app-splash [data-ref="enter"]');
  await startupDone(page);
  assert.equal(await page.locator('app-splash').count(), 0);
  assert.equal(await page.locator('#startup-backdrop').count(), 0);
  assert.ok(await page.locator('#panel-live:not(.hidden) .view-title').count());
  await page.close();
});

test('a router time-out shows the amber panel; continuing with the box ticked stores and sends routerAbsent', async () => {
  const page = await openApp({
    script: "window.__TALVO_FAKE_BRIDGE__.setAnswer('is_router_reachable', () => new Promise(() => {}));",
  });
  const t0 = Date.now();
  await page.waitForSelector('app-splash [data-ref="failed"]:visible', { timeout: 15000 });
  assert.ok(Date.now() - t0 >= 3000, 'the router probe waits 3 s before giving up');
  const panel = await page.evaluate(() => {
    const s = document.querySelector('app-splash');
    const q = (r) => s.querySelector(`[data-ref="${r}"]`);
    return {
      title: q('failTitle').textContent,
      kind: q('failTitle').dataset.kind,
      card: q('card').dataset.state,
      first: q('buttons').firstElementChild.dataset.ref,
      firstLabel: q('buttons').firstElementChild.textContent,
      remember: [q('rememberRow').classList.contains('hidden'), q('remember').checked],
      routerLine: s.querySelector('[data-probe="router"]').textContent,
    };
  });
  assert.deepEqual(panel, {
    title: 'Almost there',
    kind: 'router',
    card: 'warning',
    first: 'continueAnyway',
    firstLabel: 'Continue Without Router',
    remember: [false, true],
    routerLine: 'Router at 192.168.1.1:9000 — timed out',
  });
  await page.click('app-splash [data-ref="continueAnyway"]');
  await startupDone(page);
  assert.equal((await storedConfig(page)).network.routerAbsent, true);
  const log = await calls(page);
  assert.deepEqual(log.find((c) => c.cmd === 'set_collector_router_absent').args, { absent: true });
  assert.equal(log.find((c) => c.cmd === 'start_collector').args.routerAbsent, true);
  await page.close();

  // The next start has no router line and goes straight to the connected card.
  const again = await openApp({
    fs: { 'config.json': JSON.stringify({ version: 26, network: { routerAbsent: true } }) },
  });
  await again.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 15000 });
  const probes = await again.evaluate(() =>
    [...document.querySelectorAll('app-splash .splash-line')].map((l) => l.dataset.probe),
  );
  assert.deepEqual(probes, ['dish', 'grpc', 'poll']);
  assert.ok(!(await calls(again)).some((c) => c.cmd === 'is_router_reachable'));
  await again.close();
});

test('an unreachable dish shows the dish panel with Try Again first, its checklist at the configured address', async () => {
  // The checklist names the address the user configured.
  const elsewhere = await openApp({
    extra: { is_dish_reachable: false, set_device_addresses: null },
    fs: { 'config.json': JSON.stringify({ version: 26, network: { dishAddress: 'dish.lan:9200' } }) },
  });
  await elsewhere.waitForSelector('app-splash [data-ref="failed"]:visible', { timeout: 15000 });
  assert.equal(
    await elsewhere.evaluate(() => document.querySelector('app-splash [data-ref="tips"]').children[1].textContent),
    'Your Dish should be accessible at dish.lan:9200',
  );
  await elsewhere.close();

  const page = await openApp({ extra: { is_dish_reachable: false } });
  await page.waitForSelector('app-splash [data-ref="failed"]:visible', { timeout: 15000 });
  const state = await page.evaluate(() => {
    const s = document.querySelector('app-splash');
    const q = (r) => s.querySelector(`[data-ref="${r}"]`);
    return [
      q('failTitle').textContent,
      q('card').dataset.state,
      q('buttons').firstElementChild.dataset.ref,
      q('rememberRow').classList.contains('hidden'),
      s.connection,
      s.querySelector('[data-probe="dish"]').textContent,
    ];
  });
  assert.deepEqual(state, [
    "Couldn't find your Dish",
    'failed',
    'retry',
    true,
    { dish: false, router: false, failedAt: 'dish' },
    // The back end said no at once: not a time-out.
    'Connecting to Dish at 192.168.100.1:9200 — not reachable',
  ]);
  // Opened anyway: nothing on screen claims a dish that never answered.
  await page.click('app-splash [data-ref="continueAnyway"]');
  await startupDone(page);
  await page.waitForFunction(() => window.talvo.liveView() && document.getElementById('btn-reboot-live'));
  const after = await page.evaluate(() => {
    const button = (id) => {
      const b = document.getElementById(id);
      return { disabled: b.disabled, title: b.dataset.hoverTip, faded: Number(getComputedStyle(b).opacity) < 0.8 };
    };
    return {
      log: window.talvo.getLogs().map((e) => e.message),
      strip: ['strip-download', 'strip-upload', 'strip-latency', 'strip-droprate', 'strip-satellites'].map((id) =>
        document.getElementById(id).getAttribute('value'),
      ),
      power: document.querySelector('#strip-power [data-ref="value"]').textContent,
      speed: button('btn-speedtest-live'),
      reboot: button('btn-reboot-live'),
    };
  });
  assert.ok(!after.log.includes('Connected to dish'), after.log.join('\n'));
  assert.ok(after.log.includes('Dish not reachable yet — Talvo keeps trying'), after.log.join('\n'));
  assert.deepEqual([...after.strip, after.power], ['—', '—', '—', '—', '—', '—']);
  assert.deepEqual(after.speed, { disabled: true, title: 'Speed test unavailable — router not found', faded: true });
  assert.deepEqual(after.reboot, {
    disabled: true,
    title: 'Reboot unavailable — the dish is not answering',
    faded: true,
  });
  await page.close();
});

test('the "system" theme follows the emulated colour scheme without a reload; uiScale 120 applies before the splash', async () => {
  const page = await openApp({
    colorScheme: 'light',
    fs: { 'config.json': JSON.stringify({ version: 26, appearance: { theme: 'system' }, uiScale: 120 }) },
  });
  await page.waitForSelector('app-splash');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '1.2');
  await page.waitForFunction(() => localStorage.getItem('talvo-theme') === 'system');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), true);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('light')), false);
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  await page.close();
});

test('a hidden start names the dish for the popover as a shown one does, before any dish update reaches the page', async () => {
  // The collector sends the page no dish updates while its window is hidden.
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      set_glance_identity: null,
      dish_request: JSON.stringify({
        dishGetStatus: { deviceInfo: { id: 'ut-hidden', hardwareVersion: 'rev4_prod1' } },
      }),
    },
  });
  await startupDone(page);
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_identity').length > 0);
  assert.deepEqual(
    await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_identity').map((c) => c.args)),
    [{ terminalName: 'Standard' }],
  );
  await page.close();
});

test('keys 1-9 switch views, but not in a text field, not in an open dialog and not with Ctrl held; comma opens the settings', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const visible = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('view-panel')]
        .filter((p) => !p.classList.contains('hidden'))
        .map((p) => p.getViewId()),
    );
  await page.keyboard.press('3');
  await page.waitForFunction(() => !document.getElementById('panel-network').classList.contains('hidden'));
  assert.deepEqual(await visible(), ['network']);
  assert.equal(await page.evaluate(() => document.getElementById('tab-network').getAttribute('aria-selected')), 'true');

  await page.keyboard.down('Control');
  await page.keyboard.press('5');
  await page.keyboard.up('Control');
  await page.waitForTimeout(100);
  assert.deepEqual(await visible(), ['network'], 'Ctrl+5 does not switch');

  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'typing';
    document.body.appendChild(input);
    input.focus();
  });
  await page.keyboard.type('9');
  await page.waitForTimeout(100);
  assert.deepEqual(await visible(), ['network'], 'typing does not switch');
  assert.equal(await page.evaluate(() => document.getElementById('typing').value), '9');
  await page.evaluate(() => document.getElementById('typing').blur());

  // A key pressed in an open dialog stays the dialog's.
  await page.evaluate(() => document.getElementById('translation-modal').open());
  await page.keyboard.press('9');
  await page.waitForTimeout(100);
  assert.deepEqual(await visible(), ['network'], 'a key in a dialog does not switch');
  await page.evaluate(() => document.getElementById('translation-modal').close());

  await page.keyboard.press('9');
  await page.waitForFunction(() => !document.getElementById('panel-debug').classList.contains('hidden'));
  await page.keyboard.press(',');
  await page.waitForFunction(() => !document.getElementById('panel-settings').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('settings-overlay-active')), true);
  await page.click('#panel-settings [data-action="settings-back"]');
  await page.waitForFunction(() => !document.getElementById('panel-debug').classList.contains('hidden'));
  assert.equal(await page.evaluate(() => document.body.classList.contains('settings-overlay-active')), false);

  // Zoom keys stay within 80 to 150.
  for (let i = 0; i < 12; i++) await page.keyboard.press('Control+=');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '1.5');
  await page.keyboard.press('Control+0');
  for (let i = 0; i < 8; i++) await page.keyboard.press('Control+-');
  assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '0.8');
  await page.close();
});

test('blur mode: key 0 toggles it with a 2 s banner, and it survives a reload', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  await page.keyboard.press('0');
  await page.waitForFunction(() => document.documentElement.classList.contains('privacy-mode'));
  assert.equal(
    await page.evaluate(() => document.querySelector('#action-banner .action-banner-text').textContent),
    'Blur mode enabled — sensitive data hidden',
  );
  assert.equal(await page.evaluate(() => window.talvo.config.getPrivacyMode()), true);
  await page.waitForFunction(() => document.getElementById('action-banner').classList.contains('hidden'), null, {
    timeout: 3000,
  });
  await page.waitForFunction(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).privacy.enabled === true,
  );
  const saved = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.files.get('config.json'));
  await page.close();

  const again = await openApp({ fs: { 'config.json': saved }, extra: { is_autostart_launch: true } });
  await startupDone(again);
  assert.equal(await again.evaluate(() => document.documentElement.classList.contains('privacy-mode')), true);
  assert.equal(
    await again.evaluate(() => document.querySelector('.rail-item[data-item="blur"]').classList.contains('active')),
    true,
  );
  await again.close();
});

test("a page that starts visible turns the collector's window events on (a reload follows a hidden page)", async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const sent = (await calls(page)).filter((c) => c.cmd === 'set_collector_ui_events').map((c) => c.args);
  assert.deepEqual(sent, [{ enabled: true }]);
  await page.close();
});

test("hiding the window turns the collector's window events off, showing it turns them on and flushes", async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { value: h, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
  await setHidden(true);
  await setHidden(false);
  await page.waitForTimeout(400);
  const log = (await calls(page)).filter((c) => ['set_collector_ui_events', 'collector_flush_now'].includes(c.cmd));
  assert.deepEqual(log, [
    { cmd: 'set_collector_ui_events', args: { enabled: false } },
    { cmd: 'set_collector_ui_events', args: { enabled: true } },
    { cmd: 'collector_flush_now', args: undefined },
  ]);

  // While a session records, the events stay on with the window hidden.
  await page.evaluate(() => {
    window.talvo.controller().setRecordingProbe(() => true);
    window.__TALVO_FAKE_BRIDGE__.clearCalls();
  });
  await setHidden(true);
  assert.deepEqual(
    (await calls(page)).filter((c) => c.cmd === 'set_collector_ui_events').map((c) => c.args),
    [{ enabled: true }],
  );
  await page.close();
});

test('a screenshot blurs the page only while it runs, ignores a second trigger, and says how it went', async () => {
  const script = `
    window.__captures = 0;
    window.__TALVO_FAKE_BRIDGE__.setAnswer('capture_screenshot', async () => {
      window.__captures += 1;
      const root = document.documentElement;
      const item = document.querySelector('.rail-item[data-item="screenshot"]');
      window.__during = {
        blurred: root.classList.contains('privacy-mode'),
        fadeOff: root.classList.contains('privacy-capture'),
        dimmed: item.classList.contains('opacity-40') && item.classList.contains('pointer-events-none'),
      };
      // Held until the test lets it go, so a second trigger surely lands
      // while the first capture runs.
      if (window.__hold) await new Promise((r) => (window.__release = r));
      if (window.__failCapture) throw 'no display';
      return 'talvo-screenshot-20261215_101500.png';
    });`;
  const page = await openApp({ extra: { is_autostart_launch: true }, script });
  await startupDone(page);
  const item = page.locator('.rail-item[data-item="screenshot"]');
  assert.equal(await item.count(), 1);
  assert.equal(await item.getAttribute('data-hover-tip'), await page.evaluate(() => window.talvo.t('nav.screenshot')));
  const bannerText = () =>
    page.evaluate(() => document.querySelector('#action-banner .action-banner-text')?.textContent);
  const idle = () => page.waitForFunction(() => !document.querySelector('.rail-item[data-item="screenshot"]').disabled);

  // The shortcut works inside a text field; a second trigger while the
  // first runs is dropped.
  await page.evaluate(() => {
    const field = document.createElement('input');
    field.id = 'shot-field';
    document.body.append(field);
    field.focus();
  });
  await page.evaluate(() => {
    window.__hold = true;
  });
  await page.keyboard.press('Control+Shift+C');
  await page.waitForFunction(() => window.__captures === 1 && window.__release);
  await page.keyboard.press('Control+Shift+C');
  await page.evaluate(() => window.talvo.bus.emit('screenshot:capture'));
  await page.evaluate(() => {
    window.__hold = false;
    window.__release();
  });
  await idle();
  const after = await page.evaluate(() => ({
    captures: window.__captures,
    during: window.__during,
    still: document.documentElement.classList.contains('privacy-mode'),
    fade: document.documentElement.classList.contains('privacy-capture'),
    dimmed: document.querySelector('.rail-item[data-item="screenshot"]').classList.contains('opacity-40'),
    expected: window.talvo.t('screenshot.copiedToClipboard', { filename: 'talvo-screenshot-20261215_101500.png' }),
    type: document.getElementById('action-banner').dataset.type,
  }));
  assert.deepEqual(after.during, { blurred: true, fadeOff: true, dimmed: true });
  assert.deepEqual(
    [after.captures, after.still, after.fade, after.dimmed, after.type],
    [1, false, false, false, 'success'],
  );
  assert.equal(await bannerText(), after.expected);

  // Neither Control+C nor Shift+C alone triggers.
  await page.keyboard.press('Control+C');
  await page.keyboard.press('Shift+C');
  await page.waitForTimeout(150);
  assert.equal(await page.evaluate(() => window.__captures), 1);

  await page.evaluate(() => {
    window.__failCapture = true;
  });
  await page.click('.rail-item[data-item="screenshot"]');
  await page.waitForFunction(() => document.getElementById('action-banner').dataset.type === 'error');
  assert.equal(await bannerText(), await page.evaluate(() => window.talvo.t('screenshot.failed')));
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('privacy-mode')), false);
  await page.close();
});

test('with blur mode on in the settings the capture starts at once and the blur stays', async () => {
  // The waits the page asks for between the trigger and the capture: a
  // count, not a clock, so a busy machine cannot change the answer.
  const script = `
    window.__waits = [];
    const plain = window.setTimeout;
    window.setTimeout = (fn, ms, ...rest) => {
      if (window.__triggeredAt !== undefined && window.__calledAfter === undefined) window.__waits.push(ms ?? 0);
      return plain(fn, ms, ...rest);
    };
    window.__TALVO_FAKE_BRIDGE__.setAnswer('capture_screenshot', async () => {
      window.__calledAfter = performance.now() - window.__triggeredAt;
      return 'talvo-screenshot-20261215_101500.png';
    });`;
  const page = await openApp({
    fs: { 'config.json': JSON.stringify({ version: 26, privacy: { enabled: true } }) },
    extra: { is_autostart_launch: true },
    script,
  });
  await startupDone(page);
  await page.waitForFunction(() => document.documentElement.classList.contains('privacy-mode'));
  await page.evaluate(() => {
    window.__triggeredAt = performance.now();
    window.talvo.bus.emit('screenshot:capture');
  });
  await page.waitForFunction(() => document.getElementById('action-banner').dataset.type === 'success');
  const after = await page.evaluate(() => ({
    waits: window.__waits,
    blurred: document.documentElement.classList.contains('privacy-mode'),
  }));
  assert.equal(after.waits.includes(100), false, `no 100 ms wait when the blur is already on (${after.waits})`);
  assert.equal(after.blurred, true);
  await page.close();
});

test("live charts are topped up after a reconnection, a gap over 60 s and the window's return, and only when back-filled before", async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  await page.evaluate(() => {
    window.__fill = {
      runs: [],
      results: [],
      views: 0,
      backfilled: true,
      id: 'ut-1',
      answer: { success: true, power: 40 },
    };
    window.talvo.controller().setLiveBackfill({
      run: async (id) => (
        window.__fill.runs.push([id, window.__TALVO_FAKE_BRIDGE__.calls.length]),
        window.__fill.answer
      ),
      isBackfilled: () => window.__fill.backfilled,
      terminalId: () => window.__fill.id,
      refreshView: () => window.__fill.views++,
      onResult: (r) => window.__fill.results.push(r.power),
    });
  });
  const fill = () => page.evaluate(() => window.__fill);
  const logged = (key, params) =>
    page.evaluate(
      ([k, p]) =>
        window.talvo
          .getLogs()
          .map((e) => e.message)
          .includes(window.talvo.t(k, p)),
      [key, params],
    );

  await page.evaluate(() => window.talvo.controller().refreshAfterReconnect());
  assert.deepEqual((await fill()).results, [40]);
  assert.ok(await logged('log.reconnectedRefreshing'));
  assert.ok(await logged('log.dataRefreshedAfterReconnect'));
  await page.evaluate(() => {
    window.__fill.answer = { success: false };
    return window.talvo.controller().refreshAfterReconnect();
  });
  assert.ok(await logged('log.couldNotRefreshReconnect'));
  assert.deepEqual((await fill()).results, [40], 'a failed refresh passes nothing on');

  // Gaps: only above 60 s, with a known terminal and charts back-filled before.
  const runsAfter = async (gapMs, setup = '') => {
    await page.evaluate(
      ([g, s]) => {
        window.__fill.runs = [];
        new Function(s)();
        window.talvo.bus.emit('telemetry:catchup', { gapMs: g });
      },
      [gapMs, setup],
    );
    await page.waitForTimeout(50);
    return (await fill()).runs.map((r) => r[0]);
  };
  assert.deepEqual(await runsAfter(60000), []);
  assert.deepEqual(await runsAfter(61400), ['ut-1']);
  assert.ok(
    (await page.evaluate(() => window.talvo.getLogs().map((e) => e.message))).includes(
      'Backfilling charts after 61s gap',
    ),
  );
  assert.deepEqual(await runsAfter(120000, 'window.__fill.backfilled = false;'), []);
  assert.deepEqual(await runsAfter(120000, 'window.__fill.backfilled = true; window.__fill.id = null;'), []);

  // The window's return: the view first, then the flush, 300 ms, then the charts.
  await page.evaluate(() => {
    window.__fill.id = 'ut-1';
    window.__fill.runs = [];
    window.__fill.views = 0;
    window.__TALVO_FAKE_BRIDGE__.clearCalls();
    Object.defineProperty(document, 'hidden', { value: false, configurable: true });
    window.__shownAt = performance.now();
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForFunction(() => window.__fill.runs.length === 1);
  const seen = await page.evaluate(() => ({
    views: window.__fill.views,
    flushedFirst: window.__TALVO_FAKE_BRIDGE__.calls
      .slice(0, window.__fill.runs[0][1])
      .some((c) => c.cmd === 'collector_flush_now'),
    waited: performance.now() - window.__shownAt,
  }));
  assert.equal(seen.views, 1);
  assert.equal(seen.flushedFirst, true);
  assert.ok(seen.waited >= 300);
  await page.close();
});

test('every panel shows its header and an empty state, a chunk view loads its chunk, a failed template is retried', async () => {
  let routerFailures = 1;
  const page = await openApp({
    extra: { is_autostart_launch: true },
    route: [
      [
        '**/templates/views/router.html',
        (r) => (routerFailures-- > 0 ? r.fulfill({ status: 500, body: 'down' }) : r.continue()),
      ],
    ],
  });
  await startupDone(page);
  const show = (view) =>
    page.evaluate(async (v) => {
      window.talvo.controller().switchView(v);
      const panel = document.getElementById(`panel-${v}`);
      for (let i = 0; i < 100 && !(panel.isLoaded() && !panel.classList.contains('hidden')); i++)
        await new Promise((r) => setTimeout(r, 50));
      await new Promise((r) => setTimeout(r, 100));
      const visible = [...document.querySelectorAll('view-panel')]
        .filter((p) => !p.classList.contains('hidden'))
        .map((p) => p.getViewId());
      const empty = panel.querySelector('.empty-state');
      return {
        visible,
        loaded: panel.isLoaded(),
        title: panel.querySelector('.view-title')?.textContent ?? null,
        label: window.talvo.t(`nav.${v}`),
        back: Boolean(panel.querySelector('[data-action="settings-back"]')),
        // Every view still to come says so in the same words.
        empty: empty
          ? [empty.dataset.emptyState, empty.textContent.trim() === window.talvo.t('common.comingSoon')]
          : null,
      };
    }, view);

  // The router template fails once: the panel stays empty and logged.
  const failed = await show('router');
  assert.equal(failed.loaded, false);
  assert.equal(failed.title, null);

  const chunkViews = {};
  for (const view of [
    'live',
    'session',
    'network',
    'tools',
    'devices',
    'router',
    'starlink',
    'alerts',
    'debug',
    'settings',
  ]) {
    const seen = await show(view);
    assert.deepEqual(seen.visible, [view], view);
    // The settings view is a page of its own: its frame is the way back.
    if (view === 'settings') assert.equal(seen.back, true);
    else assert.equal(seen.title, seen.label, `${view} shows its header`);
    if (chunkViews[view]) assert.deepEqual(seen.empty, [chunkViews[view], true], `${view} mounted its chunk`);
    else if (view === 'alerts') assert.equal(seen.empty, null, 'alerts shows its own table');
    else if (view === 'router') assert.notEqual(seen.empty?.[1], true, 'router is its own view, not a placeholder');
    else if (view === 'network') assert.equal(seen.empty, null, 'network shows its own table');
    else if (view === 'tools') assert.equal(seen.empty, null, 'tools shows its own panels');
    else if (view === 'devices' || view === 'debug' || view === 'starlink')
      assert.equal(seen.empty, null, `${view} is its own view`);
    else if (view === 'session') assert.notEqual(seen.empty?.[1], true, 'session is its own view, not a placeholder');
    else if (view !== 'live' && view !== 'settings')
      assert.equal(seen.empty?.[1], true, `${view} shows an empty state`);
  }
  await page.close();
  browser.check();
});

// Installed before the page's own code: every listener, subscription and
// interval is kept with the stack that made it, so that the chunk which
// owns it can be told from the shell's; a listener with a signal is gone
// when the signal aborts, as the browser drops it then.
const kCounter = `(() => {
  // The globe's imagery: the layer the page ships, so nothing leaves loopback.
  localStorage.setItem('talvo-cesium-imagery', 'local');
  Error.stackTraceLimit = 60;
  const live = new Set();
  const keyOf = new Map();
  const track = (kind, key, target) => {
    const stack = new Error().stack;
    // Below this counter and its wrapper: the caller, ours or a vendor
    // library's (the globe's own handlers live and die with the globe).
    const caller = stack.split('\\n')[3] ?? '';
    const page = (target === document || target === window) && !caller.includes('/js/vendor/');
    const entry = { kind: page ? 'page' : kind, stack };
    live.add(entry);
    if (key !== undefined) keyOf.set(key, entry);
    return entry;
  };
  const drop = (key) => {
    const entry = keyOf.get(key);
    if (!entry) return;
    live.delete(entry);
    keyOf.delete(key);
  };
  const listeners = new WeakMap();
  const domKey = (target, type, listener, options) => {
    const capture = typeof options === 'boolean' ? options : Boolean(options?.capture);
    if (!listeners.has(target)) listeners.set(target, new Map());
    const byTarget = listeners.get(target);
    const id = type + '|' + capture;
    if (!byTarget.has(id)) byTarget.set(id, new Map());
    const byType = byTarget.get(id);
    if (!byType.has(listener)) byType.set(listener, {});
    return byType.get(listener);
  };
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    const signal = typeof options === 'object' ? options?.signal : undefined;
    if (listener && !signal?.aborted) {
      const key = domKey(this, type, listener, options);
      if (!keyOf.has(key)) {
        track('dom', key, this);
        // The counter's own listeners go through the browser's own add, so
        // that they are not counted: the signal's abort and a once
        // listener's one call each end the entry.
        if (signal) add.call(signal, 'abort', () => drop(key), { once: true });
        if (typeof options === 'object' && options?.once) add.call(this, type, () => drop(key), { once: true });
      }
    }
    return add.call(this, type, listener, options);
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    if (listener) drop(domKey(this, type, listener, options));
    return remove.call(this, type, listener, options);
  };
  const setI = window.setInterval;
  const clearI = window.clearInterval;
  window.setInterval = function (...args) {
    const id = setI.apply(this, args);
    track('interval', 'i' + id);
    return id;
  };
  window.clearInterval = function (id) {
    drop('i' + id);
    return clearI.call(this, id);
  };
  window.__held = {
    watchBus(bus) {
      const keys = new Map();
      const keyFor = (name, handler) => {
        if (!keys.has(name)) keys.set(name, new Map());
        const byName = keys.get(name);
        if (!byName.has(handler)) byName.set(handler, {});
        return byName.get(handler);
      };
      const on = bus.on;
      const off = bus.off;
      bus.on = function (name, handler) {
        const key = keyFor(name, handler);
        if (!keyOf.has(key)) track('bus', key);
        return on.call(this, name, handler);
      };
      bus.off = function (name, handler) {
        drop(keyFor(name, handler));
        return off.call(this, name, handler);
      };
    },
    // What the chunk whose file name starts with \`chunk\` holds now.
    count(chunk) {
      const mark = new RegExp('/js/' + chunk + '-[A-Z0-9]+\\\\.js');
      const out = { dom: 0, page: 0, bus: 0, interval: 0 };
      for (const e of live) if (mark.test(e.stack)) out[e.kind] += 1;
      return out;
    },
  };
})();`;

const kOwnServer = { id: 'own1', name: 'Lab', server: '127.0.0.1', port: 5202, isDefault: false };
const kClients = [
  { name: 'tv', macAddress: '02:00:00:00:00:02', ipAddress: '192.0.2.11', iface: 'ETH', role: 'CLIENT' },
  { macAddress: '02:00:00:00:00:09', iface: 'WIFI_2G', role: 'CLIENT' },
];

// view: the view switched to; chunk: the file it comes in; ticking: the
// intervals it runs while shown; start(): run in the page at each visit;
// ready(): true in the page once the view has drawn what a visit draws.
const kViews = [
  {
    view: 'devices',
    chunk: 'devices',
    ready: () => document.querySelectorAll('#panel-devices [data-ref="deviceRows"] tr').length > 0,
  },
  {
    // An iperf run that never ends is under way from the first visit on: its
    // progress ticker runs while the view is shown, and only then.
    view: 'tools',
    chunk: 'tools',
    ticking: 1,
    ready: () => Boolean(document.querySelector('#panel-tools [data-ref="iperf-cancel"]:not(.hidden)')),
    start: () => {
      if (window.__TALVO_FAKE_BRIDGE__.callsOf('run_iperf').length) return;
      window.__TALVO_FAKE_BRIDGE__.setAnswer('check_port', JSON.stringify({ open: true }));
      window.__TALVO_FAKE_BRIDGE__.setAnswer('run_iperf', () => new Promise(() => {}));
      const run = () => {
        const button = document.querySelector('#panel-tools [data-ref="iperf-run"]');
        if (button && document.querySelector('#panel-tools [data-ref="iperf-server"]').value) button.click();
        else setTimeout(run, 50);
      };
      run();
    },
  },
  {
    // The globe's propagation, matching and refresh checks.
    view: 'starlink',
    chunk: 'starlink-viewer',
    ticking: 3,
    ready: () => document.getElementById('starlink-loading')?.classList.contains('hidden'),
  },
  {
    view: 'settings',
    chunk: 'diagnostics',
    ready: () => Boolean(document.querySelector('#settings-diagnostics .diagnostics-submit')),
  },
];

async function visit(page, { view, ready, start }) {
  await page.evaluate((v) => window.talvo.controller().switchView(v), view);
  if (start) await page.evaluate(start);
  await page.waitForFunction(ready, null, { timeout: 60_000 });
  // A visit's redraws: the router's answer comes in while the view is shown.
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    kClients,
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
}

test('each lazily loaded view holds no more after its second visit than after its first', async () => {
  const page = await openApp({
    extra: {
      dish_request: '{}',
      set_glance_identity: null,
      is_autostart_launch: true,
      fetch_tle_data: { error: 'Orbital elements unavailable: no cache' },
    },
    fs: { 'config.json': JSON.stringify({ version: 26, iperfServers: [kOwnServer], iperfHistory: [] }) },
    script: kCounter,
  });
  await startupDone(page);
  await page.evaluate(() => window.__held.watchBus(window.talvo.bus));
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    kClients,
  );
  const count = (chunk) => page.evaluate((c) => window.__held.count(c), chunk);
  for (const v of kViews) {
    const seen = [];
    for (let round = 0; round < 2; round += 1) {
      await visit(page, v);
      const shown = await count(v.chunk);
      await page.evaluate(() => window.talvo.controller().switchView('live'));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      seen.push({ shown, left: await count(v.chunk) });
    }
    assert.deepEqual(seen[1], seen[0], `${v.view}: a second visit holds what the first did`);
    assert.equal(seen[0].left.interval, 0, `${v.view}: no interval runs once left`);
    assert.equal(seen[0].left.page, 0, `${v.view}: nothing of it listens on the page once left`);
    assert.equal(seen[0].shown.interval, v.ticking ?? 0, `${v.view}: what ticks while it is shown`);
  }
  await page.close();
  browser.check();
});

test('the reboot countdown sends the reboot after 5 s, and never when cancelled', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true, dish_request: '{}' } });
  await startupDone(page);
  const rebootCalls = () =>
    page.evaluate(
      () =>
        window.__TALVO_FAKE_BRIDGE__.calls.filter((c) => c.cmd === 'dish_request' && c.args.command === 'reboot')
          .length,
    );

  await page.evaluate(() => window.talvo.controller().reboot.open());
  await page.click('#reboot-dialog [data-ref="confirm"]');
  // The count as the page shows it once two seconds have gone (a busy
  // machine may be a second later still): the reboot follows its last second.
  const shown = await page
    .waitForFunction(
      () => {
        const n = Number(document.querySelector('#reboot-dialog [data-ref="count"]').textContent);
        return n <= 3 ? n : null;
      },
      null,
      { timeout: 6000, polling: 50 },
    )
    .then((h) => h.jsonValue());
  assert.ok(shown >= 1, `the countdown is still running (${shown})`);
  assert.equal(await rebootCalls(), 0, 'no reboot before the countdown ends');
  await page.keyboard.press('Escape');
  assert.equal(
    await page.evaluate(() => window.talvo.controller().reboot.isOpen()),
    true,
    'Escape cannot stop a running countdown',
  );
  const t0 = Date.now();
  await page.waitForFunction(
    () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'dish_request' && c.args.command === 'reboot'),
    null,
    { timeout: 6000 },
  );
  assert.ok(Date.now() - t0 >= (shown - 1.5) * 1000);
  assert.equal(await rebootCalls(), 1);
  await page.waitForFunction(() => !window.talvo.controller().reboot.isOpen(), null, { timeout: 4000 });

  await page.evaluate(() => window.talvo.controller().reboot.open());
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.ref), 'cancel');
  await page.click('#reboot-dialog [data-ref="cancel"]');
  assert.equal(await page.evaluate(() => window.talvo.controller().reboot.isOpen()), false);
  await page.waitForTimeout(5500);
  assert.equal(await rebootCalls(), 1, 'no reboot after a cancel');
  await page.close();
  browser.check();
});

test('a reboot the dish refuses: its reason once, in the page language, and only Close left to press', async () => {
  // As the back end words the dish's refusal.
  const page = await openApp({
    extra: { is_autostart_launch: true, dish_request: '{}' },
    script:
      "window.__TALVO_FAKE_BRIDGE__.setAnswer('dish_request', ({ command }) => (command === 'reboot' ? { error: 'gRPC error: Unimplemented: Unimplemented: reboot' } : '{}'));",
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().reboot.open());
  await page.click('#reboot-dialog [data-ref="confirm"]');
  await page.waitForFunction(
    () => !document.querySelector('#reboot-dialog [data-ref="outcome"]').classList.contains('hidden'),
    null,
    { timeout: 9000 },
  );
  const shown = await page.evaluate(() => {
    const ref = (n) => document.querySelector(`#reboot-dialog [data-ref="${n}"]`);
    const visible = (n) => ref(n).offsetParent !== null;
    return {
      title: ref('outcomeTitle').textContent,
      text: ref('outcomeText').textContent,
      cancel: visible('cancel'),
      confirm: visible('confirm'),
      close: visible('closeButton'),
    };
  });
  assert.deepEqual(shown, {
    title: 'Reboot failed',
    text: 'The dish does not support the reboot command.',
    cancel: false,
    confirm: false,
    close: true,
  });
  await page.click('#reboot-dialog [data-ref="closeButton"]');
  await page.waitForFunction(() => !window.talvo.controller().reboot.isOpen());
  // Opened again, the dialog asks again.
  await page.evaluate(() => window.talvo.controller().reboot.open());
  assert.equal(
    await page.evaluate(() => document.querySelector('#reboot-dialog [data-ref="confirm"]').offsetParent !== null),
    true,
  );
  await page.close();
  browser.check();
});

test('the live charts scroll only in front of the user: not under the splash, on another view or in a hidden window', async () => {
  const page = await openApp({ extra: { dish_request: '{}', set_glance_identity: null } });
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 15000 });
  // How far each live chart's time axis moved over 3 s, in milliseconds.
  const moved = () =>
    page.evaluate(async () => {
      const ends = () => [...window.talvo.liveCharts().charts.values()].map(({ chart }) => chart.scales.x.max);
      const before = ends();
      await new Promise((r) => setTimeout(r, 3000));
      return ends().map((end, i) => end - before[i]);
    });
  const setHidden = (hidden) =>
    page.evaluate((h) => {
      Object.defineProperty(document, 'hidden', { value: h, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  const still = (shifts) => shifts.length === 5 && shifts.every((d) => d === 0);
  const scrolling = (shifts) => shifts.length === 5 && shifts.every((d) => d > 0);

  assert.ok(still(await moved()), 'the charts set up behind the splash stand still');
  await page.click('app-splash [data-ref="enter"]');
  await startupDone(page);
  const steps = [
    ['on the live view', () => {}, scrolling],
    ['on the settings view', () => page.evaluate(() => window.talvo.controller().switchView('settings')), still],
    ['back on the live view', () => page.evaluate(() => window.talvo.controller().switchView('live')), scrolling],
    ['hidden to the tray', () => setHidden(true), still],
    ['shown again', () => setHidden(false), scrolling],
  ];
  for (const [when, act, want] of steps) {
    await act();
    const shifts = await moved();
    assert.ok(want(shifts), `${when}: ${shifts.join(', ')}`);
  }
  await page.close();
});

test('a history database kept aside at start is reported in the banner until dismissed', async () => {
  const moved = '/d/talvo.db.damaged-20261215-101500';
  const message = `The history database could not be used. It was kept as ${moved} and recording goes on in a new database.`;
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      take_database_notice: {
        movedTo: moved,
        reason: 'it is not a database',
        message: "the back end's own English text",
      },
    },
  });
  await startupDone(page);
  await page.waitForFunction(() => !document.getElementById('action-banner').classList.contains('hidden'));
  const shown = await page.evaluate(() => ({
    text: document.querySelector('#action-banner .action-banner-text').textContent,
    type: document.getElementById('action-banner').dataset.type,
  }));
  assert.deepEqual(shown, { text: message, type: 'error' });
  await page.waitForTimeout(5500); // longer than a passing banner stays
  assert.equal(await page.evaluate(() => document.getElementById('action-banner').classList.contains('hidden')), false);
  await page.click('#action-banner .action-banner-dismiss');
  assert.equal(await page.evaluate(() => document.getElementById('action-banner').classList.contains('hidden')), true);
  await page.close();
});

test('a history database found damaged while recording is reported at once, when the back end says so', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true } });
  await startupDone(page);
  const banner = () => page.evaluate(() => !document.getElementById('action-banner').classList.contains('hidden'));
  assert.equal(await banner(), false);
  const moved = '/d/talvo.db.damaged-20261216-120000';
  await page.evaluate((movedTo) => {
    const fake = window.__TALVO_FAKE_BRIDGE__;
    fake.setAnswer('take_database_notice', { movedTo, reason: 'it is damaged', message: 'x' });
    fake.emit('store:database-notice', {});
  }, moved);
  await page.waitForFunction(() => !document.getElementById('action-banner').classList.contains('hidden'));
  const text = await page.evaluate(() => document.querySelector('#action-banner .action-banner-text').textContent);
  assert.equal(
    text,
    `The history database could not be used. It was kept as ${moved} and recording goes on in a new database.`,
  );
  await page.close();
});
