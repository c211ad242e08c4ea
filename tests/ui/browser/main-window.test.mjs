// What a new user meets in the main window, in Chromium with the fake
// bridge: the layout at every window size and UI scale, honest health with
// no dish or during an outage, the bandwidth items, controls that cannot
// work yet, the Data Sharing switches, the backup failure, the rail's keys,
// the icons and the interface binding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, startupDone, storedConfig, kAsked, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();

const kStatus = {
  dishGetStatus: {
    deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1', softwareVersion: '2025.1.2.3' },
    popPingLatencyMs: 24,
    popPingDropRate: 0,
    downlinkThroughputBps: 120e6,
    uplinkThroughputBps: 12e6,
    deviceState: { uptimeS: 3600 },
    obstructionStats: { fractionObstructed: 0.002 },
    dlBandwidthRestrictedReason: 'NO_LIMIT',
    ulBandwidthRestrictedReason: 'NO_LIMIT',
    readyStates: { scp: true, l1l2: true, rf: false },
  },
};

const emitDish = (page, status = kStatus) =>
  page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), status);
const liveReady = (page) =>
  page.waitForFunction(() => window.talvo.liveView() && document.getElementById('health-indicator'));

async function openLive({ viewport, ...options } = {}) {
  const page = await openApp({
    extra: { is_autostart_launch: true, dish_request: '{}', set_glance_identity: null },
    ...options,
  });
  if (viewport) await page.setViewportSize(viewport);
  await startupDone(page);
  await liveReady(page);
  return page;
}

const health = (page) =>
  page.evaluate(() => ({
    score: document.getElementById('health-score').textContent,
    status: document.getElementById('health-status').textContent,
    state: document.getElementById('health-indicator').dataset.state,
    obstruction: [...document.querySelectorAll('#strip-obstruction [data-ref]')]
      .filter((e) => e.tagName !== 'CANVAS')
      .map((e) => e.textContent),
    stale: document.getElementById('app-strip').classList.contains('is-stale'),
    strip: ['strip-download', 'strip-upload', 'strip-latency', 'strip-droprate', 'strip-satellites'].map((id) =>
      document.getElementById(id).getAttribute('value'),
    ),
    power: document.querySelector('#strip-power [data-ref="value"]').textContent,
    chartValues: [...document.querySelectorAll('[data-chart-value]')].map((e) => e.textContent),
    lastPoints: Object.values(window.talvo.liveCharts()?.buffers() ?? {}).map((points) =>
      points.length ? points.at(-1).y : 'none',
    ),
    pillsStale: document.getElementById('subsystem-pills').classList.contains('is-stale'),
    mark: [
      document.getElementById('live-indicator').textContent,
      document.getElementById('live-indicator').classList.contains('is-offline'),
    ],
  }));

test('no dish ever seen: the live view waits and the strip rates nothing; during an outage it says offline and marks the strip stale', async () => {
  const page = await openLive();
  const waiting = await health(page);
  const t = (k) => page.evaluate((key) => window.talvo.t(key), k);
  assert.notEqual(waiting.status, await t('live.health.excellent'));
  assert.equal(waiting.status, await t('glance.waiting'));
  assert.deepEqual([waiting.score, waiting.state, waiting.stale], ['—', 'waiting', false]);
  assert.ok(!waiting.obstruction.includes(await t('obstruction.noDrops')), JSON.stringify(waiting.obstruction));
  assert.ok(!waiting.obstruction.includes(await t('obstruction.excellent')));
  // Nothing measured yet: no zeros that read as measurements.
  assert.deepEqual([...waiting.strip, waiting.power], ['—', '—', '—', '—', '—', '—']);

  // A collector that reports the dish offline before it ever answered.
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', ''));
  await page.waitForTimeout(200);
  assert.equal((await health(page)).status, await t('glance.waiting'));

  await emitDish(page);
  await page.waitForFunction(() => document.getElementById('health-score').textContent === '100');
  const live = await health(page);
  assert.deepEqual([live.status, live.state, live.stale], [await t('live.health.excellent'), 'live', false]);
  assert.deepEqual(live.strip, ['120.00', '12.00', '24', '0.00', '0']);
  assert.deepEqual(
    [live.chartValues.slice(0, 3), live.pillsStale, live.mark],
    [['120.0 Mbps', '12.0 Mbps', '24 ms'], false, ['Live', false]],
  );

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', ''));
  await page.waitForFunction(() => document.getElementById('health-indicator').dataset.state === 'offline', null, {
    timeout: 6000,
  });
  const out = await health(page);
  assert.notEqual(out.status, await t('live.health.excellent'));
  assert.deepEqual([out.score, out.status, out.stale], ['—', await t('live.health.offline'), true]);
  assert.equal(await page.locator('#bandwidth-dl-status').textContent(), '—');
  // Nothing on the live view passes for current: the chart values are gone,
  // each line ends in a gap, the pills are grey and the mark says offline.
  assert.deepEqual(out.chartValues, ['—', '—', '—', '—', '—']);
  assert.deepEqual(out.lastPoints, [null, null, null, null, null]);
  assert.deepEqual([out.pillsStale, out.mark], [true, ['Offline', true]]);

  // The offline banner leaves the Debug view's tabs free, Network among them.
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.evaluate(() => window.talvo.controller().switchView('debug'));
  await page.waitForFunction(
    () => document.querySelector('#panel-debug [data-tab="network"]')?.getBoundingClientRect().width > 0,
  );
  await page.waitForFunction(() => !document.getElementById('offline-banner').classList.contains('hidden'), null, {
    timeout: 6000,
  });
  const overlap = await page.evaluate(() => {
    const banner = document.getElementById('offline-banner');
    const b = banner.getBoundingClientRect();
    return {
      shown: !banner.classList.contains('hidden'),
      hit: [...document.querySelectorAll('#panel-debug .debug-tab')]
        .filter((tab) => {
          const r = tab.getBoundingClientRect();
          return r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
        })
        .map((tab) => tab.dataset.tab),
    };
  });
  assert.deepEqual(overlap, { shown: true, hit: [] });
  await page.evaluate(() => window.talvo.controller().switchView('live'));

  await emitDish(page);
  await page.waitForFunction(() => document.getElementById('health-indicator').dataset.state === 'live');
  const back = await health(page);
  assert.deepEqual(
    [back.stale, back.pillsStale, back.mark, back.chartValues[2]],
    [false, false, ['Live', false], '24 ms'],
  );
  await page.close();
  ctx.browser.check();
});

test("a dish switch: the first dish's peaks, best latency and power figures go; a refresh that finds nothing is logged", async () => {
  const page = await openLive();
  const dish = (id, down, latency) => ({
    dishGetStatus: {
      ...kStatus.dishGetStatus,
      deviceInfo: { ...kStatus.dishGetStatus.deviceInfo, id },
      downlinkThroughputBps: down,
      popPingLatencyMs: latency,
    },
  });
  const peaks = () =>
    page.evaluate(() => ({
      download: document.getElementById('strip-download').getAttribute('peak'),
      latency: document.getElementById('strip-latency').getAttribute('peak'),
      power: document.getElementById('power-peak').textContent,
      kept: window.talvo.telemetry().getPeaks().download,
    }));
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:power', '80'));
  await emitDish(page, dish('ut-A', 300e6, 12));
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('peak') === '300.00');
  assert.deepEqual(await peaks(), { download: '300.00', latency: '12', power: '80W', kept: 300 });
  await page.waitForTimeout(600);
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:power', '30'));
  await emitDish(page, dish('ut-B', 20e6, 40));
  await page.waitForFunction(() => window.talvo.telemetry().getTerminalId() === 'ut-B');
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('peak') === '20.00');
  // Only dish B's figures: its download, its latency, the power read since.
  assert.deepEqual(await peaks(), { download: '20.00', latency: '40', power: '30W', kept: 20 });
  // The fake dish has no history to give: the switch's refresh says so.
  await page.waitForFunction(() =>
    window.talvo.getLogs().some((e) => e.message === 'Could not refresh data after dish switch'),
  );
  await page.close();
  ctx.browser.check();
});

test('bandwidth items: every rate-limit value in words; unrestricted green, a limit amber, an unknown value neutral', async () => {
  const page = await openLive();
  const cases = [
    ['NO_LIMIT', 'utils.bandwidth.unrestricted', 'tone-success'],
    ['UNKNOWN', 'utils.bandwidth.unrestricted', 'tone-success'],
    ['POLICY_LIMIT', 'utils.bandwidth.network', 'tone-warning'],
    ['OVERAGE_LIMIT', 'router.disablement.dataOverage', 'tone-warning'],
    ['SOMETHING_NEW', null, ''],
  ];
  for (const [reason, key, tone] of cases) {
    await emitDish(page, {
      dishGetStatus: {
        ...kStatus.dishGetStatus,
        dlBandwidthRestrictedReason: reason,
        ulBandwidthRestrictedReason: 'NO_LIMIT',
      },
    });
    const want = key ? await page.evaluate((k) => window.talvo.t(k), key) : 'Something New';
    await page.waitForFunction((w) => document.getElementById('bandwidth-dl-status').textContent === w, want);
    const cls = await page.evaluate(() =>
      [...document.getElementById('bandwidth-dl-status').classList].filter((c) => c.startsWith('tone-')).join(' '),
    );
    assert.equal(cls, tone, reason);
  }
  // The labels come from the catalogue.
  const labels = await page.evaluate(() =>
    [...document.querySelectorAll('#system-health-bar .health-item-label')].map((l) => l.dataset.i18n),
  );
  assert.ok(labels.includes('live.healthBar.bwDown') && labels.includes('live.healthBar.bwUp'));
  await page.close();
});

test('the charts follow the window from 1600 to 900 px wide: no horizontal scroll, values and expand buttons in view', async () => {
  const page = await openLive({ viewport: { width: 1600, height: 1000 } });
  await emitDish(page);
  await page.waitForTimeout(600);
  const measure = () =>
    page.evaluate(() => {
      const canvas = document.getElementById('panel-live').querySelector('canvas');
      const card = canvas.closest('.live-chart');
      const expand = card.querySelector('[data-expand]').getBoundingClientRect();
      const main = document.getElementById('main-content');
      return {
        canvas: canvas.getBoundingClientRect().width,
        card: card.getBoundingClientRect().width,
        expandRight: expand.right,
        scrolls:
          main.scrollWidth > main.clientWidth + 1 || document.documentElement.scrollWidth > window.innerWidth + 1,
        width: window.innerWidth,
      };
    });
  const wide = await measure();
  await page.setViewportSize({ width: 900, height: 700 });
  await page.waitForFunction(
    (w) => document.getElementById('panel-live').querySelector('canvas').getBoundingClientRect().width < w - 300,
    wide.canvas,
    { timeout: 5000 },
  );
  const narrow = await measure();
  assert.ok(narrow.canvas <= narrow.card, `canvas ${narrow.canvas} inside its card ${narrow.card}`);
  assert.ok(narrow.canvas < wide.canvas - 300, `${wide.canvas} → ${narrow.canvas}`);
  assert.equal(narrow.scrolls, false, 'no horizontal scroll');
  assert.ok(narrow.expandRight <= narrow.width, `expand button at ${narrow.expandRight} of ${narrow.width}`);
  await page.close();
});

test("at every UI scale from 80 to 150 % at 1400×900 the rail's Settings item and the live footer are inside the window", async () => {
  const page = await openLive({ viewport: { width: 1400, height: 900 } });
  for (const scale of [80, 90, 100, 110, 120, 125, 130, 140, 150]) {
    await page.evaluate((s) => window.talvo.controller().setUiScale(s), scale);
    await page.waitForTimeout(50);
    const r = await page.evaluate(() => {
      // Inside the window, and the element itself is what a click there hits
      // (not clipped, not covered).
      const check = (el) => {
        const b = el.getBoundingClientRect();
        const probe = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
        return {
          inside: b.top >= 0 && b.left >= 0 && b.bottom <= window.innerHeight + 1 && b.right <= window.innerWidth + 1,
          hit: Boolean(probe && (el === probe || el.contains(probe))),
          bottom: Math.round(b.bottom),
        };
      };
      return {
        settings: check(document.querySelector('.rail-item[data-item="settings"]')),
        footer: check(document.getElementById('system-health-bar')),
        docScrolls: document.documentElement.scrollHeight > window.innerHeight + 1,
      };
    });
    assert.deepEqual([r.settings.inside, r.settings.hit], [true, true], `Settings at ${scale} %: ${JSON.stringify(r)}`);
    assert.deepEqual([r.footer.inside, r.footer.hit], [true, true], `footer at ${scale} %: ${JSON.stringify(r)}`);
    assert.equal(r.docScrolls, false, `nothing below the window at ${scale} %`);
  }
  await page.close();
});

// The rail is placed beside the row rather than laid out in it: it must
// still fill the row's height, with the strip and the view right after it,
// under the translation bar too and at another UI scale.
test('the rail fills the row from its top to the window bottom and the strip and view follow it without a gap', async () => {
  const page = await openLive({ viewport: { width: 1280, height: 800 } });
  const layout = () =>
    page.evaluate(() => {
      const box = (sel) => {
        const b = document.querySelector(sel).getBoundingClientRect();
        return {
          left: Math.round(b.left),
          right: Math.round(b.right),
          top: Math.round(b.top),
          bottom: Math.round(b.bottom),
        };
      };
      return {
        row: box('.app-row'),
        rail: box('.app-rail'),
        settings: box('.rail-item[data-item="settings"]'),
        strip: box('#app-strip'),
        main: box('#main-content'),
        height: window.innerHeight,
      };
    });
  for (const [name, setUp] of [
    ['plain', () => {}],
    ['translation bar', () => document.getElementById('translation-bar').classList.remove('hidden')],
    ['scale 125 %', () => window.talvo.controller().setUiScale(125)],
  ]) {
    await page.evaluate(setUp);
    await page.waitForTimeout(50);
    const l = await layout();
    const at = `${name}: ${JSON.stringify(l)}`;
    // Edges that meet, within the rounding of a zoomed page.
    for (const [a, b] of [
      [l.rail.left, 0],
      [l.rail.top, l.row.top],
      [l.rail.bottom, l.row.bottom],
      [l.row.bottom, l.height],
      [l.strip.left, l.rail.right],
      [l.main.left, l.strip.right],
      [l.strip.top, l.row.top],
      [l.main.top, l.row.top],
    ])
      assert.ok(Math.abs(a - b) <= 1, `${a} vs ${b} at ${at}`);
    assert.ok(l.rail.right > l.rail.left + 30, at);
    assert.ok(l.settings.bottom <= l.rail.bottom + 1 && l.settings.left >= l.rail.left, at);
  }
  const translated = await page.evaluate(
    () => document.getElementById('translation-bar').getBoundingClientRect().bottom,
  );
  assert.ok(translated > 0, 'the translation bar is shown above the row');
  await page.close();
});

test('one arrow press after two language changes moves one tab', async () => {
  const page = await openLive();
  await page.evaluate(async () => {
    const i18n = window.talvo.i18n;
    await i18n.changeLanguage('de');
    await i18n.changeLanguage('en');
  });
  await page.focus('#tab-live');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-session');
  assert.equal(await page.evaluate(() => document.getElementById('app-rail').getActive()), 'session');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.getElementById('app-rail').getActive()), 'network');
  await page.close();
});

test('controls that cannot work yet are not shown; icons are drawn, not glyphs; unbuilt views share one wording', async () => {
  const page = await openLive();
  assert.equal(await page.locator('.rail-item[data-item="screenshot"]').count(), 1, 'the screenshot has its command');
  await emitDish(page);
  await page.waitForFunction(() => document.getElementById('health-indicator').dataset.state === 'live');
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', ''));
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'lost', null, {
    timeout: 6000,
  });
  // At the narrowest width the live view's header wraps: the banner, which
  // stays all outage long, covers none of its buttons.
  await page.setViewportSize({ width: 1024, height: 720 });
  await page.waitForTimeout(300);
  const covered = await page.evaluate(() => {
    const b = document.getElementById('offline-banner').getBoundingClientRect();
    return [...document.querySelectorAll('#panel-live button, #panel-live [role="tab"]')]
      .filter((el) => el.offsetParent !== null && !el.closest('#offline-banner'))
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
      })
      .map((el) => el.id || el.textContent.trim());
  });
  assert.deepEqual(covered, [], 'live-view controls under the offline banner');
  // The debug view is built: the banner's Diagnose opens its network tab.
  assert.equal(await page.locator('#offline-banner .btn').count(), 1);
  await page.click('#offline-banner .btn');
  await page.waitForFunction(
    () => window.talvo.controller().state.currentView === 'debug' && window.talvo.debug().state.tab === 'network',
  );

  const icons = await page.evaluate(() => ({
    rail: [...document.querySelectorAll('.rail-item')].map((b) => [
      b.dataset.item,
      b.querySelector('svg')?.dataset.icon ?? null,
      b.textContent.trim(),
    ]),
  }));
  for (const [item, icon, text] of icons.rail) {
    assert.equal(icon, item, `${item} draws its own SVG`);
    assert.equal(text, '', `${item} carries no glyph`);
  }
  await page.close();
});

test('during an outage every settings section scrolls its end above the offline banner, at 1024 and 1600 px and at 150 %', async () => {
  const page = await openLive();
  await emitDish(page);
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish-offline', ''));
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'lost', null, {
    timeout: 6000,
  });
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  const sections = await page.$$eval('.settings-nav-item', (bs) => bs.map((b) => b.dataset.section));
  assert.ok(sections.length >= 8, `settings sections: ${sections}`);
  for (const [width, height, scale] of [
    [1024, 720, 100],
    [1600, 1000, 100],
    [1024, 720, 150],
  ]) {
    await page.setViewportSize({ width, height });
    await page.evaluate((s) => window.talvo.controller().setUiScale(s), scale);
    const covered = [];
    for (const id of sections) {
      await page.click(`.settings-nav-item[data-section="${id}"]`);
      // Scrolled to its end once the section has drawn (a frame after it is shown).
      const r = await page.evaluate(
        (sid) =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              requestAnimationFrame(() => {
                const content = document.querySelector('.settings-content');
                content.scrollTop = content.scrollHeight;
                const last = document.getElementById(sid).getBoundingClientRect().bottom;
                resolve({ last, banner: document.getElementById('offline-banner').getBoundingClientRect().top });
              }),
            ),
          ),
        id,
      );
      if (r.last > r.banner)
        covered.push(`${id}: ends at ${r.last.toFixed(0)} px, banner from ${r.banner.toFixed(0)} px`);
    }
    assert.deepEqual(covered, [], `at ${width} px, ${scale} %`);
  }
  await page.evaluate(() => window.talvo.controller().setUiScale(100));
  await page.close();
});

test('Data Sharing: switches follow the answers, are disabled until asked; turning analytics off stops its timer at once', async () => {
  // Timers of 30 minutes are the analytics flush; record them.
  const script = `
    window.__analyticsTimers = [];
    const setI = window.setInterval.bind(window), clearI = window.clearInterval.bind(window);
    window.setInterval = (fn, ms, ...rest) => { const id = setI(fn, ms, ...rest); if (ms === 1800000) window.__analyticsTimers.push({ id, cleared: false }); return id; };
    window.clearInterval = (id) => { for (const t of window.__analyticsTimers) if (t.id === id) t.cleared = true; return clearI(id); };`;
  const accepted = { ...kAsked, enabled: true };
  const page = await openApp({
    fs: {
      'config.json': JSON.stringify({
        version: 26,
        analytics: accepted,
        hardware_insights: { enabled: false, consent_asked: false },
      }),
    },
    extra: {
      is_autostart_launch: true,
      submit_analytics: '{"success":true,"error":null}',
      get_retention_config: 14,
      get_session_retention_config: 0,
    },
    script,
  });
  await startupDone(page);
  assert.deepEqual(
    await page.evaluate(() => window.__analyticsTimers.map((t) => t.cleared)),
    [false],
    'collection runs',
  );
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1', null, {
    timeout: 10000,
  });
  const state = await page.evaluate(() => {
    const a = document.getElementById('setting-analytics-enabled');
    const h = document.getElementById('setting-hardware-insights-enabled');
    return {
      a: [a.checked, a.disabled],
      h: [h.checked, h.disabled],
      label: document.getElementById('setting-analytics-label').textContent,
    };
  });
  assert.deepEqual(state.a, [true, false]);
  assert.deepEqual(state.h, [false, true], 'never asked: disabled');
  assert.equal(state.label, await page.evaluate(() => window.talvo.t('settings.general.analyticsToggle')));

  // "What we collect" opens the summary.
  await page.click('#setting-analytics-details-toggle');
  assert.equal(await page.locator('#setting-analytics-details:not(.hidden)').count(), 1);

  // The first flush comes a few seconds after the start: a busy machine may
  // not be here yet, and that flush is not the closing one.
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('submit_analytics').length >= 1, null, {
    timeout: 20000,
  });
  const before = (await calls(page)).filter((c) => c.cmd === 'submit_analytics').length;
  await page.click('#setting-analytics-enabled');
  await page.waitForFunction(() => window.__analyticsTimers[0].cleared === true, null, { timeout: 2000 });
  await page.waitForFunction(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).analytics.enabled === false,
  );
  const after = (await calls(page)).filter((c) => c.cmd === 'submit_analytics').length;
  assert.ok(after - before <= 1, 'at most the closing flush');
  await page.waitForTimeout(300);
  assert.equal((await calls(page)).filter((c) => c.cmd === 'submit_analytics').length, after, 'nothing more goes out');
  assert.equal((await storedConfig(page)).analytics.consent_asked, true);

  // On again: collection starts again.
  await page.click('#setting-analytics-enabled');
  await page.waitForFunction(() => window.__analyticsTimers.length === 2 && !window.__analyticsTimers[1].cleared);
  assert.equal((await storedConfig(page)).analytics.enabled, true);
  await page.close();
});

test("Data Storage shows the settings file's retention and the back end is given it; a failed backup shows its message", async () => {
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      get_retention_config: 14,
      get_session_retention_config: 0,
      get_db_stats_cmd: JSON.stringify({
        dbSizeBytes: 0,
        telemetryCount: 0,
        sessionCount: 0,
        pingCount: 0,
        oldestTimestamp: null,
        newestTimestamp: null,
      }),
      export_db_backup_cmd: { error: 'Failed to create Downloads folder: Permission denied' },
    },
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1', null, {
    timeout: 10000,
  });
  await page.click('.settings-nav-item[data-section="settings-data"]');
  assert.equal(
    await page.locator('#data-retention-background').inputValue(),
    '30',
    "the settings file's, not the back end's 14",
  );
  assert.equal(await page.locator('#data-retention-sessions').inputValue(), '0');
  // The back end applied 14 days: it is now told the 30 the page shows; the
  // session period already agreed and is not sent.
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_retention_config').length > 0);
  const sent = await page.evaluate(() =>
    ['set_retention_config', 'set_session_retention_config'].map((c) =>
      window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args),
    ),
  );
  // (The fake keeps answering 14, so each fill sends it again.)
  assert.ok(sent[0].length >= 1 && sent[0].every((a) => a.days === 30), JSON.stringify(sent));
  assert.deepEqual(sent[1], []);
  await page.click('#data-btn-export');
  await page.waitForSelector('#data-export-result:not(.hidden)');
  assert.equal(
    await page.locator('#data-export-result').textContent(),
    // A sentence in the page's language, the back end's message as its detail.
    'The backup could not be saved: Failed to create Downloads folder: Permission denied',
  );
  assert.ok(await page.locator('#data-export-result.is-error').count());
  assert.equal(await page.locator('#data-btn-export').isDisabled(), false);
  await page.close();
});

test("binding on Linux: the machine's interfaces are offered and nothing is sent until one is picked", async () => {
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      list_network_interfaces: JSON.stringify([
        { name: 'eth0', address: '10.0.0.2' },
        { name: 'wlan0', address: '192.168.1.20' },
      ]),
      set_bind_interface: null,
    },
  });
  await startupDone(page);
  assert.ok(!(await calls(page)).some((c) => c.cmd === 'set_bind_interface'));
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1', null, {
    timeout: 10000,
  });
  await page.click('.settings-nav-item[data-section="settings-network"]');
  await page.click('#setting-bind-interface-enabled');
  await page.waitForFunction(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).network.bindInterfaceEnabled === true,
  );
  await page.waitForTimeout(100);
  const offered = await page.evaluate(() =>
    [...document.querySelectorAll('#setting-bind-interface option')].map((o) => o.value),
  );
  assert.deepEqual(offered, ['eth0', 'wlan0']);
  assert.equal((await calls(page)).filter((c) => c.cmd === 'set_bind_interface').length, 0, 'no "en0", nothing at all');
  await page.selectOption('#setting-bind-interface', 'wlan0');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_bind_interface').length === 1);
  assert.deepEqual((await calls(page)).find((c) => c.cmd === 'set_bind_interface').args, { interface: 'wlan0' });
  await page.close();
  ctx.browser.check();
});
