// End to end: `talvo --headless --serve` against the fake dish, the fake
// weather service on loopback and, in turn, a fake NMEA source moving along
// a route, the dish's own GPS alone, and a saved manual location with a dish
// that gives no fix. A recording with markers, stopped and exported at once
// (JSON, CSV, Excel, and the report the page hands to the PDF command) has a
// position and the weather on every point; the live Route tab drew the
// track; the session reopened from the Saved list gives the same positions,
// each point the stored sample of its own second.
// The keychain is not there in a sandboxed home: the page's read of the
// weather key is answered on its bridge socket. With TALVO_SCREENSHOT_DIR
// set, the live Route tab is photographed while recording (dark and light,
// 1024 and 1600 px wide).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { nmeaDriver } from './fake-nmea.mjs';
import { createServer } from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFile } from 'node:fs/promises';
import { openBrowser, startFakeDevice, startServe, loadXlsx, cleanupsAfterAll } from './harness.mjs';
import { enterLiveView, declineConsents, openSavedSession } from './live-startup.mjs';

const shots = process.env.TALVO_SCREENSHOT_DIR || '';
const kRecordMs = 14_000;
const cleanups = cleanupsAfterAll();

// A closer that runs once, whether the case ends or the file's cleanup comes first.
const once = (fn) => {
  let done = null;
  return () => (done ??= Promise.resolve().then(fn));
};

async function loopbackServer(handler) {
  const server = createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// The weather service: the current weather at whatever position is asked.
const fakeWeather = () =>
  loopbackServer((req, res) => {
    const u = new URL(req.url, 'http://127.0.0.1');
    if (u.pathname !== '/data/2.5/weather') {
      res.writeHead(404);
      res.end('{}');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(
      JSON.stringify({
        coord: { lat: Number(u.searchParams.get('lat')), lon: Number(u.searchParams.get('lon')) },
        weather: [{ id: 803, main: 'Clouds', description: 'broken clouds', icon: '04d' }],
        main: { temp: 7, feels_like: 4.5, temp_min: 6, temp_max: 8, pressure: 1011, humidity: 82 },
        visibility: 10000,
        wind: { speed: 4.1, deg: 250 },
        clouds: { all: 75 },
        sys: { sunrise: 1773900000, sunset: 1773940000 },
        name: 'Hafenstadt',
      }),
    );
  });
// The place search of the report's cover.
const fakePlaces = () =>
  loopbackServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify({ address: { city: 'Hafenstadt', state: 'Westland', country: 'Testland' } }));
  });

// A source driving along a road, fix i every 500 ms.
const kFixMs = 500;
const road = (i) => ({ lat: 53.54 + i * 0.0002, lon: 9.98 + Math.sin(i / 10) * 0.0008 + i * 0.0001 });
const driveAlongARoad = (port) => nmeaDriver(port, road, kFixMs);

// The bridge socket with the weather key answered by the test, the report
// command's payload kept (answered without typesetting), and the session
// overviews the page has been answered counted.
async function interceptBridge(page, seen) {
  seen.overviews = 0;
  const overviewCalls = new Set();
  await page.routeWebSocket(
    (url) => url.protocol === 'ws:' && url.hostname === '127.0.0.1',
    (ws) => {
      const server = ws.connectToServer();
      server.onMessage((text) => {
        try {
          const id = JSON.parse(String(text))?.id;
          if (overviewCalls.delete(id)) seen.overviews += 1;
        } catch {
          // Not an answer: passed on as it came.
        }
        ws.send(text);
      });
      ws.onMessage((text) => {
        let call = null;
        try {
          call = JSON.parse(String(text));
        } catch {
          // Not a call: passed on as it came.
        }
        if (call?.cmd === 'get_session_overview') overviewCalls.add(call.id);
        if (call?.cmd === 'read_app_secret' && call.args?.key === 'openweather-api-key')
          ws.send(JSON.stringify({ id: call.id, ok: true, value: 'test-weather-key' }));
        else if (call?.cmd === 'store_app_secret') ws.send(JSON.stringify({ id: call.id, ok: true, value: null }));
        else if (call?.cmd === 'generate_pdf_report') {
          seen.report = call.args;
          ws.send(JSON.stringify({ id: call.id, ok: true, value: 'report.pdf' }));
        } else server.send(text);
      });
    },
  );
}

async function photograph(page, name) {
  if (!shots) return;
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
    for (const width of [1024, 1600]) {
      await page.setViewportSize({ width, height: 900 });
      await page.waitForTimeout(500);
      await page.evaluate(() => window.talvo.session().routeMap()?.refresh());
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, `${name}-${theme}-${width}.png`) });
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
}

async function exportAll(page, kinds = ['json', 'csv', 'xlsx']) {
  const out = {};
  for (const kind of kinds) {
    await page.click('#btn-session-export');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click(`#session-export-menu [data-export="${kind}"]`),
    ]);
    out[kind] = await readFile(await download.path());
  }
  return out;
}

// Every row of the three files has a position (and a temperature, when
// `weather`); the parsed files, for comparing two exports.
async function checkExports(files, label, { weather = true } = {}) {
  const doc = JSON.parse(files.json.toString('utf8'));
  assert.ok(doc.data.length >= 5, `${label}: ${doc.data.length} points`);
  const noPos = doc.data.filter((p) => !Number.isFinite(p.gps?.lat) || !Number.isFinite(p.gps?.lon));
  assert.equal(noPos.length, 0, `${label}: JSON points without a position: ${noPos.length} of ${doc.data.length}`);
  const csv = files.csv
    .toString('utf8')
    .replace(/\n$/, '')
    .split('\n')
    .slice(1)
    .map((r) => r.split(','));
  assert.equal(csv.length, doc.data.length);
  for (const r of csv)
    assert.ok(
      r[8] !== '' && r[9] !== '' && (!weather || r[11] !== ''),
      `${label}: CSV row without position or weather: ${r.join(',')}`,
    );
  const XLSX = await loadXlsx();
  const rows = XLSX.utils
    .sheet_to_json(XLSX.read(files.xlsx, { type: 'buffer' }).Sheets.Telemetry, { header: 1 })
    .slice(1);
  assert.equal(rows.length, doc.data.length);
  for (const r of rows)
    assert.ok(
      r[8] !== undefined && r[8] !== '' && r[9] !== undefined && (!weather || (r[11] !== undefined && r[11] !== '')),
      `${label}: Excel row without position or weather: ${JSON.stringify(r)}`,
    );
  return { doc, csv };
}

// What the store holds of the session: its samples (through the history
// read, not the exports' own) and its markers.
async function storedSession(page, id) {
  return page.evaluate(async (sessionId) => {
    const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
    const overview = parse(await window.talvo.invoke('get_session_overview', { sessionId }));
    // A recording started before the dish's identity came in keeps none:
    // its samples are under the terminal the page knows now.
    const deviceId = overview.deviceId || window.talvo.telemetry().getTerminalId();
    const rows = parse(
      await window.talvo.invoke('query_telemetry_cmd', {
        deviceId,
        fromTs: overview.startTime - 60_000,
        toTs: Date.now() + 60_000,
      }),
    );
    const markers = parse(await window.talvo.invoke('get_session_markers_cmd', { sessionId }));
    // Each marker's clock time as the page's language writes a time.
    const locale = window.talvo.i18n.getLocale();
    for (const m of markers)
      m.clock = new Date(m.timestamp).toLocaleTimeString(locale, {
        hour: '2-digit',
        minute: '2-digit',
        second: '2-digit',
        hour12: false,
      });
    return { samples: rows.filter((r) => r.sessionId === sessionId), markers };
  }, id);
}

// The CSV and the Telemetry sheet hold every stored sample, one row each in
// time order with its own time, figures and position; the Markers sheet
// every stored marker with its clock time and stored position.
async function checkAgainstStored(files, stored, label) {
  const { samples, markers } = stored;
  assert.ok(samples.length >= 5, `${label}: ${samples.length} stored samples`);
  const fixed = (v, d, absent) => (v === null || v === undefined ? absent : Number(v).toFixed(d));
  const csv = files.csv
    .toString('utf8')
    .replace(/\n$/, '')
    .split('\n')
    .slice(1)
    .map((r) => r.split(','));
  assert.equal(csv.length, samples.length, `${label}: CSV rows against stored samples`);
  samples.forEach((s, i) => {
    const position = s.gpsLat !== null && s.gpsLon !== null;
    assert.deepEqual(
      csv[i].slice(0, 11),
      [
        String(s.timestamp),
        new Date(s.timestamp).toISOString(),
        fixed(s.download, 2, '0.00'),
        fixed(s.upload, 2, '0.00'),
        fixed(s.latency, 0, ''),
        fixed(s.dropRate, 2, '0.00'),
        fixed(s.power, 0, ''),
        String(s.satellites ?? 0),
        position ? fixed(s.gpsLat, 6, '') : '',
        position ? fixed(s.gpsLon, 6, '') : '',
        position ? fixed(s.gpsAlt, 1, '') : '',
      ],
      `${label}: CSV row ${i + 1}`,
    );
  });
  const XLSX = await loadXlsx();
  const book = XLSX.read(files.xlsx, { type: 'buffer' });
  const rows = XLSX.utils.sheet_to_json(book.Sheets.Telemetry, { header: 1, raw: true, defval: '' }).slice(1);
  assert.equal(rows.length, samples.length, `${label}: Telemetry rows against stored samples`);
  // A spreadsheet's date-time: days since 1899-12-30 in the local time.
  const serial = (ts) => (ts - new Date(ts).getTimezoneOffset() * 60_000) / 86_400_000 + 25_569;
  samples.forEach((s, i) => {
    const r = rows[i];
    assert.ok(Math.abs(r[0] - serial(s.timestamp)) * 86_400_000 < 1, `${label}: Telemetry row ${i + 2} time`);
    const position = s.gpsLat !== null && s.gpsLon !== null;
    assert.deepEqual(
      [r[1], r[2], r[3], r[4], r[5], r[6], r[8], r[9]],
      [
        s.download ?? 0,
        s.upload ?? 0,
        s.latency ?? '',
        s.dropRate ?? 0,
        s.power ?? '',
        s.satellites ?? 0,
        position ? s.gpsLat : '',
        position ? s.gpsLon : '',
      ],
      `${label}: Telemetry row ${i + 2}`,
    );
  });
  const marks = XLSX.utils.sheet_to_json(book.Sheets.Markers, { header: 1, raw: true, defval: '' }).slice(1);
  assert.equal(marks.length, markers.length, `${label}: Markers rows`);
  markers.forEach((m, i) => {
    const r = marks[i];
    assert.deepEqual(
      [r[0], r[1], r[4], r[5]],
      [m.clock, m.label, m.gpsLat ?? '', m.gpsLon ?? ''],
      `${label}: Markers row ${i + 2}`,
    );
    assert.ok(Math.abs(r[2] - serial(m.timestamp)) * 86_400_000 < 1, `${label}: Markers row ${i + 2} timestamp`);
  });
}

const kCases = [
  { name: 'external NMEA source', source: 'nmea', moving: true },
  { name: "dish's own GPS", source: 'dish', moving: false },
  { name: 'manual location', source: 'manual', moving: false, fake: ['--refuse', 'get_location'] },
];

test('a recording exported at once has a position and the weather on every point, for each position source, and reopens with the same positions', async (t) => {
  const weather = await fakeWeather();
  cleanups.push(weather.close);
  const places = await fakePlaces();
  cleanups.push(places.close);
  const browser = await openBrowser();
  cleanups.push(() => browser.close());

  for (const c of kCases) {
    const fake = await startFakeDevice('live', { args: c.fake ?? [] });
    if (!fake) {
      t.skip('fake_device is not built in this tree');
      return;
    }
    const closeFake = once(() => fake.close());
    cleanups.push(closeFake);
    const serve = await startServe({
      env: {
        TALVO_DISH_ADDRESS: `http://${fake.dish}`,
        TALVO_ROUTER_ADDRESS: `http://${fake.router}`,
        TALVO_WEATHER_SERVICE_URL: weather.url,
      },
    });
    const closeServe = once(() => serve.close());
    cleanups.push(closeServe);
    const page = await browser.newPage();
    const seen = {};
    await interceptBridge(page, seen);
    await page.addInitScript((url) => localStorage.setItem('talvo.geocodeEndpoint', url), places.url);
    await page.goto(serve.url);
    await enterLiveView(page);

    let stopDriver = () => {};
    if (c.source === 'nmea') {
      const port = 43000 + Math.floor(Math.random() * 2000);
      await page.evaluate(
        (p) => window.talvo.location().geolocation.setSource({ source_type: 'nmea_udp', udp_port: p }),
        port,
      );
      stopDriver = once(driveAlongARoad(port));
      cleanups.push(stopDriver);
    } else if (c.source === 'manual') {
      await page.evaluate(async () => {
        window.talvo.config.setLocation(53.5412, 9.9847, null, 'manual');
        await window.talvo.config.saveConfig();
        await window.talvo.invoke('set_collector_manual_gps', { lat: 53.5412, lon: 9.9847 });
      });
    }
    await page.evaluate(async () => {
      window.talvo.config.setWeather({ enabled: true });
      await window.talvo.config.saveConfig();
      await window.talvo.weather().start();
    });
    await page.waitForFunction(() => window.talvo.location().currentPosition() !== null, null, { timeout: 20000 });
    await page.evaluate(() => window.talvo.weather().fetch(true));
    await page.waitForFunction(() => window.talvo.weather().reply()?.main?.temp === 7, null, { timeout: 20000 });

    await page.evaluate(() => window.talvo.controller().switchView('session'));
    await page.waitForFunction(() => window.talvo.session().view() && window.talvo.session().routeMap());
    await page.fill('#session-name-input', `Route ${c.source}`);
    await page.click('[data-view-tab="route"]');
    await page.click('#btn-session-record');
    await page.waitForFunction(
      () => window.talvo.session().isRecording() && window.talvo.session().markers().length === 1,
      null,
      { timeout: 10000 },
    );
    const id = await page.evaluate(() => window.talvo.session().state.recordingId);
    const startedAt = Date.now();
    await page.waitForTimeout(kRecordMs / 2);
    await declineConsents(page);
    await page.click('#markers-palette-list [data-kind="tunnel-in"]');
    await page.waitForTimeout(kRecordMs / 4);
    await page.click('#markers-palette-list [data-kind="obstruction"]');
    const live = await page.evaluate(() => ({
      drawn: window.talvo.session().routeMap().drawn(),
      figures: ['distance', 'duration', 'markers'].map((k) => document.getElementById(`route-stat-${k}`).textContent),
    }));
    if (c.moving)
      assert.ok(live.drawn.lines.length >= 5, `${c.name}: the live track has ${live.drawn.lines.length} lines`);
    assert.ok(
      live.drawn.marks.some((m) => m.kind === 'location.current'),
      `${c.name}: the current position is marked`,
    );
    assert.equal(live.figures[2], '3');
    assert.notEqual(live.figures[1], '00:00:00', `${c.name}: the duration runs`);
    if (c.moving) assert.notEqual(live.figures[0], '0 m', `${c.name}: the distance grows`);
    if (c.source === 'nmea') await photograph(page, 'session-live-route');
    await page.waitForTimeout(Math.max(0, kRecordMs - (Date.now() - startedAt)));
    await page.click('#btn-session-record');
    await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
    const overviewsBefore = seen.overviews;
    await page.click('#session-stop-confirm [data-ref="confirm"]');
    await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
      timeout: 15000,
    });
    // The figures at the stop are the stored track's once its overview is in:
    // until then they are the recording's own (a manual location's session
    // stores no track), and a busy machine can take seconds to answer.
    for (const until = Date.now() + 30000; seen.overviews === overviewsBefore && Date.now() < until;)
      await page.waitForTimeout(100);
    assert.ok(seen.overviews > overviewsBefore, `${c.name}: the stopped session's overview answered`);
    await page.waitForTimeout(1500);
    const stopped = await page.evaluate(() => ({
      markers: window.talvo.session().markers(),
      figures: ['distance', 'duration', 'markers'].map((k) => document.getElementById(`route-stat-${k}`).textContent),
    }));
    assert.ok(
      stopped.markers.every((m) => Number.isFinite(m.gps?.lat) && Number.isFinite(m.gps?.lon)),
      `${c.name}: markers ${JSON.stringify(stopped.markers.map((m) => m.gps))}`,
    );

    // Exported at once, without reopening.
    const first = await checkExports(await exportAll(page), `${c.name}, just stopped`);
    assert.ok(
      first.doc.data.every((p) => p.weather?.temp === 7),
      `${c.name}: weather on every point`,
    );
    if (c.source === 'manual')
      assert.ok(first.doc.data.every((p) => p.gps.lat === 53.5412 && p.gps.source === 'manual'));
    if (c.source === 'dish') assert.ok(first.doc.data.every((p) => p.gps.lat === 52.5163 && p.gps.lon === 13.3777));

    // What the page hands to the report command for the session just stopped.
    await page.click('#btn-session-export');
    await page.click('#session-export-menu [data-export="pdf"]');
    await page.waitForSelector('#report-options-modal:not(.hidden)');
    await page.click('#report-options-generate');
    await page.waitForFunction(
      () => /report\.pdf|failed/i.test(document.getElementById('action-banner')?.textContent ?? ''),
      null,
      { timeout: 60000 },
    );
    const report = seen.report;
    assert.ok(report, `${c.name}: the report command was called`);
    const payload = typeof report.payload === 'string' ? JSON.parse(report.payload) : report.payload;
    const images = typeof report.images === 'string' ? JSON.parse(report.images) : report.images;
    assert.match(
      JSON.stringify(payload.location ?? payload.cover?.location ?? ''),
      /Hafenstadt/,
      `${c.name}: the cover's place`,
    );
    assert.ok(payload.gpsSummary, `${c.name}: the GPS block`);
    assert.ok(payload.equipment?.weather, `${c.name}: the weather card`);
    const events = payload.events?.rows ?? payload.events ?? [];
    const marked = (Array.isArray(events) ? events : []).filter(
      (e) => e.label === 'Obstruction' || e.label === 'Tunnel In',
    );
    assert.ok(
      marked.length >= 1 && marked.every((e) => /^-?\d+\.\d+, -?\d+\.\d+$/.test(e.location)),
      `${c.name}: event locations ${JSON.stringify(events)}`,
    );
    if (c.moving) assert.ok(images?.routeMap, `${c.name}: the route map page`);

    // Reopened from the list: the same positions for the same seconds.
    await openSavedSession(page, id);
    const reopened = await page.evaluate(() =>
      ['distance', 'duration', 'markers'].map((k) => document.getElementById(`route-stat-${k}`).textContent),
    );
    assert.deepEqual(reopened, stopped.figures, `${c.name}: the route figures at the stop and reopened`);
    await page.evaluate(() => window.talvo.session().view().setPanel(false));
    await page.waitForTimeout(400);
    // Reopened, the exports are the stored samples one by one, the markers
    // with their times and stored positions, and the report places each
    // marker where it was stored.
    const stored = await storedSession(page, id);
    const reopenedFiles = await exportAll(page);
    await checkAgainstStored(reopenedFiles, stored, `${c.name}, reopened`);
    if (c.source !== 'manual')
      assert.ok(
        stored.markers.every((m) => Number.isFinite(m.gpsLat) && Number.isFinite(m.gpsLon)),
        `${c.name}: stored markers ${JSON.stringify(stored.markers)}`,
      );
    seen.report = null;
    await page.click('#btn-session-export');
    await page.click('#session-export-menu [data-export="pdf"]');
    await page.waitForSelector('#report-options-modal:not(.hidden)');
    await page.click('#report-options-generate');
    for (const until = Date.now() + 60000; !seen.report && Date.now() < until;) await page.waitForTimeout(100);
    assert.ok(seen.report, `${c.name}: the reopened session's report`);
    const reopenedReport = seen.report;
    const reopenedPayload =
      typeof reopenedReport.payload === 'string' ? JSON.parse(reopenedReport.payload) : reopenedReport.payload;
    const place = (m) =>
      Number.isFinite(m.gpsLat) && Number.isFinite(m.gpsLon) ? `${m.gpsLat.toFixed(4)}, ${m.gpsLon.toFixed(4)}` : '—';
    assert.deepEqual(
      reopenedPayload.events.map((e) => e.location),
      stored.markers.map(place),
      `${c.name}: the reopened report's marker locations`,
    );
    // The collector does not put a manual location on its samples: that
    // session's stored track is empty, and only its figures are compared.
    if (c.source !== 'manual') {
      // The stored session has the collector's track; its points carry no
      // weather of their own (the store keeps weather apart from the samples).
      const again = await checkExports(reopenedFiles, `${c.name}, reopened`, { weather: false });
      // The reopened session's points are the stored samples themselves:
      // each one has the position the database holds for its own second
      // (the sample closest to its time in that second), not a neighbour's.
      const rows = JSON.parse(
        execFileSync('sqlite3', [
          '-readonly',
          '-json',
          path.join(serve.dataDir, 'talvo.db'),
          `SELECT timestamp, gps_lat AS lat, gps_lon AS lon FROM telemetry_samples WHERE session_id = '${id}' AND gps_lat IS NOT NULL`,
        ]).toString('utf8') || '[]',
      );
      const samplesOf = new Map();
      for (const r of rows) {
        const second = Math.floor(r.timestamp / 1000);
        samplesOf.set(second, [...(samplesOf.get(second) ?? []), r]);
      }
      let own = 0;
      for (const p of again.doc.data) {
        const inSecond = samplesOf.get(Math.floor(p.timestamp / 1000)) ?? [];
        assert.ok(
          inSecond.length > 0,
          `${c.name}: the reopened point at ${p.timestamp} has no stored sample of its second`,
        );
        const sample = inSecond.reduce((a, b) =>
          Math.abs(b.timestamp - p.timestamp) < Math.abs(a.timestamp - p.timestamp) ? b : a,
        );
        assert.ok(
          Math.abs(p.gps.lat - sample.lat) < 1e-9 && Math.abs(p.gps.lon - sample.lon) < 1e-9,
          `${c.name}: the reopened point at ${p.timestamp} is at ${p.gps.lat}, ${p.gps.lon}; its stored sample at ${sample.lat}, ${sample.lon}`,
        );
        own++;
      }
      assert.ok(own >= 5 && (!c.moving || new Set(rows.map((r) => r.lat)).size >= 5), `${c.name}: ${own} points`);
      // Points of the same second, where both files have one. A live point
      // takes the fix the page last received and is stamped when the page
      // took the update, the stored one when the collector polled: on a busy
      // machine (two cores running six tests) the page is many seconds
      // behind. The moving source's live position must be one the stored
      // track passed through (within a fix step; the road never crosses
      // itself) and not long before or after that second; the fixed dish's
      // the same as the stored one of that very second. A collector that
      // missed polls on that machine leaves seconds out of the stored track:
      // the live point is measured to the track's lines between the seconds
      // it has, not only to its points. Near the recording's start or end the
      // window reaches past what was stored: the page's point taken there can
      // be a fix the collector had before its first sample of the recording
      // (or after its last), so the road the source drove continues the
      // stored track by as many fixes as the window's missing seconds.
      const metresTo = (p, a, b) => {
        const k = 111_320 * Math.cos((a.lat * Math.PI) / 180);
        const [px, py] = [(p.lon - a.lon) * k, (p.lat - a.lat) * 111_320];
        const [bx, by] = [(b.lon - a.lon) * k, (b.lat - a.lat) * 111_320];
        const len2 = bx * bx + by * by;
        const f = len2 > 0 ? Math.max(0, Math.min(1, (px * bx + py * by) / len2)) : 0;
        return Math.hypot(px - f * bx, py - f * by);
      };
      const storedBySecond = new Map(again.doc.data.map((p) => [Math.floor(p.timestamp / 1000), p.gps]));
      const storedSeconds = [...storedBySecond.keys()];
      const [firstStored, lastStored] = [Math.min(...storedSeconds), Math.max(...storedSeconds)];
      const kLagSeconds = 20;
      const kRoadFixes = 4000;
      const fixAt = (q) => {
        let best = 1;
        for (let i = 1; i <= kRoadFixes; i++)
          if (metresTo(q, road(i), road(i)) < metresTo(q, road(best), road(best))) best = i;
        return best;
      };
      const roadFrom = (from, to) => {
        const out = [];
        for (let i = Math.max(1, from); i <= Math.min(kRoadFixes, to); i++) out.push(road(i));
        return out;
      };
      const perSecond = 1000 / kFixMs;
      let compared = 0;
      for (const p of first.doc.data) {
        const second = Math.floor(p.timestamp / 1000);
        if (!storedBySecond.has(second)) continue;
        compared++;
        let track = [];
        const lag = c.moving ? kLagSeconds : 0;
        for (let d = -lag; d <= lag; d++)
          if (storedBySecond.has(second + d)) track.push(storedBySecond.get(second + d));
        const before = firstStored - (second - lag);
        const after = second + lag - lastStored;
        if (c.moving && before > 0) {
          const start = fixAt(track[0]);
          track = [...roadFrom(start - before * perSecond, start - 1), ...track];
        }
        if (c.moving && after > 0) {
          const end = fixAt(track[track.length - 1]);
          track = [...track, ...roadFrom(end + 1, end + after * perSecond)];
        }
        const nearest = Math.min(...track.map((q, i) => metresTo(p.gps, q, track[Math.min(i + 1, track.length - 1)])));
        assert.ok(
          nearest <= (c.moving ? 30 : 0.5),
          `${c.name}: the live point at ${second} is ${nearest.toFixed(1)} m from the stored track around that second`,
        );
      }
      assert.ok(compared >= 5, `${c.name}: ${compared} seconds in both exports`);
    }
    await stopDriver();
    await page.close();
    await closeServe();
    await closeFake();
  }
  browser.check();
});
