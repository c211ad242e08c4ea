// A speed test's reading during a recording: the peaks of the points it ran
// over before the figures the event carries, its start where the points
// rose, and the live latency when the points have none.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { speedTestReading, kSpeedTestWindowMs } from '../../../ui/js/session/session.js';

const pt = (timestamp, download, upload, latency) => ({ timestamp, download, upload, latency });

test('the points inside the test window give the figures and the start, not the event', () => {
  const data = [
    pt(0, 900, 90, 10), // before the window: not the test's
    pt(10_000, 5, 1, 30),
    pt(11_000, 60, 2, 35),
    pt(12_000, 240, 20, 45),
    pt(13_000, 180, 25, 40),
    pt(20_001, 999, 99, 99), // after the window's end
  ];
  const r = speedTestReading({ startTimestamp: 10_000, timestamp: 20_000, download: 1, upload: 1 }, data, {
    now: 99_999,
    liveLatency: 7,
  });
  assert.deepEqual([r.download, r.upload], [240, 25]);
  assert.equal(r.timestamp, 11_000, 'the first point past a fifth of a peak');
  assert.ok(Number.isFinite(r.latency) && r.latency !== 7, 'the latency from the points');
});

test('without points in the window the event and the live latency tell, and the window ends now', () => {
  for (const [event, liveLatency, want] of [
    [
      { download: '310.5', upload: 22 },
      41,
      { download: 310.5, upload: 22, latency: 41, timestamp: 100_000 - kSpeedTestWindowMs },
    ],
    [{ download: 'n/a' }, null, { download: 0, upload: 0, latency: 0, timestamp: 100_000 - kSpeedTestWindowMs }],
    [{ timestamp: 50_000, startTimestamp: 40_000 }, '12', { download: 0, upload: 0, latency: 12, timestamp: 40_000 }],
  ])
    assert.deepEqual(speedTestReading(event, [], { now: 100_000, liveLatency }), want, JSON.stringify(event));
});
