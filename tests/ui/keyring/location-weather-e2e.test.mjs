// End to end: a GPS receiver on the network and the weather service, both
// faked on loopback, through `talvo --headless --serve` against the fake
// dish. The weather key goes through the real secret store, so this file
// runs inside a private D-Bus session with a keyring of its own.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createTcpServer } from 'node:net';
import path from 'node:path';
import { readdir, readFile } from 'node:fs/promises';
import { openLiveServe } from '../browser/harness.mjs';
import { startFakeWeather } from './fake-weather.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

const withChecksum = (body) => {
  let sum = 0;
  for (const ch of body) sum ^= ch.charCodeAt(0);
  return `$${body}*${sum.toString(16).toUpperCase().padStart(2, '0')}\r\n`;
};

// 55°58.567' N, 3°10.287' W: 55.97612, -3.17145.
const kSentences = [
  withChecksum('GPRMC,120000,A,5558.567,N,00310.287,W,000.0,000.0,151226,,,A'),
  withChecksum('GPGGA,120000,5558.567,N,00310.287,W,1,09,1.3,31.4,M,46.9,M,,'),
];

// A receiver that streams its two sentences twice a second to whoever connects.
async function startNmeaServer() {
  const sockets = new Set();
  const server = createTcpServer((socket) => {
    sockets.add(socket);
    const timer = setInterval(() => socket.write(kSentences.join('')), 500);
    socket.on('error', () => {});
    socket.on('close', () => {
      clearInterval(timer);
      sockets.delete(socket);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () =>
      new Promise((resolve) => {
        for (const s of sockets) s.destroy();
        server.close(resolve);
      }),
  };
}

const kKey = 'e2e-weather-key-0123456789';
const kReply = {
  coord: { lon: -3.1715, lat: 55.9761 },
  weather: [{ id: 500, main: 'Rain', description: 'light rain', icon: '10d' }],
  main: { temp: 7.4, feels_like: 4.9, temp_min: 6.1, temp_max: 8.2, pressure: 1004, humidity: 87 },
  visibility: 10000,
  wind: { speed: 6.2, deg: 230, gust: 9.8 },
  rain: { '1h': 0.4 },
  clouds: { all: 75 },
  dt: 1765800000,
  sys: { sunrise: 1765785600, sunset: 1765813200 },
  name: 'Leith',
};

async function openSettings(page, section) {
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(
    () => Number(document.getElementById('panel-settings')?.dataset.settingsShown) >= 1,
    null,
    { timeout: 10000 },
  );
  await page.click(`.settings-nav-item[data-section="${section}"]`);
}

test(
  'a network GPS receiver and the weather service fill the cards, dialog and console',
  { timeout: 240000 },
  async (t) => {
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
      t.skip('needs the private keyring session of tests/host/with-keyring.sh');
      return;
    }
    const nmea = await startNmeaServer();
    cleanups.push(() => nmea.close());
    const weather = await startFakeWeather({ key: kKey, reply: kReply });
    cleanups.push(() => weather.close());
    const live = await openLiveServe(t, cleanups, {
      env: { TALVO_WEATHER_SERVICE_URL: weather.url, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS },
    });
    if (!live) return;
    const { serve, browser, page } = live;
    // The settings map's raster tiles are an outside host: answered empty.
    await page.route('https://*.basemaps.cartocdn.com/**', (r) => r.fulfill({ status: 404, body: '' }));
    await page.goto(serve.url);
    await page.click('app-splash [data-ref="enter"]', { timeout: 30000 });
    await page.click('#analytics-consent-modal [data-choice="decline"]', { timeout: 10000 });
    await page.click('#hardware-consent-modal [data-choice="decline"]', { timeout: 10000 });
    await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });

    // Add the receiver in Settings → Geolocation: the first source added is
    // the active one, and connects as it is added.
    await openSettings(page, 'settings-geolocation');
    await page.click('#geo-sources-group > summary');
    await page.click('#geo-add-source');
    await page.fill('#geo-add-name', 'Mast GPS');
    await page.selectOption('#geo-add-type', 'nmea_tcp');
    await page.fill('#geo-add-fields [data-key="host"]', '127.0.0.1');
    await page.fill('#geo-add-fields [data-key="tcp_port"]', String(nmea.port));
    await page.click('#geo-add-submit');
    await page.waitForSelector('.geo-source-card[data-state="connected"]', { timeout: 20000 });
    await page.waitForFunction(() => document.getElementById('geo-live-lat')?.textContent === '55.9761°', null, {
      timeout: 20000,
    });
    assert.equal(await page.locator('#geo-live-lon').textContent(), '-3.1715°');
    assert.equal(await page.locator('#geo-live-accuracy').textContent(), '±6.5m');
    await page.click('#geo-console-group > summary');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('#geo-console div')].some((d) =>
          d.textContent.includes('$GPGGA,120000,5558.567'),
        ),
      null,
      { timeout: 10000 },
    );
    const lines = await page.locator('#geo-console div').allTextContents();
    assert.ok(
      lines.some((l) => /\[Mast GPS\] \$GPRMC,120000,A,5558\.567,N/.test(l)),
      lines.join('\n'),
    );

    // The weather key through the secret store; the card fills from the fake.
    await page.click('.settings-nav-item[data-section="settings-weather"]');
    await page.check('#weather-enabled');
    await page.waitForSelector('#weather-settings:not(.hidden)');
    // (The Test button is covered with the fake bridge; here the key is saved
    // and used.)
    await page.fill('#weather-api-key', kKey);
    await page.click('#btn-save-weather');
    await page.waitForFunction(
      () => document.getElementById('weather-save-status').textContent === 'Settings saved',
      null,
      { timeout: 60000 },
    );

    await page.evaluate(() => window.talvo.controller().switchView('live'));
    await page.waitForFunction(
      () => document.querySelector('location-card [data-ref="coords"]')?.textContent === '55.9761°, -3.1715°',
      null,
      { timeout: 20000 },
    );
    assert.equal(await page.locator('location-card [data-ref="sourceName"]').textContent(), 'Mast GPS');
    await page.waitForFunction(() => document.getElementById('weather-widget')?.getAttribute('temp') === '7°C', null, {
      timeout: 30000,
    });
    const card = await page.evaluate(() => {
      const c = document.getElementById('weather-widget');
      return { desc: c.getAttribute('desc'), wind: c.getAttribute('wind'), humidity: c.getAttribute('humidity') };
    });
    // Wind in the default unit, miles an hour: 6.2 m/s.
    assert.deepEqual(card, { desc: 'Light rain', wind: '13.9 mph', humidity: '87%' });
    const fetched = weather.requests.filter((u) => u.searchParams.get('appid') === kKey && u.searchParams.has('lat'));
    assert.ok(fetched.length > 0, 'the weather was fetched with the stored key');
    assert.ok(Math.abs(Number(fetched.at(-1).searchParams.get('lat')) - 55.9761) < 0.001, fetched.at(-1).search);
    assert.ok(Math.abs(Number(fetched.at(-1).searchParams.get('lon')) + 3.1715) < 0.001, fetched.at(-1).search);

    // The key lives in the keyring only.
    const configs = (await readdir(serve.home, { recursive: true })).filter((f) => path.basename(f) === 'config.json');
    assert.ok(configs.length > 0, 'the settings file was written');
    for (const f of configs) assert.equal((await readFile(path.join(serve.home, f), 'utf8')).includes(kKey), false, f);

    // The location dialog shows the receiver's fix.
    await page.click('location-card');
    await page.waitForSelector('#location-modal:not([hidden])');
    assert.equal(await page.locator('#location-modal-lat').textContent(), '55.976117°'); // 55° 58.567'
    assert.equal(await page.locator('#location-modal-sats').textContent(), '9');
    await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, 'location-e2e.png') });
    browser.check();
  },
);
