// The Weather section's decisions: the units a saved record checks, what a
// save reports and the location's badge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { unitChoice, saveOutcome, locationBadgeKey } from '../../../ui/js/settings/weather-model.js';

test('the units a saved record checks; unknown ones fall back', () => {
  const cases = [
    [{}, { temp: 'C', wind: 'ms' }],
    [
      { tempUnit: 'F', windUnit: 'knots' },
      { temp: 'F', wind: 'knots' },
    ],
    [
      { tempUnit: 'K', windUnit: 'kmh' },
      { temp: 'C', wind: 'kmh' },
    ],
    [
      { tempUnit: 'f', windUnit: 'beaufort' },
      { temp: 'C', wind: 'ms' },
    ],
    [undefined, { temp: 'C', wind: 'ms' }],
  ];
  for (const [w, want] of cases) assert.deepEqual(unitChoice(w), want, JSON.stringify(w));
});

test('a save reports a refused key first, then whether weather is on', () => {
  assert.deepEqual(saveOutcome({ keyKept: false, enabled: true }), {
    status: ['settings.weather.keyNotKept', 'error'],
    log: ['warn', 'settings.weather.keyNotKept'],
  });
  assert.deepEqual(saveOutcome({ keyKept: true, enabled: true }), {
    status: ['settings.weather.settingsSaved', 'success'],
    log: ['success', 'settings.weather.settingsSaved'],
  });
  // Saved without a key: the settings are kept but weather stays off.
  assert.deepEqual(saveOutcome({ keyKept: true, enabled: false }).status, ['settings.weather.disabledNoKey', 'error']);
});

test('the location badge by the position source', () => {
  const cases = [
    [{ source: 'gps' }, 'location.savedBadge'],
    [{ source: 'manual' }, 'location.manualBadge'],
    [{ source: 'ip' }, null],
    [null, null],
  ];
  for (const [pos, want] of cases) assert.equal(locationBadgeKey(pos), want, JSON.stringify(pos));
});
