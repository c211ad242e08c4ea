import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createViewOnScreen } from '../../../ui/js/charts/on-screen.js';

test('a view is on screen only while the page is visible and it is the view shown', () => {
  // Each case: the page's visibility at the start, the steps, then whether
  // the view is on screen after each step and the changes reported.
  const cases = [
    ['nothing shown yet (the splash)', true, [], [], []],
    ['the first view shown is ours', true, [['view', 'live']], [true], [true]],
    ['another view first', true, [['view', 'settings']], [false], []],
    [
      'away and back',
      true,
      [
        ['view', 'live'],
        ['view', 'settings'],
        ['view', 'live'],
      ],
      [true, false, true],
      [true, false, true],
    ],
    [
      'hidden and shown',
      true,
      [
        ['view', 'live'],
        ['page', false],
        ['page', true],
      ],
      [true, false, true],
      [true, false, true],
    ],
    [
      'started hidden (at login)',
      false,
      [
        ['view', 'live'],
        ['page', true],
      ],
      [false, true],
      [true],
    ],
    [
      'a view change while hidden',
      true,
      [
        ['view', 'live'],
        ['page', false],
        ['view', 'settings'],
        ['page', true],
        ['view', 'live'],
      ],
      [true, false, false, false, true],
      [true, false, true],
    ],
    [
      'repeats report nothing',
      true,
      [
        ['view', 'live'],
        ['view', 'live'],
        ['page', true],
      ],
      [true, true, true],
      [true],
    ],
  ];
  for (const [name, pageVisible, steps, wantOn, wantChanges] of cases) {
    const changes = [];
    const v = createViewOnScreen('live', { pageVisible, onChange: (on) => changes.push(on) });
    const seen = steps.map(([kind, value]) => {
      if (kind === 'view') v.setView(value);
      else v.setPageVisible(value);
      return v.onScreen();
    });
    assert.deepEqual(seen, wantOn, name);
    assert.deepEqual(changes, wantChanges, name);
  }
});
