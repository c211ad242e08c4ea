// A marker kind's icon as typed in the dialog: two characters at most, an
// emoji that takes two UTF-16 units kept whole, none when blank.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markerIcon } from '../../../ui/js/session/markers.js';

test('the icon keeps its first two characters and never splits an emoji', () => {
  for (const [typed, want] of [
    ['🚗', '🚗'],
    ['🚗🚙🚕', '🚗🚙'],
    ['  ab  ', 'ab'],
    ['abc', 'ab'],
    ['x🚗y', 'x🚗'],
    ['   ', undefined],
    ['', undefined],
  ])
    assert.equal(markerIcon(typed), want, JSON.stringify(typed));
});
