// The obstruction dialog, the outages-and-alerts view, the page's
// notifications and the Notifications settings section, in Chromium with
// the fake bridge and the page's clock under the test's control.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, startupDone, storedConfig, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();

const kMap = {
  dishGetObstructionMap: { numRows: 2, numCols: 2, snr: [0.8, 0.5, 0.1, -1], minElevationDeg: 25, maxThetaDeg: 65 },
};

const kStatus = {
  dishGetStatus: {
    deviceInfo: {
      id: 'ut-obs',
      hardwareVersion: 'rev4_prod1',
      softwareVersion: '2025.1.2.3',
      countryCode: '<b>GB</b>',
    },
    popPingLatencyMs: 30,
    obstructionStats: {
      fractionObstructed: 0.123,
      currentlyObstructed: true,
      validS: 43200,
      timeObstructed: 65,
      avgProlongedObstructionDurationS: 2.5,
      avgProlongedObstructionValid: true,
      patchesValid: 8000,
    },
    alignmentStats: {
      boresightAzimuthDeg: 359,
      desiredBoresightAzimuthDeg: 1,
      boresightElevationDeg: 60,
      desiredBoresightElevationDeg: 64.5,
      tiltAngleDeg: 26,
      attitudeEstimationState: 'FILTER_CONVERGED',
      attitudeUncertaintyDeg: 0.9,
    },
    gpsStats: { gpsValid: false, gpsSats: 9 },
    initializationDurationSeconds: { rfReady: 4.2, stableConnection: 125, gpsValid: 0 },
    mobilityClass: 'MOBILITY_CLASS_PORTABLE',
    ethSpeedMbps: 1000,
    isSnrAboveNoiseFloor: true,
    isSnrPersistentlyLow: true,
  },
};

// Page code: the dish's obstruction map and self-test answers.
const dishRequestScript = (selfTest) => `
  window.__TALVO_FAKE_BRIDGE__.setAnswer('dish_request', ({ command }) => {
    if (command === 'dish_get_obstruction_map') return ${JSON.stringify(JSON.stringify(kMap))};
    if (command === 'get_diagnostics') return JSON.stringify({ dishGetDiagnostics: { hardwareSelfTest: ${JSON.stringify(selfTest)}, hardwareSelfTestCodes: [] } });
    return '{}';
  });`;

const kBase = {
  is_autostart_launch: true,
  set_glance_identity: null,
  set_collector_notifications: null,
  'plugin:notification|is_permission_granted': true,
  'plugin:notification|notify': null,
};

async function feedDish(page) {
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), kStatus);
  await page.waitForFunction(() => Array.isArray(window.talvo.telemetry().getTelemetry().obstruction.snrData));
}

const modalTexts = (page) =>
  page.evaluate(() => {
    const q = (id) => document.getElementById(id);
    const txt = (id) => q(id)?.textContent;
    return {
      status: txt('obs-modal-status-text'),
      pulsing: q('obs-modal-status-dot').classList.contains('obs-dot-pulse'),
      percent: [txt('obs-modal-percent'), q('obs-modal-percent').className],
      quality: txt('obs-modal-quality'),
      bars: ['clear', 'partial', 'obstructed', 'unmapped'].map((k) => q(`obs-modal-bar-${k}`).style.width),
      counts: ['clear', 'partial', 'obstructed', 'unmapped'].map((k) => txt(`obs-modal-count-${k}`)),
      snr: ['mean', 'min', 'max'].map((k) => txt(`obs-modal-snr-${k}`)),
      dots: ['floor', 'low', 'predicted'].map((k) =>
        q(`obs-modal-snr-${k}-dot`).classList.contains('obs-dot-good') ? 'green' : 'red',
      ),
      az: [
        txt('obs-modal-az-actual'),
        txt('obs-modal-az-desired'),
        txt('obs-modal-az-delta'),
        q('obs-modal-az-delta').className,
      ],
      el: [txt('obs-modal-el-delta'), q('obs-modal-el-delta').className],
      tilt: [txt('obs-modal-tilt'), txt('obs-modal-attitude'), txt('obs-modal-uncertainty')],
      gps: [
        txt('obs-modal-gps-lat'),
        txt('obs-modal-gps-alt'),
        txt('obs-modal-gps-accuracy'),
        txt('obs-modal-gps-valid-badge'),
        txt('obs-modal-gps-sats'),
      ],
      observation: ['valid-s', 'time-obstructed', 'avg-prolonged', 'patches', 'min-elev', 'max-theta'].map((k) =>
        txt(`obs-modal-${k}`),
      ),
      hardware: [txt('obs-modal-country'), txt('obs-modal-mobility'), txt('obs-modal-ethernet')],
      selfTest: [q('obs-modal-self-test').hidden, txt('obs-modal-self-test')],
      boot: [
        q('obs-modal-init-container').hidden,
        txt('obs-modal-boot-total'),
        q('obs-modal-boot-total').querySelector('strong')?.textContent,
      ],
      tiles: [...q('obs-modal-init-grid').children].map((tile) => [
        tile.querySelector('.obs-boot-time').textContent,
        tile.querySelector('.obs-boot-label').textContent,
        Boolean(tile.dataset.tip),
      ]),
      markup: document.querySelectorAll('#obstruction-modal b, #obstruction-modal img').length,
    };
  });

test('obstruction dialog: opened from the strip card, every figure from the live record, closed by Escape', async () => {
  const page = await openApp({ extra: kBase, script: dishRequestScript(null) });
  await startupDone(page);
  await feedDish(page);
  await page.evaluate(() =>
    window.talvo.bus.emit('gps:update', {
      getLocation: { lla: { lat: 52.516301234, lon: 13.3777, alt: 41.6 }, sigmaM: 3.5 },
    }),
  );
  await page.click('#strip-obstruction');
  await page.waitForSelector('#obstruction-modal:not([hidden])');
  const seen = await modalTexts(page);
  assert.deepEqual(seen, {
    status: 'Currently Obstructed',
    pulsing: true,
    percent: ['12.3%', 'obs-percent tone-error'],
    quality: 'Poor',
    // Set with one decimal; the browser reads "25.0%" back as "25%".
    bars: ['25%', '25%', '25%', '25%'],
    counts: ['1', '1', '1', '1'],
    snr: ['0.467', '0.100', '0.800'],
    dots: ['green', 'red', 'green'],
    az: ['359.0°', '1.0°', 'Δ2.0°', 'obs-badge tone-success'],
    el: ['Δ4.5°', 'obs-badge tone-warning'],
    tilt: ['26.0°', 'Filter Converged', '0.90°'],
    gps: ['52.516301°', '42 m', '±4 m', 'No Fix', '9'],
    observation: ['12h 0m', '1m 5s', '2s', '8,000', '25.0°', '65.0°'],
    hardware: ['<b>GB</b>', 'Portable', '1000 Mbps'],
    selfTest: [true, ''],
    boot: [false, 'Stable connection in 2m 5s', '2m 5s'],
    tiles: [
      ['4s', 'RF Ready', true],
      ['2m 5s', 'Stable Connection', true],
    ],
    markup: 0,
  });
  // The map and the rings are drawn: the heatmap's centre cell is coloured.
  const painted = await page.evaluate(() => {
    const px = (id, x, y) => [...document.getElementById(id).getContext('2d').getImageData(x, y, 1, 1).data];
    return { clearCell: px('obs-modal-heatmap', 100, 100), overlayCross: px('obs-modal-overlay', 140, 5)[3] > 0 };
  });
  assert.ok(painted.clearCell[1] > painted.clearCell[0], `a clear cell is green: ${painted.clearCell}`);
  assert.ok(painted.overlayCross);

  // Refreshed every 2 s from the record: a passed self-test shows its badge.
  await page.evaluate(() => {
    window.talvo.telemetry().getTelemetry().selfTest = { status: 'PASSED', codes: [] };
  });
  await page.waitForFunction(() => !document.getElementById('obs-modal-self-test').hidden, null, { timeout: 5000 });
  assert.equal(await page.textContent('#obs-modal-self-test'), 'Pass');

  // Tooltips: the shared box shows the text of the element under the pointer.
  await page.hover('#obs-modal-init-grid .obs-boot-tile');
  await page.waitForFunction(() => document.getElementById('obs-modal-tooltip').classList.contains('visible'));
  assert.equal(await page.textContent('#obs-modal-tooltip'), 'The radio hardware became ready.');

  const opened = await page.evaluate(() => window.talvo.obstructionModal().isOpen());
  await page.keyboard.press('Escape');
  const closed = await page.evaluate(() => ({
    open: window.talvo.obstructionModal().isOpen(),
    hidden: document.getElementById('obstruction-modal').hidden,
  }));
  assert.deepEqual([opened, closed], [true, { open: false, hidden: true }]);
  await page.close();
  ctx.browser.check();
});

// GPS-clock nanoseconds of a Unix instant in ms (the dish's outage clock).
const gpsNs = (ms) => String(BigInt(ms - 315_964_800_000 + 18_000) * 1_000_000n);

test('alerts view: the three sources merged newest first, badges, durations, filters, status line aging past 300 s', async () => {
  const page = await openApp({ extra: kBase });
  await startupDone(page);
  const now = Date.parse('2026-12-15T12:00:00Z');
  await page.clock.setFixedTime(now);
  await page.evaluate(
    ({ now, outageStart }) => {
      const a = window.talvo.alerts();
      a.updateAlerts(
        {
          currentTimestampNs: '9000000000000',
          events: [
            {
              severity: 'EVENT_SEVERITY_FOO_BAR',
              reason: 'EVENT_REASON_ROUTER_REBOOT',
              startTimestampNs: '8400000000000',
              durationNs: '0',
            },
            {
              severity: 'EVENT_SEVERITY_ADVISORY',
              reason: '<img src=x onerror="window.pwned=1">',
              startTimestampNs: '7200000000000',
              durationNs: '3000000000',
            },
          ],
        },
        [{ cause: 'NO_DOWNLINK', startTimestampNs: outageStart, durationNs: '65000000000', didSwitch: true }],
      );
      a.addPageEvent({
        severity: 'EVENT_SEVERITY_WARNING',
        message: 'Dish hardware self-test failed',
        wallDate: new Date(now - 3_600_000),
      });
    },
    { now, outageStart: gpsNs(now - 94_000) },
  );
  await page.evaluate(() => window.talvo.controller().switchView('alerts'));
  await page.waitForSelector('#alerts-table-body tr[data-type]');
  const view = () =>
    page.evaluate(() => {
      const panel = document.getElementById('panel-alerts');
      return {
        rows: [...panel.querySelectorAll('#alerts-table-body tr')].map((tr) =>
          [...tr.children].map((td) => td.textContent),
        ),
        status: [
          panel.querySelector('#alerts-status-text').textContent,
          panel.querySelector('#alerts-status-text').className,
        ],
        count: panel.querySelector('#alerts-count').textContent,
        active: [...panel.querySelectorAll('[data-filter].active')].map((b) => b.dataset.filter),
        pwned: window.pwned === 1 || panel.querySelectorAll('tbody img').length > 0,
      };
    });
  const first = await view();
  const when = (msAgo) => {
    const d = new Date(now - msAgo);
    const p = (n) => String(n).padStart(2, '0');
    return `${p(d.getDate())}/${p(d.getMonth() + 1)}/${d.getFullYear()} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
  };
  assert.deepEqual(first, {
    rows: [
      ['Outage', 'No downlinkSwitched', '1m 5s', when(94_000)],
      ['FOO BAR', 'ROUTER REBOOT', '<1s', when(600_000)],
      ['Advisory', '<img src=x onerror="window.pwned=1">', '3s', when(1_800_000)],
      ['Warning', 'Dish hardware self-test failed', '—', when(3_600_000)],
    ],
    status: ['No downlink — 29s ago', 'alerts-status-text warning'],
    count: '3 events, 1 outage',
    active: ['all'],
    pwned: false,
  });

  await page.click('#panel-alerts [data-filter="outages"]');
  const outagesOnly = await view();
  assert.deepEqual(
    [outagesOnly.rows.length, outagesOnly.active, outagesOnly.status[0]],
    [1, ['outages'], 'No downlink — 29s ago'],
  );
  await page.click('#panel-alerts [data-filter="events"]');
  assert.equal((await view()).rows.length, 3);
  await page.click('#panel-alerts [data-filter="all"]');

  // 300 s after the outage ended the status line turns to the total downtime.
  await page.clock.setFixedTime(now + 271_000);
  await page.evaluate(() => window.talvo.alerts().render());
  assert.deepEqual((await view()).status, ['No recent alerts (1m 8s total downtime)', 'alerts-status-text']);

  // The view marks what it showed as seen.
  const stored = await storedConfig(page);
  assert.ok(stored.lastAlertsViewedAt >= now, String(stored.lastAlertsViewedAt));
  await page.close();
  ctx.browser.check();
});

test("the live view's banner counts the outages the alerts view shows, on the same time base", async () => {
  const page = await openApp({ extra: kBase });
  await startupDone(page);
  await page.waitForFunction(() => window.talvo.liveView() && document.getElementById('alerts-banner'));
  // The page's clock (an earlier test of this file fixed the context's).
  const now = await page.evaluate(() => Date.now());
  const banner = () =>
    page.evaluate(() => ({
      shown: !document.getElementById('alerts-banner').hidden,
      text: document.querySelector('#alerts-banner .alerts-count').textContent,
    }));
  const cases = [
    // An outage 20 s ago (GPS time) with no event log at all.
    [
      null,
      [{ cause: 'OBSTRUCTED', startTimestampNs: gpsNs(now - 20_000), durationNs: '4000000000' }],
      { shown: true, text: '1 event' },
    ],
    // An event log on the dish's own clock: its recent event and the outage both count; the one two hours old does not.
    [
      {
        currentTimestampNs: '9000000000000',
        events: [
          {
            severity: 'EVENT_SEVERITY_WARNING',
            reason: 'EVENT_REASON_ROUTER_REBOOT',
            startTimestampNs: '8940000000000',
          },
          { reason: 'OLD', startTimestampNs: '1800000000000' },
        ],
      },
      [
        { cause: 'OBSTRUCTED', startTimestampNs: gpsNs(now - 20_000) },
        { cause: 'NO_DOWNLINK', startTimestampNs: gpsNs(now - 2 * 3_600_000) },
      ],
      { shown: true, text: '2 events' },
    ],
    [
      null,
      [{ cause: 'NO_DOWNLINK', startTimestampNs: gpsNs(now - 2 * 3_600_000) }],
      { shown: false, text: '0 events' },
    ],
  ];
  for (const [log, outages, want] of cases) {
    await page.evaluate(([l, o]) => window.talvo.alerts().updateAlerts(l, o), [log, outages]);
    assert.deepEqual(await banner(), want, JSON.stringify(outages));
  }
  await page.close();
  ctx.browser.check();
});

test('alerts view: empty until the first back-fill; a growing outage list is announced from the second list on', async () => {
  const page = await openApp({ extra: kBase });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('alerts'));
  await page.waitForSelector('#panel-alerts #alerts-table-body');
  const empty = await page.evaluate(() => {
    const p = document.getElementById('panel-alerts');
    return [
      p.querySelector('#alerts-table-body').textContent,
      p.querySelector('#alerts-count').textContent,
      p.querySelector('#alerts-status-text').textContent,
    ];
  });
  assert.deepEqual(empty, ['✓No events recorded', 'No events recorded', 'No recent alerts']);
  const said = await page.evaluate(() => {
    const out = [];
    const region = () => [...document.querySelectorAll('[aria-live="assertive"]')].map((r) => r.textContent).join('|');
    const a = window.talvo.alerts();
    const o = (cause, start) => ({ cause, startTimestampNs: String(start), durationNs: '1000000000' });
    a.updateAlerts(null, [o('OBSTRUCTED', 1), o('NO_PINGS', 2)]);
    out.push(region());
    a.updateAlerts(null, [o('OBSTRUCTED', 1), o('NO_PINGS', 2), o('NO_SCHEDULE', 3)]);
    return new Promise((r) => setTimeout(() => r([...out, region()]), 200));
  });
  assert.ok(!said[0].includes('Outage detected'), said[0]);
  assert.ok(said[1].includes('Outage detected: No Schedule'), said[1]);
  await page.close();
  ctx.browser.check();
});

test('notifications: NotifyConfig at set-up and on focus changes; session and update notices only while the window is inactive', async () => {
  const page = await openApp({ extra: kBase });
  await startupDone(page);
  const configs = () =>
    page.evaluate(() =>
      window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').map((c) => JSON.parse(c.args.configJson)),
    );
  const sent = await configs();
  assert.ok(sent.length >= 2, `sent at set-up and after the permission answer: ${sent.length}`);
  // Set up with the loaded settings, before the collector starts.
  const names = (await calls(page)).map((c) => c.cmd);
  assert.ok(names.indexOf('plugin:fs|read_text_file') < names.indexOf('set_collector_notifications'));
  assert.ok(names.indexOf('set_collector_notifications') < names.indexOf('start_collector'));
  assert.deepEqual(Object.keys(sent[0]), [
    'enabled',
    'onlyWhenInactive',
    'windowActive',
    'connectivityOffline',
    'connectivityOnline',
    'obstructionHigh',
    'latencyHigh',
    'obstructionPercent',
    'obstructionSustainSeconds',
    'latencyMs',
    'latencySustainSeconds',
    'obstructionCooldownMinutes',
    'latencyCooldownMinutes',
    'onlineConfirmSeconds',
    'offlineText',
    'onlineText',
    'obstructionText',
    'latencyText',
  ]);
  const before = sent.length;
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.waitForFunction(
    (n) => window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').length >= n + 2,
    before,
  );
  // Focused, with only-when-inactive on: the collector hears windowActive
  // and the page shows nothing; once the window loses the focus it does.
  assert.equal((await configs()).at(-1).windowActive, true);
  const notify = () =>
    page.evaluate(async () => {
      const { notifications } = window.talvo;
      return [
        await notifications().notifySessionFinished({
          name: 'Roof',
          durationSeconds: 65,
          dataPoints: 65,
          autoStopped: true,
        }),
        await notifications().notifyUpdateAvailable('2.0.0'),
      ];
    });
  assert.deepEqual(await notify(), [false, false]);
  await page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event('blur'));
  });
  await page.waitForFunction(
    () =>
      JSON.parse(window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').at(-1).args.configJson)
        .windowActive === false,
  );
  assert.deepEqual(await notify(), [true, true]);
  const shown = (await calls(page)).filter((c) => c.cmd === 'plugin:notification|notify').map((c) => c.args);
  assert.deepEqual(shown, [
    { title: 'Session finished', body: 'Roof • Duration 1m 5s • 65 points • Auto-stop' },
    { title: 'Update available', body: 'Version 2.0.0 is ready to download' },
  ]);
  await page.close();
  ctx.browser.check();
});

test('notifications settings: the controls load, the slow-download pair stays hidden, empty or 0 thresholds save their defaults', async () => {
  const stored0 = {
    version: 26,
    notifications: {
      enabled: true,
      onlyWhenInactive: false,
      connectivity: { offline: true, online: false },
      thresholds: { latencyMs: 200, latencySustainSeconds: 240 },
    },
  };
  const page = await openApp({ fs: { 'config.json': JSON.stringify(stored0) }, extra: kBase });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1');
  await page.click('.settings-nav-item[data-section="settings-notifications"]');
  const controls = await page.evaluate(() => {
    const q = (id) => document.getElementById(id);
    const ids = [
      'notifications-enabled',
      'notifications-only-inactive',
      'notifications-offline',
      'notifications-online',
      'notifications-latency',
      'notifications-obstruction',
      'notifications-weather',
      'notifications-session-finished',
    ];
    return {
      switches: ids.map((id) => q(id).checked),
      thresholds: [q('threshold-latency-ms').value, q('threshold-obstruction-percent').value],
      hidden: [
        q('notifications-slow-download-row').classList.contains('hidden'),
        q('threshold-download-mbps-row').classList.contains('hidden'),
        q('notifications-slow-download').checkVisibility(),
      ],
    };
  });
  assert.deepEqual(controls, {
    switches: [true, false, true, false, true, true, true, true],
    thresholds: ['200', '10'],
    hidden: [true, true, false],
  });

  const cases = [
    // typed -> saved
    ['', 150],
    ['0', 150],
    ['75', 75],
    ['12.5', 150],
    ['-3', 150],
  ];
  for (const [typed, saved] of cases) {
    await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
    await page.fill('#threshold-latency-ms', typed);
    await page.dispatchEvent('#threshold-latency-ms', 'change');
    await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').length >= 1);
    const names = (await calls(page))
      .map((c) => c.cmd)
      .filter((c) => c === 'plugin:fs|write_text_file' || c === 'set_collector_notifications');
    const file = await storedConfig(page);
    const pushed = await page.evaluate(() =>
      JSON.parse(window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').at(-1).args.configJson),
    );
    assert.deepEqual(
      [
        file.notifications.thresholds.latencyMs,
        pushed.latencyMs,
        pushed.latencySustainSeconds,
        file.notifications.thresholds.latencySustainSeconds,
        names,
      ],
      [saved, saved, 240, 240, ['plugin:fs|write_text_file', 'set_collector_notifications']],
      `typed ${JSON.stringify(typed)}`,
    );
    assert.equal(await page.inputValue('#threshold-latency-ms'), String(saved));
  }
  // A switch saves the whole section and the collector hears it.
  await page
    .click('#notifications-only-inactive + .settings-switch-track', { force: true })
    .catch(() => page.check('#notifications-only-inactive', { force: true }));
  await page.waitForFunction(
    () =>
      window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').at(-1) &&
      JSON.parse(window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_notifications').at(-1).args.configJson)
        .onlyWhenInactive === true,
  );
  const file = await storedConfig(page);
  assert.deepEqual(
    [file.notifications._seeded, file.notifications.onlyWhenInactive, file.notifications.download.slow],
    [true, true, false],
  );
  await page.close();
  ctx.browser.check();
});
