import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createFakeCarrier } from '../../../ui/js/core/carriers/fake.js';
import * as bridge from '../../../ui/js/core/bridge.js';
import * as cfg from '../../../ui/js/config/config.js';

let fake;
const quiet = async (fn) => {
  const saved = [console.log, console.warn, console.error];
  console.log = console.warn = console.error = () => {};
  try {
    return await fn();
  } finally {
    [console.log, console.warn, console.error] = saved;
  }
};
const stored = () => JSON.parse(fake.files.get('config.json'));

function withFile(text) {
  fake = createFakeCarrier({ fs: text === undefined ? {} : { 'config.json': text } });
  bridge.setCarrier(fake);
  cfg._reset();
  cfg._setClock(() => 1700000000000);
}

beforeEach(() => withFile(undefined));

test('missing, non-JSON and non-object files give the defaults, written at once; a damaged one is kept', async () => {
  await quiet(() => cfg.loadConfig());
  assert.equal(stored().version, 26);
  assert.equal(
    fake.files.get('config.json'),
    JSON.stringify(cfg.defaultConfig(), null, 2),
    'two-space indentation, no newline',
  );

  for (const text of ['{ not json', '[1,2]', '"text"']) {
    withFile(text);
    await quiet(() => cfg.loadConfig());
    assert.equal(stored().version, 26, text);
    assert.equal(fake.files.get('config.json.bad-1700000000000'), text, 'the damaged file is kept beside it');
  }
});

test('a version-25 file migrates: retention days, markers, location from weather, language flag', async () => {
  const old = {
    version: 25,
    retention: { days: 7 },
    markers: [
      { id: 'tunnel-in', label: 'Renamed tunnel', color: 'pink' },
      { id: 'my-kind', label: 'My kind', color: 'teal' },
    ],
    weather: { enabled: true, manualLat: 51.5, manualLon: -0.12 },
    onboarding_language_set: true,
    uiScale: 200,
    lastAlertsViewedAt: 1234,
    report: { preparedByName: 'A' },
    unknownMember: 1,
    notifications: { thresholds: { latencyMs: 200 } },
    language: null,
    minimiseToTray: 'yes',
  };
  withFile(JSON.stringify(old));
  const c = await quiet(() => cfg.loadConfig());
  assert.equal(c.version, 26);
  assert.deepEqual(c.retention, { backgroundDays: 7, sessionDays: 0 });
  assert.deepEqual(
    c.markers.map((m) => m.id),
    [...cfg.kBuiltInMarkers.map((m) => m.id), 'my-kind'],
  );
  assert.equal(c.markers[0].label, 'Tunnel In', 'edits to built-in kinds are replaced');
  assert.deepEqual({ ...c.location }, { lat: 51.5, lon: -0.12, alt: null, source: 'manual', promptDismissed: false });
  assert.equal(c.language_set, true);
  assert.equal(c.uiScale, 200, 'not clamped by the migration');
  assert.equal(c.lastAlertsViewedAt, 0);
  assert.equal('report' in c, false);
  assert.equal('unknownMember' in c, false);
  assert.equal(c.notifications.thresholds.latencyMs, 200);
  assert.equal(c.notifications.thresholds.obstructionPercent, 10, 'merged per sub-object');
  assert.equal(c.minimiseToTray, false, 'only booleans are carried');
  assert.equal(c.weather.enabled, true);
  assert.equal(c.weather.tempUnit, 'C');
  assert.deepEqual(stored(), c, 'saved at once');

  withFile(JSON.stringify({ retention: { days: 14, backgroundDays: 30 } }));
  const noVersion = await quiet(() => cfg.loadConfig());
  assert.equal(noVersion.retention.backgroundDays, 30);
  assert.equal('days' in noVersion.retention, false);
});

test('a current file is kept as stored; defaults come from the accessors and are not written', async () => {
  withFile(JSON.stringify({ version: 26, weather: { enabled: true }, retention: { days: 3 } }));
  await quiet(() => cfg.loadConfig());
  assert.equal(fake.callsOf('plugin:fs|write_text_file').length, 0);
  const cases = [
    [cfg.getNetwork().connectTimeoutSecs, 5],
    [cfg.getNetwork().bindInterface, 'en0'],
    [cfg.getTheme(), 'dark'],
    [cfg.getTelemetryIntervalMs(), 1000],
    [cfg.getRouterIntervalMs(), 10000],
    [cfg.getWindUnit(), 'ms', 'a stored weather object without a wind unit'],
    [cfg.getTempUnit(), 'C'],
    [cfg.getRetention().backgroundDays, 3, 'legacy days'],
    [cfg.getRetention().sessionDays, 0],
    [cfg.getTrayTitle(), true],
    [cfg.getMinimiseToTray(), false],
    [cfg.getShowPublicIperfServers(), true],
    [cfg.getIperfServers().length, 3],
    [cfg.getMarkers().length, 10],
    [cfg.getSavedPosition(), null],
    [cfg.getUiScale(), 100],
  ];
  for (const [got, want, why] of cases) assert.deepEqual(got, want, why);
  assert.equal('network' in cfg.getConfig(), false);
  await quiet(() => cfg.setNetwork({ routerAbsent: true }));
  assert.equal(stored().network.routerAbsent, true);
  assert.equal(stored().network.requestTimeoutSecs, 10);
});

test('memory setters: UI scale clamp, notifications merge, session settings, background retention', async () => {
  withFile(JSON.stringify({ version: 26, retention: { days: 3 } }));
  await quiet(() => cfg.loadConfig());
  for (const [input, want] of [
    [200, 150],
    [50, 80],
    [120, 120],
    ['abc', 100],
  ]) {
    cfg.setUiScale(input);
    assert.equal(cfg.getUiScale(), want, String(input));
  }
  cfg.setNotifications({ latency: { high: false }, thresholds: { latencyMs: 300 } });
  assert.equal(cfg.getNotifications().latency.high, false);
  assert.equal(cfg.getNotifications().thresholds.latencySustainSeconds, 120);
  assert.equal(cfg.getNotifications().connectivity.offline, true);
  cfg.setSessionSettings({ scheduledSpeedTests: { enabled: true } });
  assert.deepEqual(cfg.getSessionSettings().scheduledSpeedTests, { enabled: true, intervalMinutes: 30 });
  cfg.setSessionSettings({ gpsPollingMs: 500 });
  assert.equal(cfg.getSessionSettings().gpsPollingMs, 500);
  assert.equal(cfg.getSessionSettings().scheduledSpeedTests.enabled, true);
  cfg.setBackgroundRetentionDays(14);
  assert.deepEqual(cfg.getConfig().retention, { backgroundDays: 14 });
  cfg.setLocation(1, 2);
  assert.deepEqual(cfg.getSavedPosition(), { lat: 1, lon: 2, alt: null, source: null });
});

test('marker kinds: ids from labels and the exact messages', async () => {
  await quiet(() => cfg.loadConfig());
  const added = await quiet(() => cfg.addMarker({ label: '  Rough  Road! ', color: 'teal' }));
  assert.equal(added.id, '-rough-road-');
  await assert.rejects(() => quiet(() => cfg.addMarker({ label: 'Note' })), {
    message: 'Marker with ID "note" already exists',
  });
  await assert.rejects(() => quiet(() => cfg.updateMarker('nope', { label: 'x' })), {
    message: 'Marker with ID "nope" not found',
  });
  await assert.rejects(() => quiet(() => cfg.updateMarker('note', { id: 'outage' })), {
    message: 'Marker with ID "outage" already exists',
  });
  const renamed = await quiet(() => cfg.updateMarker('note', { label: 'Remark' }));
  assert.equal('labelKey' in renamed, false);
  await assert.rejects(() => quiet(() => cfg.deleteMarker('nope')), { message: 'Marker with ID "nope" not found' });
  await quiet(() => cfg.deleteMarker('note'));
  assert.equal(
    stored().markers.some((m) => m.id === 'note'),
    false,
  );
  await quiet(() => cfg.resetMarkers());
  assert.deepEqual(stored().markers, cfg.kBuiltInMarkers);
});

test('ping targets and iperf servers: validation messages, trimming, ids and the history cap', async () => {
  await quiet(() => cfg.loadConfig());
  const t = await quiet(() => cfg.addPingTarget({ address: ' 1.1.1.1 ', label: ' DNS ' }));
  assert.deepEqual(t, { id: (1700000000000).toString(36), address: '1.1.1.1', label: 'DNS' });
  const targetCases = [
    [{ address: '   ' }, 'Address is required'],
    [{ address: '1.1.1.1  ' }, 'Target "1.1.1.1" already exists'],
  ];
  for (const [arg, message] of targetCases)
    await assert.rejects(() => quiet(() => cfg.addPingTarget(arg)), { message });
  await assert.rejects(() => quiet(() => cfg.updatePingTarget('zz', { label: 'x' })), {
    message: 'Target with ID "zz" not found',
  });

  const serverCases = [
    [{ name: '', server: 'a', port: 1 }, 'Name, server, and port are required'],
    [{ name: 'a', server: 'b', port: '' }, 'Name, server, and port are required'],
    [{ name: 'a', server: 'b', port: 0 }, 'Port must be between 1 and 65535'],
    [{ name: 'a', server: 'b', port: '65536' }, 'Port must be between 1 and 65535'],
    [{ name: 'a', server: 'b', port: '52x' }, 'Port must be between 1 and 65535'],
  ];
  for (const [arg, message] of serverCases)
    await assert.rejects(() => quiet(() => cfg.addIperfServer(arg)), { message });
  const s = await quiet(() => cfg.addIperfServer({ name: ' Mine ', server: ' 10.0.0.2 ', port: '5201' }));
  assert.deepEqual(
    { ...s, id: undefined },
    { id: undefined, name: 'Mine', server: '10.0.0.2', port: 5201, isDefault: false },
  );
  assert.equal(stored().iperfServers.length, 4, 'the built-in list plus the new one');
  await assert.rejects(() => quiet(() => cfg.updateIperfServer('nope', { port: 1 })), {
    message: 'Server with ID "nope" not found',
  });

  for (let i = 0; i < 12; i++) await quiet(() => cfg.addIperfResult({ server: `s${i}`, port: 5201, duration: 10 }));
  const history = stored().iperfHistory;
  assert.equal(history.length, 10);
  assert.equal(history[0].server, 's11', 'newest first');
  assert.equal('success' in history[0], false);
  assert.equal(history[0].download, null);
});

test('pinning saves only when the list changes; two saves started together leave valid JSON', async () => {
  await quiet(() => cfg.loadConfig());
  fake.clearCalls();
  assert.equal(await quiet(() => cfg.togglePingTargetPin('google')), true);
  assert.equal(await quiet(() => cfg.pinPingTarget('google')), true);
  assert.equal(fake.callsOf('plugin:fs|write_text_file').length, 1);
  assert.equal(await quiet(() => cfg.togglePingTargetPin('google')), false);
  assert.deepEqual(stored().pinnedPingTargets, []);

  // The host answers writes out of order; the page must still end with the
  // later object, whole.
  const writes = [];
  fake.setAnswer('plugin:fs|write_text_file', async (args) => {
    writes.push(args.data);
    await new Promise((r) => setTimeout(r, writes.length === 1 ? 30 : 1));
    fake.files.set(args.path, args.data);
    return null;
  });
  cfg.getConfig().uiScale = 90;
  const a = cfg.saveConfig();
  cfg.getConfig().uiScale = 110;
  const b = cfg.saveConfig();
  assert.deepEqual(await quiet(() => Promise.all([a, b])), [true, true]);
  assert.equal(stored().uiScale, 110);
  for (const w of writes) JSON.parse(w);

  fake.setAnswer('plugin:fs|write_text_file', { error: 'disk full' });
  assert.equal(await quiet(() => cfg.saveConfig()), false);
});
