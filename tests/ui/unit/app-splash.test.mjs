import { test } from 'node:test';
import assert from 'node:assert/strict';

// The component module defines an element class; its helpers need no page.
globalThis.HTMLElement ??= class {};
const { platformName } = await import('../../../ui/js/components/app-splash.js');

test('the splash names the system as people write it, whichever spelling the host gives', () => {
  for (const [given, shown] of [
    ['linux', 'Linux'],
    ['Linux', 'Linux'],
    ['macos', 'macOS'],
    ['Darwin', 'macOS'],
    ['windows', 'Windows'],
    ['Windows_NT', 'Windows'],
    ['freebsd', 'freebsd'], // one it does not know is shown as given
  ])
    assert.equal(platformName(given), shown, given);
});
