// The saved side of the session view in Chromium with the fake bridge: the
// list (search, rename, delete), opening a session with its charts, route
// and Summary tab, the overview's time-out, range zoom, the return to an
// empty view, the exports read back from the browser's downloads, the PDF
// entry and the route map's cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { openBrowser, fakeBridgeScript, loadXlsx, pauseSoon } from './harness.mjs';
import { answers, kAsked, startupDone, sharedApp } from './shell-support.mjs';

const { ctx } = sharedApp();

const kT0 = new Date('2026-03-02T09:00:00Z').getTime();
const kList = [
  {
    id: 'sess_b',
    name: 'Coast road',
    status: 'recording',
    startTime: kT0 + 3600_000,
    durationMs: 0,
    deviceId: 'ut-1',
    terminalHardware: 'rev4_prod1',
  },
  {
    id: 'sess_a',
    name: 'Morning drive',
    status: 'complete',
    startTime: kT0,
    durationMs: 125_000,
    deviceId: 'ut-2',
    terminalHardware: 'rev3_proto2',
  },
];
// Five data points 10 s apart; the track has a 10,001 ms gap after the
// second point and a point with latitude 0.
const kChart = [0, 10_000, 20_000, 30_000, 40_000].map((dt, i) => ({
  timestamp: kT0 + dt,
  download: 50 + i,
  upload: 5,
  latency: 30 + i * 40,
  dropRate: i,
  power: 40,
  satellites: 10,
}));
const kTrack = [
  { timestamp: kT0, lat: 51.5, lon: -0.1, alt: 20, download: 50, upload: 5, latency: 30, dropRate: 0 },
  { timestamp: kT0 + 10_000, lat: 51.501, lon: -0.1, alt: 20, download: 51, upload: 5, latency: 70, dropRate: 1 },
  { timestamp: kT0 + 20_001, lat: 51.502, lon: -0.1, alt: 20, download: 52, upload: 5, latency: 110, dropRate: 2 },
  { timestamp: kT0 + 30_000, lat: 51.503, lon: -0.1, alt: 20, download: 53, upload: 5, latency: 150, dropRate: 3 },
];
const kMarkers = [
  { timestamp: kT0 + 9_000, label: 'Tunnel In', colorName: 'amber' },
  { timestamp: kT0 + 11_000, label: 'Obstruction', colorName: 'red' },
];
const overview = (extra = {}) =>
  JSON.stringify({
    name: 'Morning drive',
    deviceId: 'ut-2',
    terminalHardware: 'rev3_proto2',
    startTime: kT0,
    endTime: kT0 + 40_000,
    dataPoints: 5,
    summary: null,
    markers: kMarkers,
    chartData: kChart,
    gpsTrack: kTrack,
    ...extra,
  });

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
  save_session_snapshot: null,
  get_incomplete_sessions_cmd: '[]',
  delete_session_cmd: null,
  router_request: '{}',
  fetch_public_ip: { error: 'offline' },
  list_sessions_cmd: JSON.stringify(kList),
  get_session_overview: overview(),
  get_session_range: JSON.stringify(kChart.slice(1, 3)),
};

async function sessionPage({ extra = {}, config = {}, browser = ctx.browser } = {}) {
  const page = await browser.newPage();
  const fs = {
    'config.json': JSON.stringify({
      version: 26,
      analytics: kAsked,
      hardware_insights: kAsked,
      devices: { 'ut-2': { name: 'Van dish' } },
      ...config,
    }),
  };
  await page.addInitScript({ content: await fakeBridgeScript({ answers: answers({ ...kAnswers, ...extra }), fs }) });
  await page.goto(`${ctx.server.origin}/index.html`);
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && window.talvo.session().routeMap());
  return page;
}
const callsOf = (page, cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args), cmd);
const logs = (page) => page.evaluate(() => window.talvo.getLogs().map((l) => l.message));
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 });
const openPanel = async (page) => {
  await page.click('#btn-sessions-panel');
  await until(page, () => document.querySelectorAll('#panel-sessions-list .saved-session-row').length > 0);
};
const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#panel-sessions-list .saved-session-row')].map((r) => ({
      id: r.dataset.sessionId,
      icon: r.querySelector('.saved-session-icon').textContent,
      name: r.querySelector('.saved-session-name')?.textContent,
      terminal: r.querySelector('.saved-session-terminal')?.textContent ?? null,
      extended: r.dataset.extended ?? null,
    })),
  );
const openSession = async (page, id = 'sess_a') => {
  await page.evaluate((x) => window.talvo.session().saved.open(x), id);
  await until(page, () => window.talvo.session().state.viewingSaved);
};

// Each row's name offers its rename in the page's own tip, inside the
// window and clear of the row's own date line, both rows alike.
test('the saved list: the rename tip keeps off the date line and goes with a press', async () => {
  const page = await sessionPage();
  await openPanel(page);
  const box = (selector) =>
    page.evaluate((s) => {
      const n = [...document.querySelectorAll(s)].find((x) => x.checkVisibility());
      if (!n) return null;
      const r = n.getBoundingClientRect();
      return { text: n.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom, w: innerWidth };
    }, selector);
  for (const id of ['sess_b', 'sess_a']) {
    const row = `[data-session-id="${id}"]`;
    assert.equal(await page.getAttribute(`${row} .saved-session-name`, 'title'), null, 'no toolkit tip');
    await page.hover(`${row} .saved-session-name`);
    const tip = await box('[role="tooltip"]');
    assert.equal(tip?.text, 'Click to rename', id);
    const meta = await box(`${row} .saved-session-meta`);
    const apart = tip.bottom <= meta.top || tip.top >= meta.bottom || tip.right <= meta.left || tip.left >= meta.right;
    assert.ok(apart, `${id}: the tip ${JSON.stringify(tip)} over the date line ${JSON.stringify(meta)}`);
    assert.ok(tip.left >= 0 && tip.right <= tip.w, id);
  }
  await page.mouse.down();
  assert.equal(await box('[role="tooltip"]'), null, 'a press hides the tip');
  await page.mouse.up();
  await page.close();
});

test('the saved list: rows with status and terminal, the row extensions, search and its empty texts', async () => {
  const page = await sessionPage();
  // The report rows hang off every drawn row.
  await page.evaluate(() =>
    window.talvo.session().extensions.registerSavedRowExtension((row, s) => (row.dataset.extended = s.id)),
  );
  await openPanel(page);
  assert.deepEqual(await rows(page), [
    { id: 'sess_b', icon: '!', name: 'Coast road', terminal: 'rev4_prod1', extended: 'sess_b' },
    { id: 'sess_a', icon: '▤', name: 'Morning drive', terminal: 'Van dish', extended: 'sess_a' },
  ]);
  assert.match(
    await page.textContent('[data-session-id="sess_a"] .saved-session-meta'),
    /^(2 Mar|Mar 2) at \d\d:\d\d · 00:02:05$/,
  );
  for (const [query, want] of [
    ['MORNING', ['sess_a']],
    ['van', ['sess_a']],
    ['rev4', ['sess_b']],
    ['nothing like it', []],
  ]) {
    await page.fill('#panel-search-input', query);
    await page.waitForTimeout(100);
    assert.deepEqual(
      (await rows(page)).map((r) => r.id),
      want,
      query,
    );
  }
  assert.equal(await page.textContent('#panel-sessions-list .empty-state'), 'No sessions match your search');
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.setAnswer('list_sessions_cmd', '[]'));
  await page.fill('#panel-search-input', '');
  await until(
    page,
    () =>
      document.querySelector('#panel-sessions-list .empty-state')?.textContent === window.talvo.t('session.emptyState'),
  );
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.setAnswer('list_sessions_cmd', { error: 'db locked' }));
  await page.evaluate(() => window.talvo.session().saved.reload());
  assert.equal(
    await page.evaluate(() => window.talvo.session().saved.entries().length),
    0,
    'a failed list is an empty list',
  );
  await page.close();
});

test('rename in place: Enter and leaving save a changed name, Escape and an empty or unchanged name do not', async () => {
  const page = await sessionPage();
  await openPanel(page);
  for (const [typed, finish, saved] of [
    ['Evening drive', 'Enter', 'Evening drive'],
    ['  Trimmed  ', 'blur', 'Trimmed'],
    ['Not kept', 'Escape', null],
    ['   ', 'Enter', null],
    ['Morning drive', 'Enter', null],
  ]) {
    await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
    await page.click('[data-session-id="sess_a"] .saved-session-name');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'saved-session-rename');
    await page.fill('[data-session-id="sess_a"] .saved-session-rename', typed);
    if (finish === 'blur') await page.click('#panel-search-input');
    else await page.keyboard.press(finish);
    await until(page, () => window.__TALVO_FAKE_BRIDGE__.callsOf('list_sessions_cmd').length > 0);
    const renames = await callsOf(page, 'update_session_bookmark');
    assert.deepEqual(renames, saved ? [{ id: 'sess_a', name: saved }] : [], `${JSON.stringify(typed)} + ${finish}`);
    assert.equal(
      await page.evaluate(() => Boolean(document.querySelector('.saved-session-rename'))),
      false,
      'the list is drawn again',
    );
  }
  await page.close();
});

test('delete asks first; deleting the recording session stops the recording before the delete', async () => {
  const page = await sessionPage();
  await openPanel(page);
  // View and Delete show on hover.
  await page.hover('[data-session-id="sess_a"]');
  await page.click('[data-session-id="sess_a"] [data-action="delete"]');
  await page.click('.talvo-dialog:not(.hidden) [data-ref="cancel"]');
  await page.waitForTimeout(100);
  assert.deepEqual(await callsOf(page, 'delete_session_cmd'), [], 'Cancel deletes nothing');

  // A recording that is then deleted from the list.
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  await page.click('#btn-session-record');
  await until(
    page,
    () =>
      window.talvo.session().isRecording() && window.__TALVO_FAKE_BRIDGE__.callsOf('insert_session_marker').length > 0,
  );
  const id = await page.evaluate(() => window.talvo.session().state.recordingId);
  await page.evaluate(
    (x) =>
      window.__TALVO_FAKE_BRIDGE__.setAnswer(
        'list_sessions_cmd',
        JSON.stringify([{ id: x, name: 'Now', status: 'recording', startTime: Date.now(), durationMs: 0 }]),
      ),
    id,
  );
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
  await page.evaluate(() => window.talvo.session().saved.reload());
  await page.click('#btn-sessions-panel');
  // While recording the panel opens on its Current tab.
  await page.click('[data-panel-tab="saved"]');
  await until(page, () => document.querySelector('.saved-session-row [data-action="delete"]'));
  await page.hover(`[data-session-id="${id}"]`);
  await page.click(`[data-session-id="${id}"] [data-action="delete"]`);
  await page.click('.talvo-dialog:not(.hidden) [data-ref="confirm"]');
  await until(page, () => window.__TALVO_FAKE_BRIDGE__.callsOf('delete_session_cmd').length > 0);
  const order = await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.calls
      .map((c) => c.cmd)
      .filter((c) => ['set_collector_session', 'delete_session_cmd'].includes(c)),
  );
  assert.deepEqual(
    order,
    ['set_collector_session', 'delete_session_cmd'],
    'the collector stops tagging before the row goes',
  );
  assert.deepEqual(await callsOf(page, 'delete_session_cmd'), [{ sessionId: id }]);
  await until(page, () => window.talvo.getLogs().some((l) => l.message === window.talvo.t('log.sessionDeleted')));
  assert.deepEqual(
    await page.evaluate(() => ({
      rec: window.talvo.session().isRecording(),
      id: window.talvo.session().state.recordingId,
      data: window.talvo.session().data().length,
    })),
    { rec: false, id: null, data: 0 },
  );

  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.setAnswer('delete_session_cmd', { error: 'Invalid session ID' }),
  );
  await page.evaluate(() => window.talvo.session().saved.remove('x'));
  assert.ok((await logs(page)).includes('Could not delete the session: Invalid session ID'));
  await page.close();
});

test('opening a session: charts, positions within 60 s, the route with its gap marks, the Summary tab and exports', async () => {
  const page = await sessionPage();
  await openSession(page);
  const seen = await page.evaluate(() => {
    const s = window.talvo.session();
    const summary = document.getElementById('panel-summary');
    const values = Object.fromEntries(
      [...summary.querySelectorAll('.summary-values div')].map((d) => [
        d.querySelector('dt').textContent,
        d.querySelector('dd').textContent,
      ]),
    );
    return {
      name: document.getElementById('session-name-input').value,
      charts: s.charts().isLoaded(),
      bounds: s.charts().bounds(),
      chartMarkers: s.charts().markers().length,
      gps: s.data().map((p) => p.gps?.lat ?? null),
      panelOpen: s.state.panelOpen,
      tab: document.querySelector('[data-panel-tab].active')?.dataset.panelTab,
      title: summary.querySelector('.summary-name').textContent,
      device: summary.querySelector('.summary-device').textContent,
      terminalId: summary.querySelector('.summary-terminal-id')?.textContent,
      values,
      timeline: summary.querySelectorAll('.marker-timeline-row').length,
      noGps: document.getElementById('route-no-gps').classList.contains('hidden'),
      route: s.routeMap().drawn(),
      stats: ['distance', 'duration', 'markers'].map((k) => document.getElementById(`route-stat-${k}`).textContent),
      exports: [...document.querySelectorAll('#session-export-menu [data-export]')].map((b) => [
        b.dataset.export,
        b.disabled,
        b.classList.contains('hidden'),
      ]),
      brushBar: !document.getElementById('session-brush-bar').classList.contains('hidden'),
      miniHidden: document.getElementById('mini-charts-strip').classList.contains('hidden'),
      record: document.getElementById('btn-session-record-text').textContent,
    };
  });
  assert.equal(seen.name, 'Morning drive');
  assert.equal(seen.charts, true);
  assert.deepEqual(seen.bounds, { min: kT0, max: kT0 + 40_000 });
  assert.equal(seen.chartMarkers, 2);
  // 40 s has its nearest track point at 30 s, which the 30 s point is
  // nearer to: a position is not lent to a second the track has none for.
  assert.deepEqual(seen.gps, [51.5, 51.501, 51.502, 51.503, null]);
  assert.deepEqual([seen.panelOpen, seen.tab], [true, 'summary']);
  assert.deepEqual([seen.title, seen.device, seen.terminalId], ['Morning drive', 'rev3_proto2', 'ut-2']);
  assert.equal(seen.values['Avg Download'], '52.0 Mbps');
  assert.equal(seen.values['Best Latency'], '30 ms');
  assert.equal(seen.values['GPS Points'], '4');
  assert.match(seen.values['Query Time'], /^\d+ ms$/);
  assert.equal(seen.values.Duration, '00:00:40');
  assert.equal(seen.timeline, 2);
  assert.equal(seen.noGps, true, 'the route is drawn');
  // Segments [0,1] and [2,3]: one shadow and one pair line each, a lost and a restored mark.
  assert.equal(seen.route.lines.filter((l) => l.weight === 8).length, 2);
  assert.deepEqual(
    seen.route.lines.filter((l) => l.weight === 4).map((l) => l.colour),
    ['#22c55e', '#eab308'],
  );
  assert.deepEqual(
    seen.route.marks.map((m) => m.kind),
    ['location.connectionLost', 'location.connectionRestored', 'location.start', 'location.end'],
  );
  assert.ok(seen.route.zoom <= 16, 'fit at zoom 16 at most');
  assert.deepEqual(seen.stats, ['334 m', '00:00:30', '2']);
  assert.deepEqual(
    seen.exports,
    [
      ['json', false, false],
      ['csv', false, false],
      ['xlsx', false, false],
      ['pdf', false, false],
    ],
    'the report builder registers at start-up: a PDF entry',
  );
  assert.deepEqual([seen.brushBar, seen.miniHidden, seen.record], [true, true, 'New session']);

  // Range zoom: the range's raw points, the markers inside, the route highlight.
  await page.evaluate(([f, t]) => window.talvo.session().saved.zoomTo(f, t), [kT0 + 5_000, kT0 + 25_000]);
  const zoomed = await page.evaluate(() => ({
    args: window.__TALVO_FAKE_BRIDGE__.callsOf('get_session_range').at(-1).args,
    bounds: window.talvo.session().charts().bounds(),
    markers: window.talvo
      .session()
      .charts()
      .markers()
      .map((m) => m.label),
    highlight: window.talvo.session().routeMap().drawn().highlight,
    dimmed: window.talvo
      .session()
      .routeMap()
      .drawn()
      .lines.every((l) => l.opacity === 0.2),
    reset: !document.getElementById('session-brush-reset-btn').classList.contains('hidden'),
  }));
  assert.deepEqual(zoomed, {
    args: { sessionId: 'sess_a', fromTs: kT0 + 5_000, toTs: kT0 + 25_000 },
    bounds: { min: kT0 + 5_000, max: kT0 + 25_000 },
    markers: ['Tunnel In', 'Obstruction'],
    highlight: 2,
    dimmed: true,
    reset: true,
  });
  await page.click('#session-brush-reset-btn');
  const reset = await page.evaluate(() => ({
    bounds: window.talvo.session().charts().bounds(),
    highlight: window.talvo.session().routeMap().drawn().highlight,
    opacity: [
      ...new Set(
        window.talvo
          .session()
          .routeMap()
          .drawn()
          .lines.map((l) => l.opacity),
      ),
    ],
    reset: document.getElementById('session-brush-reset-btn').classList.contains('hidden'),
    brush: window.talvo.session().charts().brush.isEnabled?.() ?? null,
  }));
  assert.deepEqual(
    { ...reset, brush: undefined },
    { bounds: { min: kT0, max: kT0 + 40_000 }, highlight: 0, opacity: [0.8], reset: true, brush: undefined },
  );

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_range', { error: 'busy' }));
  await page.evaluate(([f, t]) => window.talvo.session().saved.zoomTo(f, t), [kT0, kT0 + 1000]);
  assert.ok(
    (await logs(page)).some((m) => m.includes('busy')),
    'a failed range is logged',
  );

  // New session: back to an empty view.
  await page.click('#btn-session-record');
  const empty = await page.evaluate(() => ({
    saved: window.talvo.session().state.viewingSaved,
    name: [
      document.getElementById('session-name-input').value,
      document.getElementById('session-name-input').disabled,
      document.activeElement?.id,
    ],
    charts: window.talvo.session().charts().isLoaded(),
    route: window.talvo.session().routeMap().drawn().lines.length,
    exports: [...document.querySelectorAll('#session-export-menu [data-export]')].every((b) => b.disabled),
    brushBar: document.getElementById('session-brush-bar').classList.contains('hidden'),
    mini: document.getElementById('mini-charts-strip').classList.contains('hidden'),
    recording: window.talvo.session().isRecording(),
  }));
  assert.deepEqual(empty, {
    saved: false,
    name: ['', false, 'session-name-input'],
    charts: false,
    route: 0,
    exports: true,
    brushBar: true,
    mini: false,
    recording: false,
  });
  await page.close();
});

test('sessions without samples or with one position; a failed overview leaves the view as it was', async () => {
  for (const [name, extra, want] of [
    [
      'no samples',
      { chartData: [], gpsTrack: [], dataPoints: 0 },
      { charts: false, noGps: false, marks: [], exports: true },
    ],
    ['one GPS point', { gpsTrack: kTrack.slice(0, 1) }, { charts: true, noGps: false, marks: [], exports: false }],
  ]) {
    const page = await sessionPage({ extra: { get_session_overview: overview(extra) } });
    await openSession(page);
    const seen = await page.evaluate(() => ({
      charts: window.talvo.session().charts().isLoaded(),
      noGps: document.getElementById('route-no-gps').classList.contains('hidden'),
      marks: window.talvo
        .session()
        .routeMap()
        .drawn()
        .marks.map((m) => m.kind),
      exports: [...document.querySelectorAll('#session-export-menu [data-export]')].every((b) => b.disabled),
    }));
    assert.deepEqual(seen, want, name);
    assert.equal(await page.textContent('#route-no-gps'), 'No GPS data');
    await page.close();
  }
  const page = await sessionPage();
  await openSession(page);
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_overview', { error: 'no such session' }),
  );
  assert.equal(await page.evaluate(() => window.talvo.session().saved.open('gone')), false);
  assert.ok((await logs(page)).includes('Could not open the session: no such session'));
  assert.deepEqual(
    await page.evaluate(() => [window.talvo.session().state.viewedId, window.talvo.session().charts().isLoaded()]),
    ['sess_a', true],
  );
  await page.close();
});

test('the overview is given up after 30 s', async () => {
  const browser = await openBrowser();
  try {
    await browser.context.clock.install({ time: kT0 });
    const page = await sessionPage({ browser });
    await pauseSoon(page);
    await page.evaluate(() => {
      window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_overview', () => new Promise(() => {}));
      window.__opened = window.talvo.session().saved.open('sess_a');
    });
    await page.clock.runFor(29_000);
    assert.equal(
      (await logs(page)).some((m) => m.startsWith('Could not open the session')),
      false,
      'still waiting at 29 s',
    );
    await page.clock.runFor(1_500);
    assert.equal(await page.evaluate(() => window.__opened), false);
    assert.ok((await logs(page)).includes('Could not open the session: timed out after 30000 ms'));
    await page.clock.resume();
    await page.close();
  } finally {
    await browser.close();
  }
});

async function exportFile(page, kind) {
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page
      .evaluate(() => {
        document.getElementById('btn-session-export').click();
      })
      .then(() => page.click(`#session-export-menu [data-export="${kind}"]`)),
  ]);
  const file = await download.path();
  return { name: download.suggestedFilename(), bytes: await readFile(file) };
}

// The stored samples of the saved session: seven, one a second, more than
// the five chart buckets on screen, each with its own position; the third
// without a latency or a power measured.
const kStored = [0, 1, 2, 3, 4, 5, 6].map((i) => ({
  id: 100 + i,
  timestamp: kT0 + i * 1000 + 7,
  download: 60 + i,
  upload: 6,
  latency: i === 2 ? null : 25 + i,
  dropRate: 0,
  power: i === 2 ? null : 41,
  satellites: 11,
  gpsLat: 51.5 + i / 10_000,
  gpsLon: -0.1 - i / 10_000,
  gpsAlt: 20 + i,
}));

// The store's page reader over kStored, two samples a page.
function answerStoredPages(page) {
  return page.evaluate((rows) => {
    window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_samples', (args) => {
      const from = args.afterId === undefined ? 0 : rows.findIndex((r) => r.id === args.afterId) + 1;
      const part = rows.slice(from, from + 2);
      const last = part.at(-1);
      return JSON.stringify({
        samples: part,
        next: part.length === 2 ? { afterId: last.id, afterTs: last.timestamp } : null,
      });
    });
  }, kStored);
}

test('exports land as downloads: names, every stored sample read in pages, the CSV round trip, the guarded formula, the workbook read back', async () => {
  // Weather taken at the start and at 4 s: each sample has the one of its time.
  const weather = [
    { timestamp: kT0, reply: { main: { temp: 7.5 }, weather: [{ description: 'fog' }] } },
    { timestamp: kT0 + 4000, reply: { main: { temp: 9 }, weather: [{ description: 'sun' }] } },
  ];
  const page = await sessionPage({ extra: { get_session_overview: overview({ name: 'Été/Test', weather }) } });
  await answerStoredPages(page);
  await openSession(page);
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  const json = await exportFile(page, 'json');
  assert.match(json.name, /^_t__Test-\d{13}\.json$/);
  const doc = JSON.parse(json.bytes.toString('utf8'));
  assert.deepEqual([doc.name, doc.data.length, doc.markers.length, doc.duration], ['Été/Test', 7, 2, 40_000]);
  assert.deepEqual(
    doc.data.map((p) => [p.timestamp, p.download, p.gps.lat, p.gps.lon, p.gps.alt]),
    kStored.map((r) => [r.timestamp, r.download, r.gpsLat, r.gpsLon, r.gpsAlt]),
    'the samples with their own times and positions, not the chart buckets',
  );
  const pagesAsked = await callsOf(page, 'get_session_samples');
  assert.deepEqual(
    pagesAsked.map((a) => [a.sessionId, a.afterId ?? null]),
    [
      ['sess_a', null],
      ['sess_a', 101],
      ['sess_a', 103],
      ['sess_a', 105],
    ],
  );
  const XLSX = await loadXlsx();
  const csv = await exportFile(page, 'csv');
  assert.match(csv.name, /^_t__Test-\d{13}\.csv$/);
  const stored = XLSX.utils.sheet_to_json(
    XLSX.read(csv.bytes.toString('utf8'), { type: 'string', raw: true }).Sheets.Sheet1,
    {
      header: 1,
      raw: true,
      defval: '',
    },
  );
  assert.deepEqual(
    Array.from(stored.slice(1), (r) => [r[0], r[4], r[6], r[8], r[9], r[11], r[12]]),
    kStored.map((r, i) => [
      String(r.timestamp),
      r.latency === null ? '' : String(r.latency),
      r.power === null ? '' : String(r.power),
      r.gpsLat.toFixed(6),
      r.gpsLon.toFixed(6),
      i < 4 ? '7.5' : '9',
      i < 4 ? 'fog' : 'sun',
    ]),
  );
  const xlsx = await exportFile(page, 'xlsx');
  assert.match(xlsx.name, /^_t__Test-\d{13}\.xlsx$/);
  const wb = XLSX.read(xlsx.bytes, { type: 'buffer', cellStyles: true });
  assert.deepEqual([...wb.SheetNames], ['Telemetry', 'Markers', 'Summary']);
  // The markers at 9 s and 11 s are nearest to the last sample (6 s): the later one's colour.
  const tel = wb.Sheets.Telemetry;
  assert.equal(XLSX.utils.sheet_to_json(tel, { header: 1 }).length, 8);
  assert.deepEqual([tel.H8.v, tel.A8.s?.fgColor?.rgb, tel.M8.s?.fgColor?.rgb], ['Obstruction', 'EF4444', 'EF4444']);
  assert.deepEqual(
    [wb.Sheets.Markers.B2.v, wb.Sheets.Markers.A2.s?.fgColor?.rgb, wb.Sheets.Markers.B3.v, wb.Sheets.Markers.D3.v],
    ['Tunnel In', 'F59E0B', 'Obstruction', 8],
  );
  const log = await logs(page);
  for (const key of ['Exported JSON', 'Exported CSV', 'Exported XLSX']) assert.ok(log.includes(key), key);
  assert.equal(
    await page.evaluate(() => document.querySelector('#action-banner .action-banner-text')?.textContent),
    'Exported XLSX',
  );

  // A recording on screen exports its own points, weather included: the
  // description with a comma and quotes comes back whole, a formula as text.
  await page.evaluate((t0) => {
    const s = window.talvo.session().state;
    Object.assign(s, { viewingSaved: false, viewedId: null, recordingId: 'sess_a' });
    s.data = [0, 1, 2, 3, 4].map((i) => ({ timestamp: t0 + i * 1000, download: 50 + i, gps: null, weather: null }));
    s.data[0].weather = { temp: 9.5, description: 'rain, then "sun"' };
    s.data[1].weather = { temp: 9, description: '=1+1' };
  }, kT0);
  const calls = (await callsOf(page, 'get_session_samples')).length;
  const text = (await exportFile(page, 'csv')).bytes.toString('utf8');
  assert.equal((await callsOf(page, 'get_session_samples')).length, calls, 'nothing read from the store');
  // Read back through the spreadsheet library's own CSV reader.
  const sheet = XLSX.read(text, { type: 'string', raw: true }).Sheets.Sheet1;
  const back = XLSX.utils.sheet_to_json(sheet, { header: 1, raw: true, defval: '' });
  assert.equal(back.length, 6);
  assert.equal(back[1][12], 'rain, then "sun"', 'the description with a comma and quotes comes back whole');
  assert.equal(back[1][11], '9.5');
  assert.equal(back[2][12], "'=1+1", 'the formula is text');
  assert.equal(sheet.M3.f, undefined, 'and never a formula');

  // A page that fails ends the export with its message, and nothing is offered.
  await page.evaluate(() => {
    Object.assign(window.talvo.session().state, { viewingSaved: true, viewedId: 'sess_a' });
    window.__TALVO_FAKE_BRIDGE__.setAnswer('get_session_samples', { error: 'disk I/O error' });
  });
  assert.equal(await page.evaluate(() => window.talvo.session().saved.exportAs('csv')), false);
  assert.ok((await logs(page)).includes('Export failed: disk I/O error'));

  // Without data nothing is written.
  await page.evaluate(() => (window.talvo.session().state.data = []));
  assert.equal(await page.evaluate(() => window.talvo.session().saved.exportAs('csv')), false);
  assert.ok((await logs(page)).includes('No session data to export'));
  await page.close();
});

test('the PDF entry appears once a report builder registers and hands it the session', async () => {
  const page = await sessionPage();
  await openSession(page);
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  await page.evaluate(() => window.talvo.session().extensions.setPdfReportOpener((c) => (window.__report = c)));
  await page.click('#btn-session-export');
  assert.equal(
    await page.evaluate(() => document.querySelector('[data-export="pdf"]').classList.contains('hidden')),
    false,
  );
  await page.click('#session-export-menu [data-export="pdf"]');
  const handed = await page.evaluate(() => ({
    ...window.__report,
    sessionData: window.__report.sessionData.length,
    overview: Boolean(window.__report.overview),
  }));
  assert.deepEqual(
    {
      sessionId: handed.sessionId,
      sessionName: handed.sessionName,
      sessionData: handed.sessionData,
      markers: handed.sessionMarkers.length,
      overview: handed.overview,
    },
    { sessionId: 'sess_a', sessionName: 'Morning drive', sessionData: 5, markers: 2, overview: true },
  );
  // A click beside the menu closes it.
  await page.click('#btn-session-export');
  await page.click('#session-charts-container', { position: { x: 5, y: 5 } });
  assert.equal(
    await page.evaluate(() => document.getElementById('session-export-menu').classList.contains('hidden')),
    true,
  );
  await page.close();
});

test('the route map: gaps of 10,001 ms split, 10,000 ms join, one point at zoom 15, a highlight of one point only dims, live tracking', async () => {
  const page = await sessionPage();
  await page.click('[data-view-tab="route"]');
  const drawn = (points) =>
    page.evaluate((pts) => {
      const m = window.talvo.session().routeMap();
      return { ok: m.drawRoute(pts), ...m.drawn() };
    }, points);
  const p = (ts, lat, lon, extra = {}) => ({
    timestamp: ts,
    latency: 20,
    dropRate: 0,
    gps: lat === null ? null : { lat, lon },
    ...extra,
  });
  for (const [name, points, want] of [
    [
      '10,000 ms apart',
      [p(0, 10, 10), p(10_000, 10.001, 10)],
      { ok: true, marks: ['location.start', 'location.end'], pairs: 1 },
    ],
    [
      '10,001 ms apart',
      [p(0, 10, 10), p(10_001, 10.001, 10)],
      {
        ok: true,
        marks: ['location.connectionLost', 'location.connectionRestored', 'location.start', 'location.end'],
        pairs: 0,
      },
    ],
    [
      'latitude 0 is drawn',
      [p(0, 0, 10), p(1000, 0, 10.001)],
      { ok: true, marks: ['location.start', 'location.end'], pairs: 1 },
    ],
    ['no position', [p(0, null), p(1000, null)], { ok: false, marks: [], pairs: 0 }],
  ]) {
    const got = await drawn(points);
    assert.deepEqual(
      { ok: got.ok, marks: got.marks.map((m) => m.kind), pairs: got.lines.filter((l) => l.weight === 4).length },
      want,
      name,
    );
  }
  const one = await drawn([p(0, 48.1, 11.5)]);
  assert.deepEqual([one.ok, one.marks.map((m) => m.kind), one.zoom], [true, ['location.start'], 15]);

  await drawn([p(0, 10, 10), p(1000, 10.001, 10), p(2000, 10.002, 10)]);
  const lit = await page.evaluate(() => {
    const m = window.talvo.session().routeMap();
    const ok = m.highlightRange(900, 1100);
    return { ok, ...m.drawn() };
  });
  assert.deepEqual([lit.ok, lit.highlight, [...new Set(lit.lines.map((l) => l.opacity))]], [false, 0, [0.2]]);

  // Metric switch redraws in the new colours.
  await drawn([p(0, 10, 10, { latency: 60 }), p(1000, 10.001, 10)]);
  await page.selectOption('#session-route-color-metric', 'latency');
  const recoloured = await page.evaluate(() => ({
    colours: window.talvo
      .session()
      .routeMap()
      .drawn()
      .lines.filter((l) => l.weight === 4)
      .map((l) => l.colour),
    legend: [...document.querySelectorAll('#route-color-legend .route-legend-row')].map((r) => r.textContent),
  }));
  assert.deepEqual(recoloured.colours, ['#f97316']);
  assert.equal(recoloured.legend[0], 'Excellent:Excellent latency');

  // Live: start, two points joined, a gap, the finish puts the end mark.
  const live = await page.evaluate(
    (pts) => {
      const m = window.talvo.session().routeMap();
      m.startLive();
      for (const x of pts) m.addLivePoint(x);
      const during = m.drawn();
      m.finishLive();
      return {
        during: during.marks.map((k) => k.kind),
        after: m.drawn().marks.map((k) => k.kind),
        lines: m.drawn().lines.length,
        live: m.isLive(),
      };
    },
    [p(0, 20, 20), p(1000, 20.001, 20), p(12_000, 20.002, 20)],
  );
  assert.deepEqual(live.during, [
    'location.start',
    'location.current',
    'location.connectionLost',
    'location.connectionRestored',
  ]);
  assert.deepEqual(live.after, [
    'location.start',
    'location.connectionLost',
    'location.connectionRestored',
    'location.end',
  ]);
  assert.deepEqual([live.lines, live.live], [1, false]);
  await page.close();
  ctx.browser.check();
});

test('live tracking while recording on the Route tab: start and current marks, a line per point, the end mark at the stop', async () => {
  const page = await sessionPage();
  await page.click('[data-view-tab="route"]');
  await page.click('#btn-session-record');
  await until(page, () => window.talvo.session().isRecording() && window.talvo.session().routeMap().isLive());
  const status = JSON.stringify({
    dishGetStatus: {
      deviceInfo: { id: 'ut-1' },
      downlinkThroughputBps: 80e6,
      uplinkThroughputBps: 8e6,
      popPingLatencyMs: 25,
      popPingDropRate: 0,
    },
  });
  for (const lat of [57.1, 57.1005, 57.101]) {
    await page.evaluate(
      (y) => window.talvo.bus.emit('gps:update', { dishGetLocation: { lla: { lat: y, lon: 0 } } }),
      lat,
    );
    await page.waitForTimeout(600);
    await page.evaluate((p) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', p), status);
  }
  await until(page, () => window.talvo.session().routeMap().drawn().lines.length === 2);
  const during = await page.evaluate(() => window.talvo.session().routeMap().drawn());
  assert.deepEqual(
    during.marks.map((m) => m.kind),
    ['location.start', 'location.current'],
  );
  assert.equal(during.marks[1].lat, 57.101, 'the current mark follows the newest point');
  assert.deepEqual([...new Set(during.lines.map((l) => [l.colour, l.opacity].join()))], ['#22c55e,0.8']);
  await page.click('#btn-session-record');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await until(page, () => !window.talvo.session().isRecording() && !window.talvo.session().routeMap().isLive());
  const after = await page.evaluate(() =>
    window.talvo
      .session()
      .routeMap()
      .drawn()
      .marks.map((m) => m.kind),
  );
  assert.deepEqual(after, ['location.start', 'location.end']);
  await page.close();
});
