// The router history: samples from real-shaped router answers, the ring and
// its merging, router ids, the catch-up holes and the chart series.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from '../../../ui/js/router/history.js';

const status = (extra = {}) => ({
  dishId: 'ut01000000-00000000-00fa1e01',
  deviceInfo: { hardwareVersion: 'v3', softwareVersion: '2026.06.03.mr80733' },
  dishPingLatencyMs: 1.2,
  popPingLatencyMs: '29.8',
  popIpv6PingLatencyMs: 0,
  pingLatencyMs: 24.5,
  popPingDropRate: 0.002,
  popPingDropRate5m: 0.003,
  alerts: { thermalThrottle: true, lanEthSlowLink10: false, wired_mesh_not_using_wan_iface: true, poeFuseBlown: true },
  ...extra,
});

test('a sample reads both spellings, counts 0 as no latency and masks camelCase alerts', () => {
  const s = h.trendSample(status(), { json: JSON.stringify({ Radio2GhzTemp: 48, Radio5GhzTemp: 52.5 }) }, 1000);
  assert.deepEqual(Object.keys(s), [
    't',
    'dish_latency',
    'pop_latency',
    'pop_ipv6_latency',
    'internet_latency',
    'dish_drop',
    'dish_drop_5m',
    'pop_drop',
    'pop_drop_5m',
    'pop_ipv6_drop',
    'pop_ipv6_drop_5m',
    'internet_drop',
    'internet_drop_5m',
    'radio_2ghz_temp',
    'radio_5ghz_temp',
    'radio_5ghz_high_temp',
    'alerts',
  ]);
  assert.equal(s.dish_latency, 1.2);
  assert.equal(s.pop_latency, 29.8);
  assert.equal(s.pop_ipv6_latency, null);
  assert.equal(s.pop_drop_5m, 0.003);
  assert.equal(s.dish_drop, 0);
  // bits 0 (thermal_throttle), 11 (poe_fuse_blown), 20 (wired_mesh_not_using_wan_iface)
  assert.equal(s.alerts, (1 | (1 << 11) | (1 << 20)) >>> 0);
  assert.deepEqual([s.radio_2ghz_temp, s.radio_5ghz_temp, s.radio_5ghz_high_temp], [48, 52.5, null]);
});

test('radio temperatures: rf member, nested json text, own members; none reported gives nulls', () => {
  const cases = [
    [{ rf: { temp2ghzCelsius: 41, '5ghz_temp_celsius': 44 } }, [41, 44, null]],
    [
      { selfTest: { detail: { json: '{"Radio2GhzTemp":40,"Radio5GhzTemp":43,"Radio5GhzHighTemp":45}' } } },
      [40, 43, 45],
    ],
    [{ json: 'not json', Radio2GhzTemp: 39, radio_5ghz_temp: 42 }, [39, 42, null]],
    [{ selfTest: { totalSuccess: true }, json: '{}' }, [null, null, null]],
    [{ json: '{"Radio2GhzTemp":0,"Radio5GhzTemp":0}' }, [null, null, null]],
    [null, [null, null, null]],
  ];
  for (const [answer, want] of cases) {
    const r = h.radioTemps(answer);
    assert.deepEqual([r.radio_2ghz_temp, r.radio_5ghz_temp, r.radio_5ghz_high_temp], want, JSON.stringify(answer));
  }
});

test('router ids: cleaned terminal id, else the versions, else none', () => {
  const cases = [
    [{ dishId: 'ut01/../x y' }, 'ut01xy'],
    [{ dish_id: 'ut-2_a' }, 'ut-2_a'],
    [{ deviceInfo: { hardwareVersion: 'v3', softwareVersion: '2026.06.03' } }, 'router-v3-20260603'],
    [{ deviceInfo: { softwareVersion: '1.2' } }, 'router--12'],
    [{ dishId: '', deviceInfo: { id: 'Router-1' } }, null],
    [{}, null],
  ];
  for (const [s, want] of cases) assert.equal(h.routerIdOf(s), want, JSON.stringify(s));
});

test('the ring holds 8,640 samples: at one a second it spans about 2.4 hours', () => {
  const ring = h.createTrendRing();
  const t0 = 1_700_000_000_000;
  for (let i = 0; i < 86_400 / 8; i++) ring.push({ t: t0 + i * 1000 });
  assert.equal(ring.size, 8640);
  const span = ring.newest().t - ring.samples[0].t;
  assert.equal(span, 8639 * 1000);
  ring.prune(3_600_000, ring.newest().t);
  assert.equal(ring.size, 3601);
});

test('merging keeps one sample per second, sorts and caps; text that is not an array is an empty ring', () => {
  const ring = h.createTrendRing([{ t: 10_000 }, { t: 30_000 }]);
  const added = ring.merge([{ t: 10_400 }, { t: 20_100 }, { t: 20_300 }, { t: 19_600 }, { t: 5_000 }, { nope: 1 }]);
  // 10,400 rounds to second 10 (present); 20,100 is new; 20,300 and 19,600 round to 20 too.
  assert.equal(added, 2);
  assert.deepEqual(
    ring.samples.map((s) => s.t),
    [5_000, 10_000, 20_100, 30_000],
  );
  const big = h.createTrendRing();
  big.merge(Array.from({ length: 9000 }, (_, i) => ({ t: i * 1000 })));
  assert.equal(big.size, 8640);
  assert.equal(big.samples[0].t, 360_000);
  for (const text of ['{"t":1}', 'garbage', 'null', '']) assert.equal(h.ringFromText(text).size, 0, text);
  assert.deepEqual(h.ringFromText(JSON.stringify([{ t: 1 }, { t: 2 }])).samples, [{ t: 1 }, { t: 2 }]);
});

test('the rolling window averages the newest 30 and restarts after a 25 s gap', () => {
  const w = h.createRollingWindow();
  for (let i = 0; i < 40; i++) w.push({ t: i * 1000, v: i, n: i % 2 ? null : 'x' });
  assert.equal(w.samples.length, 30);
  assert.equal(w.average('v'), (10 + 39) / 2);
  assert.equal(w.average('n'), null);
  w.push({ t: 39_000 + 25_001, v: 100 });
  assert.deepEqual([w.samples.length, w.average('v')], [1, 100]);
});

test('catch-up holes: gaps over 90 s, the stale tail, the empty ring; never below the floor', () => {
  const now = 100_000_000;
  const floor = now - 8_640_000;
  const cases = [
    ['empty ring: the last hour', [], [{ from: now - 3_600_000, to: now }]],
    ['90 s apart is no hole', [{ t: now - 120_000 }, { t: now - 30_000 }], []],
    ['100 s apart is one', [{ t: now - 130_000 }, { t: now - 30_000 }], [{ from: now - 129_000, to: now - 31_000 }]],
    ['a stale newest sample', [{ t: now - 200_000 }], [{ from: now - 199_000, to: now }]],
    [
      'a gap reaching past the floor is cut at it',
      [{ t: now - 20_000_000 }, { t: now - 1000 }],
      [{ from: floor, to: now - 2000 }],
    ],
  ];
  for (const [name, samples, want] of cases) assert.deepEqual(h.catchupHoles(samples, now), want, name);
});

test('series: breaks past 95 s, none at 90 s; more than 360 samples become 360 buckets', () => {
  const joined = h.trendSeries(
    [
      { t: 0, a: 1 },
      { t: 90_000, a: 2 },
    ],
    'a',
  );
  assert.deepEqual(joined, [
    { x: 0, y: 1 },
    { x: 90_000, y: 2 },
  ]);
  const broken = h.trendSeries(
    [
      { t: 0, a: 0.01 },
      { t: 100_000, a: 0.02 },
      { t: 101_000, a: null },
    ],
    'a',
    100,
  );
  assert.deepEqual(broken, [
    { x: 0, y: 1 },
    { x: 1, y: null },
    { x: 100_000, y: 2 },
  ]);

  const many = Array.from({ length: 3600 }, (_, i) => ({ t: i * 1000, a: i % 10 === 0 ? null : 5 }));
  const reduced = h.trendSeries(many, 'a');
  assert.ok(reduced.length <= 361 && reduced.length >= 359, `got ${reduced.length}`);
  assert.ok(reduced.every((p) => p.y === 5));
  assert.ok(reduced.every((p, i) => i === 0 || p.x > reduced[i - 1].x));
  // Ten samples per bucket of 10 s: the first mean sits mid-bucket.
  assert.equal(reduced[0].x, Math.round(3599_000 / 360 / 2));
  // A reduced series with a long hole keeps the hole as a break.
  const holed = [...many.slice(0, 1800), ...many.slice(3000)];
  assert.equal(h.trendSeries(holed, 'a').filter((p) => p.y === null).length, 1);
});

test('metrics rows become samples with nulls for what the database does not keep', () => {
  const s = h.sampleFromMetrics({ timestamp: 5000, dishLatency: 1.5, popLatency: null, internetDrop: 0.02 });
  assert.deepEqual(s, {
    t: 5000,
    dish_latency: 1.5,
    pop_latency: null,
    pop_ipv6_latency: null,
    internet_latency: null,
    dish_drop: 0,
    dish_drop_5m: null,
    pop_drop: 0,
    pop_drop_5m: null,
    pop_ipv6_drop: 0,
    pop_ipv6_drop_5m: null,
    internet_drop: 0.02,
    internet_drop_5m: null,
    radio_2ghz_temp: null,
    radio_5ghz_temp: null,
    radio_5ghz_high_temp: null,
    alerts: 0,
  });
});

// A history service over scripted commands and a hand-driven clock.
function harness({ files = {}, failSave = false } = {}) {
  let now = 1_000_000;
  let raw = null;
  const calls = [];
  const pending = [];
  const invoke = async (cmd, args) => {
    calls.push([cmd, args]);
    if (cmd === 'load_router_history') {
      await new Promise((r) => pending.push(r));
      return files[args.routerId] ?? '[]';
    }
    if (cmd === 'save_router_history') {
      if (failSave) throw 'disk full';
      files[args.routerId] = args.data;
      return null;
    }
    return '[]';
  };
  const history = h.createRouterHistory({
    invoke,
    routerRequest: async () => ({ wifiSelfTest: { json: '{"Radio2GhzTemp":47}' } }),
    rawRouterData: () => raw,
    now: () => now,
    setInterval: () => 0,
  });
  return {
    history,
    calls,
    files,
    set: (s) => (raw = { wifiGetStatus: s }),
    tick: (ms) => (now += ms),
    finishLoads: async () => {
      while (pending.length) pending.shift()();
      await new Promise((r) => setTimeout(r, 0));
    },
  };
}

test('feeding: a new router loads its own file first; no id, no history; a save only with a new newest sample', async () => {
  const t0 = 1_000_000;
  const x = harness({
    files: {
      'router-A': JSON.stringify([{ t: t0 - 5000, pop_latency: 30 }]),
      'router-B': JSON.stringify([{ t: t0 - 9000 }]),
    },
  });
  x.set({ deviceInfo: {} });
  assert.equal(x.history.feed(), null);
  assert.equal(x.calls.length, 0, 'a router without id or versions reads no file');

  x.set({ dishId: 'router-A', popPingLatencyMs: 31 });
  assert.equal(x.history.feed(), null, 'the first status of a router only starts its load');
  assert.equal(x.history.feed(), null, 'nothing is pushed while the load runs');
  await x.finishLoads();
  assert.deepEqual(
    x.history.samples().map((s) => s.t),
    [t0 - 5000],
  );
  x.tick(1000);
  const s = x.history.feed();
  assert.equal(s.pop_latency, 31);
  assert.equal(x.history.samples().length, 2);
  assert.equal(x.history.averages().pop_ping, 30.5);

  assert.equal(await x.history.save(), true);
  assert.equal(await x.history.save(), false, 'unchanged newest sample: no write');
  assert.deepEqual(
    JSON.parse(x.files['router-A']).map((e) => e.t),
    [t0 - 5000, t0 + 1000],
  );

  // Another router: its own file, never router A's samples.
  x.set({ dishId: 'router-B' });
  x.history.feed();
  await x.finishLoads();
  assert.deepEqual(
    x.history.samples().map((e) => e.t),
    [t0 - 9000],
  );
  assert.deepEqual(
    x.calls.filter(([c]) => c === 'load_router_history').map(([, a]) => a.routerId),
    ['router-A', 'router-B'],
  );
});

test('a load that finishes after the router changed is followed by a load for the current one', async () => {
  const x = harness({ files: { one: JSON.stringify([{ t: 1 }]), two: JSON.stringify([{ t: 999_000 }]) } });
  x.set({ dishId: 'one' });
  x.history.feed();
  x.set({ dishId: 'two' });
  x.history.feed();
  await x.finishLoads();
  await x.finishLoads();
  assert.equal(x.history.routerId(), 'two');
  assert.deepEqual(
    x.history.samples().map((e) => e.t),
    [999_000],
  );
});

test('a failed save is reported and retried with the next period', async () => {
  const x = harness({ failSave: true });
  const errors = [];
  const orig = console.error;
  console.error = (...a) => errors.push(a.join(' '));
  try {
    x.set({ dishId: 'r' });
    x.history.feed();
    await x.finishLoads();
    x.history.feed();
    assert.equal(await x.history.save(), false);
    assert.equal(await x.history.save(), false);
  } finally {
    console.error = orig;
  }
  assert.equal(x.calls.filter(([c]) => c === 'save_router_history').length, 2);
  assert.match(errors[0], /^\[Router\] Failed to persist history buffer: disk full/);
});
