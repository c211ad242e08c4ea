import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  assessRisk,
  convertWind,
  formatWind,
  formatTemp,
  compassKey,
  dewPoint,
  iconFor,
  addToHistory,
  historyEntry,
  loadHistory,
  conditionText,
  createWeather,
  kHistoryKey,
  kHistoryMax,
} from '../../../ui/js/weather/weather.js';

const reply = (extra = {}) => ({
  main: { temp: 12, feels_like: 10, temp_min: 9, temp_max: 14, humidity: 80, pressure: 1012 },
  wind: { speed: 3, deg: 200 },
  clouds: { all: 40 },
  visibility: 10000,
  weather: [{ id: 500, description: 'light rain', icon: '10d' }],
  name: 'Leith',
  ...extra,
});

test('risk thresholds: a value must exceed them', () => {
  const cases = [
    [{ rain: { '1h': 1 } }, 'normal'],
    [{ rain: { '1h': 1.1 } }, 'warning'],
    [{ rain: { '1h': 4 } }, 'warning'],
    [{ rain: { '1h': 4.1 } }, 'danger'],
    [{ rain: { '3h': 2 } }, 'warning'],
    [{ rain: { '1h': 0.2, '3h': 9 } }, 'normal'],
    [{ snow: { '1h': 0.5 } }, 'normal'],
    [{ snow: { '1h': 0.6 } }, 'warning'],
    [{ snow: { '1h': 2.1 } }, 'danger'],
    [{ wind: { speed: 10 } }, 'normal'],
    [{ wind: { speed: 10.5 } }, 'warning'],
    [{ wind: { speed: 15.1 } }, 'danger'],
    [{ wind: { speed: 12 }, rain: { '1h': 5 } }, 'danger'],
    [{ clouds: { all: 100 } }, 'normal'],
  ];
  for (const [extra, want] of cases) assert.equal(assessRisk(reply(extra), 'ms').level, want, JSON.stringify(extra));
  assert.deepEqual(assessRisk(reply({ wind: { speed: 16 } }), 'mph').risks, [
    { type: 'wind', level: 'danger', value: 35.8, unit: 'mph' },
  ]);
});

test('unit conversions and compass points', () => {
  const wind = [
    [10, 'ms', '10.0 m/s'],
    [10, 'mph', '22.4 mph'],
    [10, 'knots', '19.4 kn'],
    [10, 'kmh', '36.0 km/h'],
    [10, undefined, '10.0 m/s'],
    [null, 'mph', '—'],
  ];
  for (const [ms, unit, want] of wind) assert.equal(formatWind(ms, unit), want, `${ms} ${unit}`);
  assert.equal(convertWind('5', 'kmh'), 18);
  const temps = [
    [21.4, 'C', '21°C'],
    [21.6, 'C', '22°C'],
    [0, 'F', '32°F'],
    [-40, 'F', '-40°F'],
    [null, 'C', '—'],
  ];
  for (const [c, unit, want] of temps) assert.equal(formatTemp(c, unit), want, `${c} ${unit}`);
  const points = [
    [0, 'n'],
    [350, 'n'],
    [11.25, 'nne'],
    [11.2, 'n'],
    [90, 'e'],
    [191.25, 'ssw'],
    [348.74, 'nnw'],
    [360, 'n'],
  ];
  for (const [deg, want] of points) assert.equal(compassKey(deg), `weather.compass.${want}`, String(deg));
  assert.equal(compassKey(undefined), null);
});

test('dew point by the Magnus formula, humidity 50 when absent; icons by code', () => {
  assert.equal(Math.round(dewPoint(20, 50) * 10) / 10, 9.3);
  assert.equal(Math.round(dewPoint(20, null) * 10) / 10, 9.3);
  assert.equal(Math.round(dewPoint(30, 70) * 10) / 10, 23.9);
  assert.equal(Math.round(dewPoint(10, 100) * 10) / 10, 10);
  assert.deepEqual(['01d', '01n', '10d', '10n', '13n', '99x', undefined].map(iconFor), [
    '☀️',
    '🌙',
    '🌦️',
    '🌧️',
    '❄️',
    '☁️',
    '☀️',
  ]);
});

test('history: one entry per 10 minutes, the newest 96, none older than a day', () => {
  const min = 60000;
  let h = [];
  h = addToHistory(h, historyEntry(reply(), 0));
  h = addToHistory(h, historyEntry(reply(), 5 * min));
  assert.equal(h.length, 1);
  h = addToHistory(h, historyEntry(reply(), 11 * min));
  assert.equal(h.length, 2);
  let day = [];
  for (let i = 0; i < 97; i++) day = addToHistory(day, historyEntry(reply(), i * 10 * min));
  assert.equal(day.length, 96);
  assert.equal(day[0].ts, 10 * min);
  let old = [historyEntry(reply(), 0)];
  old = addToHistory(old, historyEntry(reply(), 86400001));
  assert.deepEqual(
    old.map((e) => e.ts),
    [86400001],
  );
  assert.ok(kHistoryMax === 96);
  assert.deepEqual(historyEntry({ main: { temp: 1 }, rain: { '3h': 2 } }, 5), {
    ts: 5,
    temp: 1,
    feelsLike: null,
    humidity: null,
    pressure: null,
    windSpeed: 0,
    windDeg: 0,
    windGust: 0,
    clouds: 0,
    rain: 2,
    snow: 0,
    visibility: null,
  });
});

test('stored history: unreadable storage is an empty history', () => {
  const quiet = console.error;
  const errors = [];
  console.error = (...a) => errors.push(a.join(' '));
  try {
    assert.deepEqual(loadHistory({ getItem: () => '{broken' }, 0), []);
    assert.deepEqual(
      loadHistory(
        {
          getItem: () => {
            throw new Error('denied');
          },
        },
        0,
      ),
      [],
    );
  } finally {
    console.error = quiet;
  }
  assert.equal(errors.length, 2);
  assert.match(errors[0], /^\[Weather\] Failed to load history:/);
});

test('condition text: catalogue, else the reply text, else unknown', () => {
  const t = (k) => `T:${k}`;
  const has = (k) => k === 'weather.condition.500';
  assert.deepEqual(conditionText(reply(), t, has), { text: 'T:weather.condition.500', key: 'weather.condition.500' });
  assert.deepEqual(conditionText(reply({ weather: [{ id: 999, description: '<b>odd</b>' }] }), t, has), {
    text: '<b>odd</b>',
    key: null,
  });
  assert.deepEqual(conditionText({}, t, has), { text: 'T:common.unknown', key: 'common.unknown' });
});

function weatherRig({ key = 'k123', pos = { lat: 55.9, lon: -3.2 }, enabled = true, fail = null } = {}) {
  let now = 1_000_000;
  const calls = [];
  const store = new Map();
  const weatherCfg = { enabled, windUnit: 'ms' };
  const st = { invalid: 0, replies: 0, off: 0, pos };
  const w = createWeather({
    now: () => now,
    setInterval: () => 1,
    clearInterval: () => {},
    storage: { getItem: (k) => store.get(k) ?? null, setItem: (k, v) => store.set(k, v) },
    config: { getWeather: () => weatherCfg, setWeather: (p) => Object.assign(weatherCfg, p) },
    currentPosition: () => st.pos,
    onReply: () => st.replies++,
    onInvalidKey: () => st.invalid++,
    onOff: () => st.off++,
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'read_app_secret') return key;
      if (cmd === 'fetch_weather') {
        if (fail) throw fail;
        return JSON.stringify(reply());
      }
      return null;
    },
  });
  return { w, calls, store, st, weatherCfg, advance: (ms) => (now += ms) };
}

const quietly = async (body) => {
  const q = [console.warn, console.error];
  console.warn = console.error = () => {};
  try {
    return await body();
  } finally {
    [console.warn, console.error] = q;
  }
};

test('fetch: reuses a reply younger than 15 minutes, refuses only a missing position', async () => {
  const r = weatherRig({ pos: { lat: 0, lon: 0 } });
  await r.w.start();
  const fetches = () => r.calls.filter(([c]) => c === 'fetch_weather');
  assert.deepEqual(
    fetches().map(([, a]) => a),
    [{ lat: 0, lon: 0, apiKey: 'k123' }],
  );
  assert.deepEqual(
    r.calls.find(([c]) => c === 'set_collector_weather_key'),
    ['set_collector_weather_key', { apiKey: 'k123' }],
  );
  r.advance(14 * 60000);
  await r.w.fetch();
  assert.equal(fetches().length, 1);
  r.advance(2 * 60000);
  await r.w.fetch();
  assert.equal(fetches().length, 2);
  await r.w.fetch(true);
  assert.equal(fetches().length, 3);
  assert.equal(JSON.parse(r.store.get(kHistoryKey)).length, 2);
  assert.equal(r.weatherCfg.lastFetchedAt, r.w.fetchedAt());
  r.st.pos = null;
  await quietly(() => r.w.fetch(true));
  assert.equal(fetches().length, 3);
});

test('start: off or without a key the collector gets no key; an invalid key is reported', async () => {
  for (const opts of [{ enabled: false }, { key: null }, { key: '   ' }]) {
    const r = weatherRig(opts);
    await r.w.start();
    assert.deepEqual(
      r.calls.filter(([c]) => c === 'set_collector_weather_key').map(([, a]) => a),
      [{ apiKey: null }],
      JSON.stringify(opts),
    );
    assert.equal(
      r.calls.some(([c]) => c === 'fetch_weather'),
      false,
    );
    assert.equal(r.st.off, 1);
  }
  const bad = weatherRig({ fail: 'Weather request failed: Invalid API key' });
  await quietly(() => bad.w.start());
  assert.equal(bad.st.invalid, 1);
  assert.equal(bad.w.reply(), null);
  const down = weatherRig({ fail: 'Weather request failed: timed out' });
  await quietly(() => down.w.start());
  assert.equal(down.st.invalid, 0);
});
