import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPingModel,
  classifyPingRegion,
  trendOf,
  summarise,
  sortEntries,
  filterEntries,
  insertGaps,
  routerTargets,
  kHistoryCap,
} from '../../../ui/js/ping/model.js';
import { withConfig } from './settings-support.mjs';
import * as cfg from '../../../ui/js/config/config.js';

const kNow = 1_800_000_000_000;
const kHour = 3_600_000;
const t = (key, p) => (p ? `${key}${JSON.stringify(p)}` : key);

const routerAnswer = (results) => JSON.stringify({ getPing: { results } });
const kRouterList = [
  { key: 'aws-eu', value: { target: { address: 'ec2.eu-west-2.example.com', service: 'AWS', location: 'London' } } },
  { key: 'gcp-us', value: { target: { address: '198.51.100.7', service: 'GCP', location: 'Oregon' } } },
];
const cacheText = (ageMs, targets) => JSON.stringify({ timestamp: kNow - ageMs, targets });
const kCached = [{ key: 'cached-1', address: '203.0.113.1', service: 'Cached', location: 'Paris' }];

// A scripted back end: answers[cmd] is a value, a function or an Error.
function makeModel({ answers = {}, custom = [], pinned = [], live = true, id = 'ut-1' } = {}) {
  const calls = [];
  const logs = [];
  const pins = [...pinned];
  const invoke = async (cmd, args) => {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    if (typeof a === 'function') return a(args);
    if (a === undefined) throw `Command ${cmd} not found`;
    return a;
  };
  const model = createPingModel({
    invoke,
    t,
    addLog: (level, text) => logs.push({ level, text }),
    now: () => kNow,
    wait: async () => {},
    customTargets: () => custom,
    pinnedTargets: () => pins,
    unpin: async (key) => pins.splice(pins.indexOf(key), 1),
    isDishLive: () => live,
    terminalId: () => id,
  });
  return { model, calls, logs, pins, custom };
}

test('target list: cache, router, stale cache and the two resolvers', async () => {
  const fail = new Error('Connection failed');
  const cases = [
    {
      name: 'fresh cache (23 h) is used without the router',
      cache: cacheText(23 * kHour, kCached),
      router: fail,
      keys: ['cached-1'],
      routerAsked: false,
      log: 'log.pingLoadedFromCache{"count":1,"hours":23}',
    },
    {
      name: 'expired cache (25 h) and a router',
      cache: cacheText(25 * kHour, kCached),
      router: routerAnswer(kRouterList),
      keys: ['aws-eu', 'gcp-us'],
      routerAsked: true,
      log: 'log.pingCacheExpired',
      saved: true,
    },
    {
      name: 'expired cache, router down: stale cache',
      cache: cacheText(25 * kHour, kCached),
      router: fail,
      keys: ['cached-1'],
      routerAsked: true,
      log: 'log.pingUsingStaleCache',
    },
    {
      name: 'no cache, no router: the two resolvers',
      cache: fail,
      router: fail,
      keys: ['google-dns', 'cloudflare-dns'],
      routerAsked: true,
      log: 'log.pingUsingFallbackTargets',
    },
    {
      name: 'unparsable cache counts as none',
      cache: '{not json',
      router: routerAnswer(kRouterList),
      keys: ['aws-eu', 'gcp-us'],
      routerAsked: true,
      log: 'log.pingNoCacheFound',
      saved: true,
    },
    {
      name: 'empty router list is taken at its word',
      cache: fail,
      router: routerAnswer([]),
      keys: [],
      routerAsked: true,
      log: 'log.pingFetchedFromRouter{"count":0}',
      saved: true,
    },
    {
      name: 'an empty cached list asks the router again',
      cache: cacheText(kHour, []),
      router: routerAnswer(kRouterList),
      keys: ['aws-eu', 'gcp-us'],
      routerAsked: true,
      log: 'log.pingFetchedFromRouter{"count":2}',
      saved: true,
    },
  ];
  for (const c of cases) {
    const { model, calls, logs } = makeModel({
      answers: {
        load_ping_targets: c.cache,
        router_request: c.router,
        save_ping_targets: null,
        set_collector_ping_targets: null,
      },
    });
    const list = await model.initPingTargets();
    assert.deepEqual(
      list.map((x) => x.key),
      c.keys,
      c.name,
    );
    assert.equal(
      calls.some((x) => x.cmd === 'router_request'),
      c.routerAsked,
      c.name,
    );
    assert.ok(
      logs.some((l) => l.text === c.log),
      `${c.name}: ${JSON.stringify(logs)}`,
    );
    const save = calls.find((x) => x.cmd === 'save_ping_targets');
    assert.equal(Boolean(save), Boolean(c.saved), c.name);
    if (save) assert.deepEqual(JSON.parse(save.args.data), { timestamp: kNow, targets: list }, c.name);
    // Loaded once per run.
    const before = calls.length;
    await model.initPingTargets();
    assert.equal(calls.length, before, c.name);
  }
});

test('target list: custom targets are merged once and pushed with nulls for empty texts', async () => {
  const custom = [
    { id: 'a', address: '198.51.100.7', label: 'Mine' },
    { id: 'b', address: '192.0.2.9', label: '' },
  ];
  const { model, calls } = makeModel({
    custom,
    answers: {
      load_ping_targets: new Error('none'),
      router_request: routerAnswer(kRouterList),
      save_ping_targets: null,
      set_collector_ping_targets: null,
    },
  });
  const list = await model.initPingTargets();
  assert.deepEqual(
    list.map((x) => [x.key, x.service, x.location, Boolean(x.isCustom)]),
    [
      ['aws-eu', 'AWS', 'London', false],
      ['gcp-us', 'GCP', 'Oregon', false],
      ['192.0.2.9', '192.0.2.9', 'ping.custom', true],
    ],
  );
  const saved = JSON.parse(calls.find((x) => x.cmd === 'save_ping_targets').args.data);
  assert.deepEqual(
    saved.targets.map((x) => x.key),
    ['aws-eu', 'gcp-us'],
    'the cache holds only the router list',
  );
  const pushed = JSON.parse(calls.find((x) => x.cmd === 'set_collector_ping_targets').args.targetsJson);
  assert.equal(pushed.length, 3);
  assert.deepEqual(Object.keys(pushed[0]).sort(), ['address', 'key', 'location', 'service']);

  // A later label change does not rename the router's own target.
  custom[0] = { ...custom[0], label: 'Renamed' };
  await model.remergeCustom();
  assert.equal(model.state.targets.find((x) => x.key === 'gcp-us').service, 'GCP');
});

test('router answer: map form keys become targets, address falls back to the key', () => {
  const answer = JSON.stringify({
    get_ping: {
      results: {
        'k-1': { target: { service: 'One' } },
        'k-2': { target: { address: '192.0.2.2', location: 'Tokyo' } },
      },
    },
  });
  assert.deepEqual(routerTargets(answer, t), [
    { key: 'k-1', address: 'k-1', service: 'One', location: '' },
    { key: 'k-2', address: '192.0.2.2', service: 'common.unknown', location: 'Tokyo' },
  ]);
  assert.deepEqual(routerTargets('{}', t), []);
});

test('removing a pinned custom target unpins it and drops its data', async () => {
  const custom = [{ id: 'a', address: '192.0.2.9', label: 'Home' }];
  const { model, pins } = makeModel({
    custom,
    pinned: ['192.0.2.9', 'aws-eu'],
    answers: {
      load_ping_targets: cacheText(kHour, kCached),
      set_collector_ping_targets: null,
      collector_flush_now: null,
      query_ping_samples_cmd: '[]',
    },
  });
  await model.initPingTargets();
  await model.takeSweep(
    JSON.stringify([
      { key: '192.0.2.9', address: '192.0.2.9', service: 'Home', latencyMs: 12, success: true, timestamp: kNow },
    ]),
  );
  assert.ok(model.state.history.get('192.0.2.9'));
  custom.length = 0;
  await model.remergeCustom();
  assert.deepEqual(pins, ['aws-eu']);
  assert.equal(model.state.latest.has('192.0.2.9'), false);
  assert.equal(model.state.history.has('192.0.2.9'), false);
  assert.equal(
    model.state.targets.some((x) => x.key === '192.0.2.9'),
    false,
  );
});

test('collector sweeps: latest entries, summaries, regions and the history cap', async () => {
  const { model, calls } = makeModel({ answers: { collector_flush_now: null, query_ping_samples_cmd: '[]' } });
  const sweep = (latencies) =>
    JSON.stringify(
      latencies.map(([key, ms, address = `${key}.example`, location = '']) => ({
        key,
        address,
        service: key,
        location,
        latencyMs: ms ?? 0,
        success: ms != null,
        timestamp: kNow,
      })),
    );
  await model.takeSweep('not json');
  await model.takeSweep('{"a":1}');
  assert.equal(model.state.latest.size, 0, 'non-arrays are ignored');

  await model.takeSweep(
    sweep([
      ['a', null],
      ['b', null],
    ]),
  );
  assert.equal(
    calls.filter((c) => c.cmd === 'query_ping_samples_cmd').length,
    1,
    'one back-fill before the first sweep',
  );
  assert.equal(model.state.sweeps.length, 0, 'no answer: no sweep summary');
  assert.equal(model.state.regional.other.length, 0);
  assert.deepEqual(
    [...model.state.latest.values()].map((e) => [e.latencyMs, e.dropRate]),
    [
      [null, 1],
      [null, 1],
    ],
  );

  await model.takeSweep(
    sweep([
      ['a', 20, 'ec2.eu-west-2.x.com'],
      ['b', 40, 'x', 'Tokyo'],
      ['c', null],
    ]),
  );
  const s = model.state.sweeps.at(-1);
  assert.deepEqual([s.avgLatency, s.bestLatency, s.worstLatency, s.reachableCount, s.totalCount], [30, 20, 40, 2, 3]);
  assert.equal(model.state.regional.eu.at(-1).avgLatency, 20);
  assert.equal(model.state.regional.asiaPacific.at(-1).avgLatency, 40);

  for (let i = 0; i < kHistoryCap + 5; i++) await model.takeSweep(sweep([['a', i]]));
  assert.equal(model.state.history.get('a').length, kHistoryCap);
  assert.equal(model.state.history.get('a').at(-1).latencyMs, kHistoryCap + 4);
  assert.equal(model.state.sweeps.length, kHistoryCap);
});

test('back-fill rebuilds the histories from the database rows', async () => {
  const rows = [
    {
      timestamp: kNow - 120_000,
      targetKey: 'a',
      address: 'a.example',
      service: 'A',
      location: 'Paris',
      latencyMs: 30,
      success: true,
    },
    {
      timestamp: kNow - 120_000,
      targetKey: 'b',
      address: 'b.example',
      service: 'B',
      location: null,
      latencyMs: null,
      success: false,
    },
    {
      timestamp: kNow - 60_000,
      targetKey: 'a',
      address: 'a.example',
      service: 'A',
      location: 'Paris',
      latencyMs: 50,
      success: true,
    },
    {
      timestamp: kNow - 60_000,
      targetKey: 'b',
      address: 'b.example',
      service: 'B',
      location: null,
      latencyMs: 70,
      success: true,
    },
  ];
  const { model, calls } = makeModel({
    answers: { collector_flush_now: null, query_ping_samples_cmd: JSON.stringify(rows) },
  });
  await Promise.all([model.ensureBackfill(), model.ensureBackfill()]);
  assert.equal(calls.filter((c) => c.cmd === 'query_ping_samples_cmd').length, 1, 'concurrent callers share one run');
  const q = calls.find((c) => c.cmd === 'query_ping_samples_cmd').args;
  assert.deepEqual(q, { deviceId: 'ut-1', fromTs: kNow - 36_000_000, toTs: kNow });
  assert.deepEqual(
    model.state.history.get('b').map((p) => p.latencyMs),
    [null, 70],
  );
  assert.equal(model.state.latest.get('a').latencyMs, 50);
  assert.deepEqual(
    model.state.sweeps.map((s) => [s.avgLatency, s.reachableCount, s.totalCount]),
    [
      [30, 1, 2],
      [60, 2, 2],
    ],
  );
  assert.deepEqual(
    model.state.regional.eu.map((p) => p.avgLatency),
    [30, 50],
  );
});

test('on-demand ping: refused while running or with the dish offline; a failing target keeps its entry', async () => {
  let release;
  const gate = new Promise((r) => (release = r));
  const answers = {
    load_ping_targets: cacheText(kHour, [...kCached, { key: 'x', address: '192.0.2.1', service: 'X', location: '' }]),
    set_collector_ping_targets: null,
    native_ping: async ({ address }) => {
      await gate;
      if (address === '192.0.2.1') throw 'boom';
      return JSON.stringify({ success: true, latencyMs: 42 });
    },
  };
  const { model, calls } = makeModel({ answers });
  await model.initPingTargets();
  model.state.latest.set('x', { key: 'x', latencyMs: 9, dropRate: 0, timestamp: 1 });
  const first = model.runOnDemandPing();
  assert.equal(await model.runOnDemandPing(), false, 'a second press while running does nothing');
  release();
  assert.equal(await first, true);
  assert.equal(calls.filter((c) => c.cmd === 'native_ping').length, 2);
  assert.equal(model.state.latest.get('cached-1').latencyMs, 42);
  assert.equal(model.state.latest.get('x').latencyMs, 9);

  const offline = makeModel({ answers, live: false });
  assert.equal(await offline.model.runOnDemandPing(), false);
  assert.equal(offline.calls.filter((c) => c.cmd === 'native_ping').length, 0);
});

test('regions: address codes first, then place names, else Other', () => {
  const cases = [
    [{ address: 'ec2.eu-west-2.amazonaws.com' }, 'eu'],
    [{ address: 'x.us-east-1.example.com', location: 'Tokyo' }, 'usEast'],
    [{ address: 'x.ca-central-1.example.com', location: 'London' }, 'other'],
    [{ address: 'x.cn-northwest-1.example.com' }, 'asiaPacific'],
    [{ address: 'x.zz-west-1.example.com', location: 'Seattle' }, 'usWest'],
    [{ address: '192.0.2.1', location: 'New York' }, 'usEast'],
    [{ address: '192.0.2.1', service: 'Hong Kong edge' }, 'asiaPacific'],
    [{ address: '192.0.2.1', location: 'Lagos' }, 'other'],
  ];
  for (const [target, region] of cases) assert.equal(classifyPingRegion(target), region, JSON.stringify(target));
});

test('trend at ±5 ms and the gaps in a line', () => {
  const h = (...v) => v.map((latencyMs, i) => ({ latencyMs, timestamp: i }));
  const cases = [
    [h(10), 'stable'],
    [h(10, 15), 'stable'],
    [h(10, 15.1), 'rising'],
    [h(10, 5), 'stable'],
    [h(10, 4.9), 'falling'],
    [h(10, null, 30), 'rising'],
  ];
  for (const [history, trend] of cases) assert.equal(trendOf(history), trend, JSON.stringify(history));
  const pts = insertGaps(
    [
      { x: 0, y: 1 },
      { x: 91_000, y: 2 },
      { x: 150_000, y: 3 },
    ],
    90_000,
  );
  assert.deepEqual(pts, [
    { x: 0, y: 1 },
    { x: 1, y: null },
    { x: 91_000, y: 2 },
    { x: 150_000, y: 3 },
  ]);
});

test('summary: Best leaves out the dish and router targets, Avg counts them', () => {
  const e = (service, latencyMs) => ({ service, latencyMs });
  const s = summarise([e('Your Starlink', 5), e('Starlink Router', 2), e('CDN', 40), e('DNS', 60), e('Down', null)]);
  assert.equal(s.best.service, 'CDN');
  assert.equal(s.avg, (5 + 2 + 40 + 60) / 4);
  assert.deepEqual([s.reachable, s.total], [4, 5]);
  assert.equal(summarise([e('your starlink dish', 3)]).best, null);
});

test('sort and filter: unreachable last in both directions, texts by locale', () => {
  const rows = [
    { key: 'a', service: 'beta', location: 'Paris', address: '1', latencyMs: 30, dropRate: 0 },
    { key: 'b', service: 'Alpha', location: 'Tokyo', address: '2', latencyMs: null, dropRate: 1 },
    { key: 'c', service: 'gamma', location: '', address: '3.example', latencyMs: 10, dropRate: 0 },
  ];
  const keys = (l) => l.map((r) => r.key).join('');
  assert.equal(keys(sortEntries(rows, 'latencyMs', 'asc')), 'cab');
  assert.equal(keys(sortEntries(rows, 'latencyMs', 'desc')), 'acb');
  assert.equal(keys(sortEntries(rows, 'service', 'asc')), 'bac');
  assert.equal(keys(sortEntries(rows, 'dropRate', 'desc')), 'bac');
  assert.equal(keys(filterEntries(rows, 'tokyo')), 'b');
  assert.equal(keys(filterEntries(rows, '3.ex')), 'c');
  assert.equal(keys(filterEntries(rows, '')), 'abc');
});

test('custom targets: at most ten, an eleventh is refused', async () => {
  await withConfig({}, async () => {
    for (let i = 0; i < 10; i++) await cfg.addPingTarget({ address: `192.0.2.${i}` });
    await assert.rejects(cfg.addPingTarget({ address: '192.0.2.99' }), /At most 10/);
    assert.equal(cfg.getCustomPingTargets().length, 10);
    // Editing one of the ten still works.
    await cfg.updatePingTarget(cfg.getCustomPingTargets()[0].id, { label: 'First' });
    assert.equal(cfg.getCustomPingTargets()[0].label, 'First');
  });
});
