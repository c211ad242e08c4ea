// Which GPS sources take over from a lost one, and in what order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fallbackOrder } from '../../../ui/js/location/geolocation.js';

test('the sources after the lost one come first, wrapping round, without the lost one', () => {
  const sources = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  for (const [active, want] of [
    ['a', 'bcd'],
    ['c', 'dab'],
    ['d', 'abc'],
    ['gone', 'abcd'],
    [null, 'abcd'],
  ])
    assert.equal(
      fallbackOrder(sources, active)
        .map((s) => s.id)
        .join(''),
      want,
      String(active),
    );
  assert.deepEqual(fallbackOrder([{ id: 'a' }], 'a'), [], 'the lost one alone has nothing to fall back to');
  assert.deepEqual(fallbackOrder([], 'a'), []);
});
