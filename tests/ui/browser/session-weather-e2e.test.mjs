// End to end: a recording of a few seconds with the collector's weather on
// (`talvo --headless --serve` against the fake dish and a fake weather
// service on loopback), opened again from the Saved list: its points carry
// the weather taken as it started, and so do its CSV export and its PDF
// report. The page's
// own weather card is off, so what the saved session shows can only come
// from what the collector stored with it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { openLiveServe, cleanupsAfterAll, generateReport } from './harness.mjs';
import { enterLiveView, startRecording, stopRecording, exportCsv } from './live-startup.mjs';
import { startFakeWeather } from '../keyring/fake-weather.mjs';

const cleanups = cleanupsAfterAll();

const kKey = 'e2e-session-weather-key';
const kReply = {
  weather: [{ id: 500, main: 'Rain', description: 'light rain', icon: '10d' }],
  main: { temp: 7.4, humidity: 87 },
  wind: { speed: 6.2, deg: 230 },
  rain: { '1h': 0.4 },
  clouds: { all: 75 },
};

test('a short recording with weather on keeps its weather in the saved session, its CSV and its report', async (t) => {
  const weather = await startFakeWeather({ key: kKey, reply: kReply });
  cleanups.push(() => weather.close());
  const live = await openLiveServe(t, cleanups, { env: { TALVO_WEATHER_SERVICE_URL: weather.url } });
  if (!live) return;
  const { serve, browser, page } = live;
  const downloads = path.join(serve.home, 'Downloads');
  await mkdir(downloads, { recursive: true });
  // The report asks no place-search service but one on a closed loopback port.
  await page.addInitScript(() => localStorage.setItem('talvo.geocodeEndpoint', 'http://127.0.0.1:9'));
  await page.goto(serve.url);
  await enterLiveView(page);
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.talvo.invoke(c, a), [cmd, args]);
  await invoke('set_collector_weather_key', { apiKey: kKey });
  await invoke('set_collector_manual_gps', { lat: 55.9761, lon: -3.1715 });

  const id = await startRecording(page, 'Short and wet');
  await page.waitForTimeout(6000);
  await stopRecording(page, 15000);
  assert.ok(
    weather.requests.some((u) => u.searchParams.get('appid') === kKey),
    'the collector asked for the weather as the recording started, not half an hour later',
  );

  await page.click('#btn-sessions-panel');
  const row = `#panel-sessions-list [data-session-id="${id}"]`;
  await page.waitForSelector(row, { timeout: 10000 });
  await page.hover(row);
  await page.click(`${row} [data-action="view"]`);
  await page.waitForFunction((x) => window.talvo.session().state.viewedId === x, id, { timeout: 15000 });
  const data = await page.evaluate(() => window.talvo.session().data());
  assert.ok(data.length >= 3, `${data.length} points`);
  for (const p of data) assert.deepEqual([p.weather?.temp, p.weather?.description], [7.4, 'light rain']);

  const download = await exportCsv(page);
  const file = path.join(downloads, download.suggestedFilename());
  await download.saveAs(file);
  const rows = (await readFile(file, 'utf8')).trim().split('\n');
  assert.equal(rows.length, data.length + 1);
  for (const r of rows.slice(1)) assert.deepEqual(r.split(',').slice(-2), ['7.4', 'light rain']);

  // The report of the reopened session has its weather card.
  await page.click('#btn-session-export');
  await page.click('#session-export-menu [data-export="pdf"]');
  await page.waitForSelector('#report-options-modal:not(.hidden)');
  const { banner, name } = await generateReport(page);
  assert.ok(name, banner);
  const text = execFileSync('pdftotext', ['-layout', path.join(downloads, name), '-']).toString();
  for (const expected of ['7.4 °C', '87 %', '6.2 m/s', 'Light Rain'])
    assert.ok(text.includes(expected), `${expected} in ${text}`);
  browser.check();
});
