// The position rules the page shows: the live fix before the saved
// location, the card's source row, and the hint when no fix came.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { currentPosition, cardSource, positionHint } from '../../../ui/js/location/position.js';

test('the live fix wins over the saved location, which counts as typed when it names no source', () => {
  const live = { lat: 1, lon: 2, alt: 3, accuracy: 4, source: 'gpsd', satellites: 7 };
  const current = currentPosition(live, { lat: 9, lon: 9, source: 'gps' });
  assert.deepEqual(current, live);
  assert.notEqual(current, live, 'a copy: the caller cannot change the live fix');
  assert.deepEqual(currentPosition(null, { lat: 55.9, lon: -3.2 }), {
    lat: 55.9,
    lon: -3.2,
    alt: null,
    accuracy: null,
    source: 'manual',
  });
  assert.equal(currentPosition(null, { lat: 1, lon: 2, alt: 50, source: 'gps' }).source, 'gps');
  assert.equal(currentPosition(null, null), null);
});

test('the card names the active source only when the fix came from it', () => {
  const usb = { type: 'serial', name: 'USB puck' };
  for (const [pos, active, want] of [
    [{ source: 'serial' }, usb, { type: 'serial', name: 'USB puck' }],
    [{ source: null }, usb, { type: 'starlink', name: 'USB puck' }],
    [{ source: 'gpsd' }, usb, { type: 'gpsd', kind: 'gpsd' }],
    [{ source: null }, null, { type: 'starlink', kind: 'manual' }],
    [{ saved: true, source: 'gps' }, usb, { type: 'gps', kind: 'gps' }],
    [{ saved: true, source: null }, usb, { type: 'gps', kind: 'manual' }],
  ])
    assert.deepEqual(cardSource(pos, active), want, JSON.stringify([pos, active]));
});

test('no fix: first the offer to set a location, after it was dismissed the hint with its reading', () => {
  const t = (k) => `«${k}»`;
  let asked = 0;
  const url = () => (++asked, 'http://127.0.0.1/docs');
  const offer = positionHint({ dismissed: false, t, url });
  assert.equal(offer.isLocationPrompt, true);
  assert.equal(offer.linkText, '«location.promptAction»');
  assert.ok(
    [offer.message, offer.weatherMessage, offer.sessionMessage, offer.starlinkViewerMessage].every(
      (m) => m === '«location.promptMessage»',
    ),
  );
  assert.equal(asked, 0, 'the offer links to no page');
  const hint = positionHint({ dismissed: true, t, url });
  assert.deepEqual(hint, {
    message: '«gps.hintMessage»',
    weatherMessage: '«gps.hintWeatherMessage»',
    starlinkViewerMessage: '«gps.hintStarlinkViewer»',
    sessionMessage: '«gps.hintSession»',
    linkText: '«gps.hintLink»',
    url: 'http://127.0.0.1/docs',
  });
});
