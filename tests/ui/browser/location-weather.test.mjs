// Location and weather in the main window, in Chromium with the fake
// bridge: the card, dialog and settings sections of each, the place search
// answered by page.route, and screenshots of the dialogs and sections.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser, fakeBridgeScript, repoRoot } from './harness.mjs';
import { answers as baseAnswers, kAsked } from './shell-support.mjs';

let server;
let browser;
const shots = process.env.TALVO_SCREENSHOTS || path.join(repoRoot, 'build', 'screenshots');

before(async () => {
  server = await startServer();
  browser = await openBrowser();
  await fs.mkdir(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const kReply = {
  main: { temp: 11.6, feels_like: 9.8, temp_min: 9.1, temp_max: 13.4, humidity: 81, pressure: 1009 },
  wind: { speed: 11.2, deg: 250, gust: 16.4 },
  clouds: { all: 90 },
  rain: { '1h': 1.8 },
  visibility: 8000,
  weather: [{ id: 501, description: 'moderate rain', icon: '10d' }],
  sys: { sunrise: 1765785600, sunset: 1765813200 },
  name: '<i>Leith</i>',
};

const kSearchHost = 'https://nominatim.openstreetmap.org/search**';
const kRasterHost = 'https://*.basemaps.cartocdn.com/**';

async function open({ config = {}, extra = {}, colorScheme, viewport, route = [] } = {}) {
  const page = await browser.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (colorScheme) await page.emulateMedia({ colorScheme });
  // The raster map of the settings is an outside host: answered empty here.
  await page.route(kRasterHost, (r) => r.fulfill({ status: 404, body: '' }));
  for (const [glob, handler] of route) await page.route(glob, handler);
  const file = {
    version: 26,
    analytics: kAsked,
    hardware_insights: kAsked,
    appearance: { theme: colorScheme === 'light' ? 'light' : 'dark' },
    ...config,
  };
  const all = baseAnswers({
    set_collector_weather_key: null,
    set_collector_manual_gps: null,
    gps_set_source: null,
    gps_stop_source: null,
    gps_list_serial_ports: [{ name: '/dev/ttyUSB0', port_type: 'USB' }],
    read_app_secret: null,
    is_autostart_launch: true,
    is_tray_title_supported: false,
    'plugin:autostart|is_enabled': false,
    ...extra,
  });
  await page.addInitScript({
    content: await fakeBridgeScript({ answers: all, fs: { 'config.json': JSON.stringify(file) } }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
  return page;
}

const emit = (page, name, payload) =>
  page.evaluate(([n, p]) => window.__TALVO_FAKE_BRIDGE__.emit(n, p), [name, payload]);
const argsOf = (page, cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args), cmd);
const stored = (page) => page.evaluate(() => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')));
const fix = (extra = {}) => ({
  latitude: 55.97612,
  longitude: -3.17145,
  altitude: 31.4,
  speed_knots: null,
  heading: null,
  satellites: 9,
  fix_quality: 1,
  hdop: 1.3,
  utc_time: '120000',
  raw_sentence: '$GPGGA,120000,5558.567,N,00310.287,W,1,09,1.3,31.4,M,,,,*4A',
  source_type: 'nmea_tcp',
  ...extra,
});

async function openSettings(page, section) {
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(
    () => Number(document.getElementById('panel-settings')?.dataset.settingsShown) >= 1,
    null,
    { timeout: 10000 },
  );
  await page.click(`.settings-nav-item[data-section="${section}"]`);
}

test('an external fix fills the card and the dialog; satellites light round(n / 14 x 6) bars', async () => {
  const page = await open({
    config: {
      geolocation: {
        activeSourceId: 'gps-1-1',
        sources: [
          {
            id: 'gps-1-1',
            name: 'Boat GPS',
            type: 'nmea_tcp',
            config: { host: '127.0.0.1', tcp_port: 10110 },
            priority: 0,
            enabled: true,
          },
        ],
      },
    },
  });
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('gps_set_source').length === 1);
  assert.deepEqual((await argsOf(page, 'gps_set_source'))[0], {
    config: { source_type: 'nmea_tcp', host: '127.0.0.1', tcp_port: 10110 },
  });
  const cases = [
    [14, 6],
    [7, 3],
    [0, 0],
    [1, 0],
    [2, 1],
    [30, 6],
  ];
  await emit(page, 'gps:external', fix());
  await page.waitForFunction(() =>
    document.querySelector('location-card [data-ref="coords"]')?.textContent.includes('55.9761'),
  );
  assert.equal(await page.locator('location-card [data-ref="coords"]').textContent(), '55.9761°, -3.1715°');
  assert.equal(await page.locator('location-card [data-ref="sourceName"]').textContent(), 'Boat GPS');
  await page.click('location-card');
  await page.waitForSelector('#location-modal:not([hidden])');
  for (const [sats, lit] of cases) {
    await emit(page, 'gps:external', fix({ satellites: sats }));
    await page.waitForFunction((n) => document.getElementById('location-modal-sats').textContent === String(n), sats);
    assert.equal(await page.locator('#location-modal-sat-bars i.lit').count(), lit, `${sats} satellites`);
  }
  assert.equal(await page.locator('#location-modal-lat').textContent(), '55.976120°');
  assert.equal(await page.locator('#location-modal-accuracy').textContent(), '±7 m');
  assert.equal(await page.locator('#location-modal-gps-badge').textContent(), 'GPS valid');
  // The GPS position became the saved location ("gps").
  const saved = (await stored(page)).location;
  assert.deepEqual([saved.lat, saved.lon, saved.source], [55.97612, -3.17145, 'gps']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#location-modal').isHidden(), true);
  await page.close();
  browser.check();
});

test('a repeated fix leaves the card as it is; a moved one moves its text, map and dot', async () => {
  const page = await open({
    config: {
      geolocation: {
        activeSourceId: 'gps-1-1',
        sources: [
          {
            id: 'gps-1-1',
            name: 'Boat GPS',
            type: 'nmea_tcp',
            config: { host: '127.0.0.1', tcp_port: 10110 },
            priority: 0,
            enabled: true,
          },
        ],
      },
    },
  });
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('gps_set_source').length === 1);
  await emit(page, 'gps:external', fix());
  await page.waitForFunction(() => document.querySelector('location-card')?.dot);
  // The map's zoom to the first fix is animated; the card is still after it.
  await page.waitForTimeout(1000);
  await page.evaluate(() => {
    const card = document.querySelector('location-card');
    window.__cardChanges = [];
    new MutationObserver((list) =>
      window.__cardChanges.push(...list.map((m) => `${m.type} ${m.attributeName ?? ''} ${m.target.nodeName}`)),
    ).observe(card, { subtree: true, childList: true, attributes: true, characterData: true });
    window.__moves = 0;
    card.map.on('move', () => window.__moves++);
  });
  const card = () =>
    page.evaluate(() => {
      const c = document.querySelector('location-card');
      const centre = c.map.getCenter();
      const dot = c.dot.getLatLng();
      return {
        changes: window.__cardChanges.splice(0),
        moves: window.__moves,
        coords: c.ref('coords').textContent,
        centre: [centre.lat, centre.lng],
        dot: [dot.lat, dot.lng],
      };
    });
  const cases = [
    {
      name: 'the same fix twice',
      fixes: [fix(), fix()],
      coords: '55.9761°, -3.1715°',
      at: [55.97612, -3.17145],
      changed: false,
    },
    {
      name: 'a moved fix',
      fixes: [fix({ latitude: 56.0001, longitude: -3.2002 })],
      coords: '56.0001°, -3.2002°',
      at: [56.0001, -3.2002],
      changed: true,
    },
  ];
  for (const { name, fixes, coords, at, changed } of cases) {
    const before = (await card()).moves;
    for (const f of fixes) await emit(page, 'gps:external', f);
    // Long enough for the map's pan to the new fix to end.
    await page.waitForTimeout(1000);
    const r = await card();
    assert.equal(r.coords, coords, name);
    assert.deepEqual(r.dot, at, name);
    // The map centres to its own whole pixels (about 0.002° at this zoom).
    assert.ok(
      r.centre.every((v, i) => Math.abs(v - at[i]) < 0.005),
      `${name}: centred on ${r.centre}`,
    );
    if (changed)
      assert.ok(
        r.changes.length > 0 && r.moves > before,
        `${name}: ${r.changes.length} changes, ${r.moves - before} moves`,
      );
    else assert.deepEqual({ changes: r.changes, moves: r.moves - before }, { changes: [], moves: 0 }, name);
  }
  await page.close();
  browser.check();
});

test('place search: it says it is searching, that it found nothing, and that the search failed', async () => {
  const answers = [];
  const page = await open({
    route: [[kSearchHost, (r) => answers.shift()(r)]],
  });
  await openSettings(page, 'settings-geolocation');
  const line = () => page.$eval('#geo-search-result', (n) => [n.textContent, n.classList.contains('is-error')]);
  let release;
  const held = new Promise((r) => (release = r));
  answers.push(async (r) => {
    await held;
    r.fulfill({ status: 200, contentType: 'application/json', body: '[]' });
  });
  await page.fill('#geo-search-input', 'Nowhere at all');
  await page.press('#geo-search-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('geo-search-result').textContent === 'Searching…');
  release();
  await page.waitForFunction(() => document.getElementById('geo-search-result').textContent !== 'Searching…');
  assert.deepEqual(await line(), ['No places found', false]);
  // One search a second.
  await page.waitForTimeout(1100);
  answers.push((r) => r.abort('connectionrefused'));
  await page.press('#geo-search-input', 'Enter');
  await page.waitForFunction(() => document.getElementById('geo-search-result').classList.contains('is-error'));
  assert.deepEqual(await line(), ['The place search failed', true]);
  assert.equal(await page.locator('#geo-save-location').isHidden(), true, 'nothing to save');
  await page.close();
  browser.check();
});

test('place search: one request per second, the first result pending, its name shown as text', async () => {
  let requests = [];
  const page = await open({
    route: [
      [
        kSearchHost,
        (r) => {
          requests.push(r.request().url());
          r.fulfill({
            status: 200,
            contentType: 'application/json',
            body: JSON.stringify([
              { lat: '48.8566', lon: '2.3522', display_name: '<img src=x onerror=alert(1)>Paris' },
            ]),
          });
        },
      ],
    ],
  });
  await openSettings(page, 'settings-geolocation');
  await page.fill('#geo-search-input', 'Paris');
  // Twenty searches within one task, so well inside a second even on a busy machine.
  await page.evaluate(() => {
    const input = document.getElementById('geo-search-input');
    for (let i = 0; i < 20; i++) input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  });
  await page.waitForFunction(() => document.getElementById('geo-search-result').textContent.endsWith('Paris'));
  assert.equal(requests.length, 1);
  const url = new URL(requests[0]);
  assert.deepEqual(
    [url.pathname, url.searchParams.get('format'), url.searchParams.get('q')],
    ['/search', 'json', 'Paris'],
  );
  assert.equal(await page.locator('#geo-search-result').textContent(), '<img src=x onerror=alert(1)>Paris');
  assert.equal(await page.locator('#geo-search-result img').count(), 0);
  assert.equal(await page.locator('#geo-pending-coords').textContent(), '48.8566°, 2.3522°');
  await page.waitForTimeout(1100);
  await page.press('#geo-search-input', 'Enter');
  await page.waitForFunction(() => true);
  await page.waitForTimeout(200);
  assert.equal(requests.length, 2);
  // Save Location: a manual location, sent to the collector.
  await page.click('#geo-save-location');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_collector_manual_gps').length > 0);
  assert.deepEqual((await argsOf(page, 'set_collector_manual_gps')).at(-1), { lat: 48.8566, lon: 2.3522 });
  const loc = (await stored(page)).location;
  assert.deepEqual([loc.lat, loc.lon, loc.source], [48.8566, 2.3522, 'manual']);
  // A live position never moves a manual location.
  await emit(page, 'gps:external', fix());
  await page.waitForTimeout(100);
  assert.equal((await stored(page)).location.source, 'manual');
  assert.equal((await stored(page)).location.lat, 48.8566);
  await page.close();
  browser.check();
});

test('sources: the first source added connects; sentences in the console, escaped, filtered', async () => {
  const page = await open();
  await openSettings(page, 'settings-geolocation');
  // Closed while there is no source.
  assert.equal(await page.evaluate(() => document.getElementById('geo-sources-group').open), false);
  await page.click('#geo-sources-group > summary');
  await page.click('#geo-add-source');
  await page.fill('#geo-add-name', 'Mast GPS');
  await page.selectOption('#geo-add-type', 'nmea_tcp');
  await page.fill('#geo-add-fields [data-key="host"]', '127.0.0.1');
  await page.click('#geo-add-submit');
  const src = (await stored(page)).geolocation;
  assert.equal(src.sources.length, 1);
  assert.match(src.sources[0].id, /^gps-\d+-\d+$/);
  assert.deepEqual(src.sources[0].config, { host: '127.0.0.1', tcp_port: 10110 });
  assert.equal(src.activeSourceId, src.sources[0].id);
  // Active means connected: no Reconnect to find first.
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('gps_set_source').length === 1);
  assert.deepEqual((await argsOf(page, 'gps_set_source'))[0], {
    config: { source_type: 'nmea_tcp', host: '127.0.0.1', tcp_port: 10110 },
  });
  await page.waitForSelector('.geo-source-card[data-state="connected"]');
  await page.click('#geo-console-group > summary');
  await emit(page, 'gps:external', fix({ raw_sentence: '$GPRMC,<b>bold</b>' }));
  await emit(page, 'gps:checksum-error', '$GPGGA,broken*00');
  await page.waitForFunction(() => document.querySelectorAll('#geo-console div').length === 2, null, { timeout: 3000 });
  const lines = await page.locator('#geo-console div').allTextContents();
  assert.match(lines[0], /^\d\d:\d\d:\d\d \[Mast GPS\] \$GPRMC,<b>bold<\/b>$/);
  assert.equal(await page.locator('#geo-console b').count(), 0);
  assert.equal(await page.locator('#geo-console .is-error').count(), 1);
  await page.selectOption('#geo-console-filter', 'GGA');
  assert.equal(await page.locator('#geo-console div').count(), 1);
  assert.equal(await page.locator('#geo-live-lat').textContent(), '55.9761°');
  assert.equal(await page.locator('#geo-live-accuracy').textContent(), '±6.5m');
  await page.close();
  browser.check();
});

test('the live panel shows a fix that arrived before the section was opened', async () => {
  const geolocation = {
    activeSourceId: 'gps-1-1',
    autoFallback: false,
    sources: [
      {
        id: 'gps-1-1',
        name: 'Mast GPS',
        type: 'nmea_tcp',
        config: { host: '127.0.0.1', tcp_port: 10110 },
        priority: 0,
        enabled: true,
      },
    ],
  };
  const page = await open({ config: { geolocation } });
  // The active source is reconnected at start; the fix comes before Settings is ever opened.
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('gps_set_source').length > 0);
  await emit(page, 'gps:external', fix());
  await page.waitForFunction(() =>
    document.querySelector('location-card [data-ref="coords"]')?.textContent.includes('55.9761'),
  );
  await openSettings(page, 'settings-geolocation');
  assert.equal(await page.locator('#geo-live-lat').textContent(), '55.9761°');
  assert.equal(await page.locator('#geo-live-status').textContent(), 'Connected to Mast GPS');
  await page.close();
  browser.check();
});

// The receiver loses its fix, regains it, then the reader's server goes
// away: the card, the live panel and the source card say the same thing at
// each step, and the header never names a source its card shows as gone.
test('a lost fix shows as lost everywhere; the header follows the source card', async () => {
  const geolocation = {
    activeSourceId: 'gps-1-1',
    autoFallback: false,
    sources: [
      {
        id: 'gps-1-1',
        name: 'Mast GPS',
        type: 'nmea_tcp',
        config: { host: '127.0.0.1', tcp_port: 10110 },
        priority: 0,
        enabled: true,
      },
    ],
  };
  const page = await open({ config: { geolocation } });
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('gps_set_source').length > 0);
  await openSettings(page, 'settings-geolocation');
  const seen = () =>
    page.evaluate(() => ({
      card: document.querySelector('location-card [data-ref="coords"]')?.textContent,
      dot: document.querySelector('location-card [data-ref="sourceDot"]')?.dataset.state,
      status: document.getElementById('geo-live-status').textContent,
      lat: document.getElementById('geo-live-lat').textContent,
      source: document.querySelector('.geo-source-card')?.dataset.state,
      badge: document.querySelector('.geo-source-card .geo-source-badge')?.textContent,
    }));
  const steps = [
    [
      'a fix',
      () => emit(page, 'gps:external', fix()),
      {
        card: '55.9761°, -3.1715°',
        dot: 'green',
        status: 'Connected to Mast GPS',
        lat: '55.9761°',
        source: 'connected',
      },
    ],
    [
      'the receiver loses its fix',
      () =>
        emit(
          page,
          'gps:external',
          fix({
            latitude: null,
            longitude: null,
            altitude: null,
            fix_quality: 0,
            raw_sentence: '$GPRMC,120001.00,V,,,,,,,010124,,,N*5B',
          }),
        ),
      { card: 'No fix', dot: 'amber', status: 'No fix', lat: '—', source: 'noFix', badge: 'No fix' },
    ],
    [
      'and regains it',
      () => emit(page, 'gps:external', fix({ latitude: 55.9771 })),
      {
        card: '55.9771°, -3.1715°',
        dot: 'green',
        status: 'Connected to Mast GPS',
        lat: '55.9771°',
        source: 'connected',
      },
    ],
    [
      'the sentence server goes away',
      () => emit(page, 'gps:source-disconnected', 'nmea_tcp'),
      { dot: 'muted', status: 'Disconnected', lat: '—', source: 'disconnected', badge: 'Disconnected' },
    ],
  ];
  for (const [name, act, want] of steps) {
    await act();
    await page
      .waitForFunction(
        (w) => {
          const status = document.getElementById('geo-live-status').textContent;
          const state = document.querySelector('.geo-source-card')?.dataset.state;
          return status === w.status && state === w.source;
        },
        want,
        { timeout: 3000 },
      )
      .catch(() => {});
    const got = await seen();
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${name}: ${k}`);
    if (want.source === 'noFix')
      await page.screenshot({ path: path.join(shots, 'settings-geolocation-no-fix.png'), fullPage: true });
  }
  await page.close();
  browser.check();
});

const weatherConfig = {
  weather: { enabled: true, tempUnit: 'C', windUnit: 'ms' },
  location: { lat: 55.95, lon: -3.19, alt: null, source: 'manual', promptDismissed: false },
};

test('weather: the card fills from the reply with its risk; the risk event goes out', async () => {
  const page = await open({
    config: weatherConfig,
    extra: { read_app_secret: 'abc123', fetch_weather: JSON.stringify(kReply) },
  });
  await page.waitForFunction(
    () =>
      !document.getElementById('weather-widget').classList.contains('hidden') &&
      document.getElementById('weather-widget').getAttribute('temp') === '12°C',
  );
  const card = await page.evaluate(() => {
    const c = document.getElementById('weather-widget');
    return {
      desc: c.getAttribute('desc'),
      wind: c.getAttribute('wind'),
      hum: c.getAttribute('humidity'),
      rain: c.getAttribute('rain'),
      risk: c.dataset.risk,
    };
  });
  assert.deepEqual(card, { desc: 'Moderate rain', wind: '11.2 m/s', hum: '81%', rain: 'Rain 1.8 mm', risk: 'warning' });
  assert.deepEqual((await argsOf(page, 'fetch_weather'))[0], { lat: 55.95, lon: -3.19, apiKey: 'abc123' });
  assert.deepEqual((await argsOf(page, 'set_collector_weather_key')).at(-1), { apiKey: 'abc123' });
  await page.close();
  browser.check();
});

test('weather: an invalid key turns the card to its error state', async () => {
  const page = await open({
    config: weatherConfig,
    extra: { read_app_secret: 'bad', fetch_weather: { error: 'Weather request failed: Invalid API key' } },
  });
  await page.waitForFunction(() => document.getElementById('weather-widget').dataset.state === 'error');
  assert.equal(await page.evaluate(() => document.getElementById('weather-widget').getAttribute('temp')), 'Error');
  assert.equal(await page.evaluate(() => document.getElementById('weather-widget').getAttribute('desc')), 'Invalid');
  await page.close();
  browser.check();
});

test('weather settings: Save keeps the key out of config.json; Test and Remove', async () => {
  const page = await open({
    config: { weather: { enabled: false, tempUnit: 'C', windUnit: 'mph' }, location: weatherConfig.location },
    extra: {
      store_app_secret: null,
      delete_app_secret: null,
      validate_weather_key: false,
      fetch_weather: { error: 'Invalid API key' },
    },
  });
  await openSettings(page, 'settings-weather');
  await page.check('#weather-enabled');
  await page.waitForSelector('#weather-settings:not(.hidden)');
  await page.click('#btn-test-weather-key');
  assert.equal(await page.locator('#weather-key-status').textContent(), 'Enter an API key first');
  await page.fill('#weather-api-key', 'secret-key-0123456789');
  await page.click('#btn-test-weather-key');
  await page.waitForFunction(() => document.getElementById('weather-key-status').textContent === 'Invalid');
  await page.click('#btn-save-weather');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('store_app_secret').length === 1);
  await page.waitForFunction(() => document.getElementById('weather-save-status').textContent === 'Settings saved');
  assert.deepEqual((await argsOf(page, 'store_app_secret'))[0], {
    key: 'openweather-api-key',
    value: 'secret-key-0123456789',
  });
  const text = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.files.get('config.json'));
  assert.equal(text.includes('secret-key-0123456789'), false);
  assert.equal(JSON.parse(text).weather.enabled, true);
  assert.equal(JSON.parse(text).weather.windUnit, 'mph');
  await page.click('#btn-remove-weather-key');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('delete_app_secret').length === 1);
  assert.deepEqual((await argsOf(page, 'delete_app_secret'))[0], { key: 'openweather-api-key' });
  await page.waitForFunction(() => document.getElementById('weather-widget').classList.contains('hidden'));
  assert.deepEqual((await argsOf(page, 'set_collector_weather_key')).at(-1), { apiKey: null });
  assert.equal((await stored(page)).weather.enabled, false);
  await page.close();
  browser.check();
});

test('weather key test: Invalid only for a key the service refuses; the status follows the key in the field', async () => {
  const page = await open({
    config: { weather: { enabled: false, tempUnit: 'C', windUnit: 'ms' }, location: weatherConfig.location },
    extra: { validate_weather_key: false, fetch_weather: JSON.stringify(kReply) },
  });
  await openSettings(page, 'settings-weather');
  await page.check('#weather-enabled');
  await page.waitForSelector('#weather-settings:not(.hidden)');
  const keyStatus = () =>
    page.$eval('#weather-key-status', (n) =>
      n.classList.contains('hidden') ? null : [n.textContent, n.dataset.statusType],
    );
  await page.click('#btn-test-weather-key');
  assert.deepEqual(await keyStatus(), ['Enter an API key first', 'error']);
  await page.fill('#weather-api-key', 'secret-key-0123456789');
  assert.equal(await keyStatus(), null, 'a key typed takes back "Enter an API key first"');
  // validate_weather_key answers no for every failure; the page asks why.
  for (const [name, valid, weather, want] of [
    ['a key the service takes', true, JSON.stringify(kReply), ['Valid', 'success']],
    ['a key the service refuses', false, { error: 'Invalid API key' }, ['Invalid', 'error']],
    [
      'a service out of reach',
      false,
      { error: "Request failed: Failed to connect to 127.0.0.1 port 9: Couldn't connect to server" },
      ['The weather service could not be reached', 'error'],
    ],
    ['another answer', false, { error: 'API error: 429' }, ['Test failed: API error: 429', 'error']],
  ]) {
    await page.evaluate(
      ([v, w]) => {
        window.__TALVO_FAKE_BRIDGE__.setAnswer('validate_weather_key', v);
        window.__TALVO_FAKE_BRIDGE__.setAnswer('fetch_weather', w);
      },
      [valid, weather],
    );
    await page.click('#btn-test-weather-key');
    await page.waitForFunction(() => !document.getElementById('btn-test-weather-key').disabled);
    assert.deepEqual(await keyStatus(), want, name);
  }
  // Tested good, then a save whose key the store refuses: weather goes off.
  // Turned on again, the field keeps the typed key, and says nothing of it
  // that no longer holds.
  await page.evaluate(() => {
    window.__TALVO_FAKE_BRIDGE__.setAnswer('validate_weather_key', true);
    window.__TALVO_FAKE_BRIDGE__.setAnswer('store_app_secret', { error: 'keyring_write_failed: no keyring' });
  });
  await page.click('#btn-test-weather-key');
  await page.waitForFunction(() => document.getElementById('weather-key-status').textContent === 'Valid');
  await page.click('#btn-save-weather');
  await page.waitForFunction(() => document.getElementById('weather-save-status').classList.contains('is-error'));
  assert.equal(await page.isChecked('#weather-enabled'), false);
  await page.check('#weather-enabled');
  await page.waitForSelector('#weather-settings:not(.hidden)');
  await page.waitForTimeout(200);
  assert.equal(await page.inputValue('#weather-api-key'), 'secret-key-0123456789');
  assert.deepEqual(await keyStatus(), ['Valid', 'success'], 'the key shown is the key tested');
  await page.fill('#weather-api-key', 'another-key');
  assert.equal(await keyStatus(), null);
  await page.close();
  browser.check();
});

test('geolocation settings: "Saved" only on a place the user saved, a GPS or dish position says which', async () => {
  for (const [source, want] of [
    ['manual', 'Saved'],
    ['gps', 'Last GPS position'],
    ['dish', 'Last position from the dish'],
  ]) {
    const page = await open({ config: { location: { lat: 55.95, lon: -3.19, alt: null, source } } });
    await openSettings(page, 'settings-geolocation');
    await page.waitForFunction(() => document.getElementById('geo-pending-coords')?.textContent);
    assert.equal(await page.evaluate(() => document.getElementById('geo-saved-badge').textContent), want, source);
    await page.close();
  }
  browser.check();
});

test('weather settings without a keyring: the units are saved, the key is not (weather stays off), and the reason is said in words', async () => {
  const page = await open({
    config: { weather: { enabled: false, tempUnit: 'C', windUnit: 'ms' }, location: weatherConfig.location },
    extra: {
      store_app_secret: {
        error:
          'keyring_write_failed: org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.secrets was not provided by any .service files',
      },
      read_app_secret: { error: 'keyring_read_failed: org.freedesktop.secrets was not provided' },
      fetch_weather: JSON.stringify(kReply),
    },
  });
  await openSettings(page, 'settings-weather');
  await page.check('#weather-enabled');
  await page.waitForSelector('#weather-settings:not(.hidden)');
  await page.fill('#weather-api-key', 'secret-key-0123456789');
  await page.check('input[name="weather-temp-unit"][value="F"]');
  await page.check('input[name="weather-wind-unit"][value="mph"]');
  await page.click('#btn-save-weather');
  await page.waitForFunction(() => document.getElementById('weather-save-status').classList.contains('is-error'));
  const shown = await page.evaluate(() => {
    const el = document.getElementById('weather-save-status');
    const box = el.getBoundingClientRect();
    const group = el.parentElement.getBoundingClientRect();
    return { text: el.textContent, inside: box.right <= group.right + 0.5 && el.scrollWidth <= el.clientWidth + 1 };
  });
  assert.match(
    shown.text,
    /^The units are saved, but the API key could not be kept: this computer has no keyring service running/,
  );
  assert.doesNotMatch(shown.text, /keyring_write_failed|org\.freedesktop/);
  assert.equal(shown.inside, true, 'the message is not clipped');
  const file = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.files.get('config.json'));
  assert.equal(file.includes('secret-key-0123456789'), false, 'the key never lands in config.json');
  assert.deepEqual(
    [JSON.parse(file).weather.tempUnit, JSON.parse(file).weather.windUnit, JSON.parse(file).weather.enabled],
    ['F', 'mph', false],
  );
  await page.close();
  browser.check();
});

for (const [scheme, viewport] of [
  ['dark', { width: 1400, height: 900 }],
  ['light', { width: 900, height: 760 }],
]) {
  test(`screenshots (${scheme}, ${viewport.width} px): location dialog, weather dialog, both settings sections`, async () => {
    const history = Array.from({ length: 30 }, (_, i) => ({
      ts: Date.now() - (30 - i) * 20 * 60000,
      temp: 8 + Math.sin(i / 4) * 3,
      feelsLike: 7,
      humidity: 70 + (i % 10),
      pressure: 1005 + i / 5,
      windSpeed: 6 + (i % 7),
      windDeg: 240,
      windGust: 12,
      clouds: 80,
      rain: 0.4,
      snow: 0,
      visibility: 9000,
    }));
    const page = await open({
      colorScheme: scheme,
      viewport,
      config: {
        ...weatherConfig,
        geolocation: {
          activeSourceId: 'gps-1-1',
          autoFallback: true,
          sources: [
            {
              id: 'gps-1-1',
              name: 'Mast GPS',
              type: 'nmea_tcp',
              config: { host: '127.0.0.1', tcp_port: 10110 },
              priority: 0,
              enabled: true,
            },
            {
              id: 'gps-2-2',
              name: 'USB puck',
              type: 'serial',
              config: { port: '/dev/ttyUSB0', baud_rate: 9600 },
              priority: 1,
              enabled: true,
            },
          ],
        },
      },
      extra: { read_app_secret: 'abc123', fetch_weather: JSON.stringify(kReply) },
      route: [],
    });
    await page.evaluate((h) => localStorage.setItem('talvo-weather-history', JSON.stringify(h)), history);
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
    await page.waitForFunction(() => document.getElementById('weather-widget').getAttribute('temp') === '12°C');
    await emit(page, 'gps:external', fix());
    await page.screenshot({ path: path.join(shots, `strip-${scheme}.png`) });
    await page.click('location-card');
    await page.waitForSelector('#location-modal:not([hidden])');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(shots, `location-dialog-${scheme}.png`) });
    await page.keyboard.press('Escape');
    await page.click('#weather-widget');
    await page.waitForSelector('#weather-modal:not([hidden])');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('#wm-wind-dir').textContent(), 'WSW (250°)');
    assert.equal(await page.locator('#wm-subtitle').textContent(), '<i>Leith</i>');
    assert.equal(await page.locator('#wm-visibility').textContent(), '8.0 km');
    await page.screenshot({ path: path.join(shots, `weather-dialog-${scheme}.png`) });
    await page.keyboard.press('Escape');
    await openSettings(page, 'settings-geolocation');
    await page.click('#geo-console-group > summary');
    await page.waitForTimeout(700);
    await page.screenshot({ path: path.join(shots, `settings-geolocation-${scheme}.png`), fullPage: true });
    await page.click('.settings-nav-item[data-section="settings-weather"]');
    await page.waitForSelector('#weather-settings:not(.hidden)');
    await page.screenshot({ path: path.join(shots, `settings-weather-${scheme}.png`), fullPage: true });
    await page.close();
    browser.check();
  });
}
