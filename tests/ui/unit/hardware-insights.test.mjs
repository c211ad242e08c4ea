// Hardware insights' daily choice: nothing while off or already sent today
// (by UTC day), the full survey for a firmware version not sent before,
// else the heartbeat.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { snapshotKind, utcDate } from '../../../ui/js/shell/hardware-insights.js';

test('the snapshot a record allows', () => {
  const noon = Date.UTC(2026, 2, 2, 12, 0, 0);
  const on = (extra = {}) => ({ enabled: true, ...extra });
  const cases = [
    [{ enabled: false }, 'disabled'],
    [{ enabled: 'true' }, 'disabled'],
    [null, 'disabled'],
    [on(), 'full'],
    [on({ lastSnapshotDates: { ut1: '2026-03-02' }, lastFirmwareVersions: { ut1: 'fw-a' } }), 'done-today'],
    // Sent yesterday: today's is due, its kind by the version.
    [on({ lastSnapshotDates: { ut1: '2026-03-01' }, lastFirmwareVersions: { ut1: 'fw-a' } }), 'heartbeat'],
    [on({ lastSnapshotDates: { ut1: '2026-03-01' }, lastFirmwareVersions: { ut1: 'fw-old' } }), 'full'],
    // Another dish's record says nothing of this one.
    [on({ lastSnapshotDates: { ut2: '2026-03-02' }, lastFirmwareVersions: { ut2: 'fw-a' } }), 'full'],
  ];
  for (const [record, want] of cases)
    assert.equal(snapshotKind(record, 'ut1', 'fw-a', noon), want, JSON.stringify(record));
  // The day turns at midnight UTC, whatever the local zone.
  const justAfter = Date.UTC(2026, 2, 3, 0, 0, 1);
  assert.equal(utcDate(justAfter), '2026-03-03');
  const sentLate = on({ lastSnapshotDates: { ut1: '2026-03-02' }, lastFirmwareVersions: { ut1: 'fw-a' } });
  assert.equal(snapshotKind(sentLate, 'ut1', 'fw-a', justAfter - 2000), 'done-today');
  assert.equal(snapshotKind(sentLate, 'ut1', 'fw-a', justAfter), 'heartbeat');
});
