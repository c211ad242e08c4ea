// Translation mode's hover label: beside the text's last line, flipped to
// its left at the window's edge only where it fits there, in unzoomed
// units; and the suggestion the service is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { labelPosition, suggestionPayload, kGap, kEdgeMargin } from '../../../ui/js/translation/placement.js';

test('the label beside the last line, flipped only where it fits', () => {
  const label = { width: 100, height: 20 };
  const line = (left, right) => ({ left, right, top: 200, height: 30 });
  const cases = [
    // [line box, zoom, window width, left, top]
    [line(300, 400), 1, 1280, 400 + kGap, 205],
    // Past the right edge: to the left of the text.
    [line(1100, 1200), 1, 1280, 1100 - kGap - 100, 205],
    // Exactly touching the margin still fits on the right.
    [line(1000, 1280 - kEdgeMargin - kGap - 100), 1, 1280, 1280 - kEdgeMargin - 100, 205],
    // No room on the left either: it stays on the right.
    [line(50, 1250), 1, 1280, 1250 + kGap, 205],
    // The page zoomed to 150 %: the client box is divided back (its 30 px
    // line is 20 px high, as high as the label).
    [line(300, 600), 1.5, 1920, 400 + kGap, 200 / 1.5],
  ];
  for (const [box, zoom, viewportWidth, left, top] of cases) {
    const at = labelPosition(box, label, { zoom, viewportWidth });
    assert.equal(at.left, left, JSON.stringify({ box, zoom }));
    assert.ok(Math.abs(at.top - top) < 1e-9, `${at.top} vs ${top}`);
  }
});

test('a suggestion leaves out an empty address and stamps its time', () => {
  const base = {
    key: 'chart.download',
    locale: 'de',
    current: 'Download',
    text: 'Herunterladen',
    edition: 'pro',
    source: 'desktop',
    version: '1.2.3',
    now: Date.UTC(2026, 2, 2, 9, 0, 0),
  };
  assert.deepEqual(suggestionPayload({ ...base, email: '' }), {
    key: 'chart.download',
    locale: 'de',
    currentValue: 'Download',
    suggestion: 'Herunterladen',
    edition: 'pro',
    source: 'desktop',
    appVersion: '1.2.3',
    timestamp: '2026-03-02T09:00:00.000Z',
  });
  assert.equal(suggestionPayload({ ...base, email: 'anna@example.org' }).email, 'anna@example.org');
});
