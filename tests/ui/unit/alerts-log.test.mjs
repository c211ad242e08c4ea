// What the alerts view keeps between updates: when a new outage is news,
// that the dish's rows stay where they were placed, and the cap on the
// page's own events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAlertsLog } from '../../../ui/js/alerts/log.js';
import { kMaxPageEvents } from '../../../ui/js/alerts/entries.js';

const outage = (n) => ({
  cause: 'NO_DOWNLINK',
  startTimestampNs: String(1_400_000_000 + n) + '000000000',
  durationNs: '1',
});

test('an outage is news only when the list grew after the first update', () => {
  const log = createAlertsLog({ now: () => 0 });
  const cases = [
    // [outages in the update, news]
    [[outage(1)], false],
    [[outage(1)], false],
    [[outage(1), outage(2)], true],
    [[outage(2)], false],
    [null, false],
    [[outage(3)], false],
    [[outage(3), outage(4)], true],
  ];
  for (const [i, [list, news]] of cases.entries()) assert.equal(log.update(null, list), news, `update ${i}`);
  assert.equal(log.outages().length, 2);
});

test("the dish's events keep the wall time of the update that brought them", () => {
  let now = 1_000_000;
  const log = createAlertsLog({ now: () => now });
  const eventLog = {
    currentTimestampNs: '9000000000000',
    events: [{ severity: 'EVENT_SEVERITY_WARNING', reason: 'EVENT_REASON_X', startTimestampNs: '8990000000000' }],
  };
  log.update(eventLog, []);
  const placed = log.entries()[0].wallMs;
  assert.equal(placed, 1_000_000 - 10_000);
  now += 60_000;
  log.addPageEvent({ severity: 'EVENT_SEVERITY_INFO', message: 'later', wallDate: new Date(now) });
  assert.deepEqual(
    log.entries().map((e) => [e.source, e.wallMs]),
    [
      ['app', now],
      ['event_log', placed],
    ],
  );
  assert.equal(log.currentTimestampNs(), '9000000000000');
  assert.equal(log.rawEvents().length, 1);
  assert.equal(log.dishEntries().length, 1);
  // A log that is not an object is no log.
  log.update('garbage', 'garbage');
  assert.deepEqual(log.rawEvents(), []);
  assert.equal(log.currentTimestampNs(), null);
  assert.equal(log.entries().length, 1);
});

test("the page's own events keep only the newest ones", () => {
  const log = createAlertsLog({ now: () => 5 });
  for (let i = 0; i < kMaxPageEvents + 7; i++) log.addPageEvent({ severity: 'EVENT_SEVERITY_INFO', message: `m${i}` });
  const texts = log.entries().map((e) => e.text);
  assert.equal(texts.length, kMaxPageEvents);
  assert.ok(!texts.includes('m6'));
  assert.ok(texts.includes('m7'));
  assert.ok(texts.includes(`m${kMaxPageEvents + 6}`));
});
