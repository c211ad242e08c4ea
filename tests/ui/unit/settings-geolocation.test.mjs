// The Geolocation section's decisions without the page: summaries and
// states of the source cards, the values their fields keep, reordering,
// the console's filter and lines, and the search throttle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sourceSummary,
  typedValue,
  sourceState,
  stateDot,
  liveStatus,
  replaceSource,
  moveSource,
  matchesFilter,
  consoleName,
  consoleCopy,
  createThrottle,
  kSourceFields,
} from '../../../ui/js/settings/geolocation-model.js';

test('a source summary names where it reads from, with the default port when none is set', () => {
  const cases = [
    [{ type: 'serial', config: { port: '/dev/ttyUSB0' } }, '/dev/ttyUSB0'],
    [{ type: 'serial', config: {} }, ''],
    [{ type: 'nmea_tcp', config: { host: '127.0.0.1' } }, '127.0.0.1:10110'],
    [{ type: 'nmea_tcp', config: { tcp_port: 4000 } }, ':4000'],
    [{ type: 'nmea_tcp', config: { host: '', tcp_port: '' } }, ''],
    [{ type: 'nmea_udp', config: { udp_port: 10111 } }, ':10111'],
    [{ type: 'gpsd', config: { host: 'localhost' } }, 'localhost:2947'],
    [{ type: 'starlink', config: {} }, '192.168.100.1:9200'],
    [{ type: 'starlink', config: { host: '127.0.0.1:9201' } }, '127.0.0.1:9201'],
    [{ type: 'unknown', config: { host: 'x' } }, ''],
    [null, ''],
  ];
  for (const [source, want] of cases) assert.equal(sourceSummary(source), want, JSON.stringify(source));
});

test('ports and rates are kept as numbers, other fields and unreadable numbers as typed', () => {
  const cases = [
    ['tcp_port', '10110', 10110],
    ['baud_rate', '9600', 9600],
    ['udp_port', '', ''],
    ['udp_port', 'abc', 'abc'],
    ['host', '2947', '2947'],
  ];
  for (const [key, text, want] of cases) assert.equal(typedValue(key, text), want, `${key}=${text}`);
  const numeric = Object.values(kSourceFields)
    .flat()
    .filter((f) => typeof f.def === 'number');
  for (const f of numeric) assert.equal(typeof typedValue(f.key, String(f.def)), 'number', f.key);
});

test('only the active source is connected, and stale while its reader hears nothing', () => {
  const source = { id: 'gps-1', type: 'gpsd' };
  const cases = [
    [{ activeId: 'gps-2', runningType: 'gpsd', stale: false }, 'inactive', 'muted'],
    [{ activeId: null, runningType: null, stale: false }, 'inactive', 'muted'],
    [{ activeId: 'gps-1', runningType: 'gpsd', stale: false }, 'connected', 'green'],
    [{ activeId: 'gps-1', runningType: 'gpsd', stale: true }, 'stale', 'amber'],
    [{ activeId: 'gps-1', runningType: 'serial', stale: false }, 'disconnected', 'amber'],
    [{ activeId: 'gps-1', runningType: null, stale: true }, 'disconnected', 'amber'],
    [{ activeId: 'gps-1', runningType: 'gpsd', stale: false, noFix: true }, 'noFix', 'amber'],
    [{ activeId: 'gps-1', runningType: 'gpsd', stale: true, noFix: true }, 'noFix', 'amber'],
    [{ activeId: 'gps-1', runningType: null, stale: false, noFix: true }, 'disconnected', 'amber'],
  ];
  for (const [live, state, dot] of cases) {
    assert.equal(sourceState(source, live), state, JSON.stringify(live));
    assert.equal(stateDot(state), dot, state);
  }
});

// The live panel's header never names a source as connected that its card
// does not show as connected.
test('the live status says what the active card says', () => {
  const cases = [
    ['connected', 'Mast', ['green', 'settings.geolocation.connectedTo', { source: 'Mast' }]],
    ['connected', null, ['green', 'settings.geolocation.receivingData']],
    ['stale', 'Mast', ['amber', 'settings.geolocation.staleNoData']],
    ['noFix', 'Mast', ['amber', 'location.noFix']],
    ['disconnected', 'Mast', ['muted', 'settings.geolocation.sources.disconnected']],
    ['none', null, ['muted', 'settings.geolocation.position.noSource']],
  ];
  for (const [state, name, want] of cases) assert.deepEqual(liveStatus(state, name), want, state);
});

test('moving a source swaps it with its neighbour and refuses to leave the list', () => {
  const list = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  const ids = (l) => l.map((s) => s.id).join('');
  assert.equal(ids(moveSource(list, 0, 1)), 'bac');
  assert.equal(ids(moveSource(list, 2, -1)), 'acb');
  assert.equal(moveSource(list, 0, -1), null);
  assert.equal(moveSource(list, 2, 1), null);
  assert.equal(ids(list), 'abc', 'the settings list itself is left as it was');
  const renamed = replaceSource(list, 'b', (s) => ({ ...s, name: 'B' }));
  assert.deepEqual(renamed[1], { id: 'b', name: 'B' });
  assert.equal(renamed[0], list[0]);
});

test('the console filter keeps a talker-independent sentence kind, gpsd reports by class', () => {
  const cases = [
    ['$GPRMC,123519,A', 'RMC', true],
    ['$GNGGA,123519', 'GGA', true],
    ['$GLGSV,3,1', 'GSV', true],
    ['$GAGSA,A,3', 'GSA', true],
    ['$GPGGA,123519', 'RMC', false],
    ['$BDRMC,123519', 'RMC', false],
    ['{"class":"TPV","lat":1}', 'TPV', true],
    ['{"class": "TPV"}', 'TPV', true],
    ['{"class":"SKY"}', 'TPV', false],
    ['anything', 'all', true],
    [null, '', true],
  ];
  for (const [raw, kind, want] of cases) assert.equal(matchesFilter(raw, kind), want, `${raw} / ${kind}`);
});

test('a console line names the active source of its type, else the first configured, else the type', () => {
  const list = [
    { id: 'a', type: 'gpsd', name: 'Mast' },
    { id: 'b', type: 'gpsd', name: 'Spare' },
  ];
  assert.equal(consoleName('gpsd', list[1], list), 'Spare');
  assert.equal(consoleName('gpsd', { type: 'serial', name: 'Puck' }, list), 'Mast');
  assert.equal(consoleName('starlink', null, list), 'starlink');
  assert.equal(consoleName(undefined, null, []), '');
  const log = [
    { time: Date.UTC(2026, 0, 2, 3, 4, 5), raw: '$GPRMC' },
    { time: Date.UTC(2026, 0, 2, 3, 4, 6), raw: '{"class":"TPV"}' },
  ];
  assert.equal(consoleCopy(log), '2026-01-02T03:04:05.000Z $GPRMC\n2026-01-02T03:04:06.000Z {"class":"TPV"}');
});

test('the search throttle lets one request through an interval and drops the rest', () => {
  let now = 10_000;
  const allow = createThrottle(1000, () => now);
  const seen = [];
  for (const step of [0, 500, 499, 1, 2000]) {
    now += step;
    seen.push(allow());
  }
  assert.deepEqual(seen, [true, false, false, true, true]);
});
