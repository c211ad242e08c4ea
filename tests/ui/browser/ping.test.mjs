// The Network view and the Ping Targets settings section in Chromium with
// the fake bridge and a fixed page clock: the table fills from a collector
// sweep, sorts, filters and pins (the pins survive a reload), and the
// settings section keeps its ten-target limit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, storedConfig, calls, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();
const kNow = Date.parse('2026-12-15T12:00:00Z');

const kTargets = [
  { key: 'dish', address: '192.0.2.1', service: 'Your Starlink', location: '' },
  { key: 'cdn-eu', address: 'edge.eu-west-2.example.net', service: 'CDN <b>edge</b>', location: 'London' },
  { key: 'dns-us', address: '198.51.100.53', service: 'Resolver', location: 'Oregon' },
  { key: 'down', address: '203.0.113.9', service: 'Gone', location: 'Tokyo' },
];
const sweep = (ms) =>
  kTargets.map((x) => ({ ...x, latencyMs: ms[x.key] ?? 0, success: ms[x.key] != null, timestamp: kNow }));

const extra = {
  is_autostart_launch: true,
  load_ping_targets: JSON.stringify({ timestamp: kNow - 3_600_000, targets: kTargets }),
  set_collector_ping_targets: null,
  query_ping_samples_cmd: '[]',
  query_ping_samples_bucketed_cmd: '[]',
};

async function openNetwork({ fs } = {}) {
  const page = await openApp({ extra, fs });
  await page.clock.setFixedTime(kNow);
  await startupDone(page);
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.listenerCount('collector:ping') > 0);
  await page.evaluate(() => window.talvo.controller().switchView('network'));
  await page.waitForSelector('#panel-network [data-ref="rows"]');
  return page;
}
const emitSweep = (page, ms) =>
  page.evaluate((p) => window.__TALVO_FAKE_BRIDGE__.emit('collector:ping', JSON.stringify(p)), sweep(ms));
const rowKeys = (page) => page.$$eval('#panel-network tr.ping-row', (rows) => rows.map((r) => r.dataset.key));

test('sweeps fill the table and the summary; sort, filter and pins', async () => {
  const page = await openNetwork();
  await emitSweep(page, { dish: 3, 'cdn-eu': 40, 'dns-us': 90 });
  await page.waitForFunction(() => document.querySelectorAll('#panel-network tr.ping-row').length === 4);
  await emitSweep(page, { dish: 3, 'cdn-eu': 52, 'dns-us': 60 });
  await page.waitForFunction(() => document.querySelector('#panel-network [data-ref="avg"]').textContent === '38ms');

  const summary = await page.$eval('#panel-network', (p) => ({
    best:
      p.querySelector('[data-ref="best-name"]').textContent + ' ' + p.querySelector('[data-ref="best"]').textContent,
    reachable: p.querySelector('[data-ref="reachable"]').textContent,
    updated: p.querySelector('[data-ref="updated"]').textContent,
  }));
  assert.deepEqual(summary, { best: 'CDN <b>edge</b> 52ms', reachable: '3/4', updated: 'just now' });

  const row = (key) =>
    page.$eval(`#panel-network tr[data-key="${key}"]`, (r) => [...r.cells].slice(1).map((c) => c.textContent));
  assert.deepEqual(await row('down'), ['Gone', 'Tokyo', '—', '100.0%', '✕', '━']);
  assert.deepEqual(await row('cdn-eu'), ['CDN <b>edge</b>', 'London', '52.0', '0.0%', '▬', '↑']);
  assert.deepEqual((await row('dns-us')).slice(4), ['▬', '↓']);
  assert.equal(await page.$$eval('#panel-network tbody b', (b) => b.length), 0, 'service names are text');

  // Latency ascending by default, unreachable last in both directions.
  assert.deepEqual(await rowKeys(page), ['dish', 'cdn-eu', 'dns-us', 'down']);
  const header = page.locator('#panel-network th[data-sort="latencyMs"]');
  await header.click();
  assert.deepEqual(await rowKeys(page), ['dns-us', 'cdn-eu', 'dish', 'down']);
  assert.match(await header.textContent(), / ▼$/);
  await page.locator('#panel-network th[data-sort="service"]').click();
  assert.deepEqual(await rowKeys(page), ['cdn-eu', 'down', 'dns-us', 'dish']);

  await page.fill('#panel-network [data-ref="filter"]', 'OREGON');
  assert.deepEqual(await rowKeys(page), ['dns-us']);
  await page.fill('#panel-network [data-ref="filter"]', 'nowhere');
  assert.equal(await page.textContent('#panel-network tr.ping-empty-row'), 'No targets match your search');
  await page.fill('#panel-network [data-ref="filter"]', '');

  // The clock moves on: the update line counts seconds.
  await page.clock.setFixedTime(kNow + 12_000);
  await page.waitForFunction(
    () => document.querySelector('#panel-network [data-ref="updated"]').textContent === '12s ago',
  );

  // Pins are saved and come back after a reload.
  await page.click('#panel-network tr[data-key="dns-us"] [data-pin]');
  await page.click('#panel-network tr[data-key="cdn-eu"] [data-pin]');
  await page.waitForFunction(() => document.querySelectorAll('#panel-network .ping-pinned-item').length === 2);
  assert.deepEqual(await page.$$eval('#panel-network .ping-pinned-item', (l) => l.map((i) => i.textContent)), [
    'Resolver (Oregon)60ms',
    'CDN <b>edge</b> (London)52ms',
  ]);
  const stored = await storedConfig(page);
  assert.deepEqual(stored.pinnedPingTargets, ['dns-us', 'cdn-eu']);
  const pushed = (await calls(page)).filter((c) => c.cmd === 'set_collector_ping_targets');
  assert.equal(JSON.parse(pushed[0].args.targetsJson).length, 4);
  await page.close();

  const again = await openNetwork({ fs: { 'config.json': JSON.stringify(stored) } });
  await emitSweep(again, { 'dns-us': 70 });
  await again.waitForFunction(() => document.querySelectorAll('#panel-network tr.is-pinned').length === 2);
  assert.deepEqual(await again.$$eval('#panel-network tr.is-pinned', (r) => r.map((x) => x.dataset.key)), [
    'dns-us',
    'cdn-eu',
  ]);
  assert.deepEqual(
    await again.$$eval('#panel-network .ping-pinned-item', (l) => l.map((i) => [i.textContent, i.style.opacity])),
    [
      ['Resolver (Oregon)70ms', ''],
      ['CDN <b>edge</b> (London)—', '0.5'],
    ],
  );
  await again.close();
  ctx.browser.check();
});

// Bulgarian has the widest column headers of the catalogues.
test('the table stays inside its card, Trend column clear of the padding, at 1024 and 1600 px', async () => {
  const page = await openNetwork();
  await emitSweep(page, { dish: 3, 'cdn-eu': 40, 'dns-us': 90 });
  await page.waitForFunction(() => document.querySelectorAll('#panel-network tr.ping-row').length === 4);
  for (const width of [1024, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    for (const language of ['en', 'de', 'bg']) {
      await page.evaluate((l) => window.talvo.i18n.changeLanguage(l), language);
      const over = await page.$eval('#panel-network .ping-table-card', (card) => {
        const style = getComputedStyle(card);
        const inner =
          card.getBoundingClientRect().right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight);
        return [...card.querySelectorAll('th:last-child, td.ping-trend')]
          .map((cell) => cell.getBoundingClientRect().right - inner)
          .filter((px) => px > 0.5)
          .map((px) => `${px.toFixed(1)} px into the padding`);
      });
      assert.deepEqual(over, [], `${language} at ${width} px`);
    }
  }
  await page.close();
  ctx.browser.check();
});

test('charts tab: a line and a legend entry per region and pin in the theme colours; a long range asks for buckets', async () => {
  const page = await openNetwork({
    fs: { 'config.json': JSON.stringify({ version: 26, pinnedPingTargets: ['dns-us', 'cdn-eu'] }) },
  });
  await emitSweep(page, { dish: 3, 'cdn-eu': 40, 'dns-us': 90 });
  await page.clock.setFixedTime(kNow + 30_000);
  await emitSweep(page, { dish: 4, 'cdn-eu': 52, 'dns-us': 60 });
  await page.click('#panel-network [data-tab="charts"]');
  await page.waitForFunction(
    () => document.querySelectorAll('#panel-network [data-ref="pinned-legend"] .ping-legend-item').length === 2,
  );
  const drawn = await page.$eval('#panel-network', (p) => {
    const token = (name) => getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    const lines = (ref) =>
      globalThis.Chart.getChart(p.querySelector(`[data-ref="${ref}"]`)).data.datasets.map((d) => [
        d.label,
        d.borderColor,
      ]);
    return {
      regions: [...p.querySelectorAll('[data-ref="region-legend"] .ping-legend-item')].map((i) => i.textContent),
      pins: [...p.querySelectorAll('[data-ref="pinned-legend"] .ping-legend-item')].map((i) => i.textContent),
      regional: lines('regional-chart'),
      pinned: lines('pinned-chart'),
      expected: [token('--color-ping-eu'), token('--color-ping-pin-1'), token('--color-ping-pin-2')],
      emptyHidden: p.querySelector('[data-ref="pinned-empty"]').classList.contains('hidden'),
      tabs: [...p.querySelectorAll('[data-pane]')].map((x) => [x.dataset.pane, x.classList.contains('hidden')]),
    };
  });
  assert.deepEqual(drawn.regions, ['EU52ms', 'US-East—', 'US-West60ms', 'Asia-Pacific—', 'Other4ms']);
  assert.deepEqual(drawn.pins, ['Resolver (Oregon)60ms', 'CDN <b>edge</b> (London)52ms']);
  assert.ok(
    drawn.expected.every((c) => /^#[0-9a-f]{6}$/i.test(c)),
    String(drawn.expected),
  );
  assert.deepEqual(drawn.regional[0], ['EU', drawn.expected[0]]);
  assert.equal(drawn.regional.length, 5);
  assert.deepEqual(drawn.pinned, [
    ['Resolver (Oregon)', drawn.expected[1]],
    ['CDN <b>edge</b> (London)', drawn.expected[2]],
  ]);
  assert.equal(drawn.emptyHidden, true);
  assert.deepEqual(drawn.tabs, [
    ['table', true],
    ['charts', false],
  ]);

  await page.click('#panel-network [data-range="360"]');
  await page.waitForFunction(() =>
    window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'query_ping_samples_bucketed_cmd'),
  );
  const asked = (await calls(page)).find((c) => c.cmd === 'query_ping_samples_bucketed_cmd').args;
  assert.equal(asked.bucketMs, 60_000);
  assert.equal(asked.toTs - asked.fromTs, 360 * 60_000);
  assert.equal(await page.getAttribute('#panel-network [data-range="360"]', 'class'), 'ping-range is-active');
  await page.close();
  ctx.browser.check();
});

test('charts tab: every range has its time ticks at whole, even steps of the clock, written in 24 hours', async () => {
  const page = await openNetwork();
  await page.clock.setFixedTime(kNow + 97_000);
  await emitSweep(page, { dish: 3, 'cdn-eu': 40 });
  await page.click('#panel-network [data-tab="charts"]');
  await page.waitForFunction(() => globalThis.Chart?.getChart(document.querySelector('[data-ref="regional-chart"]')));
  const ranges = await page.$$eval('#panel-network [data-range]', (bs) => bs.map((b) => Number(b.dataset.range)));
  assert.deepEqual(ranges, [15, 30, 60, 360, 1440]);
  for (const [range, stepMin, label] of [
    [15, 5, /^\d{2}:\d{2}$/],
    [30, 5, /^\d{2}:\d{2}$/],
    [60, 10, /^\d{2}:\d{2}$/],
    [360, 60, /^\d{2}:00$/],
    [1440, 360, /^[A-Z][a-z]{2} \d{1,2} \d{2}:00$/],
  ]) {
    await page.click(`#panel-network [data-range="${range}"]`);
    for (const ref of ['regional-chart', 'pinned-chart']) {
      const ticks = await page.evaluate(
        ([r, minutes]) =>
          new Promise((resolve) =>
            requestAnimationFrame(() => {
              const chart = globalThis.Chart.getChart(document.querySelector(`[data-ref="${r}"]`));
              chart.update('none');
              const x = chart.scales.x;
              if (x.max - x.min !== minutes * 60_000) resolve({ wrongSpan: x.max - x.min });
              resolve(
                x.ticks.map((t) => {
                  const d = new Date(t.value);
                  return { value: t.value, label: String(t.label), minuteOfDay: d.getHours() * 60 + d.getMinutes() };
                }),
              );
            }),
          ),
        [ref, range],
      );
      const at = `${ref} over ${range} min: ${JSON.stringify(ticks)}`;
      assert.ok(Array.isArray(ticks) && ticks.length >= 3 && ticks.length <= 7, at);
      for (let i = 1; i < ticks.length; i++) assert.equal(ticks[i].value - ticks[i - 1].value, stepMin * 60_000, at);
      for (const t of ticks) {
        assert.equal(t.minuteOfDay % stepMin, 0, at);
        assert.match(t.label, label, at);
        assert.equal(new Date(t.value).getSeconds(), 0, at);
      }
    }
  }
  await page.close();
  ctx.browser.check();
});

test('refresh pings nothing while the dish is offline, and says why', async () => {
  const page = await openNetwork();
  // The dish is not live in this start-up: Refresh pings nothing.
  await page.click('#panel-network [data-ref="refresh"]');
  assert.equal((await calls(page)).filter((c) => c.cmd === 'native_ping').length, 0);
  const banner = page.locator('#panel-network [data-ref="error"]');
  await page.waitForFunction(
    () => !document.querySelector('#panel-network [data-ref="error"]').classList.contains('hidden'),
  );
  assert.equal(await banner.textContent(), 'The dish is offline: pinging needs it online. Try again once it answers.');
  // The collector's next sweep makes the note moot.
  await emitSweep(page, { dish: 3 });
  await page.clock.setFixedTime(kNow + 1000);
  await emitSweep(page, { dish: 4 });
  await page.waitForFunction(() =>
    document.querySelector('#panel-network [data-ref="error"]').classList.contains('hidden'),
  );
  await page.close();
  ctx.browser.check();
});

test('first visit with a live dish: one on-demand ping fills the table at once; a click on a row pins it', async () => {
  const page = await openApp({
    extra: {
      ...extra,
      dish_request: '{}',
      set_glance_identity: null,
      native_ping: JSON.stringify({ success: true, latencyMs: 21.5 }),
    },
  });
  await page.clock.setFixedTime(kNow);
  await startupDone(page);
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:dish',
      JSON.stringify({ dishGetStatus: { deviceInfo: { id: 'ut-ping' }, popPingLatencyMs: 30 } }),
    ),
  );
  await page.waitForFunction(() => window.talvo.telemetry().isDishLive());
  await page.evaluate(() => window.talvo.controller().switchView('network'));
  await page.waitForFunction(() => document.querySelectorAll('#panel-network tr.ping-row').length === 4);
  assert.equal(
    (await calls(page)).filter((c) => c.cmd === 'native_ping').length,
    4,
    'each target once, without Refresh',
  );
  assert.equal(await page.textContent('#panel-network [data-ref="reachable"]'), '4/4');
  // The sidebar's hint holds: a row, not only its star, pins.
  assert.equal(await page.textContent('#panel-network .ping-pinned-empty'), 'Click rows to pin targets');
  await page.click('#panel-network tr[data-key="dns-us"] .ping-location');
  await page.waitForFunction(() => document.querySelectorAll('#panel-network .ping-pinned-item').length === 1);
  assert.deepEqual((await storedConfig(page)).pinnedPingTargets, ['dns-us']);
  await page.click('#panel-network tr[data-key="dns-us"] [data-pin]');
  await page.waitForFunction(() => document.querySelectorAll('#panel-network .ping-pinned-item').length === 0);
  assert.deepEqual((await storedConfig(page)).pinnedPingTargets, []);
  await page.close();
  ctx.browser.check();
});

test('first visit before the dish has sent a sample: no blame, and the ping runs once the sample is in', async () => {
  const page = await openApp({
    extra: {
      ...extra,
      dish_request: '{}',
      set_glance_identity: null,
      native_ping: JSON.stringify({ success: true, latencyMs: 18 }),
    },
  });
  await page.clock.setFixedTime(kNow);
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('network'));
  await page.waitForSelector('#panel-network [data-ref="rows"]');
  const bannerShown = () =>
    page.$eval('#panel-network [data-ref="error"]', (b) => !b.classList.contains('hidden') && b.textContent);
  const pings = async () => (await calls(page)).filter((c) => c.cmd === 'native_ping').length;
  // A run that failed at once would have drawn its note by now.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
  assert.equal(await bannerShown(), false);
  assert.equal(await pings(), 0);
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:dish',
      JSON.stringify({ dishGetStatus: { deviceInfo: { id: 'ut-late' }, popPingLatencyMs: 30 } }),
    ),
  );
  await page.waitForFunction(() => document.querySelectorAll('#panel-network tr.ping-row').length === 4);
  assert.equal(await pings(), 4);
  assert.equal(await bannerShown(), false);
  // Later samples do not ping again: the collector's sweeps take over.
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.emit(
      'collector:dish',
      JSON.stringify({ dishGetStatus: { deviceInfo: { id: 'ut-late' }, popPingLatencyMs: 31 } }),
    ),
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 700)));
  assert.equal(await pings(), 4);
  await page.close();
  ctx.browser.check();
});

test('settings: add, edit, delete and the limit of ten', async () => {
  const custom = Array.from({ length: 9 }, (_, i) => ({
    id: `id${i}`,
    address: `192.0.2.${10 + i}`,
    label: i === 0 ? 'Home <i>NAS</i>' : '',
  }));
  const page = await openApp({
    extra,
    fs: { 'config.json': JSON.stringify({ version: 26, customPingTargets: custom }) },
  });
  await page.clock.setFixedTime(kNow);
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1');
  await page.click('[data-section="settings-ping"]');
  const count = () => page.textContent('[data-ref="ping-target-count"]');
  assert.equal(await count(), '9 of 10');
  assert.equal(await page.textContent('.ping-target-item[data-id="id0"] .ping-target-label'), 'Home <i>NAS</i>');

  // A duplicate is refused with its message.
  await page.fill('[data-ref="ping-target-address"]', ' 192.0.2.10 ');
  await page.press('[data-ref="ping-target-address"]', 'Enter');
  await page.waitForSelector('.talvo-dialog-message');
  assert.equal(await page.textContent('.talvo-dialog-message'), 'Target "192.0.2.10" already exists');
  await page.locator('[data-ref="ok"]:visible').click();

  await page.fill('[data-ref="ping-target-address"]', '192.0.2.99');
  await page.fill('[data-ref="ping-target-label"]', '  Office ');
  await page.click('[data-ref="ping-target-save"]');
  await page.waitForFunction(() => document.querySelector('[data-ref="ping-target-count"]').textContent === '10 of 10');
  assert.equal(await page.isDisabled('[data-ref="ping-target-save"]'), true, 'the eleventh cannot be added');
  let stored = await storedConfig(page);
  assert.deepEqual(stored.customPingTargets.at(-1).address, '192.0.2.99');
  assert.deepEqual(stored.customPingTargets.at(-1).label, 'Office');

  // Editing one of the ten is still allowed.
  await page.click('.ping-target-item[data-id="id1"] [data-action="edit"]');
  assert.equal(await page.textContent('[data-ref="ping-target-form-title"]'), 'Edit Ping Target');
  await page.fill('[data-ref="ping-target-label"]', 'Printer');
  await page.click('[data-ref="ping-target-save"]');
  await page.waitForFunction(
    () => document.querySelector('[data-ref="ping-target-form-title"]').textContent === 'Add Ping Target',
  );
  stored = await storedConfig(page);
  assert.equal(stored.customPingTargets.find((x) => x.id === 'id1').label, 'Printer');

  // Delete asks first, in the danger style.
  await page.click('.ping-target-item[data-id="id0"] [data-action="delete"]');
  await page.waitForSelector('.talvo-dialog-message');
  assert.equal(await page.locator('[data-ref="confirm"]:visible').getAttribute('class'), 'btn btn-danger');
  assert.equal(
    await page.textContent('.talvo-dialog-message'),
    '"192.0.2.10" (Home <i>NAS</i>)\n\nThis cannot be undone.',
  );
  await page.locator('[data-ref="confirm"]:visible').click();
  await page.waitForFunction(() => document.querySelector('[data-ref="ping-target-count"]').textContent === '9 of 10');
  stored = await storedConfig(page);
  assert.equal(
    stored.customPingTargets.some((x) => x.id === 'id0'),
    false,
  );
  const logs = await page.evaluate(() => window.talvo.getLogs().map((l) => l.message));
  assert.ok(logs.includes('Ping target "192.0.2.99" added'));
  assert.ok(logs.includes('Ping target "192.0.2.10" deleted'));
  await page.close();
  ctx.browser.check();
});

test('settings: the target fields show their whole placeholder in English, German and Japanese at 1024 px', async () => {
  const page = await openApp({ extra });
  await page.setViewportSize({ width: 1024, height: 700 });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1');
  await page.click('[data-section="settings-ping"]');
  for (const language of ['en', 'de', 'ja']) {
    await page.evaluate((l) => window.talvo.i18n.changeLanguage(l), language);
    const cut = await page.evaluate(() =>
      ['ping-target-address', 'ping-target-label'].flatMap((ref) => {
        const input = document.querySelector(`[data-ref="${ref}"]`);
        const style = getComputedStyle(input);
        const g = document.createElement('canvas').getContext('2d');
        g.font = `${style.fontSize} ${style.fontFamily}`;
        const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const need = g.measureText(input.placeholder).width;
        return need > room ? [`${input.placeholder}: ${Math.round(need)} > ${Math.round(room)}`] : [];
      }),
    );
    assert.deepEqual(cut, [], language);
  }
  await page.close();
  ctx.browser.check();
});
