import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as h from '../../../ui/js/live/health.js';
import { t } from '../../../ui/js/i18n/i18n.js';

test('health score, status and class', () => {
  const cases = [
    // latency, drop rate %, uptime s -> score, status, class
    [[90, 1, 0], 70, 'Fair', 'warning'],
    [[200, 5, 0], 30, 'Poor', 'critical'],
    [[20, 0, 0], 100, 'Excellent', ''],
    [[50, 0, 0], 100, 'Excellent', ''],
    [[80, 0.5, 0], 80, 'Good', ''],
    [[1000, 50, 0], 30, 'Poor', 'critical'],
    [[110, 2.5, 0], 45, 'Poor', 'critical'],
    [[100, 2.4, 0], 51, 'Fair', 'warning'],
    [[200, 6, 0], 30, 'Poor', 'critical'],
    [['x', null, 0], 100, 'Excellent', ''],
  ];
  for (const [args, score, status, cls] of cases) {
    const m = h.healthModel(...args, t);
    assert.deepEqual([m.score, m.status, m.cls], [score, status, cls], JSON.stringify(args));
  }
  assert.equal(h.healthModel(20, 0, 0, t).detail, '—');
  assert.equal(h.healthModel(20, 0, 7300, t).detail, 'Stable for 2h 1m');
});

test('each health band starts exactly at its edge', () => {
  // score -> label key, class: every edge, and one each side of it.
  const cases = [
    [100, 'excellent', ''],
    [91, 'excellent', ''],
    [90, 'excellent', ''],
    [89, 'good', ''],
    [76, 'good', ''],
    [75, 'good', ''],
    [74, 'fair', 'warning'],
    [51, 'fair', 'warning'],
    [50, 'fair', 'warning'],
    [49, 'poor', 'critical'],
    [26, 'poor', 'critical'],
    [25, 'poor', 'critical'],
    [24, 'offline', 'critical'],
    [0, 'offline', 'critical'],
  ];
  for (const [score, key, cls] of cases) assert.deepEqual(h.healthBand(score), { key, cls }, String(score));

  // The edges the dish's figures reach, through the whole model: 100 ms with
  // no drops scores exactly 75.
  const reached = [
    [[68, 0], 91, 'Excellent'],
    [[70, 0], 90, 'Excellent'],
    [[72, 0], 89, 'Good'],
    [[98, 0], 76, 'Good'],
    [[100, 0], 75, 'Good'],
    [[102, 0], 74, 'Fair'],
    [[110, 1.9], 51, 'Fair'],
    [[110, 2], 50, 'Fair'],
    [[110, 2.1], 49, 'Poor'],
  ];
  for (const [[latency, drops], score, status] of reached) {
    const m = h.healthModel(latency, drops, 0, t);
    assert.deepEqual([m.score, m.status], [score, status], `${latency} ms, ${drops} %`);
  }
});

test('dish nanosecond times are placed on the wall clock before they are counted', () => {
  const now = 1_700_000_000_000;
  const minute = 60_000;
  // With the dish's own "now": ages come from it, whatever the dish's epoch.
  const dishNow = 5_000_000_000_000n; // 5000 s since the dish's epoch
  const ago = (ms) => String(dishNow - BigInt(ms) * 1_000_000n);
  assert.equal(h.dishNsToWallMs(ago(10 * minute), dishNow, now), now - 10 * minute);
  assert.equal(h.dishNsToWallMs('not a number', dishNow, now), null);
  // Without one, the nanoseconds are wall-clock time (and never compared raw with ms).
  assert.equal(h.dishNsToWallMs(String((now - minute) * 1e6), null, now), now - minute);

  const entries = [
    { startTimestampNs: ago(5 * minute) },
    { startTimestampNs: ago(30 * minute) },
    { start_timestamp_ns: ago(59 * minute) },
    { startTimestampNs: ago(61 * minute) },
    { startTimestampNs: 'garbage' },
    null,
  ];
  const cases = [
    [{ lastViewedAt: 0 }, 3],
    [{ lastViewedAt: now - 20 * minute }, 1],
    [{ lastViewedAt: now }, 0],
    [{ lastViewedAt: now - 2 * 3_600_000 }, 3],
  ];
  for (const [opts, want] of cases) {
    assert.equal(
      h.recentEventCount(entries, { now, currentTimestampNs: dishNow, ...opts }),
      want,
      JSON.stringify(opts),
    );
  }
  // Wall-clock nanoseconds without a reference.
  const wall = [
    { startTimestampNs: String((now - 2 * minute) * 1e6) },
    { startTimestampNs: String((now - 2 * 3_600_000) * 1e6) },
  ];
  assert.equal(h.recentEventCount(wall, { now }), 1);
  assert.equal(h.recentEventCount(undefined, { now }), 0);
});

test('entries the alerts view placed count on their own wall-clock time, outages on GPS time among them', async () => {
  const { outageEntries, dishEventEntries } = await import('../../../ui/js/alerts/entries.js');
  const now = 1_700_000_000_000;
  const gpsNs = (ms) => String(BigInt(ms - 315_964_800_000 + 18_000) * 1_000_000n);
  const outages = [
    { cause: 'OBSTRUCTED', startTimestampNs: gpsNs(now - 20_000) },
    { cause: 'NO_DOWNLINK', startTimestampNs: gpsNs(now - 2 * 3_600_000) },
  ];
  const log = { currentTimestampNs: '9000000000000', events: [{ reason: 'A', startTimestampNs: '8940000000000' }] };
  const placed = [...dishEventEntries(log, now), ...outageEntries(outages)];
  assert.equal(h.recentEventCount(placed, { now }), 2);
  assert.equal(h.recentEventCount(placed, { now, lastViewedAt: now - 30_000 }), 1);
  // The raw outages read as dish-clock nanoseconds land years back: the fault this guards.
  assert.equal(h.recentEventCount(outages, { now }), 0);
});

test('alerts banner text and visibility', () => {
  const cases = [
    [0, 0, '0 events', false],
    [1, 0, '1 event', true],
    [3, 0, '3 events', true],
    [0, 1, '1 alert', true],
    [2, 4, '2 events, 4 alerts', true],
  ];
  for (const [recent, alerts, text, visible] of cases) {
    assert.deepEqual(h.alertsBannerModel(recent, alerts, t), { text, visible }, `${recent}/${alerts}`);
  }
});

test('system-health bar texts and tones', () => {
  assert.deepEqual(h.subsystemPills({ cady: true, rf: false, newPart: true }, t), [
    { name: 'CADY', tooltip: t('utils.subsystems.cady'), ok: true },
    { name: 'RF', tooltip: t('utils.subsystems.rf'), ok: false },
    { name: 'NEWPART', tooltip: 'NEWPART', ok: true },
  ]);
  assert.deepEqual(h.subsystemPills({}, t), []);

  for (const [code, want] of [
    ['', null],
    ['OKAY', null],
    ['UNKNOWN', null],
    ['NO_ACTIVE_ACCOUNT', 'No active account'],
    ['UNSUPPORTED_VERSION', 'Unsupported firmware'],
    ['CELL_IS_DISABLED', 'Cell disabled'],
    ['SOME_NEW_REASON', 'Some New Reason'],
  ])
    assert.equal(h.serviceText(code, t), want, code);

  // Every value of the dish's RateLimitReason enumeration, the older
  // DL_/UL_ names, and an unknown value (in words, neutral).
  for (const [reason, text, restricted, tone] of [
    ['', 'Unrestricted', false, 'success'],
    ['UNKNOWN', 'Unrestricted', false, 'success'],
    ['NO_LIMIT', 'Unrestricted', false, 'success'],
    ['POLICY_LIMIT', 'Network', true, 'warning'],
    ['USER_CUSTOM_LIMIT', 'Custom', true, 'warning'],
    ['OVERAGE_LIMIT', 'Data overage', true, 'warning'],
    ['LOW_SPEED_POLICY_LIMIT', 'Network', true, 'warning'],
    ['DISABLEMENT_CODE_NONE', 'Unrestricted', false, 'success'],
    ['DL_NONE', 'Unrestricted', false, 'success'],
    ['UL_UNKNOWN', 'Unrestricted', false, 'success'],
    ['DL_NETWORK_LIMITED', 'Network', true, 'warning'],
    ['UL_THERMAL', 'Thermal', true, 'warning'],
    ['NO_SCHEDULE', 'No Schedule', true, 'warning'],
    ['DL_SOMETHING_ELSE', 'Something Else', false, ''],
  ])
    assert.deepEqual(h.bandwidthModel(reason, t), { text, restricted, tone }, reason);

  for (const [state, text, tone] of [
    ['ACTUATOR_STATE_IDLE', 'Idle', ''],
    ['IDLE', 'Idle', ''],
    ['ACTUATOR_STATE_STUCK', 'Stuck', 'error'],
    ['ACTUATOR_STATE_ROTATE', 'Rotating', 'warning'],
    ['ACTUATOR_STATE_UNKNOWN', '—', ''],
    ['WOBBLE', 'WOBBLE', 'warning'],
  ])
    assert.deepEqual(h.actuatorModel(state, t), { text, tone }, state);

  assert.deepEqual(h.snowMeltModel(null, t), { visible: false, text: '', ok: false });
  assert.deepEqual(h.snowMeltModel('AUTO', t), { visible: true, text: 'Auto', ok: true });
  assert.deepEqual(h.snowMeltModel('ALWAYS_OFF', t), { visible: true, text: 'Off', ok: false });
  assert.equal(h.ethernetText(0), '—');
  assert.equal(h.ethernetText(1000), '1000 Mbps');
});

test('self-test line', () => {
  for (const [st, want] of [
    [null, { visible: false, text: '' }],
    [
      { status: 'PASSED', codes: ['X'] },
      { visible: false, text: '' },
    ],
    [
      { status: 'FAILED', codes: ['A1', 'B2'] },
      { visible: true, text: 'Self-test failed: A1, B2' },
    ],
    [
      { status: 'FAILED', codes: [] },
      { visible: true, text: 'Self-test failed' },
    ],
  ])
    assert.deepEqual(h.selfTestModel(st, t), want, JSON.stringify(st));
});
