// The session view in Chromium with the fake bridge and a fake clock:
// start and stop in their order, the duration limit, a failed start,
// outage points, speed-test events, a terminal switch, the crash-recovery
// offer, the palette and the marker kinds.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript, pauseSoon } from './harness.mjs';
import { answers, kAsked, calls, startupDone, storedConfig } from './shell-support.mjs';

const ctx = {};
const kStart = new Date('2026-03-02T09:00:00Z').getTime();

before(async () => {
  ctx.server = await startServer();
  ctx.browser = await openBrowser();
  // One clock for the context; each test pauses it and lets it run again.
  await ctx.browser.context.clock.install({ time: kStart });
});

// A failed test must not leave the shared clock paused for the next one.
const open = new Set();
afterEach(async () => {
  for (const page of open) await done(page);
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

const kSessionAnswers = {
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
  is_router_reachable: true,
  fetch_public_ip: { error: 'offline' },
};

const kStatus = (id = 'ut-1') =>
  JSON.stringify({
    dishGetStatus: {
      deviceInfo: { id, hardwareVersion: 'rev4_prod1' },
      downlinkThroughputBps: 120e6,
      uplinkThroughputBps: 12e6,
      popPingLatencyMs: 31,
      popPingDropRate: 0,
    },
  });

const kSessionCommands = new Set([
  'set_glance_session',
  'create_session_bookmark',
  'set_collector_session',
  'insert_session_marker',
  'update_session_bookmark',
  'collector_flush_now',
  'get_session_summary',
  'save_session_snapshot',
  'router_request',
]);

// The app with the session view open and the clock paused.
async function sessionPage({ extra = {}, config = {}, view = true } = {}) {
  const page = await ctx.browser.newPage();
  open.add(page);
  const fs = {
    'config.json': JSON.stringify({ version: 26, analytics: kAsked, hardware_insights: kAsked, ...config }),
  };
  await page.addInitScript({
    content: await fakeBridgeScript({ answers: answers({ ...kSessionAnswers, ...extra }), fs }),
  });
  await page.goto(`${ctx.server.origin}/index.html`);
  await startupDone(page);
  if (view) {
    await page.evaluate(() => window.talvo.controller().switchView('session'));
    await page.waitForFunction(() => window.talvo.session().view() && document.getElementById('btn-session-record'));
  }
  await pauseSoon(page);
  return page;
}
async function done(page) {
  if (!open.delete(page)) return;
  await page.clock.resume();
  await page.close();
}

const state = (page) =>
  page.evaluate(() => {
    const s = window.talvo.session();
    return {
      recording: s.isRecording(),
      data: s.data(),
      markers: s.markers(),
      summary: s.summary(),
      id: s.state.recordingId,
    };
  });
// The ping dashboard asks the router for its targets on its own time: not a
// session command.
const sessionCalls = async (page) =>
  (await calls(page)).filter(
    (c) => kSessionCommands.has(c.cmd) && !(c.cmd === 'router_request' && c.args?.command === 'get_ping'),
  );
const logs = (page) => page.evaluate(() => window.talvo.getLogs().map((l) => l.message));
const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__TALVO_FAKE_BRIDGE__.emit(e, p), [event, payload]);
const clearCalls = (page) => page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
const until = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 });
const completed = (page) =>
  until(
    page,
    () =>
      !window.talvo.session().isRecording() &&
      window.__TALVO_FAKE_BRIDGE__.calls.some(
        (c) => c.cmd === 'update_session_bookmark' && c.args.status === 'complete',
      ),
  );

async function record(page) {
  await page.click('#btn-session-record');
  await until(page, () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'insert_session_marker'));
}
// One dish update, spaced past the telemetry service's coalescing.
async function dish(page, payload = kStatus()) {
  await page.clock.runFor(600);
  await emit(page, 'collector:dish', payload);
}
async function confirmStop(page) {
  await page.click('#btn-session-record');
  await until(page, () => !document.getElementById('session-stop-confirm').classList.contains('hidden'));
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.clock.runFor(400);
  await completed(page);
}

test('start and stop send their commands in order; a stop with no data stores no summary and no snapshot', async () => {
  const page = await sessionPage({ config: { polling: { telemetryMs: 2000, routerMs: 10000 } } });
  await page.evaluate(() => window.talvo.bus.on('session:finished', (p) => (window.__finished = p)));
  await record(page);
  const start = await sessionCalls(page);
  assert.deepEqual(
    start.map((c) => c.cmd),
    ['set_glance_session', 'create_session_bookmark', 'set_collector_session', 'insert_session_marker'],
  );
  const create = start[1].args;
  assert.match(create.id, /^sess_\d+_[0-9a-z]{6}$/);
  assert.equal(create.id.split('_')[1], String(create.startTime));
  assert.deepEqual(
    { ...create, id: undefined, startTime: undefined },
    {
      id: undefined,
      startTime: undefined,
      deviceId: '',
      name: 'Untitled session',
      sessionType: 'manual',
      pollingIntervalMs: 1000,
      terminalHardware: '',
      settingsJson: '{"weatherEnabled":false,"gpsEnabled":true}',
    },
  );
  assert.deepEqual(start[0].args, { sessionName: 'Untitled session' });
  assert.deepEqual(start[2].args, { sessionId: create.id });
  assert.equal(start[3].args.markerType, 'session-start');
  assert.equal(start[3].args.colorName, 'emerald');

  await clearCalls(page);
  await page.click('#btn-session-record');
  await until(page, () => !document.getElementById('session-stop-confirm').classList.contains('hidden'));
  await page.clock.runFor(50);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.ref), 'cancel', 'Cancel has the focus');
  await page.keyboard.press('Escape');
  await page.clock.runFor(400);
  assert.equal((await state(page)).recording, true, 'Escape keeps recording');
  assert.ok(
    await page.evaluate(() => document.getElementById('session-stop-confirm').classList.contains('hidden')),
    'the dialog fades out',
  );
  await confirmStop(page);
  const stop = await sessionCalls(page);
  assert.deepEqual(
    stop.map((c) => c.cmd),
    [
      'set_collector_session',
      'set_glance_session',
      'update_session_bookmark',
      'collector_flush_now',
      'get_session_summary',
      'update_session_bookmark',
    ],
  );
  assert.deepEqual(stop[0].args, { sessionId: null });
  assert.deepEqual(stop[1].args, { sessionName: null });
  assert.deepEqual(JSON.parse(stop[2].args.summaryJson), {
    dataPoints: 0,
    avgDown: 0,
    avgUp: 0,
    avgLatency: 0,
    peakDown: 0,
    peakUp: 0,
  });
  assert.equal(stop[5].args.status, 'complete');
  assert.equal(stop[5].args.summaryJson, null, 'no data anywhere: the row keeps its progress summary');
  const after = await page.evaluate(() => ({
    exportDisabled: [...document.querySelectorAll('#session-export-menu [data-export]')].every((b) => b.disabled),
    text: document.getElementById('btn-session-record-text').textContent,
    finished: window.__finished,
  }));
  assert.deepEqual(after, {
    exportDisabled: true,
    text: 'Record',
    finished: { name: null, durationSeconds: null, dataPoints: 0, autoStopped: false },
  });
  await done(page);
});

test('the duration limit: Record with the default choice stops at 30 minutes, a start from the Saved tab never', async () => {
  for (const how of ['record', 'panel']) {
    const page = await sessionPage();
    await page.evaluate(() => window.talvo.bus.on('session:finished', (p) => (window.__finished = p)));
    if (how === 'record') {
      await record(page);
    } else {
      await page.click('#btn-sessions-panel');
      await page.click('#btn-panel-start-recording');
      await until(page, () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'insert_session_marker'));
    }
    await page.clock.fastForward(29 * 60_000);
    assert.equal((await state(page)).recording, true, `${how}: still recording at 29 minutes`);
    await page.clock.fastForward(60_000 + 1000);
    await page.clock.runFor(1500);
    if (how === 'record') {
      await completed(page);
      assert.ok((await logs(page)).includes('Recording stopped: the chosen duration was reached.'));
      assert.equal((await page.evaluate(() => window.__finished)).autoStopped, true);
    } else {
      await page.clock.fastForward(6 * 3600_000);
      await page.clock.runFor(1500);
      assert.equal((await state(page)).recording, true, 'panel: no limit');
      assert.match(await page.textContent('#session-timer-text'), /^0[67]:\d\d:\d\d$/);
    }
    await done(page);
  }
});

test('a failed create_session_bookmark aborts the start: no collector session, no timer, no marker', async () => {
  const page = await sessionPage({ extra: { create_session_bookmark: { error: 'disk full' } } });
  await page.fill('#session-name-input', 'Roof <b>test</b>');
  await page.click('#btn-session-record');
  await until(page, () => window.talvo.getLogs().some((l) => l.message.startsWith('Could not create the session')));
  await page.clock.fastForward(5000);
  const log = await sessionCalls(page);
  assert.deepEqual(
    log.map((c) => [c.cmd, c.args]),
    [
      ['set_glance_session', { sessionName: 'Roof <b>test</b>' }],
      ['create_session_bookmark', log[1].args],
      ['set_glance_session', { sessionName: null }],
    ],
  );
  assert.ok((await logs(page)).includes('Could not create the session: disk full'));
  const ui = await page.evaluate(() => ({
    recording: window.talvo.session().isRecording(),
    timerHidden: document.getElementById('session-timer').classList.contains('hidden'),
    text: document.getElementById('btn-session-record-text').textContent,
  }));
  assert.deepEqual(ui, { recording: false, timerHidden: true, text: 'Record' });
  await done(page);
});

test('an offline dish gives one outage marker and one outage point per update; the next update logs the restore', async () => {
  const page = await sessionPage();
  await record(page);
  await dish(page);
  // Past the telemetry service's loss grace, so that each offline event is one update.
  await page.clock.runFor(3500);
  for (let i = 0; i < 3; i++) {
    await emit(page, 'collector:dish-offline', '');
    await page.clock.runFor(1000);
  }
  await dish(page);
  const s = await state(page);
  assert.deepEqual(
    s.data.map((p) => p.download),
    [120, null, null, null, 120],
  );
  assert.ok(s.data.slice(1, 4).every((p) => p.latency === null && p.gps === null && p.weather === null));
  assert.deepEqual(
    s.markers.map((m) => m.type),
    ['session-start', 'outage'],
  );
  const messages = await logs(page);
  assert.equal(messages.filter((m) => m === 'Connection lost: outage marker added.').length, 1);
  assert.equal(messages.filter((m) => m === 'Connection restored').length, 1);
  const stored = (await sessionCalls(page))
    .filter((c) => c.cmd === 'insert_session_marker')
    .map((c) => [c.args.markerType, c.args.colorName]);
  assert.deepEqual(stored, [
    ['session-start', 'emerald'],
    ['outage', 'red'],
  ]);
  await done(page);
});

test('speed-test events: another session ignored, one without a session taken, the live button state ended', async () => {
  const page = await sessionPage();
  await record(page);
  for (let i = 0; i < 3; i++) await dish(page);
  const { id } = await state(page);
  await page.evaluate(() => window.talvo.controller().runSpeedTest());
  await until(page, () => window.talvo.controller().state.speedTestRunning === true);
  const now = await page.evaluate(() => Date.now());
  await emit(
    page,
    'collector:speed-test',
    JSON.stringify({ sessionId: 'sess_1_other', startTimestamp: now - 10_000, timestamp: now, download: 5, upload: 1 }),
  );
  assert.equal((await state(page)).markers.length, 1, 'a test of another session adds nothing');
  assert.equal(await page.evaluate(() => window.talvo.controller().state.speedTestRunning), true);
  await emit(page, 'collector:speed-test', { startTimestamp: now - 10_000, timestamp: now, download: 5, upload: 1 });
  await emit(page, 'collector:speed-test', { sessionId: id, timestamp: now, download: 5, upload: 1 });
  await emit(page, 'collector:speed-test', '{not json');
  const s = await state(page);
  assert.deepEqual(
    s.markers.map((m) => [m.type, m.label, m.colorName]),
    [
      ['session-start', 'Session Start', 'emerald'],
      ['speed-test', '↓120 ↑12 Mbps 31ms', 'blue'],
      ['speed-test', '↓120 ↑12 Mbps 31ms', 'blue'],
    ],
  );
  assert.equal(s.markers[1].timestamp, s.data[0].timestamp, 'the marker sits at the test start inside the window');
  assert.equal(
    await page.evaluate(() => window.talvo.controller().state.speedTestRunning),
    false,
    'the live view stops waiting',
  );
  assert.ok((await logs(page)).includes('Speed test: 120.0↓ 12.0↑ Mbps, 31ms'));
  await done(page);
});

test('scheduled speed tests: the toggle is saved at once and a start runs one test straight away', async () => {
  const page = await sessionPage();
  await page.check('#session-speedtest-toggle');
  await page.selectOption('#session-speedtest-interval', '15');
  await page.selectOption('#session-gps-interval', '5000');
  await until(
    page,
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).session?.gpsPollingMs === 5000,
  );
  assert.deepEqual((await storedConfig(page)).session, {
    gpsPollingMs: 5000,
    scheduledSpeedTests: { enabled: true, intervalMinutes: 15 },
  });
  await record(page);
  await until(page, () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'router_request'));
  assert.ok((await logs(page)).includes('Scheduled speed tests every 15 minutes.'));
  await page.clock.fastForward(15 * 60_000);
  await page.clock.runFor(100);
  assert.equal(
    (await calls(page)).filter((c) => c.cmd === 'router_request' && c.args.command === 'start_speedtest').length,
    2,
  );
  const saved = (await storedConfig(page)).session;
  await done(page);
  const next = await sessionPage({ config: { session: saved } });
  const bar = await next.evaluate(() => ({
    on: document.getElementById('session-speedtest-toggle').checked,
    interval: document.getElementById('session-speedtest-interval').value,
    intervalShown: !document.getElementById('session-speedtest-interval').classList.contains('hidden'),
    gps: document.getElementById('session-gps-interval').value,
  }));
  assert.deepEqual(
    bar,
    { on: true, interval: '15', intervalShown: true, gps: '5000' },
    'the next start shows what was saved',
  );
});

test('a terminal switch stops the recording without asking and clears the first dish from the mini charts', async () => {
  const page = await sessionPage();
  await record(page);
  const miniPoints = () =>
    page.evaluate(() =>
      ['download', 'latency', 'power'].map(
        (k) =>
          globalThis.Chart.getChart(document.getElementById(`mini-chart-${k}`))?.data.datasets[0].data.length ?? -1,
      ),
    );
  await dish(page, kStatus('ut-1'));
  await dish(page, kStatus('ut-1'));
  const before = await miniPoints();
  assert.ok(
    before.every((n) => n >= 2),
    `the mini charts drew the first dish: ${before}`,
  );
  await dish(page, kStatus('ut-2'));
  await page.clock.runFor(400);
  await completed(page);
  assert.ok((await logs(page)).includes('Stopping recording due to dish switch'));
  assert.ok(await page.evaluate(() => document.getElementById('session-stop-confirm').classList.contains('hidden')));
  const after = await miniPoints();
  assert.ok(
    after.every((n, i) => n >= 0 && n < before[i]),
    `none of the first dish's points stay: ${before} → ${after}`,
  );
  await done(page);
});

test('crash recovery offers only the newest unfinished recording; View, Delete and Ignore', async () => {
  const entries = [
    {
      id: 'sess_3_cccccc',
      name: 'Newest <img src=x onerror="window.__pwned=1">',
      created: '2026-03-01T18:05:00.000Z',
      status: 'recording',
    },
    { id: 'sess_2_bbbbbb', name: 'Middle', created: '2026-02-28T10:00:00.000Z', status: 'recording' },
    { id: 'sess_1_aaaaaa', name: 'Oldest', created: '2026-02-27T10:00:00.000Z', status: 'recording' },
  ];
  for (const [choice, want] of [
    ['view', [['update_session_bookmark', { id: 'sess_3_cccccc', status: 'recovered' }]]],
    ['delete', [['delete_session_cmd', { sessionId: 'sess_3_cccccc' }]]],
    ['ignore', []],
  ]) {
    const page = await sessionPage({ extra: { get_incomplete_sessions_cmd: JSON.stringify(entries) }, view: false });
    await until(page, () => document.getElementById('crash-recovery-modal'));
    const dialog = await page.evaluate(() => {
      const d = document.getElementById('crash-recovery-modal');
      return {
        text: d.textContent,
        imgs: d.querySelectorAll('img').length,
        count: document.querySelectorAll('#crash-recovery-modal').length,
      };
    });
    assert.equal(dialog.count, 1);
    assert.equal(dialog.imgs, 0, 'the name is text');
    assert.ok(dialog.text.includes('Newest <img'));
    assert.ok(!dialog.text.includes('Middle') && !dialog.text.includes('Oldest'));
    assert.match(dialog.text, /A recording started on (\d{1,2} Mar|Mar \d{1,2}) at \d\d:05 did not finish/);
    await page.click(`#crash-recovery-modal [data-choice="${choice}"]`);
    await page.clock.runFor(500);
    await until(page, () => !document.getElementById('crash-recovery-modal'));
    const log = (await calls(page))
      .filter((c) => c.cmd === 'update_session_bookmark' || c.cmd === 'delete_session_cmd')
      .map((c) => [c.cmd, c.args]);
    assert.deepEqual(log, want, choice);
    if (choice === 'view')
      assert.equal(await page.evaluate(() => window.talvo.controller().state.currentView), 'session');
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await done(page);
  }
});

test('the palette: a click while idle does nothing, a click while recording adds one marker per 700 ms', async () => {
  const page = await sessionPage();
  const idle = await page.evaluate(() => {
    const b = document.querySelector('#markers-palette-list [data-kind="note"]');
    const was = { disabled: b.disabled, title: b.title };
    b.disabled = false;
    b.click();
    return { ...was, markers: window.talvo.session().markers().length };
  });
  assert.deepEqual(idle, { disabled: true, title: 'Start recording to add markers', markers: 0 });
  assert.equal((await calls(page)).filter((c) => c.cmd === 'insert_session_marker').length, 0);
  await record(page);
  await page.click('#markers-palette-list [data-kind="note"]');
  await page.click('#markers-palette-list [data-kind="note"]');
  assert.equal((await state(page)).markers.length, 2, 'the second click inside 700 ms is ignored');
  await page.clock.runFor(800);
  await page.click('#markers-palette-list [data-kind="weather"]');
  const s = await state(page);
  assert.deepEqual(
    s.markers.map((m) => [m.type, m.label, m.colorName]),
    [
      ['session-start', 'Session Start', 'emerald'],
      ['note', 'Note', 'purple'],
      ['weather', 'Weather', 'sky'],
    ],
  );
  const ui = await page.evaluate(() => ({
    title: document.querySelector('#markers-palette-list [data-kind="note"]').title,
    weatherDot: getComputedStyle(document.querySelector('#markers-palette-list [data-kind="weather"] .marker-dot'))
      .backgroundColor,
  }));
  assert.deepEqual(ui, { title: 'Click to add marker', weatherDot: 'rgb(156, 163, 175)' });
  await page.click('#btn-sessions-panel');
  const timeline = await page.evaluate(() => ({
    count: document.getElementById('panel-markers-count').textContent,
    rows: [...document.querySelectorAll('#panel-markers-timeline .marker-timeline-label')].map((n) => n.textContent),
  }));
  assert.deepEqual(timeline, { count: '3', rows: ['Session Start', 'Note', 'Weather'] });
  await done(page);
});

test('the charts of a young recording show it from its start, then a sliding five minutes', async () => {
  const page = await sessionPage();
  await record(page);
  const span = () =>
    page.evaluate(() => {
      const chart = window.talvo.session().charts().chart('download');
      chart.update('none');
      const first = chart.data.datasets[0].data[0]?.x;
      return { width: chart.scales.x.max - chart.scales.x.min, fromFirst: chart.scales.x.min - first };
    });
  for (let i = 0; i < 40; i++) await dish(page);
  // About 24 s recorded: the window is about as wide, starting near the
  // first point, not five minutes of nothing before it.
  const young = await span();
  assert.ok(young.width >= 20_000 && young.width <= 35_000, JSON.stringify(young));
  assert.ok(Math.abs(young.fromFirst) <= 5_000, JSON.stringify(young));
  await page.clock.runFor(400_000);
  await dish(page);
  const old = await span();
  assert.equal(old.width, 300_000);
  await done(page);
});

test("an action banner leaves the command bar's fields free, at 1024 and 1600 px", async () => {
  const page = await sessionPage();
  for (const width of [1024, 1600]) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate(() =>
      window.talvo.bus.emit('action:banner', { text: 'Exported JSON', type: 'success', duration: 0 }),
    );
    await page.waitForSelector('#action-banner:not(.hidden)');
    const covered = await page.evaluate(() => {
      const b = document.getElementById('action-banner').getBoundingClientRect();
      const hit = (r) => r.left < b.right && b.left < r.right && r.top < b.bottom && b.top < r.bottom;
      return ['session-name-input', 'session-duration-select', 'btn-session-record', 'btn-session-export'].filter(
        (id) => hit(document.getElementById(id).getBoundingClientRect()),
      );
    });
    assert.deepEqual(covered, [], `${width} px`);
  }
  await done(page);
});

test('usage counters: a start from Record, a marker from the palette and each switch to or from the Route tab', async () => {
  const page = await sessionPage({
    extra: { submit_analytics: null },
    config: { analytics: { ...kAsked, enabled: true } },
  });
  await record(page);
  await page.click('#markers-palette-list [data-kind="note"]');
  await page.click('#session-view-tabs [data-view-tab="route"]');
  // The tab already shown is no switch.
  await page.click('#session-view-tabs [data-view-tab="route"]');
  await page.click('#session-view-tabs [data-view-tab="charts"]');
  // The first period is sent 5 s after collection began.
  await page.clock.runFor(6000);
  await until(page, () => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'submit_analytics'));
  const sent = (await calls(page)).find((c) => c.cmd === 'submit_analytics');
  const { counters } = JSON.parse(sent.args.payload);
  assert.deepEqual(
    {
      started: counters.session_started,
      markers: counters.session_markers_added,
      route: counters.session_route_toggled,
    },
    // The recording's own start marker is not the user's.
    { started: 1, markers: 1, route: 2 },
  );
  await done(page);
});

test('marker kinds: relabel fixes the label, two non-Latin kinds are both kept, a duplicate is refused, labels stay text', async () => {
  const page = await sessionPage();
  await page.click('#btn-markers-settings');
  await until(
    page,
    () =>
      document.getElementById('markers-settings-modal') &&
      !document.getElementById('markers-settings-modal').classList.contains('hidden'),
  );
  await page.hover('#markers-settings-list [data-kind="note"]');
  await page.click('#markers-settings-list [data-kind="note"] [data-action="edit"]');
  assert.equal(await page.inputValue('#markers-form-label'), 'Note');
  await page.press('#markers-form-label', 'Enter');
  await until(
    page,
    () =>
      JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).markers?.find((k) => k.id === 'note')
        ?.labelKey === undefined,
  );
  for (const label of ['トンネル', 'Туннель', '<img src=x onerror="window.__pwned=1">']) {
    await page.click('#btn-markers-add');
    await page.fill('#markers-form-label', label);
    await page.click('#markers-form-colours [data-colour="teal"]');
    await page.click('#markers-settings-form [data-ref="form-save"]');
    await until(
      page,
      (l) => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).markers?.some((k) => k.label === l),
      label,
    );
  }
  const kinds = (await storedConfig(page)).markers;
  const added = kinds.slice(-3);
  assert.deepEqual(
    added.map((k) => [k.label, k.color]),
    [
      ['トンネル', 'teal'],
      ['Туннель', 'teal'],
      ['<img src=x onerror="window.__pwned=1">', 'teal'],
    ],
  );
  assert.equal(new Set(added.map((k) => k.id)).size, 3);
  assert.ok(added.every((k) => k.id !== ''));
  assert.deepEqual(
    kinds.find((k) => k.id === 'note'),
    { id: 'note', label: 'Note', color: 'purple' },
  );
  await page.click('#btn-markers-add');
  await page.fill('#markers-form-label', 'Note');
  await page.click('#markers-settings-form [data-ref="form-save"]');
  await until(page, () => document.querySelector('.talvo-dialog[role="alertdialog"]:not(#session-stop-confirm)'));
  assert.equal(
    await page.textContent('.talvo-dialog[role="alertdialog"]:not(#session-stop-confirm) .talvo-dialog-message'),
    'Marker with ID "note" already exists',
  );
  await page.click('.talvo-dialog[role="alertdialog"]:not(#session-stop-confirm) [data-ref="ok"]');
  const shown = await page.evaluate(() => ({
    palette: [...document.querySelectorAll('#markers-palette-list .marker-label')].map((n) => n.textContent).slice(-3),
    imgs: document.querySelectorAll('#markers-palette-list img, #markers-settings-list img').length,
    pwned: window.__pwned,
  }));
  assert.deepEqual(shown, {
    palette: ['トンネル', 'Туннель', '<img src=x onerror="window.__pwned=1">'],
    imgs: 0,
    pwned: undefined,
  });
  await done(page);
});
