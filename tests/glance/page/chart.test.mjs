// The popover's chart and value rules, without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chartModel, peakMbps, peakMs, peakPercent } from '../../../ui/js/glance/chart.js';
import { values, ageText, pillState, localeOf } from '../../../ui/js/glance/view.js';

const now = 1_000_000_000;
const pt = (ago, fields, online = true) => ({ t: now - ago, online, ...fields });

test('drop-rate scale keeps its ceiling of 2 and grows past it', () => {
  const cases = [
    { peak: 0.5, top: 2 },
    { peak: 0, top: 2 },
    { peak: 3, top: 3.15 },
  ];
  for (const c of cases) {
    const m = chartModel([pt(1000, { dropRate: c.peak })], {
      key: 'dropRate',
      width: 292,
      height: 34,
      now,
      online: true,
      ceiling: 2,
    });
    assert.ok(Math.abs(m.top - c.top) < 1e-9, `peak ${c.peak}: top ${m.top}`);
  }
});

test('latency guides: 60 always, 150 only below the top', () => {
  const marks = [
    { value: 60, tone: 'warning' },
    { value: 150, tone: 'error' },
  ];
  const cases = [
    { peak: 40, guides: [60] },
    { peak: 142.8, guides: [60] },
    { peak: 143, guides: [60, 150] },
    { peak: 400, guides: [60, 150] },
  ];
  for (const c of cases) {
    const m = chartModel([pt(1000, { latency: c.peak })], {
      key: 'latency',
      width: 292,
      height: 34,
      now,
      online: true,
      ceiling: 150,
      marks,
    });
    assert.deepEqual(
      m.guides.map((g) => g.value),
      c.guides,
      `peak ${c.peak}`,
    );
    assert.deepEqual(m.grid, []);
  }
});

test('an offline point splits the line into closed pieces', () => {
  const points = [
    pt(60_000, { download: 10 }),
    pt(30_000, { download: 20 }),
    pt(20_000, {}, false),
    pt(10_000, { download: 30 }),
    pt(0, { download: 40 }),
  ];
  const m = chartModel(points, { key: 'download', width: 292, height: 54, now, online: true, peakLabel: peakMbps });
  assert.equal(m.paths.length, 2);
  for (const p of m.paths) {
    assert.match(p.line, /^M[\d.]+ [\d.]+ L[\d.]+ [\d.]+$/);
    assert.match(p.area, /^M[\d.]+ 54\.0 (L[\d.]+ [\d.]+ ){2}L[\d.]+ 54\.0 Z$/);
  }
  assert.ok(Math.abs(m.top - 44) < 1e-9);
  assert.deepEqual(m.grid, ['18.0', '36.0']);
  // Below the label's band: 54 - 40/44 × (54 - 2 - 11) - 2.
  assert.deepEqual(m.dot, { x: '292.0', y: '14.7' });
  assert.deepEqual(m.label, { x: 291, y: 9, text: '40 Mbps' });
});

test('points outside five minutes, offline pages and empty series draw nothing extra', () => {
  const old = chartModel([pt(300_001, { download: 50 })], {
    key: 'download',
    width: 292,
    height: 54,
    now,
    online: true,
    peakLabel: peakMbps,
  });
  assert.equal(old.paths.length, 0);
  assert.equal(old.top, 1);
  assert.equal(old.label, null);
  const offline = chartModel([pt(0, { dropRate: 0.5 })], {
    key: 'dropRate',
    width: 292,
    height: 34,
    now,
    online: false,
    ceiling: 2,
    peakLabel: peakPercent,
  });
  assert.equal(offline.dot, null);
  assert.equal(offline.label.text, '0.50%');
});

// The popover formats with the locale the main window sends among its
// texts; without one (or with one Intl rejects) it writes English.
test("values and peak labels in the main window's formatting locale", () => {
  const point = pt(2000, {
    download: 123.45,
    upload: 9.94,
    latency: 28.4,
    dropRate: 0.5,
    obstruction: 2.25,
    power: 41.6,
  });
  const cases = [
    [{}, ['123.5', '9.9', '28', '0.50', '2.3%', '42 W'], ['124 Mbps', '9.9 Mbps', '28 ms', '0.50%']],
    [
      { locale: 'de-DE' },
      ['123,5', '9,9', '28', '0,50', '2,3\u00a0%', '42 W'],
      ['124 Mbps', '9,9 Mbps', '28 ms', '0,50\u00a0%'],
    ],
    [{ locale: 'tr-TR' }, ['123,5', '9,9', '28', '0,50', '%2,3', '42 W'], ['124 Mbps', '9,9 Mbps', '28 ms', '%0,50']],
    [
      { locale: 'not a locale!' },
      ['123.5', '9.9', '28', '0.50', '2.3%', '42 W'],
      ['124 Mbps', '9.9 Mbps', '28 ms', '0.50%'],
    ],
  ];
  for (const [strings, shown, peaks] of cases) {
    const locale = localeOf(strings);
    const v = values({ points: [point], online: true, locale });
    assert.deepEqual([v.download, v.upload, v.latency, v.dropRate, v.obstruction, v.power], shown, locale);
    assert.deepEqual(
      [peakMbps(123.6, locale), peakMbps(9.94, locale), peakMs(28.4, locale), peakPercent(0.5, locale)],
      peaks,
      locale,
    );
  }
});

test('values and ages', () => {
  const v = values({
    points: [pt(2000, { download: 123.45, upload: 9.94, latency: 0, dropRate: 0.123, obstruction: null, power: 41.6 })],
    online: true,
  });
  assert.deepEqual(v, {
    download: '123.5',
    upload: '9.9',
    latency: '--',
    latencyTone: 'none',
    dropRate: '0.12',
    obstruction: '--',
    power: '42 W',
  });
  // Not measured yet (a booting dish): no latency, obstruction or power.
  const booting = values({
    points: [pt(2000, { download: 0, upload: 0.25, latency: null, dropRate: 100, obstruction: null, power: null })],
    online: true,
  });
  assert.deepEqual(
    [booting.download, booting.upload, booting.latency, booting.obstruction, booting.power],
    ['0.0', '0.3', '--', '--', '--'],
  );
  const off = values({ points: [pt(2000, { download: 1, obstruction: 2.25 }), pt(0, {}, false)], online: false });
  assert.equal(off.download, '--');
  assert.equal(off.obstruction, '2.3%');
  assert.equal(values({ points: [], online: true }).obstruction, '--');
  assert.equal(ageText([pt(1400, {})], now, {}), 'just now');
  assert.equal(ageText([pt(2600, {})], now, {}), '3s ago');
  assert.equal(ageText([pt(2600, {})], now, { secondsAgo: 'vor {{n}} s' }), 'vor 3 s');
  assert.equal(ageText([], now, {}), '');
  assert.equal(pillState({ collecting: false, online: true }), 'waiting');
  assert.equal(pillState({ collecting: true, online: false }), 'offline');
  assert.equal(pillState({ collecting: true, online: true, dishState: 'OBSTRUCTED' }), 'obstructed');
  assert.equal(pillState({ collecting: true, online: true, dishState: 'CONNECTED' }), 'online');
});
