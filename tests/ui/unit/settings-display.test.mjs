import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  scaleCardFor,
  previewFactor,
  previewLayout,
  drawPreview,
  kPreviewPalettes,
  kScaleCards,
} from '../../../ui/js/settings/display.js';

test('the scale card shown is the largest not above the current scale', () => {
  const cases = [
    [115, 110],
    [110, 110],
    [80, 80],
    [75, 80],
    [149, 120],
    [150, 150],
    [100, 100],
    [99, 90],
  ];
  for (const [scale, card] of cases) assert.equal(scaleCardFor(scale), card, String(scale));
  assert.deepEqual(kScaleCards, [80, 90, 100, 110, 120, 150]);
});

test('preview layout: the factor, the strip cards and panels that fit above the bottom margin', () => {
  assert.equal(previewFactor(150), 1.45);
  assert.equal(previewFactor(110), 1.1);
  const inside = (r) => r.x >= 0 && r.y >= 0 && r.x + r.w <= 200 && r.y + r.h <= 100;
  for (const v of kScaleCards) {
    const l = previewLayout(v);
    assert.ok(l.cards.length >= 1 && l.cards.length <= 4, `${v} cards`);
    assert.ok(l.panels.length >= 1 && l.panels.length <= 3, `${v} panels`);
    for (const r of [...l.cards, ...l.panels]) {
      assert.ok(r.y + r.h <= 93, `${v}: stops before the bottom margin`);
      assert.ok(inside(r), `${v}: inside the picture`);
    }
    assert.equal(l.topBar.h, 8 * l.factor);
    assert.equal(l.strip.w, 36 * l.factor);
    assert.deepEqual(l.footer, { x: 0, y: 95, w: 200, h: 5 });
    assert.ok(l.cards.every((c, i) => i === 0 || Math.abs(c.y - l.cards[i - 1].y - (14 * l.factor + 3)) < 1e-9));
    assert.ok(l.panels.every((p, i) => i === 0 || Math.abs(p.y - l.panels[i - 1].y - 31) < 1e-9));
  }
  assert.equal(previewLayout(80).cards.length, 4);
  assert.equal(previewLayout(80).panels.length, 3);
  // The largest scales crowd the picture: fewer strip cards and panels.
  assert.ok(previewLayout(150).cards.length < 4);
  assert.ok(previewLayout(150).panels.length < 3);
});

test('the preview is painted in the palette of the current theme', () => {
  const recorder = () => {
    const ops = [];
    const ctx = {
      set fillStyle(v) {
        ops.push(['fill', v]);
      },
      set strokeStyle(v) {
        ops.push(['stroke', v]);
      },
      set lineWidth(_) {},
      fillRect: (...a) => ops.push(['rect', ...a]),
      beginPath() {},
      moveTo() {},
      bezierCurveTo() {},
      stroke() {},
    };
    return { ctx, ops };
  };
  for (const name of ['dark', 'light']) {
    const { ctx, ops } = recorder();
    drawPreview(ctx, 100, name);
    const p = kPreviewPalettes[name];
    const fills = ops.filter((o) => o[0] === 'fill').map((o) => o[1]);
    assert.equal(fills[0], p.background, `${name}: background first`);
    for (const c of [p.side, p.card, p.accent, p.chart, p.text]) assert.ok(fills.includes(c), `${name}: ${c}`);
    const strokes = ops.filter((o) => o[0] === 'stroke').map((o) => o[1]);
    assert.deepEqual(strokes, p.curves.slice(0, previewLayout(100).panels.length));
    assert.deepEqual(ops.at(-1), ['rect', 0, 95, 200, 5], 'the footer is drawn last');
  }
  assert.equal(kPreviewPalettes.dark.background, '#0c1825');
  assert.equal(kPreviewPalettes.light.accent, '#0d9488');
});
