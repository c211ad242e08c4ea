import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  kGauge,
  gaugePoint,
  arcPath,
  valueAngle,
  gaugeValueParts,
  easeOutCubic,
} from '../../../ui/js/components/speed-gauge.js';

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg}: ${a} vs ${b}`);

test('gauge geometry: radius, angles, clamping and arcs', () => {
  assert.equal(kGauge.radius, 104);
  for (const [value, max, deg] of [
    [0, 500, 225],
    [250, 500, 360],
    [500, 500, 495],
    [750, 500, 495], // past the maximum the needle stays at the end
    [-5, 100, 225],
    [50, 0, 225],
    [NaN, 100, 225],
  ])
    assert.equal(valueAngle(value, max), deg, `${value}/${max}`);

  // 0° is straight up, 90° to the right.
  const up = gaugePoint(0, 100);
  near(up.x, 130, 'up x');
  near(up.y, 30, 'up y');
  const right = gaugePoint(90, 100);
  near(right.x, 230, 'right x');
  near(right.y, 130, 'right y');

  assert.equal(arcPath(300, 300), '');
  assert.equal(arcPath(300, 200), '');
  // The full sweep is longer than half a turn; a short one is not.
  assert.match(arcPath(225, 495), / A 104 104 0 1 0 /);
  assert.match(arcPath(225, 300), / A 104 104 0 0 0 /);
});

test('gauge value text', () => {
  for (const [v, whole, fraction] of [
    [120.4, '120', ''],
    [100, '100', ''],
    [750, '750', ''],
    [99.96, '100', '.0'],
    [42.26, '42', '.3'],
    [0, '0', '.0'],
    ['x', '0', '.0'],
  ])
    assert.deepEqual(gaugeValueParts(v), { whole, fraction }, String(v));
});

test('ease-out cubic', () => {
  for (const [p, want] of [
    [0, 0],
    [0.5, 0.875],
    [1, 1],
  ])
    near(easeOutCubic(p), want, String(p));
});
