// The notifications module: the collector's alert configuration and the
// page's own notifications, against fakes of the host and the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as n from '../../../ui/js/notifications/notifications.js';
import { kDefaultNotifications } from '../../../ui/js/config/defaults.js';
import { t } from '../../../ui/js/i18n/i18n.js';

const clone = (v) => JSON.parse(JSON.stringify(v));

test('NotifyConfig from the default settings, member for member', () => {
  const sent = n.buildNotifyConfig(clone(kDefaultNotifications), { windowActive: false, t });
  assert.deepEqual(sent, {
    enabled: true,
    onlyWhenInactive: true,
    windowActive: false,
    connectivityOffline: true,
    connectivityOnline: true,
    obstructionHigh: true,
    latencyHigh: true,
    obstructionPercent: 10,
    obstructionSustainSeconds: 300,
    latencyMs: 150,
    latencySustainSeconds: 120,
    obstructionCooldownMinutes: 60,
    latencyCooldownMinutes: 30,
    onlineConfirmSeconds: 5,
    offlineText: { title: 'Connection lost', body: 'Dish offline' },
    onlineText: { title: 'Connection restored', body: 'Dish back online' },
    obstructionText: { title: 'High obstruction', body: 'Obstruction at {value}' },
    latencyText: { title: 'High latency', body: 'Latency at {value} ms' },
  });
});

test('NotifyConfig: missing switches are off, missing or unusable numbers take the default', () => {
  const cases = [
    // settings -> the members that differ from the defaults' config
    [
      {},
      {
        enabled: false,
        onlyWhenInactive: false,
        connectivityOffline: false,
        connectivityOnline: false,
        obstructionHigh: false,
        latencyHigh: false,
      },
    ],
    [{ ...clone(kDefaultNotifications), thresholds: { latencyMs: 75.5 } }, { latencyMs: 75.5 }],
    [{ ...clone(kDefaultNotifications), thresholds: { latencySustainSeconds: 2.5, obstructionPercent: 'x' } }, {}],
    [
      { ...clone(kDefaultNotifications), cooldowns: { obstructionMinutes: 0, latencyMinutes: -1 } },
      { obstructionCooldownMinutes: 0 },
    ],
    [
      { ...clone(kDefaultNotifications), enabled: 'yes', timing: { onlineConfirmSeconds: 9 } },
      { enabled: false, onlineConfirmSeconds: 9 },
    ],
  ];
  const base = n.buildNotifyConfig(clone(kDefaultNotifications), { windowActive: true, t });
  for (const [settings, diff] of cases) {
    assert.deepEqual(
      n.buildNotifyConfig(settings, { windowActive: true, t }),
      { ...base, ...diff },
      JSON.stringify(settings),
    );
  }
});

test('session-finished body: the parts that exist', () => {
  const cases = [
    [
      { name: 'Roof test', durationSeconds: 3725, dataPoints: 3725, autoStopped: true },
      'Roof test • Duration 1h 2m • 3725 points • Auto-stop',
    ],
    [{ durationSeconds: 45.9 }, 'Duration 45s'],
    [{ durationSeconds: 125, dataPoints: 0 }, 'Duration 2m 5s • 0 points'],
    [{ name: '  ', autoStopped: false }, 'Recording complete'],
    [{}, 'Recording complete'],
  ];
  for (const [info, body] of cases) assert.equal(n.sessionFinishedBody(info, t), body, JSON.stringify(info));
});

test('weather notices: titles, risks and the description', () => {
  const cases = [
    [{ level: 'normal' }, 'Performance impact cleared', 'Weather conditions are back to normal'],
    [
      {
        level: 'warning',
        description: 'heavy rain',
        risks: [
          { type: 'rain', value: 2.5 },
          { type: 'wind', value: 12, unit: 'km/h' },
          { type: 'cloud', value: 87.6 },
          { type: 'snow' },
        ],
      },
      'Potential performance impact',
      'Heavy rain • Rain 2.5 mm/h, Wind 12 km/h, Cloud 88%',
    ],
    [
      {
        level: 'warning',
        risks: [
          { type: 'snow', value: 1.04 },
          { type: 'hail', value: 3 },
          { type: 'fog', value: 0.25, unit: 'km' },
        ],
      },
      'Potential performance impact',
      'Snow 1 mm/h, hail 3.0, fog 0.3 km',
    ],
    [{ level: 'severe', description: 'storm' }, 'Potential performance impact', 'Storm'],
    [{ level: 'severe' }, 'Potential performance impact', 'Weather conditions may impact performance'],
  ];
  for (const [payload, title, body] of cases)
    assert.deepEqual(n.weatherNotice(payload, t), { title, body }, JSON.stringify(payload));
});

// The module against a fake host and page. `page`: { visible, focus }.
function rig({
  settings = clone(kDefaultNotifications),
  page = { visible: false, focus: false },
  granted = true,
  host = true,
  fail = false,
} = {}) {
  const sent = [];
  const shown = [];
  const asked = [];
  const errors = [];
  const bus = new Map();
  const deps = {
    invoke: async (cmd, args) => {
      if (fail) throw 'bridge down';
      sent.push({ cmd, config: JSON.parse(args.configJson) });
    },
    bus: { on: (ev, fn) => bus.set(ev, fn) },
    t,
    settings: () => settings,
    plugin: {
      isPermissionGranted: async () => {
        asked.push('query');
        return granted;
      },
      requestPermission: async () => {
        asked.push('request');
        return 'denied';
      },
      notify: async (title, body) => shown.push({ title, body }),
    },
    hasHost: () => host,
    NotificationApi: undefined,
    isVisible: () => page.visible,
    hasFocus: () => page.focus,
    doc: null,
    win: null,
  };
  const mod = n.createNotifications(deps);
  return { mod, sent, shown, asked, errors, bus, page, settings };
}

test('the page focused with only-when-inactive on: no page notification, windowActive true sent', async () => {
  const r = rig({ page: { visible: true, focus: true } });
  await r.mod.setUp();
  assert.equal(r.sent.at(-1).config.windowActive, true);
  assert.equal(await r.mod.notifyUpdateAvailable('2.0.0'), false);
  r.page.focus = false;
  await r.mod.pushConfig();
  assert.equal(r.sent.at(-1).config.windowActive, false);
  assert.equal(await r.mod.notifyUpdateAvailable('2.0.0'), true);
  assert.deepEqual(r.shown, [{ title: 'Update available', body: 'Version 2.0.0 is ready to download' }]);
  // Hidden but focused counts as inactive too.
  r.page.visible = false;
  r.page.focus = true;
  assert.equal(r.mod.windowActive(), false);
});

test('language change re-sends the texts in the new language', async () => {
  const r = rig();
  let lang = 'en';
  const translate = (key, params) => (lang === 'en' ? t(key, params) : `[${lang}] ${key}`);
  const mod = n.createNotifications({ ...rigDeps(r), t: translate });
  await mod.setUp();
  await settled(mod);
  const before = r.sent.length;
  lang = 'de';
  await r.bus.get('i18n:languageChanged')();
  assert.equal(r.sent.length, before + 1);
  assert.deepEqual(r.sent.at(-1).config.offlineText, {
    title: '[de] notifications.connectionLost',
    body: '[de] notifications.terminalOffline',
  });
});

// Set-up sends once more when the permission question has been answered.
async function settled(mod) {
  await mod.ensurePermission();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function rigDeps(r) {
  return {
    t,
    invoke: async (cmd, args) => r.sent.push({ cmd, config: JSON.parse(args.configJson) }),
    bus: { on: (ev, fn) => r.bus.set(ev, fn) },
    settings: () => r.settings,
    plugin: {
      isPermissionGranted: async () => true,
      requestPermission: async () => 'granted',
      notify: async (title, body) => r.shown.push({ title, body }),
    },
    hasHost: () => true,
    isVisible: () => r.page.visible,
    hasFocus: () => r.page.focus,
    doc: null,
    win: null,
  };
}

test('weather levels normal, warning, warning, normal: the 2nd and the 4th are notified', async () => {
  const r = rig();
  await r.mod.setUp();
  const results = [];
  for (const level of ['normal', 'warning', 'warning', 'normal'])
    results.push(await r.bus.get('weather:risk')({ level, description: 'rain' }));
  assert.deepEqual(results, [false, true, false, true]);
  assert.deepEqual(
    r.shown.map((s) => s.title),
    ['Potential performance impact', 'Performance impact cleared'],
  );
  assert.ok(r.mod.lastShown('weather_warning') !== null && r.mod.lastShown('weather_normal') !== null);
  // With weather notices off the level is still followed, so switching them
  // on again does not announce a change that happened while they were off.
  r.settings.weather.impact = false;
  assert.equal(await r.mod.onWeatherRisk({ level: 'severe' }), false);
  r.settings.weather.impact = true;
  assert.equal(await r.mod.onWeatherRisk({ level: 'severe' }), false);
  assert.equal(await r.mod.onWeatherRisk({}), true);
  assert.equal(r.shown.at(-1).title, 'Performance impact cleared');
});

test('permission is asked once; refused, nothing is shown or remembered', async () => {
  const r = rig({ granted: false });
  await r.mod.setUp();
  assert.equal(await r.mod.notifySessionFinished({ name: 'A' }), false);
  assert.equal(await r.mod.notifyUpdateAvailable('2.0.0'), false);
  assert.deepEqual(r.asked, ['query', 'request']);
  assert.deepEqual(r.shown, []);
  assert.equal(r.mod.lastShown('session_finished'), null);
  await settled(r.mod);
  assert.equal(r.sent.length, 2);
});

test('session finished needs notifications and its own switch; the hand-off forwards to the set-up module', async () => {
  const r = rig();
  await r.mod.setUp();
  assert.equal(await n.notifySessionFinished({ name: 'Roof', durationSeconds: 30 }), true);
  assert.deepEqual(r.shown.at(-1), { title: 'Session finished', body: 'Roof • Duration 30s' });
  r.settings.session.finished = false;
  assert.equal(await n.notifySessionFinished({ name: 'Roof' }), false);
  r.settings.session.finished = true;
  r.settings.enabled = false;
  assert.equal(await n.notifySessionFinished({ name: 'Roof' }), false);
  assert.equal(r.shown.length, 1);
});

test('a refused push is logged and the page goes on', async () => {
  const r = rig({ fail: true });
  const errors = [];
  const quiet = console.error;
  console.error = (...a) => errors.push(a.map(String).join(' '));
  try {
    assert.equal(await r.mod.pushConfig(), false);
  } finally {
    console.error = quiet;
  }
  assert.deepEqual(errors, ['[Notifications] Could not register with the collector: bridge down']);
});

test('in a browser without a host the page constructor shows the notification', async () => {
  const made = [];
  class FakeNotification {
    static permission = 'granted';
    static requestPermission = async () => 'granted';
    constructor(title, options) {
      made.push({ title, body: options.body });
    }
  }
  const r = rig({ host: false });
  const mod = n.createNotifications({ ...rigDeps(r), hasHost: () => false, NotificationApi: FakeNotification });
  assert.equal(await mod.notifyUpdateAvailable('3.1.0'), true);
  assert.deepEqual(made, [{ title: 'Update available', body: 'Version 3.1.0 is ready to download' }]);
  assert.deepEqual(r.shown, []);
});
