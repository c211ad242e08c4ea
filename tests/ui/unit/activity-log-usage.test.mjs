import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addLog, getLogs, clearLogs, setOnLogAdded, kMaxLogEntries } from '../../../ui/js/core/activity-log.js';
import {
  countUsage,
  setUsageCollecting,
  readUsageCounters,
  resetUsageCounters,
  kUsageCounters,
} from '../../../ui/js/core/usage.js';

test('log entries carry time, level colour and the bracketed text', () => {
  clearLogs();
  const at = new Date(2026, 0, 2, 3, 4, 5);
  const cases = [
    ['info', 'text-blue'],
    ['success', 'text-success'],
    ['warn', 'text-warning'],
    ['error', 'text-error'],
    ['debug', 'text-text-muted'],
    ['', 'text-text-muted'],
  ];
  for (const [level, color] of cases) {
    const e = addLog(level, `msg ${level}`, at);
    assert.equal(e.color, color, level);
    assert.equal(e.level, level);
    assert.equal(e.time, '03:04:05');
    assert.equal(e.text, `[03:04:05] msg ${level}`);
  }
  assert.equal(getLogs().length, cases.length);
});

test('the 501st entry drops the first; clearing then adding leaves one; the callback sees each entry', () => {
  clearLogs();
  const seen = [];
  setOnLogAdded((e) => seen.push(e.message));
  for (let i = 0; i < kMaxLogEntries + 1; i++) addLog('info', `n${i}`);
  const logs = getLogs();
  assert.equal(logs.length, 500);
  assert.equal(logs[0].message, 'n1');
  assert.equal(logs[499].message, 'n500');
  assert.equal(seen.length, 501);
  clearLogs();
  addLog('warn', 'after clear');
  assert.deepEqual(
    getLogs().map((e) => e.message),
    ['after clear'],
  );
  setOnLogAdded(() => {
    throw new Error('redraw failed');
  });
  const original = console.error;
  console.error = () => {};
  try {
    assert.doesNotThrow(() => addLog('info', 'still logged'));
  } finally {
    console.error = original;
  }
  assert.equal(getLogs().length, 2);
  setOnLogAdded(null);
});

test('usage counters: 25 in payload order, nothing counted before collection, unknown names ignored', () => {
  assert.equal(kUsageCounters.length, 25);
  assert.equal(kUsageCounters[0], 'speed_test_run');
  assert.equal(kUsageCounters[24], 'client_device_names_set');
  resetUsageCounters();
  setUsageCollecting(false);
  countUsage('chart_expanded');
  assert.ok(
    readUsageCounters().every(([, n]) => n === 0),
    'counts before collection are lost',
  );

  setUsageCollecting(true);
  countUsage('chart_expanded');
  countUsage('chart_expanded');
  countUsage('theme_changed');
  countUsage('not_a_counter');
  countUsage(undefined);
  const read = Object.fromEntries(readUsageCounters());
  assert.equal(read.chart_expanded, 2);
  assert.equal(read.theme_changed, 1);
  assert.equal(Object.keys(read).length, 25);
  assert.deepEqual(
    readUsageCounters().map(([k]) => k),
    [...kUsageCounters],
  );

  resetUsageCounters();
  assert.ok(readUsageCounters().every(([, n]) => n === 0));
  countUsage('dns_run');
  assert.equal(Object.fromEntries(readUsageCounters()).dns_run, 1);
  setUsageCollecting(false);
});
