// The alerts view's rows: three time bases onto the wall clock, the order,
// the badges, the texts, the status line and the count.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as e from '../../../ui/js/alerts/entries.js';
import * as i18n from '../../../ui/js/i18n/i18n.js';
import './i18n-support.mjs';

const { t } = i18n;

const kNow = Date.UTC(2026, 11, 15, 12, 0, 0);
// GPS-clock nanoseconds of a Unix instant in ms.
const gpsNs = (unixMs) => String(BigInt(unixMs - e.kGpsEpochOffsetMs + e.kGpsLeapSecondsMs) * 1_000_000n);

test('nanosecond values: text, numbers and 64-bit integers; anything else is 0', () => {
  const cases = [
    ['1465000000000000123', 1465000000000000123n],
    [' 42 ', 42n],
    [1e9 + 0.7, 1_000_000_000n],
    [12345678901234567890n, 12345678901234567890n],
    ['1.5', 0n],
    ['abc', 0n],
    [null, 0n],
    [undefined, 0n],
    [NaN, 0n],
    [{}, 0n],
  ];
  for (const [value, ns] of cases) assert.equal(e.toNs(value), ns, String(value));
});

test('dish events, outages and page events land on one wall clock and sort newest first', () => {
  const eventLog = {
    currentTimestampNs: '9000000000000',
    events: [
      // 10 minutes before the log's own "now".
      {
        severity: 'EVENT_SEVERITY_WARNING',
        reason: 'EVENT_REASON_OUTAGE_OBSTRUCTED',
        startTimestampNs: '8400000000000',
        durationNs: '2000000000',
      },
      {
        severity: 'EVENT_SEVERITY_FOO_BAR',
        reason: 'EVENT_REASON_ROUTER_REBOOT',
        start_timestamp_ns: '8940000000000',
        duration_ns: 0,
      },
    ],
  };
  const received = kNow - 5_000;
  const dish = e.dishEventEntries(eventLog, received);
  assert.deepEqual(
    dish.map((x) => x.wallMs),
    [received - 600_000, received - 60_000],
  );
  // Twelve minutes ago on the GPS clock, with its 18 leap seconds.
  const outages = e.outageEntries([
    { cause: 'NO_DOWNLINK', startTimestampNs: gpsNs(kNow - 720_000), durationNs: '65000000000', didSwitch: true },
  ]);
  assert.equal(outages[0].wallMs, kNow - 720_000);
  const page = e.pageEventEntry(
    { severity: 'EVENT_SEVERITY_INFO', message: 'Dish hardware self-test recovered', wallDate: new Date(kNow - 1_000) },
    kNow,
  );
  const merged = e.mergeEntries(dish, outages, [page]);
  assert.deepEqual(
    merged.map((x) => [x.source, e.entryText(x, t)]),
    [
      ['app', 'Dish hardware self-test recovered'],
      ['event_log', 'ROUTER REBOOT'],
      ['event_log', 'OUTAGE OBSTRUCTED'],
      ['outages', 'No downlink'],
    ],
  );
  // Without the log's own "now" the dish's times cannot be placed: they go last.
  const unplaced = e.dishEventEntries({ events: eventLog.events }, received);
  assert.deepEqual(
    unplaced.map((x) => x.wallMs),
    [null, null],
  );
  assert.deepEqual(
    e.mergeEntries(unplaced, outages).map((x) => x.type),
    ['outage', 'event', 'event'],
  );
  assert.equal(e.filterEntries(merged, 'outages').length, 1);
  assert.equal(e.filterEntries(merged, 'events').length, 3);
  assert.equal(e.filterEntries(merged, 'all').length, 4);
});

test('severity badges', () => {
  const cases = [
    ['EVENT_SEVERITY_WARNING', 'Warning', 'warning'],
    ['EVENT_SEVERITY_ADVISORY', 'Advisory', 'advisory'],
    ['EVENT_SEVERITY_ERROR', 'Error', 'error'],
    ['EVENT_SEVERITY_FOO_BAR', 'FOO BAR', 'info'],
    ['EVENT_SEVERITY_INFO', 'Info', 'info'],
    ['', 'Info', 'info'],
    [null, 'Info', 'info'],
  ];
  for (const [severity, label, tone] of cases) {
    assert.equal(e.severityLabel(severity, t), label, String(severity));
    assert.equal(e.severityTone(severity), tone, String(severity));
  }
});

test('durations and dates as the table shows them', () => {
  assert.deepEqual([0.2, 0, 5, 65, 3599, 3600, 7325, NaN].map(e.durationLabel), [
    '<1s',
    '<1s',
    '5s',
    '1m 5s',
    '59m 59s',
    '1h 0m',
    '2h 2m',
    '—',
  ]);
  assert.equal(e.dateTimeLabel(new Date(2026, 0, 2, 3, 4, 5).getTime()), '02/01/2026 03:04:05');
  assert.equal(e.dateTimeLabel(null), '—');
});

test('status line: a recent outage or warning with its age, else the total downtime', () => {
  const outage = (endedAgoS, durationS = 60, cause = 'NO_PINGS') =>
    e.outageEntries([
      { cause, startTimestampNs: gpsNs(kNow - (endedAgoS + durationS) * 1000), durationNs: String(durationS * 1e9) },
    ]);
  const event = (severity, agoS) =>
    e.pageEventEntry({ severity, message: 'Self-test failed', wallDate: kNow - agoS * 1000 }, kNow);
  const cases = [
    // rows -> tone, text
    [outage(29), 'warning', 'No pings — 29s ago'],
    [outage(299), 'warning', 'No pings — 4m ago'],
    [outage(300), null, 'No recent alerts (1m 0s total downtime)'],
    [outage(-5), 'warning', 'No pings — 0s ago'],
    [[event('EVENT_SEVERITY_ERROR', 10)], 'error', 'Self-test failed — 10s ago'],
    [[event('EVENT_SEVERITY_WARNING', 10)], 'warning', 'Self-test failed — 10s ago'],
    [[event('EVENT_SEVERITY_INFO', 10)], null, 'No recent alerts (<1s total downtime)'],
    [[], null, 'No recent alerts'],
  ];
  for (const [rows, tone, text] of cases) assert.deepEqual(e.statusLine(rows, kNow, t), { tone, text }, text);
  // Only the newest row counts, and the downtime sums every row.
  const both = e.mergeEntries(outage(400, 120), [event('EVENT_SEVERITY_INFO', 5)]);
  assert.deepEqual(e.statusLine(both, kNow, t), { tone: null, text: 'No recent alerts (2m 0s total downtime)' });
  // A dish that does not answer is never all clear, whatever its last list held.
  for (const rows of [[], both, outage(29)])
    assert.deepEqual(e.statusLine(rows, kNow, t, { dishOffline: true }), {
      tone: 'error',
      text: 'Connection Lost — Dish Offline',
    });
});

test('count and the newest outage cause', () => {
  const rows = [...e.outageEntries([{ cause: 'A' }, { cause: 'B' }]), e.pageEventEntry({ message: 'x' }, kNow)];
  assert.equal(e.countLabel(rows, t), '1 event, 2 outages');
  assert.equal(e.countLabel([], t), 'No events recorded');
  const list = [
    { cause: 'OBSTRUCTED', startTimestampNs: '200' },
    { cause: 'NO_DOWNLINK', startTimestampNs: '900' },
    { startTimestampNs: '100' },
  ];
  assert.equal(e.newestOutageCause(list, t), 'No downlink');
  assert.equal(e.newestOutageCause([{ startTimestampNs: '5' }], t), 'Unknown');
  // A cause this page does not know yet keeps the dish's words.
  assert.equal(e.newestOutageCause([{ cause: 'NEW_KIND_OF_OUTAGE' }], t), 'NEW KIND OF OUTAGE');
});

// The count's plural forms come from the language's own rules: Polish has
// three, Japanese one; a cause is a key in every language.
test('count and causes in other languages', async () => {
  const row = (n, type) =>
    Array.from({ length: n }, () =>
      type === 'outage' ? e.outageEntries([{ cause: 'OBSTRUCTED' }])[0] : e.pageEventEntry({ message: 'x' }, kNow),
    );
  const cases = [
    ['de', [1, 0], 'Verdeckt', '1 Ereignis, 0 Ausfälle'],
    ['de', [2, 1], 'Verdeckt', '2 Ereignisse, 1 Ausfall'],
    ['ja', [0, 3], '遮蔽あり', 'イベント0件、接続断3件'],
  ];
  try {
    for (const [code, [events, outages], cause, count] of cases) {
      await i18n.initI18n(code);
      const rows = [...row(events, 'event'), ...row(outages, 'outage')];
      assert.equal(e.countLabel(rows, t), count, code);
      assert.equal(e.newestOutageCause([{ cause: 'OBSTRUCTED' }], t), cause, code);
      assert.equal(e.severityLabel('EVENT_SEVERITY_WARNING', t), t('alerts.badges.warning'), code);
    }
  } finally {
    await i18n.initI18n('en');
  }
});
