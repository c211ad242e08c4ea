import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import { EventBus } from '../../../ui/js/core/event-bus.js';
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
  JSON.stringify({ dishGetStatus: { deviceInfo: { id, hardwareVersion: 'rev4_prod1', softwareVersion: '2024.1.2.3' }, popPingLatencyMs: 30, ...extra } });

async function setup(answers = {}) {
  const clock = fakeClock();
  const fake = createFakeCarrier({
    answers: { start_collector: null, fetch_public_ip: '{"ip":"203.0.113.9","country":"gb"}', dish_request: '{}', ...answers },
  });
  const bus = new EventBus();
  const events = [];
  for (const name of ['telemetry:catchup', 'self-test:transition', 'telemetry:update']) bus.on(name, (p) => events.push([name, p]));
  const log = [];
  const seen = { updates: [], reconnects: 0, switches: [], banners: [] };
  const service = createTelemetryService({
    invoke: fake.invoke,
    listen: fake.listen,
    bus,
    t: (k, p) => (p ? `${k}:${JSON.stringify(p)}` : k),
    addLog: (level, msg) => log.push([level, msg]),
    config: { telemetryMs: () => 1000, routerAbsent: () => false },
    banner: { lost: (t) => seen.banners.push(['lost', t]), restored: (t) => seen.banners.push(['restored', t]), hide: () => seen.banners.push(['hide']) },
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
  assert.deepEqual(events.filter((e) => e[0] === 'telemetry:catchup'), [['telemetry:catchup', { gapMs: 70000 }]]);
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
