// The weather dialog's figures: the risk bars with their ticks and impact
// notes, the detail texts in the chosen units with dashes for what the
// reply lacks, and the history's span.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { riskBar, barRows, detailTexts, formatVisibility, spanParts } from '../../../ui/js/weather/modal-model.js';

// A catalogue that shows what it was asked.
const t = (k, p) => (p ? `${k} ${JSON.stringify(p)}` : k);

test('a bar grows with its value up to its scale and changes colour only past a threshold', () => {
  for (const [type, value, width, colour] of [
    ['rain', 0, 0, 'green'],
    ['rain', 1, 12.5, 'green'],
    ['rain', 1.01, 12.6, 'amber'],
    ['rain', 4.5, 56.3, 'red'],
    ['rain', 80, 100, 'red'],
    ['snow', -3, 0, 'green'],
    ['wind', 15, 50, 'amber'],
    ['cloud', 100, 100, 'green'],
    ['cloud', 'cloudy', 0, 'green'],
  ]) {
    const bar = riskBar(type, value);
    assert.deepEqual([bar.width, bar.colour], [width, colour], `${type} ${value}`);
  }
  assert.deepEqual(riskBar('wind', 0).ticks, { warning: (10 / 30) * 100, danger: 50 });
  assert.equal(riskBar('cloud', 50).ticks, null, 'clouds have no thresholds');
});

test('the bars carry their ticks in the wind unit chosen and an impact note past a threshold', () => {
  const rows = barRows({ rain: { '1h': 5 }, wind: { speed: 12 }, clouds: { all: 62.6 } }, { wind: 'kmh' }, t);
  const by = Object.fromEntries(rows.map((r) => [r.type, r]));
  assert.deepEqual(
    rows.map((r) => r.type),
    ['rain', 'snow', 'wind', 'cloud'],
  );
  assert.deepEqual(
    [by.rain.impact, by.snow.impact, by.wind.impact, by.cloud.impact],
    ['danger', null, 'warning', null],
  );
  assert.equal(by.cloud.text, '63%');
  assert.deepEqual(by.cloud.ticks, []);
  assert.deepEqual(
    by.wind.ticks.map((k) => k.level),
    ['warning', 'danger'],
  );
  assert.match(by.wind.ticks[0].tip, /^weatherModal\.tips\.windWarning .*"value":36/);
  assert.match(by.rain.ticks[1].tip, /^weatherModal\.tips\.rainDanger \{"value":4\}/);
  const calm = barRows({}, { wind: 'ms' }, t);
  assert.ok(
    calm.every((r) => r.impact === null && r.colour === 'green'),
    'an empty reply is calm everywhere',
  );
});

test('the details read the reply in the chosen units, and dash what it lacks', () => {
  const hhmm = (ms) => new Date(ms).toISOString().slice(11, 16);
  const full = detailTexts(
    {
      main: { temp: 10, feels_like: 8, temp_min: 5, temp_max: 15, humidity: 81.4, pressure: 1012.6 },
      wind: { speed: 5, gust: 9, deg: 250 },
      clouds: { all: 40 },
      visibility: 8000,
      sys: { sunrise: 1_700_000_000, sunset: 1_700_030_000 },
      weather: [{ id: 500, description: 'light rain', icon: '10d' }],
      name: '<i>Leith</i>',
    },
    { temp: 'F', wind: 'ms' },
    { t, hhmm },
  );
  assert.deepEqual(
    [full['wm-temp'], full['wm-range'], full['wm-humidity'], full['wm-pressure']],
    ['50°F', '41°F – 59°F', '81%', '1013 hPa'],
  );
  assert.deepEqual(
    [full['wm-visibility'], full['wm-wind-dir'], full['wm-sunrise'], full['wm-subtitle']],
    ['8.0 km', 'weather.compass.wsw (250°)', '22:13', '<i>Leith</i>'],
  );
  const bare = detailTexts({}, { temp: 'C', wind: 'ms' }, { t, hhmm });
  for (const id of [
    'wm-temp',
    'wm-range',
    'wm-humidity',
    'wm-clouds',
    'wm-dew',
    'wm-wind-gust',
    'wm-wind-dir',
    'wm-sunset',
  ])
    assert.equal(bare[id], '—', id);
  assert.equal(bare['wm-subtitle'], 'weatherModal.currentConditions');
});

test('visibility in metres under a kilometre, and the history span in hours and minutes', () => {
  for (const [m, want] of [
    [999.6, '1000 m'],
    [1000, '1.0 km'],
    [0, '0 m'],
    [null, '—'],
    ['far', '—'],
  ])
    assert.equal(formatVisibility(m), want, String(m));
  const at = (...mins) => mins.map((m) => ({ ts: m * 60_000 }));
  for (const [history, want] of [
    [at(0), null],
    [at(0, 0.9), null],
    [at(0, 45), ['weatherModal.overMinutes', { m: 45 }]],
    [at(0, 120), ['weatherModal.overHours', { h: 2 }]],
    [at(0, 30, 125), ['weatherModal.overHoursMinutes', { h: 2, m: 5 }]],
  ])
    assert.deepEqual(spanParts(history), want, JSON.stringify(history));
});
