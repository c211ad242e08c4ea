// The location dialog's figures: a live fix with its GPS badge and
// satellites (from the fix, else from the dish), or a saved or typed
// position with its source badge, and dashes for what is not known.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { locationFigures, litSatBars, kSatBars } from '../../../ui/js/location/modal-model.js';

const pos = { lat: 55.97612, lon: -3.1702, alt: 41.6, source: 'external' };

test('a live fix shows its accuracy, a GPS badge and the satellites from the fix before the dish', () => {
  for (const [live, dish, gps, sats] of [
    [{ accuracy: 6.6, satellites: 9 }, null, 'valid', '9'],
    [{ accuracy: 6.6, satellites: 9 }, { gpsValid: false, satellites: 3 }, 'nofix', '9'],
    [{ accuracy: 6.6 }, { gpsValid: true, satellites: 3 }, 'valid', '3'],
    [{ accuracy: 6.6 }, { satellites: 'many' }, 'valid', null],
  ]) {
    const f = locationFigures({ pos, live, dish });
    assert.equal(f.accuracy, '±7 m');
    assert.equal(f.gps.state, gps, JSON.stringify(dish));
    assert.equal(f.sats?.count ?? null, sats, JSON.stringify([live, dish]));
    assert.equal(f.source, null, 'no source badge beside a live fix');
  }
  assert.deepEqual(
    [
      locationFigures({ pos, live: { satellites: 9 }, dish: null }).lat,
      locationFigures({ pos, live: {}, dish: null }).accuracy,
    ],
    ['55.976120°', '—'],
  );
});

test('without a live fix the position shows where it came from; without a position every value is a dash', () => {
  assert.equal(
    locationFigures({ pos: { ...pos, source: 'manual' }, live: null, dish: null }).source,
    'location.manualBadge',
  );
  const saved = locationFigures({ pos, live: null, dish: { gpsValid: true, satellites: 12 } });
  assert.deepEqual(
    [saved.source, saved.gps, saved.sats, saved.accuracy, saved.alt],
    ['location.savedBadge', null, null, '—', '42 m'],
  );
  const none = locationFigures({ pos: null, live: null, dish: null });
  assert.deepEqual([none.lat, none.lon, none.alt, none.accuracy, none.source], ['—', '—', '—', '—', null]);
  assert.equal(locationFigures({ pos: { lat: 1, lon: 2, alt: null }, live: null, dish: null }).alt, '—');
});

test('the satellite bars light in proportion up to fourteen satellites', () => {
  for (const [sats, lit] of [
    [0, 0],
    [1, 0],
    [2, 1],
    [7, 3],
    [14, kSatBars],
    [30, kSatBars],
    [-4, 0],
    ['x', 0],
  ])
    assert.equal(litSatBars(sats), lit, String(sats));
});
