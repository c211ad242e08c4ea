import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import { EventBus } from '../../../ui/js/events/bus.js';
import { createTelemetryService } from '../../../ui/js/telemetry/service.js';
import { createTelemetryState, applyDishStatus, publicIpText, selfTestEdge } from '../../../ui/js/telemetry/state.js';
import { snrColour } from '../../../ui/js/telemetry/heatmap.js';

// A clock the test moves by hand, with the timers that hang off it.
function fakeClock() {
  let now = 1_000_000;
  let seq = 0;
  const timers = new Map();
  const clock = {
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = ++seq;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
    setInterval: () => 0,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
  return clock;
}

const status = (id = 'ut-A', extra = {}) =>
  JSON.stringify({
    dishGetStatus: {
      deviceInfo: { id, hardwareVersion: 'rev4_prod1', softwareVersion: '2024.1.2.3' },
      popPingLatencyMs: 30,
      ...extra,
    },
  });

async function setup(answers = {}) {
  const clock = fakeClock();
  const fake = createFakeCarrier({
    answers: {
      start_collector: null,
      fetch_public_ip: '{"ip":"203.0.113.9","country":"gb"}',
      dish_request: '{}',
      ...answers,
    },
  });
  const bus = new EventBus();
  const events = [];
  for (const name of ['telemetry:catchup', 'self-test:transition', 'telemetry:update'])
    bus.on(name, (p) => events.push([name, p]));
  const log = [];
  const seen = { updates: [], reconnects: 0, switches: [], banners: [] };
  const service = createTelemetryService({
    invoke: fake.invoke,
    listen: fake.listen,
    bus,
    t: (k, p) => (p ? `${k}:${JSON.stringify(p)}` : k),
    addLog: (level, msg) => log.push([level, msg]),
    config: { telemetryMs: () => 1000, routerAbsent: () => false },
    banner: {
      lost: (t) => seen.banners.push(['lost', t]),
      restored: (t) => seen.banners.push(['restored', t]),
      hide: () => seen.banners.push(['hide']),
    },
    onTelemetryUpdate: (s) => seen.updates.push(s ? s.latency : null),
    onReconnect: () => seen.reconnects++,
    onTerminalSwitch: (id) => seen.switches.push(id),
    ...clock,
  });
  const quiet = console.log;
  console.log = () => {};
  await service.start();
  console.log = quiet;
  return { clock, fake, bus, events, log, seen, service };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

test('the coalescer processes at most one dish update per 500 ms and the newest of a burst wins', async () => {
  const { clock, fake, seen } = await setup();
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 1 }));
  assert.deepEqual(seen.updates, [1], 'the first event is processed at once');
  clock.advance(100);
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 2 }));
  clock.advance(200);
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 3 }));
  clock.advance(299);
  assert.deepEqual(seen.updates, [1]);
  clock.advance(1);
  assert.deepEqual(seen.updates, [1, 3], 'processed at 600 ms; the second event never is');
  clock.advance(1000);
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 4 }));
  assert.deepEqual(seen.updates, [1, 3, 4]);
});

test('answers that arrive as values (as the hosts send them) read as their JSON text does, coalescing included', async () => {
  const { clock, fake, seen, events } = await setup();
  const value = (latency) => JSON.parse(status('ut-A', { popPingLatencyMs: latency }));
  fake.emit('collector:dish', value(1));
  clock.advance(100);
  fake.emit('collector:dish', value(2));
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 3 }));
  clock.advance(300);
  fake.emit('collector:dish', value(4));
  clock.advance(200);
  assert.deepEqual(seen.updates, [1, 4], 'the newest of the burst wins, whatever its form');
  fake.emit('collector:router', { wifiGetStatus: { deviceInfo: { id: 'Router-1' }, pingLatencyMs: 20 } });
  const update = events.filter(([name]) => name === 'telemetry:update').at(-1);
  assert.deepEqual(update, ['telemetry:update', { routerOnline: true }]);
});

test('loss after the 3 s grace, restore only after a loss, and never on the first event', async () => {
  const { clock, fake, seen, log } = await setup();
  fake.emit('collector:dish-offline', '');
  fake.emit('collector:dish', status());
  assert.equal(seen.reconnects, 0, 'the first event is never a restore');
  clock.advance(1000);
  fake.emit('collector:dish-offline', '');
  assert.deepEqual(seen.banners, [], 'within the grace no loss is raised');
  clock.advance(2500);
  fake.emit('collector:dish-offline', '');
  assert.deepEqual(seen.banners, [['lost', 'connection.lost']]);
  assert.deepEqual(log.at(-1), ['error', 'log.connectionToTerminalLost']);
  clock.advance(4000);
  fake.emit('collector:dish', status());
  assert.equal(seen.reconnects, 1);
  assert.equal(seen.banners[1][0], 'restored');
  assert.deepEqual(log.at(-1), ['success', 'log.connectionRestoredWithDowntime:{"seconds":8}']);
  clock.advance(10000);
  assert.deepEqual(seen.banners.at(-1), ['hide']);
});

test('catch-up after a gap, one collector re-target per terminal, and a switch handled once', async () => {
  const { clock, fake, events, seen } = await setup();
  fake.emit('collector:dish', status('ut-A'));
  await settle();
  clock.advance(70000);
  fake.emit('collector:dish', status('ut-A'));
  assert.deepEqual(
    events.filter((e) => e[0] === 'telemetry:catchup'),
    [['telemetry:catchup', { gapMs: 70000 }]],
  );
  clock.advance(1000);
  fake.emit('collector:dish', status('ut-B'));
  await settle();
  clock.advance(1000);
  fake.emit('collector:dish', status('ut-B'));
  await settle();
  assert.deepEqual(seen.switches, ['ut-B']);
  const starts = fake.callsOf('start_collector').map((c) => c.args.deviceId);
  assert.deepEqual(starts, ['', 'ut-A', 'ut-B']);
  assert.equal(fake.callsOf('fetch_public_ip').length, 2, 'forced at start and after the switch');
  const asks = fake.callsOf('dish_request').map((c) => c.args.command);
  assert.equal(asks.filter((c) => c === 'get_diagnostics').length, 2, 'first event and the switch');
  assert.equal(asks.filter((c) => c === 'dish_get_obstruction_map').length, 2);
});

test('self-test edges compare code sets; a result without a status clears the failure silently', () => {
  const F = (...codes) => ({ status: 'FAILED', codes });
  const cases = [
    [null, F('a', 'b'), 'fault'],
    [F('a', 'b'), F('b', 'a'), null],
    [F('b', 'a'), F('a'), 'fault'],
    [F('a'), { status: 'PASSED', codes: [] }, 'recovery'],
    [F('a'), { status: null, codes: [] }, null],
    [{ status: null, codes: [] }, { status: 'PASSED', codes: [] }, null],
    [null, { status: 'PASSED', codes: [] }, null],
  ];
  for (const [prev, next, want] of cases) assert.equal(selfTestEdge(prev, next), want, JSON.stringify([prev, next]));
});

test('status reading: units, versions, cady rule, alerts, public IP flags and the SNR ramp', () => {
  const s = createTelemetryState();
  applyDishStatus(s, {
    dishGetStatus: {
      deviceInfo: { id: 'ut-1', hardwareVersion: 'rev4_prod2', softwareVersion: '2025.10.1.mr5' },
      downlinkThroughputBps: '125000000',
      uplink_throughput_bps: 2500000,
      popPingDropRate: 0.015,
      readyStates: { cady: false, scp: true },
      alerts: { motorsStuck: true, roaming: 'true' },
      obstructionStats: { fractionObstructed: 0.05 },
      deviceState: { uptimeS: '90061' },
    },
  });
  assert.equal(s.download, 125);
  assert.equal(s.upload, 2.5);
  assert.equal(s.dropRate, 1.5);
  assert.equal(s.device.softwareVersion, '2025.10.1');
  assert.deepEqual(s.subsystems, { scp: true });
  assert.deepEqual(s.activeAlerts, [{ label: 'Motors stuck', severity: 'error' }]);
  assert.equal(s.obstruction.fractionObstructed, 5);
  assert.equal(s.device.uptime, '1d 1h');
  assert.equal(s.snowMeltMode, null);
  const rev3 = createTelemetryState();
  applyDishStatus(rev3, { deviceInfo: { hardwareVersion: 'rev3_proto2' }, readyStates: { cady: false } });
  assert.deepEqual(rev3.subsystems, { cady: false });

  assert.equal(publicIpText({ ip: '203.0.113.9', country: 'gb' }), '🇬🇧 203.0.113.9');
  assert.equal(publicIpText({ ip: '203.0.113.9', country: '' }), '203.0.113.9');
  assert.equal(publicIpText({ ip: '203.0.113.9', country: 'GBR' }), '203.0.113.9');

  const ramp = [
    [0, [239, 68, 68]],
    [0.25, [245, 158, 11]],
    [0.5, [234, 179, 8]],
    [0.75, [34, 197, 94]],
    [1, [0, 211, 238]],
    [2, [0, 211, 238]],
  ];
  for (const [v, rgb] of ramp) assert.deepEqual(snrColour(v), rgb, String(v));
});

test('a booting dish: what it has not measured reads as none, never as -1 ms, 0 W or 0 % obstruction', async () => {
  const { clock, fake, service } = await setup();
  const booting = {
    popPingLatencyMs: -1,
    downlinkThroughputBps: 0,
    uplinkThroughputBps: 0,
    obstructionStats: { fractionObstructed: 0, validS: 0, currentlyObstructed: false },
  };
  fake.emit('collector:dish', status('ut-A', booting));
  clock.advance(1000);
  let s = service.getTelemetry();
  assert.deepEqual([s.latency, s.power, s.obstruction.fractionObstructed], [null, null, null]);
  assert.equal(s.powerDaily, '—');
  assert.equal(service.getPeaks().latencyBest, Infinity, 'no best latency from a -1');

  fake.emit('collector:power', '41.5');
  fake.emit(
    'collector:dish',
    status('ut-A', {
      popPingLatencyMs: 28.5,
      downlinkThroughputBps: 52e6,
      uplinkThroughputBps: 7.5e6,
      obstructionStats: { fractionObstructed: 0, validS: 120, currentlyObstructed: false },
    }),
  );
  clock.advance(1000);
  s = service.getTelemetry();
  assert.deepEqual([s.latency, s.power, s.obstruction.fractionObstructed], [28.5, 41.5, 0]);
  assert.deepEqual([s.download, s.upload], [52, 7.5]);
  assert.equal(service.getPeaks().latencyBest, 28.5);
  assert.equal(service.getPeaks().upload, 7.5);

  // A dish that drops back to not measuring does not keep the old figures.
  fake.emit('collector:dish', status('ut-A', booting));
  clock.advance(1000);
  s = service.getTelemetry();
  assert.deepEqual([s.latency, s.obstruction.fractionObstructed], [null, null]);
});

test('public-IP cool-down: unforced lookups within 30 s are skipped', async () => {
  const { clock, fake, service } = await setup();
  const quiet = console.log;
  console.log = () => {};
  try {
    await service.refreshPublicIp(false);
    clock.advance(31000);
    await service.refreshPublicIp(false);
    await service.refreshPublicIp(true);
  } finally {
    console.log = quiet;
  }
  assert.equal(fake.callsOf('fetch_public_ip').length, 3, 'start, after the cool-down, and forced');
  assert.equal(service.getPublicIp(), '🇬🇧 203.0.113.9');
});

test('catch-up: only gaps over 5 s raise it, and a reset reference raises none for the first update', async () => {
  const { clock, fake, events, service } = await setup();
  const catchups = () => events.filter((e) => e[0] === 'telemetry:catchup').map((e) => e[1].gapMs);
  fake.emit('collector:dish', status());
  for (const gap of [1000, 5000, 5001, 30000]) {
    clock.advance(gap);
    fake.emit('collector:dish', status());
  }
  assert.deepEqual(catchups(), [5001, 30000], 'the first event has no reference; exactly 5 s is no gap');
  service.resetCatchup();
  clock.advance(70000);
  fake.emit('collector:dish', status());
  assert.deepEqual(catchups(), [5001, 30000], 'after a return from hiding the first update raises nothing');
  clock.advance(6000);
  fake.emit('collector:dish', status());
  assert.deepEqual(catchups(), [5001, 30000, 6000]);
});

test('an offline event inside the grace raises the loss when the grace ends, unless the dish came back', async () => {
  const { clock, fake, seen, log } = await setup();
  fake.emit('collector:dish', status());
  clock.advance(2900);
  fake.emit('collector:dish-offline', '');
  assert.deepEqual(seen.banners, []);
  assert.equal(seen.updates.at(-1), null, 'the views hear of the offline dish at once');
  clock.advance(99);
  assert.deepEqual(seen.banners, []);
  clock.advance(1);
  assert.deepEqual(seen.banners, [['lost', 'connection.lost']], 'raised 3 s after the last online update');
  assert.equal(log.filter((l) => l[1] === 'log.connectionToTerminalLost').length, 1);
  clock.advance(5000);
  fake.emit('collector:dish-offline', '');
  assert.equal(seen.banners.length, 1, 'one loss per outage');

  // The dish answers again before the grace is over: nothing is raised.
  fake.emit('collector:dish', status());
  assert.equal(seen.reconnects, 1);
  clock.advance(1000);
  fake.emit('collector:dish', status());
  clock.advance(1000);
  fake.emit('collector:dish-offline', '');
  clock.advance(1500);
  fake.emit('collector:dish', status());
  clock.advance(10000);
  assert.deepEqual(
    seen.banners.map((b) => b[0]),
    ['lost', 'restored', 'hide'],
  );
  assert.equal(seen.reconnects, 1);
});

test('self-test requests: first update, after an offline spell, after a switch; edges reach the bus', async () => {
  const diagnostics = [
    { dishGetDiagnostics: { hardwareSelfTest: 'FAILED', hardwareSelfTestCodes: ['GPS_FAULT'] } },
    { dishGetDiagnostics: { hardwareSelfTest: 'FAILED', hardwareSelfTestCodes: ['GPS_FAULT'] } },
    { dish_get_diagnostics: { hardware_self_test: 'PASSED' } },
  ];
  const { clock, fake, events, service } = await setup({
    dish_request: ({ command }) => (command === 'get_diagnostics' ? JSON.stringify(diagnostics.shift() ?? {}) : '{}'),
  });
  const edges = () => events.filter((e) => e[0] === 'self-test:transition').map((e) => e[1].edge);
  const diagCalls = () => fake.callsOf('dish_request').filter((c) => c.args.command === 'get_diagnostics').length;
  fake.emit('collector:dish', status());
  await settle();
  assert.equal(diagCalls(), 1);
  assert.deepEqual(service.getSelfTest(), { status: 'FAILED', codes: ['GPS_FAULT'] });
  assert.deepEqual(edges(), ['fault']);
  clock.advance(1000);
  fake.emit('collector:dish', status());
  await settle();
  assert.equal(diagCalls(), 1, 'not on every update');
  clock.advance(1000);
  fake.emit('collector:dish-offline', '');
  await settle();
  assert.equal(diagCalls(), 1, 'never while offline');
  clock.advance(1000);
  fake.emit('collector:dish', status());
  await settle();
  assert.equal(diagCalls(), 2, 're-checked on the first update after the offline event');
  assert.deepEqual(edges(), ['fault'], 'the same failure again is no new edge');
  clock.advance(1000);
  fake.emit('collector:dish', status('ut-B'));
  await settle();
  assert.equal(diagCalls(), 3, 'a new terminal is checked at once');
  assert.deepEqual(edges(), ['fault'], 'the switch forgets the old result, so a pass is no recovery');
});

test('peaks and power figures: highest values, lowest positive latency, power average and daily energy', async () => {
  const { clock, fake, service } = await setup();
  const feed = [
    // latency, Mbps down, drop rate fraction, power W
    [35, 100, 0.001, 40],
    [30, 250, 0, 0],
    [0, 50, 0.02, 60],
    [40, 120, 0.004, 47.6],
  ];
  for (const [latency, down, drop, power] of feed) {
    fake.emit('collector:power', String(power));
    fake.emit(
      'collector:dish',
      status('ut-A', { popPingLatencyMs: latency, downlinkThroughputBps: down * 1e6, popPingDropRate: drop }),
    );
    clock.advance(1000);
  }
  const peaks = service.getPeaks();
  assert.equal(peaks.latencyBest, 30, 'a latency of 0 is no reading');
  assert.equal(peaks.download, 250);
  assert.equal(peaks.dropRate, 2);
  assert.equal(peaks.power, 60);
  const s = service.getTelemetry();
  assert.deepEqual(
    [s.powerDaily, s.powerPeak, s.powerAvg],
    ['strip.kwhPerDay:{"value":"1.14"}', '60W', '49W'],
    'the 0 W reading is not averaged',
  );
  service.resetSessionPeaks();
  fake.emit('collector:power', 'not a number');
  fake.emit('collector:dish', status('ut-A', { popPingLatencyMs: 45 }));
  assert.equal(service.getPeaks().latencyBest, 45);
  assert.deepEqual([s.power, s.powerPeak, s.powerAvg], [47.6, '48W', '48W'], 'a non-number keeps the last power');
});

test('raw data for the debug view and a forced redraw of the strip', async () => {
  const box = { textContent: '' };
  const drawn = [];
  const clock = fakeClock();
  const fake = createFakeCarrier({
    answers: {
      start_collector: null,
      fetch_public_ip: '{}',
      dish_request: '{"dishGetObstructionMap":{"snr":[1,0.5],"numRows":1,"numCols":2}}',
    },
  });
  const service = createTelemetryService({
    invoke: fake.invoke,
    listen: fake.listen,
    t: (k) => k,
    config: { telemetryMs: () => 1000, routerAbsent: () => false },
    rawDataBox: () => box,
    onDerived: (state, _peaks, _ip, opts) => drawn.push([state.obstruction.snrData?.length ?? 0, Boolean(opts?.force)]),
    ...clock,
  });
  const quiet = console.log;
  console.log = () => {};
  await service.start();
  console.log = quiet;
  service.showRawData('router');
  assert.equal(box.textContent, 'common.noData');
  fake.emit('collector:dish', JSON.stringify({ dishGetStatus: { popPingLatencyMs: 20 } }));
  await settle();
  service.showRawData();
  assert.equal(box.textContent, JSON.stringify({ dishGetStatus: { popPingLatencyMs: 20 } }, null, 2));
  assert.deepEqual(
    drawn,
    [
      [0, false],
      [2, false],
    ],
    'the map arriving redraws the thumbnail at once',
  );
  drawn.length = 0;
  service.refreshTelemetryView();
  await settle();
  assert.deepEqual(
    drawn,
    [
      [2, true],
      [2, false],
    ],
    'drawn at once, then again with the fetched map',
  );
});

test('public IP: each lookup reaches the footer; a failure keeps the last text and repeats are logged once', async () => {
  const replies = [
    '{"ip":"198.51.100.4","country":"NL","city":"A","org":"B"}',
    { error: 'timed out' },
    { error: 'timed out' },
  ];
  const shown = [];
  const clock = fakeClock();
  const fake = createFakeCarrier({ answers: { start_collector: null, fetch_public_ip: () => replies.shift() } });
  const service = createTelemetryService({
    invoke: fake.invoke,
    listen: fake.listen,
    config: { telemetryMs: () => 1000, routerAbsent: () => false },
    onPublicIp: (text) => shown.push(text),
    ...clock,
  });
  const errors = [];
  const quiet = [console.log, console.error, console.warn];
  console.log = () => {};
  console.error = (m) => errors.push(m);
  console.warn = (m) => errors.push(m);
  try {
    await service.start();
    await settle();
    await service.refreshPublicIp(true);
    await service.refreshPublicIp(true);
  } finally {
    [console.log, console.error, console.warn] = quiet;
  }
  assert.deepEqual(shown, ['🇳🇱 198.51.100.4', '🇳🇱 198.51.100.4', '🇳🇱 198.51.100.4']);
  assert.deepEqual(errors, ['[Telemetry] Public IP fetch failed'], 'the same error within 30 s is counted, not logged');
});
