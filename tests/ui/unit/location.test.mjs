import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EventBus } from '../../../ui/js/events/bus.js';
import { createGeolocation, fixToUpdate, sourceConfig, kSentenceLogMax } from '../../../ui/js/location/geolocation.js';
import { createPositionTracker, positionFromUpdate } from '../../../ui/js/location/position.js';
import {
  tileEndpoint,
  tileHeaderFor,
  tileLayerOptions,
  installTileFetch,
  kTileHeader,
} from '../../../ui/js/maps/tiles.js';
import { kBuiltInTileEndpoint } from '../../../ui/js/maps/hosts.js';

// A fake clock with interval timers that fire as time is advanced.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    now: () => now,
    setInterval: (fn, ms) => {
      const id = next++;
      timers.set(id, { fn, ms, at: now + ms });
      return id;
    },
    clearInterval: (id) => timers.delete(id),
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        const [id, t] = due;
        now = t.at;
        t.at += t.ms;
        t.fn();
        if (!timers.has(id)) continue;
        await Promise.resolve();
      }
      now = end;
      await new Promise((r) => setImmediate(r));
    },
  };
}

function memConfig(geo) {
  const state = { geo: { mode: 'single', activeSourceId: null, autoFallback: false, sources: [], ...geo }, saves: 0 };
  return {
    state,
    getGeolocation: () => state.geo,
    getGpsSources: () => state.geo.sources,
    getActiveSource: () => state.geo.sources.find((s) => s.id === state.geo.activeSourceId) ?? null,
    setActiveSourceId: (id) => (state.geo.activeSourceId = id),
    saveConfig: async () => {
      state.saves++;
    },
  };
}

function rig({ geo = {}, failing = [] } = {}) {
  const clock = fakeClock();
  const bus = new EventBus();
  const events = [];
  for (const name of [
    'gps:update',
    'gps:stale',
    'gps:source-disconnected',
    'gps:source-started',
    'gps:source-stopped',
    'gps:fix-lost',
    'gps:fix-regained',
  ]) {
    bus.on(name, (p) => events.push([name, p]));
  }
  const backend = new Map();
  const calls = [];
  const config = memConfig(geo);
  const geoMod = createGeolocation({
    bus,
    config,
    now: clock.now,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    listen: async (name, fn) => {
      backend.set(name, fn);
      return () => backend.delete(name);
    },
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      if (cmd === 'gps_set_source' && failing.includes(args.config.host)) throw 'Connection refused';
      return null;
    },
  });
  const fire = (name, payload) => backend.get(name)?.({ payload });
  return { clock, bus, events, geo: geoMod, calls, config, fire };
}

const fix = (extra = {}) => ({
  latitude: 55.9,
  longitude: -3.2,
  altitude: 40,
  hdop: 1.3,
  satellites: 9,
  speed_knots: null,
  heading: null,
  raw_sentence: '$GPGGA,x',
  source_type: 'nmea_tcp',
  ...extra,
});
const src = (id, host) => ({
  id,
  name: `Source ${id}`,
  type: 'nmea_tcp',
  config: { host, tcp_port: '10110' },
  priority: 0,
  enabled: true,
});

test('fix accuracy is HDOP x 5 m; speed in km/h; no position means no update', () => {
  const cases = [
    [{ hdop: 1.3 }, 6.5],
    [{ hdop: null }, null],
    [{ hdop: 0.9 }, 4.5],
    [{ hdop: 2.33 }, 11.7],
  ];
  for (const [extra, want] of cases) assert.equal(fixToUpdate(fix(extra)).accuracy, want, JSON.stringify(extra));
  assert.equal(fixToUpdate(fix({ speed_knots: 10 })).speed, 18.52);
  assert.equal(fixToUpdate(fix({ latitude: null })), null);
  // Latitude 0 is a place, not a missing value.
  assert.deepEqual(
    [fixToUpdate(fix({ latitude: 0, longitude: 0 })).lat, fixToUpdate(fix({ latitude: 0 })).lon],
    [0, -3.2],
  );
  assert.equal(fixToUpdate({ latitude: 1, longitude: 2 }, 'serial').source, 'serial');
});

test('source config: numeric keys as numbers when set, everything else as text', () => {
  assert.deepEqual(sourceConfig({ type: 'serial', config: { port: '/dev/ttyUSB0', baud_rate: '9600' } }), {
    source_type: 'serial',
    port: '/dev/ttyUSB0',
    baud_rate: 9600,
  });
  assert.deepEqual(sourceConfig({ type: 'nmea_tcp', config: { host: '127.0.0.1', tcp_port: '' } }), {
    source_type: 'nmea_tcp',
    host: '127.0.0.1',
    tcp_port: '',
  });
  assert.deepEqual(sourceConfig({ type: 'starlink', config: { host: 1234 } }), {
    source_type: 'starlink',
    host: '1234',
  });
});

test('watch timing: stale after 10 s, lost after 30 s, a fix re-arms both', async () => {
  // Each row: fixes at these instants (ms), then the watch events seen by `until`.
  const cases = [
    { fixes: [0], until: 9999, want: [] },
    { fixes: [0], until: 12000, want: ['gps:stale'] },
    { fixes: [0, 12000, 24000], until: 36000, want: ['gps:stale', 'gps:stale', 'gps:stale'] },
    { fixes: [0, 8000, 16000], until: 24000, want: [] },
    { fixes: [0], until: 40000, want: ['gps:stale', 'gps:source-disconnected'] },
    { fixes: [0, 20000], until: 60000, want: ['gps:stale', 'gps:stale', 'gps:source-disconnected'] },
  ];
  for (const { fixes, until, want } of cases) {
    const r = rig();
    await r.geo.start();
    await r.geo.setSource({ source_type: 'nmea_tcp', host: '127.0.0.1' });
    for (const at of fixes) {
      await r.clock.advance(at - r.clock.now());
      r.fire('gps:external', fix());
    }
    await r.clock.advance(until - r.clock.now());
    const seen = r.events.map(([n]) => n).filter((n) => n === 'gps:stale' || n === 'gps:source-disconnected');
    assert.deepEqual(seen, want, JSON.stringify(fixes));
    if (want.includes('gps:source-disconnected')) assert.equal(r.geo.activeSourceType(), null);
  }
});

test('auto-fallback tries the next sources in list order, wrapping round, never the lost one', async () => {
  const cases = [
    // active index, failing hosts, autoFallback → the source that ends active, the hosts tried
    { active: 'b', failing: [], on: true, want: 'c', tried: ['h-c'] },
    { active: 'c', failing: [], on: true, want: 'a', tried: ['h-a'] },
    { active: 'b', failing: ['h-c'], on: true, want: 'a', tried: ['h-c', 'h-a'] },
    { active: 'b', failing: ['h-c', 'h-a'], on: true, want: 'a', tried: ['h-c', 'h-a'] },
    { active: 'b', failing: [], on: false, want: 'b', tried: [] },
  ];
  for (const { active, failing, on, want, tried } of cases) {
    const sources = ['a', 'b', 'c'].map((id) => src(id, `h-${id}`));
    const r = rig({ geo: { sources, activeSourceId: active, autoFallback: on }, failing });
    const quiet = [console.log, console.warn];
    console.log = console.warn = () => {};
    try {
      await r.geo.start();
      r.calls.length = 0;
      r.fire('gps:external', fix());
      await r.clock.advance(32000);
    } finally {
      [console.log, console.warn] = quiet;
    }
    const hosts = r.calls.filter(([c]) => c === 'gps_set_source').map(([, a]) => a.config.host);
    assert.deepEqual(hosts, tried, `${active} ${failing}`);
    assert.equal(r.config.state.geo.activeSourceId, want, `${active} ${failing}`);
  }
});

test('the sentence log keeps the newest 200, marks checksum errors and empties on a new source', async () => {
  const r = rig();
  await r.geo.start();
  await r.geo.setSource({ source_type: 'nmea_tcp' });
  for (let i = 0; i < kSentenceLogMax + 5; i++) r.fire('gps:external', fix({ raw_sentence: `$GPRMC,${i}` }));
  r.fire('gps:checksum-error', '$GPRMC,bad*00');
  const log = r.geo.sentenceLog();
  assert.equal(log.length, kSentenceLogMax);
  assert.equal(log[0].raw, '$GPRMC,6');
  assert.deepEqual({ ...log.at(-1), time: 0 }, { time: 0, raw: '$GPRMC,bad*00', source: 'nmea_tcp', error: true });
  await r.geo.setSource({ source_type: 'gpsd' });
  assert.equal(r.geo.sentenceLog().length, 0);
});

test('a disconnect naming another type is ignored; the active one clears the type', async () => {
  const r = rig();
  await r.geo.start();
  await r.geo.setSource({ source_type: 'nmea_tcp' });
  r.fire('gps:source-disconnected', 'serial');
  assert.equal(r.geo.activeSourceType(), 'nmea_tcp');
  r.fire('gps:source-disconnected', 'nmea_tcp');
  assert.equal(r.geo.activeSourceType(), null);
  assert.deepEqual(r.events.at(-1), ['gps:source-disconnected', { sourceType: 'nmea_tcp' }]);
});

// A source whose receiver loses its fix: the page says so at the first
// record without a position and stamps nothing with the last one (not even
// the saved location it left behind); the next fix brings it back, also
// after the watch gave the source up.
test('a record without a position loses the fix at once; the next fix regains it', async () => {
  const lost = fix({ latitude: null, longitude: null, fix_quality: 0, raw_sentence: '$GPRMC,120001,V' });
  const cases = [
    { name: 'a minute without a fix', gapMs: 60000, events: ['gps:fix-lost', 'gps:stale', 'gps:source-disconnected'] },
    { name: 'a few seconds without a fix', gapMs: 5000, events: ['gps:fix-lost'] },
  ];
  for (const c of cases) {
    const r = rig();
    const tracker = createPositionTracker({
      bus: r.bus,
      t: (k) => k,
      config: {
        getSavedPosition: () => ({ lat: 55.9, lon: -3.2, source: 'gps' }),
        setLocation: () => {},
        saveConfig: async () => {},
        getLocationPromptDismissed: () => false,
      },
      setTimeout: () => 0,
      clearTimeout: () => {},
    });
    tracker.start();
    await r.geo.start();
    await r.geo.setSource({ source_type: 'nmea_tcp', host: '127.0.0.1' });
    r.fire('gps:external', fix());
    assert.equal(tracker.now().lat, 55.9, c.name);
    r.events.length = 0;
    for (let at = 0; at < c.gapMs; at += 1000) {
      r.fire('gps:external', lost);
      await r.clock.advance(1000);
      assert.equal(tracker.now(), null, `${c.name}: no position ${at} ms into the loss`);
      assert.equal(r.geo.hasNoFix(), true);
    }
    assert.equal(tracker.current().source, 'gps', `${c.name}: the saved location still serves the weather`);
    assert.deepEqual(
      r.events.map(([n]) => n),
      c.events,
      c.name,
    );
    assert.equal(r.geo.sentenceLog().at(-1).raw, '$GPRMC,120001,V', `${c.name}: the console shows the void sentence`);
    r.events.length = 0;
    r.fire('gps:external', fix({ latitude: 56 }));
    assert.deepEqual(
      r.events.map(([n]) => n),
      ['gps:fix-regained', 'gps:update'],
      c.name,
    );
    assert.equal(r.geo.activeSourceType(), 'nmea_tcp', `${c.name}: the source is back`);
    assert.equal(tracker.now().lat, 56, c.name);
  }
});

function positionRig(saved) {
  const bus = new EventBus();
  const st = { saved, saves: 0, weather: 0, timers: [] };
  const tracker = createPositionTracker({
    bus,
    t: (k) => k,
    config: {
      getSavedPosition: () => st.saved,
      setLocation: (lat, lon, alt, source) => (st.saved = { lat, lon, alt, source }),
      saveConfig: async () => st.saves++,
      getLocationPromptDismissed: () => false,
    },
    fetchWeatherIfNone: () => st.weather++,
    setTimeout: (fn) => st.timers.push(fn),
    clearTimeout: () => {},
  });
  tracker.start();
  return { bus, st, tracker };
}

test('live positions move a GPS-saved location by more than 0.001 deg, never a manual one, and keep where they came from', () => {
  const cases = [
    { saved: null, pos: [10, 20], want: { lat: 10, lon: 20, source: 'gps' } },
    { saved: { lat: 10, lon: 20, source: 'manual' }, pos: [11, 21], want: { lat: 10, lon: 20, source: 'manual' } },
    { saved: { lat: 10, lon: 20, source: 'gps' }, pos: [10.0005, 20.0004], want: { lat: 10, lon: 20, source: 'gps' } },
    {
      saved: { lat: 10, lon: 20, source: 'gps' },
      pos: [10.0006, 20.0005],
      want: { lat: 10.0006, lon: 20.0005, source: 'gps' },
    },
    // The dish's own fix is kept as the dish's, not a GPS receiver's.
    { saved: null, pos: [10, 20], from: 'starlink', want: { lat: 10, lon: 20, source: 'dish' } },
  ];
  for (const { saved, pos, want, from = 'nmea_tcp' } of cases) {
    const r = positionRig(saved);
    r.bus.emit('gps:update', { lat: pos[0], lon: pos[1], alt: null, accuracy: 5, source: from });
    const { lat, lon, source } = r.st.saved;
    assert.deepEqual({ lat, lon, source }, want, JSON.stringify(saved));
    assert.equal(r.tracker.current().lat, pos[0]);
  }
});

test('current position: live, else saved (manual when no source), else none; first fix asks for weather once', () => {
  const r = positionRig({ lat: 1, lon: 2, alt: null, source: null });
  assert.equal(r.tracker.current().source, 'manual');
  r.bus.emit('gps:update', { dishGetLocation: { lla: { lat: 3, lon: 4, alt: 5 }, sigmaM: 2 } });
  r.bus.emit('gps:update', { lat: 3, lon: 4.5 });
  assert.deepEqual(r.tracker.current(), {
    lat: 3,
    lon: 4.5,
    alt: null,
    accuracy: null,
    source: null,
    satellites: null,
  });
  assert.equal(r.st.weather, 1);
  assert.deepEqual(positionFromUpdate({ get_location: { lla: { lat: 3, lon: 4, alt: 5 }, sigmaM: 2 } }), {
    lat: 3,
    lon: 4,
    alt: 5,
    accuracy: 2,
    source: 'starlink',
    satellites: null,
  });
  assert.equal(positionFromUpdate({ lat: 1 }), null);
  assert.equal(positionRig(null).tracker.current(), null);
});

test('no position within 5 s shows the location prompt; with a saved one it is sent to the collector', () => {
  const r = positionRig(null);
  const hints = [];
  r.bus.on('gps:hint-show', (h) => hints.push(h));
  r.st.timers[0]();
  assert.equal(hints[0].isLocationPrompt, true);
  assert.equal(hints[0].linkText, 'location.promptAction');
  const sent = [];
  const bus = new EventBus();
  const t2 = createPositionTracker({
    bus,
    t: (k) => k,
    invoke: async (cmd, args) => sent.push([cmd, args]),
    config: { getSavedPosition: () => ({ lat: 0, lon: 5, source: 'manual' }), getLocationPromptDismissed: () => false },
    setTimeout: (fn) => fn(),
  });
  t2.start();
  assert.deepEqual(sent, [['set_collector_manual_gps', { lat: 0, lon: 5 }]]);
});

function storageOf(value) {
  return { getItem: (k) => (k === 'talvo.tileEndpoint' ? value : null) };
}

test('tile endpoint and header rules', () => {
  const builtIn = { url: kBuiltInTileEndpoint.url, token: kBuiltInTileEndpoint.token };
  const cases = [
    [null, builtIn],
    ['not json', builtIn],
    ['{"token":"abc"}', builtIn],
    ['{"url":""}', builtIn],
    ['{"url":"http://127.0.0.1:9/tiles/"}', { url: 'http://127.0.0.1:9/tiles', token: '' }],
    ['{"url":"http://127.0.0.1:9","token":"t1"}', { url: 'http://127.0.0.1:9', token: 't1' }],
  ];
  for (const [raw, want] of cases) assert.deepEqual(tileEndpoint(storageOf(raw)), want, raw);
  assert.match(kBuiltInTileEndpoint.token, /^[0-9a-f]{32}$/);
  assert.equal(tileHeaderFor('http://127.0.0.1:9/planet/1/2/3.mvt', { url: 'http://127.0.0.1:9', token: '' }), null);
  assert.equal(tileHeaderFor('http://127.0.0.1:8/planet/1/2/3.mvt', { url: 'http://127.0.0.1:9', token: 'x' }), null);
  assert.equal(tileHeaderFor('http://127.0.0.1:9/planet/1/2/3.mvt', { url: 'http://127.0.0.1:9', token: 'x' }), 'x');
  const opts = tileLayerOptions({ light: true, language: 'pt-BR', storage: storageOf('{"url":"http://127.0.0.1:9"}') });
  assert.deepEqual(opts.url, 'http://127.0.0.1:9/planet/{z}/{x}/{y}.mvt');
  assert.deepEqual([opts.flavor, opts.lang, opts.maxDataZoom], ['light', 'pt', 15]);
});

test('the host names the tile service; its override gets no built-in token, the user override still wins', () => {
  const saved = globalThis.__TALVO_HOST__;
  try {
    globalThis.__TALVO_HOST__ = { carrier: 'websocket', tileService: 'http://127.0.0.1:4321/' };
    assert.deepEqual(tileEndpoint(storageOf(null)), { url: 'http://127.0.0.1:4321', token: '' });
    assert.deepEqual(tileEndpoint(storageOf('{"url":"http://127.0.0.1:9","token":"t1"}')), {
      url: 'http://127.0.0.1:9',
      token: 't1',
    });
    globalThis.__TALVO_HOST__ = { carrier: 'websocket', tileService: kBuiltInTileEndpoint.url };
    assert.deepEqual(tileEndpoint(storageOf(null)), {
      url: kBuiltInTileEndpoint.url,
      token: kBuiltInTileEndpoint.token,
    });
    globalThis.__TALVO_HOST__ = { carrier: 'websocket', tileService: 'javascript:alert(1)' };
    assert.equal(tileEndpoint(storageOf(null)).url, kBuiltInTileEndpoint.url);
  } finally {
    globalThis.__TALVO_HOST__ = saved;
  }
});

test('the fetch wrapper adds the header only to the endpoint, reading storage per request', async () => {
  let stored = '{"url":"http://127.0.0.1:9","token":"tok"}';
  const seen = [];
  const g = {
    fetch: async (input, init = {}) => seen.push([String(input), new Headers(init.headers).get(kTileHeader)]),
  };
  installTileFetch(g, () => storageOf(stored));
  await g.fetch('http://127.0.0.1:9/planet/0/0/0.mvt');
  await g.fetch('http://127.0.0.1:7/other');
  stored = '{"url":"http://127.0.0.1:9"}';
  await g.fetch('http://127.0.0.1:9/planet/0/0/0.mvt');
  assert.deepEqual(seen, [
    ['http://127.0.0.1:9/planet/0/0/0.mvt', 'tok'],
    ['http://127.0.0.1:7/other', null],
    ['http://127.0.0.1:9/planet/0/0/0.mvt', null],
  ]);
});
