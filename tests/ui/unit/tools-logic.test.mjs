// The network tools' page rules: the verdict at its thresholds, the
// router's loss, the friendly errors, the formats, the relative times, the
// iperf server values and the progress of a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  cleanTarget,
  parsePort,
  deviceStats,
  routerStats,
  verdictOf,
  deltaOf,
  friendlyError,
  formatDuration,
  formatBytes,
  timeAgo,
  parseServerChoice,
  serverOptionValue,
  isFlowing,
  progressOf,
  transferText,
  iperfRecord,
  iperfMissing,
} from '../../../ui/js/tools/logic.js';

const t = (key, p) => (p ? `${key}${JSON.stringify(p)}` : key);
const path = (avgMs, lossPct) => ({ minMs: avgMs, avgMs, maxMs: avgMs, lossPct, samples: 10 });

test('the verdict at its thresholds', () => {
  // [device avg, device loss, router avg, router loss] → verdict
  const cases = [
    [[59.9, 0, 20, 0], 'healthy'],
    [[60, 0, 20, 0], 'inconclusive'],
    [[60, 1, 20, 1], 'inconclusive'],
    [[80, 0, 20, 0], 'local-network'],
    [[30, 1.1, 20, 0], 'inconclusive'],
    [[30, 3, 20, 0], 'local-network'],
    [[30, 3, 20, 1], 'inconclusive'],
    [[30, 0, 20, 1.5], 'inconclusive'],
    [[30, 0, 20, 3], 'upstream'],
    [[null, 100, 20, 0], 'local-network'],
    [[null, 100, null, 100], 'upstream'],
  ];
  for (const [[da, dl, ra, rl], want] of cases)
    assert.equal(verdictOf(path(da, dl), path(ra, rl)), want, JSON.stringify([da, dl, ra, rl]));
  assert.equal(verdictOf(path(20, 0), null), 'router-unavailable');
});

test("this computer's and the router's statistics", () => {
  assert.deepEqual(deviceStats(null, 25), { minMs: null, avgMs: null, maxMs: null, lossPct: 100, samples: 25 });
  assert.deepEqual(deviceStats({ min: '1.5', avg: 2, max: 3, sent: 10 }, 25), {
    minMs: 1.5,
    avgMs: 2,
    maxMs: 3,
    lossPct: 100,
    samples: 10,
  });
  const r = routerStats({
    reachable: true,
    samples: [10, null, 20, 'x', 30, NaN, 40, 50, 60, 70].map((v, i) => ({ seq: i, latencyMs: v })),
  });
  assert.equal(r.lossPct, 30);
  assert.deepEqual([r.minMs, r.avgMs, r.maxMs, r.samples], [10, 40, 70, 10]);
  assert.deepEqual(routerStats({ reachable: true, samples: [{ seq: 1, latencyMs: null }] }), {
    minMs: null,
    avgMs: null,
    maxMs: null,
    lossPct: 100,
    samples: 1,
  });
  for (const answer of [
    null,
    { reachable: false, samples: [{ latencyMs: 1 }] },
    { reachable: true, samples: [] },
    { reachable: true },
  ])
    assert.equal(routerStats(answer), null);
});

test('differences carry a sign, one decimal and a colour band', () => {
  assert.deepEqual(deltaOf(59.94, 20, [40, 60], 'ms'), { text: '+39.9 ms', level: 'good' });
  assert.deepEqual(deltaOf(20, 80, [40, 60], 'ms'), { text: '-60.0 ms', level: 'bad' });
  assert.deepEqual(deltaOf(5, 0, [3, 6], 'pp'), { text: '+5.0 pp', level: 'warn' });
  assert.deepEqual(deltaOf(0, 0, [3, 6], 'pp'), { text: '+0.0 pp', level: 'good' });
  assert.equal(deltaOf(null, 3, [3, 6], 'pp'), null);
});

test('inputs: brackets, ports', () => {
  assert.equal(cleanTarget('  [2001:db8::1] '), '2001:db8::1');
  assert.equal(cleanTarget('[[::1]]'), '[::1]');
  assert.equal(cleanTarget(' host '), 'host');
  assert.equal(cleanTarget('[]'), '');
  for (const [text, want] of [
    ['1', 1],
    [' 65535 ', 65535],
    ['0', null],
    ['65536', null],
    ['22a', null],
    ['-5', null],
    ['', null],
    ['1e3', null],
  ])
    assert.equal(parsePort(text), want, text);
});

test('friendly errors', () => {
  const cases = [
    ['', 'tools.errors.unknown'],
    [null, 'tools.errors.unknown'],
    ['ping: Unknown host nowhere', 'tools.errors.dnsLookupFailed'],
    ['could not find host x', 'tools.errors.dnsLookupFailed'],
    ['connect: Network is unreachable', 'tools.errors.networkUnreachable'],
    ['socket: Permission denied', 'tools.errors.permissionDenied'],
    ['Invalid address: 1.2.3', 'tools.errors.invalidAddress'],
    ['No route to host', 'tools.errors.noRoute'],
    ['iperf3: <b>busy</b>', 'iperf3: <b>busy</b>'],
  ];
  for (const [text, want] of cases) assert.equal(friendlyError(t, text), want, String(text));
});

test('formats and relative times', () => {
  assert.deepEqual([0, undefined, 999.4, 1000, 61_234].map(formatDuration), ['-', '-', '999ms', '1.0s', '61.2s']);
  assert.deepEqual([0, 1023, 1024, 1536 * 1024, 7e9, 2 ** 50 * 3, null].map(formatBytes), [
    '0 B',
    '1023.00 B',
    '1.00 KB',
    '1.50 MB',
    '6.52 GB',
    '3072.00 TB',
    '—',
  ]);
  const now = 10 * 86_400_000;
  const ago = (ms) => timeAgo(t, now - ms, now);
  assert.deepEqual([59_999, 60_000, 3_599_999, 3_600_000, 86_399_999, 86_400_000, 172_799_999, 172_800_000].map(ago), [
    'tools.timeAgo.justNow',
    'tools.timeAgo.minutesAgo{"count":1}',
    'tools.timeAgo.minutesAgo{"count":59}',
    'tools.timeAgo.hoursAgo{"count":1}',
    'tools.timeAgo.hoursAgo{"count":23}',
    'tools.timeAgo.yesterday',
    'tools.timeAgo.yesterday',
    'tools.timeAgo.daysAgo{"count":2}',
  ]);
});

test('iperf server values and the run progress', () => {
  const own = { server: '127.0.0.1', port: 5202, isDefault: false };
  const pub = { server: 'iperf.example.net', port: 5209, isDefault: true };
  assert.equal(serverOptionValue(own), 'custom:127.0.0.1:5202');
  assert.deepEqual(parseServerChoice(serverOptionValue(own)), { own: true, server: '127.0.0.1', port: 5202 });
  assert.deepEqual(parseServerChoice(serverOptionValue(pub)), { own: false, server: 'iperf.example.net', port: 5209 });
  assert.deepEqual(parseServerChoice('custom:host:notaport'), { own: true, server: 'host', port: 5201 });
  assert.equal(parseServerChoice(''), null);

  assert.equal(isFlowing('download', 1, 50), false);
  assert.equal(isFlowing('download', 1.1, 0), true);
  assert.equal(isFlowing('upload', 50, 0.9), false);
  assert.equal(isFlowing('bidirectional', 0, 1.5), true);

  assert.deepEqual(progressOf(1000, 10, 'upload'), { pct: 0, phase: 'upload' });
  assert.deepEqual(progressOf(7000, 10, 'download'), { pct: 50, phase: 'download' });
  assert.deepEqual(progressOf(60_000, 10, 'upload'), { pct: 95, phase: 'upload' });
  assert.equal(progressOf(6999, 10, 'bidirectional').phase, 'download');
  assert.equal(progressOf(7000, 10, 'bidirectional').phase, 'upload');
});

test("an iperf run's record and what it moved, by direction", () => {
  const run = { server: '127.0.0.1', port: 5201, duration: 10 };
  const answer = { success: true, receiverMbps: 180.5, senderMbps: 20.25, receivedBytes: 2048, sentBytes: 1024 };
  const cases = [
    ['download', { download: 180.5, upload: null }, formatBytes(2048)],
    ['upload', { download: null, upload: 20.25 }, formatBytes(1024)],
    ['bidirectional', { download: 180.5, upload: 20.25 }, `${formatBytes(1024)} / ${formatBytes(2048)}`],
  ];
  for (const [direction, rates, moved] of cases) {
    assert.deepEqual(iperfRecord({ ...run, direction }, answer), { ...run, ...rates }, direction);
    assert.equal(transferText(direction, answer), moved, direction);
  }
  // A rate the answer lacks is empty, not zero.
  assert.equal(iperfRecord({ ...run, direction: 'download' }, { success: true }).download, null);
  assert.deepEqual(iperfRecord({ ...run, direction: 'upload' }, { success: false, error: 'refused' }), {
    ...run,
    download: null,
    upload: null,
    status: 'error',
    success: false,
    error: 'refused',
  });
  assert.equal(iperfMissing('iperf3: not found'), true);
  assert.equal(iperfMissing('iperf3 is not installed'), true);
  assert.equal(iperfMissing('connection refused'), false);
});
