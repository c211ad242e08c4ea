// The session recorder in Chromium with the fake bridge and a paused clock:
// every point and marker takes the page's current position (the dish's
// answer, an external fix or the saved manual location) and the weather
// reply; the live Route tab draws the track and keeps its figures; a dish
// self-test fault marks the recording; older unfinished sessions carry their
// badge; the Summary writes each unit once; the recording charts' time
// labels never touch; the export menu stays inside the view.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript, pauseSoon } from './harness.mjs';
import { answers, kAsked, startupDone } from './shell-support.mjs';

const ctx = {};
const kStart = new Date('2026-03-02T09:00:00Z').getTime();

before(async () => {
  ctx.server = await startServer();
  ctx.browser = await openBrowser();
  await ctx.browser.context.clock.install({ time: kStart });
});
const open = new Set();
afterEach(async () => {
  for (const page of open) await done(page);
});
after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

const kWeather = {
  main: { temp: 7.2, humidity: 81, pressure: 1012 },
  wind: { speed: 5.5, deg: 240 },
  clouds: { all: 90 },
  rain: { '1h': 0.4 },
  weather: [{ id: 500, description: 'light rain', icon: '10d' }],
  name: 'Hafenstadt',
};

const kAnswers = {
  is_autostart_launch: true,
  dish_request: '{}',
  set_glance_identity: null,
  set_glance_session: null,
  set_collector_session: null,
  create_session_bookmark: null,
  update_session_bookmark: null,
  insert_session_marker: 1,
  get_session_summary: 'null',
  get_session_overview: JSON.stringify({ chartData: [], gpsTrack: [], markers: [] }),
  save_session_snapshot: null,
  get_incomplete_sessions_cmd: '[]',
  list_sessions_cmd: '[]',
  router_request: '{}',
  is_router_reachable: true,
  fetch_public_ip: { error: 'offline' },
  set_collector_manual_gps: null,
  set_collector_weather_key: null,
  read_app_secret: 'a-test-key',
  fetch_weather: JSON.stringify(kWeather),
  gps_set_source: null,
};

const status = (download = 120e6) =>
  JSON.stringify({
    dishGetStatus: {
      deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod1' },
      downlinkThroughputBps: download,
      uplinkThroughputBps: 12e6,
      popPingLatencyMs: 31,
      popPingDropRate: 0,
    },
  });

async function sessionPage({ config = {}, extra = {}, viewport } = {}) {
  const page = await ctx.browser.newPage();
  open.add(page);
  if (viewport) await page.setViewportSize(viewport);
  const fs = {
    'config.json': JSON.stringify({ version: 26, analytics: kAsked, hardware_insights: kAsked, ...config }),
  };
  await page.addInitScript({ content: await fakeBridgeScript({ answers: answers({ ...kAnswers, ...extra }), fs }) });
  await page.goto(`${ctx.server.origin}/index.html`);
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && window.talvo.session().routeMap());
  await pauseSoon(page);
  return page;
}
async function done(page) {
  if (!open.delete(page)) return;
  await page.clock.resume();
  await page.close();
}
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__TALVO_FAKE_BRIDGE__.emit(e, p), [event, payload]);
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 });
const storedMarkers = (page) =>
  page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.calls.filter((c) => c.cmd === 'insert_session_marker').map((c) => c.args),
  );
async function record(page) {
  await page.click('#btn-session-record');
  await until(page, () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'insert_session_marker'));
}
async function dish(page, payload = status()) {
  await page.clock.runFor(600);
  await emit(page, 'collector:dish', payload);
}
async function stop(page) {
  await page.click('#btn-session-record');
  await until(page, () => !document.getElementById('session-stop-confirm').classList.contains('hidden'));
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.clock.runFor(400);
  await until(
    page,
    () =>
      !window.talvo.session().isRecording() &&
      window.__TALVO_FAKE_BRIDGE__.calls.some(
        (c) => c.cmd === 'update_session_bookmark' && c.args.status === 'complete',
      ),
  );
}

const kWeatherOn = { enabled: true, locationSource: 'dish', tempUnit: 'C', windUnit: 'ms' };
const kManual = { lat: 53.5412, lon: 9.9847, alt: null, source: 'manual', promptDismissed: false };

// Each source moves the position between two updates; the recorder must
// follow it for the points and for a marker added in between.
const kSources = [
  {
    name: 'the dish answer',
    config: { weather: kWeatherOn },
    fix: (page, lat, lon) =>
      emit(
        page,
        'collector:gps',
        JSON.stringify({ apiVersion: '41', getLocation: { lla: { lat, lon, alt: 41.2 }, sigmaM: 3.5 } }),
      ),
    source: 'starlink',
    alt: 41.2,
  },
  {
    name: 'an external fix',
    config: { weather: kWeatherOn },
    fix: (page, lat, lon) =>
      emit(page, 'gps:external', {
        latitude: lat,
        longitude: lon,
        altitude: 12,
        hdop: 0.9,
        satellites: 9,
        source_type: 'nmea_udp',
      }),
    source: 'nmea_udp',
    alt: 12,
  },
  {
    name: 'the saved manual location',
    config: { weather: kWeatherOn, location: kManual },
    fix: null,
    source: 'manual',
    alt: null,
  },
];

test('points and markers carry the current position of every source and the weather reply', async () => {
  for (const src of kSources) {
    const page = await sessionPage({ config: src.config });
    // The weather module fetches once a position is known.
    if (src.fix) await src.fix(page, 52.5163, 13.3777);
    await page.evaluate(() => window.talvo.weather().fetch(true));
    await until(page, () => window.talvo.weather().reply() !== null);
    await record(page);
    await dish(page);
    if (src.fix) await src.fix(page, 52.5172, 13.3791);
    await page.click('#markers-palette-list [data-kind="note"]');
    await dish(page);
    const s = await page.evaluate(() => ({
      data: window.talvo.session().data(),
      markers: window.talvo.session().markers(),
    }));
    const want = src.fix
      ? [
          [52.5163, 13.3777],
          [52.5172, 13.3791],
        ]
      : [
          [kManual.lat, kManual.lon],
          [kManual.lat, kManual.lon],
        ];
    assert.deepEqual(
      s.data.map((p) => [p.gps?.lat, p.gps?.lon]),
      want,
      `${src.name}: point positions`,
    );
    assert.ok(
      s.data.every((p) => p.gps.source === src.source && p.gps.alt === src.alt),
      `${src.name}: ${JSON.stringify(s.data.map((p) => p.gps))}`,
    );
    assert.ok(
      s.data.every((p) => p.weather?.temp === 7.2 && p.weather.description === 'light rain' && p.weather.rain === 0.4),
      `${src.name}: weather ${JSON.stringify(s.data[0].weather)}`,
    );
    const note = s.markers.find((m) => m.type === 'note');
    assert.deepEqual([note.gps.lat, note.gps.lon], want[1], `${src.name}: marker position`);
    const stored = (await storedMarkers(page)).find((m) => m.markerType === 'note');
    assert.deepEqual([stored.gpsLat, stored.gpsLon], want[1], `${src.name}: stored marker position`);
    await done(page);
  }
});

test('weather off: points carry the position and no weather', async () => {
  const page = await sessionPage({ config: { location: kManual } });
  await record(page);
  await dish(page);
  const [p] = await page.evaluate(() => window.talvo.session().data());
  assert.deepEqual([p.gps.lat, p.gps.lon, p.weather], [kManual.lat, kManual.lon, null]);
  await done(page);
});

test('the live Route tab draws the track as it grows, the recorded part included, and keeps its figures current', async () => {
  const page = await sessionPage();
  await record(page);
  const fixAt = (i) =>
    emit(page, 'gps:external', { latitude: 52.5 + i * 0.001, longitude: 13.4, source_type: 'nmea_udp' });
  // Two points while the Charts tab is in front.
  for (const i of [0, 1]) {
    await fixAt(i);
    await dish(page);
  }
  await page.click('[data-view-tab="route"]');
  await page.clock.runFor(200);
  const drawn = () => page.evaluate(() => window.talvo.session().routeMap().drawn());
  let d = await drawn();
  assert.equal(d.lines.length, 1, 'the points recorded before the tab was shown are drawn');
  assert.deepEqual(d.marks.map((m) => m.kind).sort(), ['location.current', 'location.start']);
  for (const i of [2, 3]) {
    await fixAt(i);
    await dish(page);
  }
  await page.click('#markers-palette-list [data-kind="tunnel-in"]');
  d = await drawn();
  assert.equal(d.lines.length, 3);
  const current = d.marks.find((m) => m.kind === 'location.current');
  assert.ok(Math.abs(current.lat - 52.503) < 1e-9, 'the current mark follows the newest point');
  const figures = () =>
    page.evaluate(() =>
      ['distance', 'duration', 'markers'].map((k) => document.getElementById(`route-stat-${k}`).textContent),
    );
  // Three steps of 0.001° of latitude, 111 m each; four points about 0.6 s apart.
  const live = await figures();
  assert.deepEqual([live[0], live[2]], ['334 m', '2']);
  assert.match(live[1], /^00:00:0[12]$/);

  // At the stop the figures are the stored track's, as the saved session shows them.
  const track = [0, 1, 2, 3, 4].map((i) => ({
    timestamp: kStart + i * 1000,
    lat: 52.5 + i * 0.001,
    lon: 13.4,
    alt: null,
  }));
  await page.evaluate(
    (o) => window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_overview', o),
    JSON.stringify({ chartData: [], gpsTrack: track, markers: [] }),
  );
  await stop(page);
  d = await drawn();
  assert.deepEqual(d.marks.map((m) => m.kind).sort(), ['location.end', 'location.start']);
  await until(page, () => document.getElementById('route-stat-distance').textContent === '445 m');
  assert.deepEqual(await figures(), ['445 m', '00:00:04', '2']);
  await done(page);
});

test('a dish self-test fault marks a running recording with a hardware fault, and nothing while idle', async () => {
  const page = await sessionPage();
  await page.evaluate(() =>
    window.talvo.bus.emit('self-test:transition', { edge: 'fault', state: { status: 'FAILED', codes: ['GPS_FAULT'] } }),
  );
  await record(page);
  await dish(page);
  await page.evaluate(() =>
    window.talvo.bus.emit('self-test:transition', { edge: 'fault', state: { status: 'FAILED', codes: ['GPS_FAULT'] } }),
  );
  await page.evaluate(() =>
    window.talvo.bus.emit('self-test:transition', { edge: 'recovery', state: { status: 'PASSED', codes: [] } }),
  );
  const kinds = await page.evaluate(() =>
    window.talvo
      .session()
      .markers()
      .map((m) => m.type),
  );
  assert.deepEqual(kinds, ['session-start', 'hardware-fault']);
  const stored = (await storedMarkers(page)).map((m) => [m.markerType, m.colorName]);
  assert.deepEqual(stored, [
    ['session-start', 'emerald'],
    ['hardware-fault', 'red'],
  ]);
  await done(page);
});

test('the saved list badges older unfinished sessions, not the running one; the Summary writes each unit once', async () => {
  const older = {
    id: 'sess_1_aaaaaa',
    name: 'Left behind',
    status: 'recording',
    startTime: kStart - 86_400_000,
    durationMs: 0,
    deviceId: '',
    terminalHardware: '',
  };
  const finished = {
    id: 'sess_2_bbbbbb',
    name: 'Finished',
    status: 'complete',
    startTime: kStart - 3_600_000,
    durationMs: 60_000,
    deviceId: '',
    terminalHardware: '',
  };
  const summary = {
    duration: 60_000,
    dataPoints: 60,
    avgDownload: 40.44,
    peakDownload: 90.1,
    avgUpload: 10.2,
    peakUpload: 20.3,
    avgLatency: 31.4,
    bestLatency: 22,
    avgDropRate: 0.12,
    peakDropRate: 1,
    avgPower: 48.6,
    peakPower: 60,
  };
  const track = [0, 1, 2].map((i) => ({
    timestamp: kStart - 3_600_000 + i * 30_000,
    lat: 53.54 + i * 0.001,
    lon: 9.98,
    alt: null,
    download: 40,
    upload: 10,
    latency: 30,
    dropRate: 0,
  }));
  const overview = {
    name: 'Finished',
    startTime: kStart - 3_600_000,
    endTime: kStart - 3_540_000,
    dataPoints: 60,
    summary,
    chartData: [
      { timestamp: kStart - 3_600_000, download: 40 },
      { timestamp: kStart - 3_540_000, download: 41 },
    ],
    gpsTrack: track,
    markers: [],
  };
  const page = await sessionPage({
    extra: {
      list_sessions_cmd: JSON.stringify([finished, older]),
      get_session_overview: JSON.stringify(overview),
      get_session_summary: JSON.stringify(summary),
    },
  });
  await page.click('#btn-sessions-panel');
  await until(page, () => document.querySelectorAll('#panel-sessions-list .saved-session-row').length === 2);
  const badges = await page.evaluate(() =>
    [...document.querySelectorAll('#panel-sessions-list .saved-session-row')].map(
      (r) => r.querySelector('.saved-session-badge')?.textContent ?? null,
    ),
  );
  assert.deepEqual(badges, [null, 'Incomplete']);

  // Opened with the Route tab in front.
  await page.click('[data-view-tab="route"]');
  await page.clock.runFor(200);
  await page.hover(`[data-session-id="${finished.id}"]`);
  await page.click(`[data-session-id="${finished.id}"] [data-action="view"]`);
  await until(page, () => document.querySelector('#panel-summary .summary-values'));
  const rows = await page.evaluate(() =>
    [...document.querySelectorAll('#panel-summary .summary-values > div')].map(
      (d) => `${d.querySelector('dt').textContent}: ${d.querySelector('dd').textContent}`,
    ),
  );
  for (const row of [
    'Avg Download: 40.4 Mbps',
    'Peak Upload: 20.3 Mbps',
    'Best Latency: 22 ms',
    'Avg Drop Rate: 0.12%',
    'Avg Power: 49 W',
  ])
    assert.ok(rows.includes(row), `${row} in ${rows.join(' | ')}`);
  for (const row of rows) assert.doesNotMatch(row, /\((Mbps|ms|%|W)\).*\d/, `one unit in ${row}`);

  // The saved route's map is taller than the live one: it fills its box.
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  await page.clock.runFor(800);
  await page.waitForTimeout(300);
  const box = await page.evaluate(() => {
    const el = document.getElementById('session-route-map');
    return { map: window.talvo.session().routeMap().drawn().size, width: el.clientWidth, height: el.clientHeight };
  });
  assert.deepEqual(box.map, { width: box.width, height: box.height }, 'the map knows the size of its box');
  await done(page);
});

// The labels of one recording chart as drawn: text and left/right edges.
const tickLabels = (page) =>
  page.evaluate(() => {
    const chart = window.talvo.session().charts().chart('download');
    chart.update('none');
    const x = chart.scales.x;
    const ctx = chart.ctx;
    ctx.save();
    ctx.font = `${x.options.ticks.font?.size ?? 9}px ${window.Chart.defaults.font.family}`;
    const out = x.ticks.map((tk, i) => {
      const text = String(tk.label ?? '');
      const w = ctx.measureText(text).width;
      const centre = x.getPixelForTick(i);
      return { text, left: centre - w / 2, right: centre + w / 2 };
    });
    ctx.restore();
    return { labels: out, left: x.left, right: x.right };
  });

test('the recording charts: 24-hour labels in the page language that never touch and are never cut; the export menu stays inside the view', async () => {
  for (const width of [1600, 1024, 700]) {
    const page = await sessionPage({ viewport: { width, height: 900 } });
    await record(page);
    for (let i = 0; i < 4; i++) await dish(page);
    await page.clock.runFor(2000);
    const { labels, left, right } = await tickLabels(page);
    assert.ok(labels.length >= 2, `${width}px: ${labels.length} labels`);
    for (const l of labels) assert.match(l.text, /^([01]\d|2[0-3]):[0-5]\d(:[0-5]\d)?$/, `${width}px: ${l.text}`);
    assert.equal(
      new Set(labels.map((l) => l.text)).size,
      labels.length,
      `${width}px: distinct ${labels.map((l) => l.text)}`,
    );
    for (let i = 1; i < labels.length; i++)
      assert.ok(
        labels[i].left - labels[i - 1].right >= 4,
        `${width}px: ${labels[i - 1].text} and ${labels[i].text} touch`,
      );
    assert.ok(
      labels[0].left >= left - 1 && labels.at(-1).right <= right + 1,
      `${width}px: a label is cut (${labels[0].left}..${labels.at(-1).right} in ${left}..${right})`,
    );

    await page.click('#btn-session-export');
    const r = await page.evaluate(() => {
      const menu = document.getElementById('session-export-menu').getBoundingClientRect();
      const rail = document.getElementById('app-rail')?.getBoundingClientRect();
      return { left: menu.left, right: menu.right, railRight: rail ? rail.right : 0, width: window.innerWidth };
    });
    assert.ok(
      r.left >= r.railRight && r.right <= r.width,
      `${width}px: export menu ${r.left}..${r.right}, side strip to ${r.railRight}`,
    );
    await done(page);
  }
});
