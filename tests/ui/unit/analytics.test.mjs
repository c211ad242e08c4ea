import { test } from 'node:test';
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import {
  createAnalytics,
  settingsSnapshot,
  stackHash,
  fallbackHash,
  osName,
  kMaxErrors,
} from '../../../ui/js/shell/analytics.js';
import { countUsage, isUsageCollecting } from '../../../ui/js/core/usage.js';
import { EventBus } from '../../../ui/js/events/bus.js';

// The page's Web Crypto, which Node 18 (Debian 12's) has only as a module.
globalThis.crypto ??= webcrypto;

const settle = () => new Promise((r) => setImmediate(r));

// Timers and a clock the test moves by hand.
function fakeClock(start = Date.parse('2026-12-15T10:00:00.000Z')) {
  let t = start;
  let id = 0;
  const pending = new Map();
  const add = (fn, ms, every) => (pending.set(++id, { at: t + ms, fn, every }), id);
  return {
    now: () => t,
    timers: {
      setTimeout: (fn, ms) => add(fn, ms, 0),
      setInterval: (fn, ms) => add(fn, ms, ms),
      clearTimeout: (i) => pending.delete(i),
      clearInterval: (i) => pending.delete(i),
    },
    async advance(ms) {
      const end = t + ms;
      for (;;) {
        let next = null;
        for (const [k, v] of pending) if (v.at <= end && (next === null || v.at < pending.get(next).at)) next = k;
        if (next === null) break;
        const e = pending.get(next);
        t = e.at;
        if (e.every) e.at += e.every;
        else pending.delete(next);
        e.fn();
        await settle();
      }
      t = end;
      await settle();
    },
  };
}

function setup({ answers = [], settings = {} } = {}) {
  const clock = fakeClock();
  const sent = [];
  const target = new EventTarget();
  const bus = new EventBus();
  const analytics = createAnalytics({
    submit: async (text) => {
      sent.push(JSON.parse(text));
      const a = answers.length ? answers.shift() : { success: true };
      if (a instanceof Error) throw a;
      return a;
    },
    host: { appVersion: async () => '1.0.14', osType: async () => 'linux', osArch: async () => 'x86_64' },
    language: () => 'en',
    now: clock.now,
    timers: clock.timers,
    target,
    uuid: () => 'session-1',
    hash: async (stack) => (stack ? `h:${stack}` : 'no_stack'),
  });
  analytics.start(
    () => settings,
    () => {},
    bus,
    'pro',
  );
  return { analytics, clock, sent, target, bus };
}

test('flushes: first after 5 s, retries after 30 s and 120 s, then the breaker stops every flush', async () => {
  const { analytics, clock, sent } = setup({
    answers: [{ success: false }, new Error('offline'), { success: false, error: 'Server returned an error (500).' }],
  });
  const errors = [];
  const original = console.error;
  const warn = console.warn;
  console.error = (...a) => errors.push(a.join(' '));
  console.warn = (...a) => errors.push(a.join(' '));
  try {
    await clock.advance(4999);
    assert.equal(sent.length, 0);
    await clock.advance(1);
    assert.equal(sent.length, 1);
    await clock.advance(29999);
    assert.equal(sent.length, 1);
    await clock.advance(1);
    assert.equal(sent.length, 2, 'the first retry comes 30 s later');
    assert.ok(errors.some((l) => l.startsWith('[Analytics] Flush failed:')));
    await clock.advance(119999);
    assert.equal(sent.length, 2);
    await clock.advance(1);
    assert.equal(sent.length, 3, 'the second retry 120 s later');
    assert.equal(analytics.isBreakerOpen(), true);
    assert.ok(errors.includes('[Analytics] Circuit breaker open — stopping retries for this session'));
    await clock.advance(3 * 1800000);
    assert.equal(sent.length, 3, 'not even the 30-minute flush runs');
  } finally {
    console.error = original;
    console.warn = warn;
    analytics.stop();
  }
});

test('the payload: its keys in order, counters, views with whole seconds, focus, connection, and a new period after a sent one', async () => {
  const { analytics, clock, sent, target, bus } = setup({
    settings: { uiScale: 120, devices: { a: {}, b: {} }, customPingTargets: [1, 2, 3] },
  });
  // The first flush, 5 s in, opens the period under test.
  await clock.advance(5000);
  assert.equal(sent.length, 1);
  countUsage('speed_test_run');
  countUsage('speed_test_run');
  countUsage('no_such_counter');
  bus.emit('session:open-saved', {});
  bus.emit('view:change', { view: 'live' });
  await clock.advance(1000);
  bus.emit('view:change', { view: 'network' });
  await clock.advance(90400);
  bus.emit('view:change', { view: 'live' });
  target.dispatchEvent(new Event('blur'));
  await clock.advance(2000);
  target.dispatchEvent(new Event('focus'));
  assert.equal(analytics.buildPayload().connection.dish_online_percent, null, 'no polls, no percentage');
  for (const [dish, router] of [
    [true, false],
    [false, false],
    [true, true],
  ])
    analytics.recordConnectionPoll(dish, router);

  assert.equal(await analytics.flush(), true);
  const p = sent[1];
  assert.deepEqual(Object.keys(p), [
    'session_id',
    'app_version',
    'edition',
    'os',
    'arch',
    'errors',
    'counters',
    'views_opened',
    'view_durations',
    'engagement',
    'connection',
    'snapshots',
    'period_start',
    'period_end',
  ]);
  assert.deepEqual(
    [p.session_id, p.app_version, p.edition, p.os, p.arch],
    ['session-1', '1.0.14', 'pro', 'Linux', 'x86_64'],
  );
  assert.equal(Object.keys(p.counters).length, 25);
  assert.equal(p.counters.speed_test_run, 2);
  assert.equal(p.counters.sessions_viewed, 1);
  assert.deepEqual(p.views_opened, { live: 2, network: 1 });
  // Live: 1 s before the switch, then 2 s until the payload was built.
  assert.deepEqual(p.view_durations, { live: 3, network: 90 });
  // Focused from the start: 91.4 s, then 2 s away, back now.
  assert.deepEqual(p.engagement, { active_duration_seconds: 91, window_focus_events: 1 });
  assert.deepEqual(p.connection, { dish_online_percent: 67, dish_reconnects: 1, router_connected: true });
  assert.equal(p.snapshots.ui_scale, 120);
  assert.equal(p.snapshots.known_terminal_count, 2);
  assert.equal(p.snapshots.custom_ping_target_count, 3);
  assert.equal(p.period_start, '2026-12-15T10:00:05.000Z');

  await clock.advance(1000);
  await analytics.flush();
  const q = sent[2];
  assert.equal(q.counters.speed_test_run, 0, 'a sent period starts every counter again');
  assert.deepEqual([q.views_opened, q.view_durations.live, q.connection.dish_online_percent], [{}, 1, null]);
  assert.equal(q.engagement.window_focus_events, 0);
  assert.equal(q.period_start, p.period_end);
  analytics.stop();
});

test('errors: repeats counted, at most 20 distinct, and the 21st and later repeats dropped', async () => {
  const { analytics, target } = setup();
  const fire = (message, stack) => {
    const error = new Error(message);
    error.stack = stack;
    target.dispatchEvent(Object.assign(new Event('error'), { error }));
  };
  fire('first', 's0');
  fire('first again', 's0');
  await settle();
  for (let i = 1; i < kMaxErrors; i++) fire(`e${i}`, `s${i}`);
  await settle();
  fire('one too many', 's-extra');
  fire('first', 's0');
  target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'plain text' }));
  await settle();
  const errors = analytics.buildPayload().errors;
  assert.equal(errors.length, kMaxErrors);
  assert.deepEqual(
    [errors[0].stack_hash, errors[0].occurrence_count, errors[0].message, errors[0].error_type],
    ['h:s0', 2, 'first', 'Error'],
  );
  assert.ok(!errors.some((e) => e.stack_hash === 'h:s-extra'));
  analytics.stop();
});

test('counting runs only while collecting, and stopping sends one last period and forgets the rest', async () => {
  const { analytics, sent } = setup();
  assert.equal(isUsageCollecting(), true);
  countUsage('iperf_run');
  analytics.stop();
  await settle();
  assert.equal(sent.length, 1);
  assert.equal(sent[0].counters.iperf_run, 1);
  assert.equal(isUsageCollecting(), false);
  countUsage('iperf_run');
  assert.equal(analytics.buildPayload(), null);
  assert.equal(await analytics.flush(), false, 'nothing flushes once stopped');
});

test('settings snapshot defaults, stack hashes and system names', async () => {
  assert.deepEqual(settingsSnapshot({}, null), {
    theme: 'dark',
    locale: 'unknown',
    ui_scale: 100,
    polling_telemetry_ms: 1000,
    polling_router_ms: 10000,
    weather_enabled: false,
    notifications_enabled: true,
    custom_ping_target_count: 0,
    pinned_ping_target_count: 0,
    has_custom_iperf_server: false,
    bind_interface_enabled: false,
    retention_background_days: 30,
    retention_session_days: 0,
    known_terminal_count: 0,
    translation_mode: false,
  });
  assert.equal(await stackHash('abc'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.equal(await stackHash(''), 'no_stack');
  assert.equal(await stackHash('abc', null), fallbackHash('abc'));
  assert.equal(fallbackHash('abc'), `fallback_${(96354).toString(16)}`);
  assert.deepEqual(['macos', 'windows', 'linux', 'freebsd', undefined].map(osName), [
    'macOS',
    'Windows',
    'Linux',
    'freebsd',
    'unknown',
  ]);
});
