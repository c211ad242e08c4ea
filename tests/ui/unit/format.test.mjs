import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as f from '../../../ui/js/core/format.js';
import { changeLanguage } from '../../../ui/js/i18n/i18n.js';
import './i18n-support.mjs';

const table = (fn, cases) => {
  for (const [input, want] of cases) assert.deepEqual(fn(...input), want, `${fn.name}(${JSON.stringify(input)})`);
};

test('basic value helpers', () => {
  table(f.escapeHtml, [
    [[null], ''],
    [[undefined], ''],
    [['<b onclick="x">&\'</b>'], '&lt;b onclick=&quot;x&quot;&gt;&amp;&#39;&lt;/b&gt;'],
    [[42], '42'],
  ]);
  table(f.valueAtPath, [
    [[{ a: { b: 1 } }, 'a.b'], 1],
    [[{ a: { b: 1 } }, 'a.c', 'd'], 'd'],
    [[{ a: 3 }, 'a.b', 'd'], 'd'],
    [[null, 'a'], undefined],
  ]);
  table(f.numberOr, [
    [[undefined], 0],
    [['12.5'], 12.5],
    [[' 7 '], 7],
    [['abc', -1], -1],
    [[NaN, 3], 3],
    [[Infinity], 0],
    [[''], 0],
    [[5], 5],
  ]);
  table(f.fixedOrDash, [
    [[null], '—'],
    [[NaN], '—'],
    [[Infinity, 1, 'n/a'], 'n/a'],
    [[3.14159, 2], '3.14'],
    [[2.5], '3'],
    [['1.25', 1], '1.3'],
  ]);
});

test('durations and times', async () => {
  table(f.formatUptime, [
    [[90061], '1d 1h'],
    [[0], '—'],
    [[undefined], '—'],
    [['abc'], '—'],
    [[3600 + 120], '1h 2m'],
    [[59], '0m'],
    [['7200'], '2h 0m'],
  ]);
  table(f.formatElapsed, [
    [[0.4], '<1s'],
    [[42], '42s'],
    [[125], '2m 5s'],
    [[3 * 3600 + 65], '3h 1m'],
    [['5'], '—'],
  ]);
  // Each language joins a number and its unit its own way: Thai and German
  // with a space, Japanese without.
  try {
    for (const [code, uptime, elapsed] of [
      ['th', '1 ชม. 2 นาที', '2 นาที 5 วิ'],
      ['de', '1 h 2 min', '2 min 5 s'],
      ['ja', '1時間 2分', '2分 5秒'],
    ]) {
      await changeLanguage(code);
      assert.deepEqual([f.formatUptime(3720), f.formatElapsed(125)], [uptime, elapsed], code);
    }
  } finally {
    await changeLanguage('en');
  }
  table(f.timeAgo, [
    [[-1], ''],
    [[30], '30s ago'],
    [[120], '2m ago'],
    [[7200], '2h ago'],
    [[3 * 86400], '3d ago'],
    [[null], '—'],
  ]);
  table(f.durationHMS, [
    [[0], '00:00:00'],
    [[3723000], '01:02:03'],
    [[90000000], '25:00:00'],
  ]);
  assert.equal(f.clockTime(new Date(2026, 4, 6, 7, 8, 9)), '07:08:09');
});

// Each language formats with its own locale; English (en-GB) must keep the
// texts toFixed wrote before, since catalogues and tests hold them.
test('numbers, dates and times follow the current language', async (t) => {
  t.after(() => changeLanguage('en'));
  const nnbsp = '\u202f';
  const at = new Date(2026, 4, 6, 7, 8, 9);
  const cases = [
    // language, fixed 12.5/1, fixed 1234.5/1, grouped fixed, integer, percent 7.25/1, -0/1, -0.04/1, number text, time
    ['en', '12.5', '1234.5', '1,234.5', '1,234,568', '7.3%', '0.0', '-0.0', '12.50', '07:08'],
    ['de', '12,5', '1234,5', '1.234,5', '1.234.568', '7,3\u00a0%', '0,0', '-0,0', '12,50', '07:08'],
    [
      'fr',
      '12,5',
      '1234,5',
      `1${nnbsp}234,5`,
      `1${nnbsp}234${nnbsp}568`,
      '7,3\u00a0%',
      '0,0',
      '-0,0',
      '12,50',
      '07:08',
    ],
    ['tr', '12,5', '1234,5', '1.234,5', '1.234.568', '%7,3', '0,0', '-0,0', '12,50', '07:08'],
  ];
  for (const [lang, fixed, fixedBig, grouped, integer, percent, zero, negZero, text, time] of cases) {
    await changeLanguage(lang);
    const got = [
      f.formatFixed(12.5, 1),
      f.formatFixed(1234.5, 1),
      f.formatFixed(1234.5, 1, { group: true }),
      f.formatInteger(1234567.6),
      f.formatPercent(7.25, 1),
      f.formatFixed(-0, 1),
      f.formatFixed(-0.04, 1),
      f.localizeNumberText('12.50'),
      f.formatTime(at),
    ];
    assert.deepEqual(got, [fixed, fixedBig, grouped, integer, percent, zero, negZero, text, time], lang);
  }
  await changeLanguage('en');
  // English matches what toFixed wrote, rounding included.
  for (const [v, d] of [
    [2.5, 0],
    [1.005, 2],
    [0.125, 2],
    [-1.5, 0],
    [99.95, 1],
    [123456.789, 3],
  ]) {
    assert.equal(f.formatFixed(v, d), v.toFixed(d), `${v} to ${d}`);
  }
  assert.equal(f.clockTime(at), '07:08:09');
  assert.equal(f.formatDate(at, { day: 'numeric', month: 'short', year: 'numeric' }), '6 May 2026');
  await changeLanguage('de');
  assert.equal(f.formatDate(at, { day: 'numeric', month: 'short', year: 'numeric' }), '6. Mai 2026');
  await changeLanguage('en');
  // Missing values give the dash (or the one asked for); texts that are not
  // machine numbers are left alone.
  for (const fn of [f.formatFixed, f.formatInteger, f.formatPercent, f.formatDateTime]) {
    assert.equal(fn(null), '—', fn.name);
    assert.equal(fn('nonsense'), '—', fn.name);
  }
  assert.equal(f.formatFixed(undefined, 1, { dash: '' }), '');
  for (const s of ['—', '48W', '1e5', '', '12.']) assert.equal(f.localizeNumberText(s), s);
});

test('band, obstruction, health', () => {
  table(f.bandLabel, [
    [['ETH'], 'Ethernet'],
    [['wifi_2g'], '2.4GHz'],
    [['RA0'], '2.4GHz'],
    [['rax0'], '5GHz'],
    [['WIFI5G'], '5GHz'],
    [['RF_2GHZ'], '2.4GHz'],
    [['RF_5GHZ'], '5GHz'],
    [['rf_5ghz_high'], '5GHz'],
    [['6GHz'], '6GHz'],
    [[''], 'Unknown'],
  ]);
  table(f.obstructionStatus, [
    [[0.5], 'Clear'],
    [[1], 'Minor'],
    [[5], 'Minor'],
    [[7], 'Significant'],
    [[10], 'Significant'],
    [[10.1], 'Severe'],
  ]);
  assert.deepEqual(f.obstructionRating(12), { rating: 'Poor', description: 'Severe connectivity issues' });
  assert.deepEqual(f.obstructionRating(0), { rating: 'Excellent', description: 'No drops expected' });
  table(f.healthScore, [
    [[110, 5], 30],
    [[20, 0], 100],
    [[60, 0], 95],
    [[500, 50], 30],
    [[51, 0.1], 99],
  ]);
  assert.equal(f.healthLabel(30).key, 'poor');
  table(
    (s) => f.healthLabel(s).color,
    [
      [[90], '#10b981'],
      [[89], '#22d3ee'],
      [[75], '#22d3ee'],
      [[50], '#facc15'],
      [[25], '#f97316'],
      [[24], '#ef4444'],
    ],
  );
});

test('device enumerations', () => {
  table(f.actuatorState, [
    [['ACTUATOR_STATE_IDLE'], 'Idle'],
    [['FULL_TILT'], 'Full Tilt'],
    [['ROTATE'], 'Rotating'],
    [['ACTUATOR_STATE_UNKNOWN'], '—'],
    [[''], '—'],
    [['WOBBLE'], 'WOBBLE'],
  ]);
  table(f.bandwidthRestriction, [
    [[''], 'Unrestricted'],
    [['UNKNOWN'], 'Unrestricted'],
    [['DL_NETWORK_LIMITED'], 'Network'],
    [['UL_THERMAL'], 'Thermal'],
    [['DISABLEMENT_CODE_NONE'], 'Unrestricted'],
    [['DISABLEMENT_CODE_UNKNOWN'], 'Unrestricted'],
    [['NO_LIMIT'], 'Unrestricted'],
    [['OVERAGE_LIMIT'], 'Data overage'],
    [['DL_SOMETHING_NEW'], 'Something New'],
  ]);
  table(f.enumToWords, [
    [[null], '—'],
    [['EVENT_REASON_NO_DOWNLINK'], 'No Downlink'],
    [['powerSupplyThermalThrottle'], 'Power Supply Thermal Throttle'],
    [['MOBILITY_CLASS_PORTABLE'], 'Portable'],
  ]);
  table(f.mobilityLabel, [
    [['STATIONARY'], 'Stationary'],
    [['MOBILITY_CLASS_MOBILE'], 'Mobile'],
    [['MOBILITY_CLASS_PORTABLE'], 'Portable'],
    [['UNKNOWN'], '—'],
    [['MOBILITY_CLASS_IN_MOTION'], 'In Motion'],
  ]);
  table(f.disablementLabel, [
    [['OKAY'], null],
    [[''], null],
    [['UNKNOWN'], null],
    [['UNSUPPORTED_VERSION'], 'Unsupported firmware'],
    [['CELL_IS_DISABLED'], 'Cell disabled'],
    [['TOO_MANY_DISHES'], 'Too Many Dishes'],
  ]);
  table(f.snowMeltMode, [
    [['AUTO'], 'Auto'],
    [['ALWAYS_ON'], 'On'],
    [['ALWAYS_OFF'], 'Off'],
    [['PRESET'], 'PRESET'],
  ]);
});

test('dish alerts: only exact true, severities, snake_case twins and duplicates', () => {
  const rows = f.dishAlerts({
    motorsStuck: true,
    motors_stuck: true,
    thermalThrottle: true,
    roaming: 'true',
    is_heating: true,
    brandNewAlert: true,
    noEthernetLink: false,
  });
  assert.deepEqual(
    rows.map((r) => [r.label, r.severity]),
    [
      ['Motors stuck', 'error'],
      ['Thermal throttle', 'warning'],
      ['Dish heating', 'info'],
      ['Brand New Alert', 'warning'],
    ],
  );
  assert.deepEqual(f.dishAlerts(null), []);
  assert.deepEqual(
    f.readinessLabels().map((r) => r.label),
    ['CADY', 'SCP', 'L1L2', 'XPHY', 'AAP', 'RF'],
  );
});

test('terminal model, processor and module, display name', () => {
  table(f.terminalModel, [
    [['mini1_prod1'], 'Mini'],
    [['hp1_aviation_x'], 'HP Aviation'],
    [['rev4_hp_proto'], 'High Performance'],
    [['HP1_PROD2'], 'High Performance'],
    [['rev4_prod1'], 'Standard'],
    [['rev3_proto2'], 'Standard Actuated'],
    [['rev1_pre_production'], 'Round'],
    [['future_x'], 'future_x'],
    [[''], 'Unknown'],
    [['—'], 'Unknown'],
  ]);
  table(f.hardwareParts, [
    [['rev4_hp_proto'], { processor: 'Catapult', module: '—' }],
    [['rev4_panda_prod1'], { processor: 'Catapult', module: 'Panda' }],
    [['rev3_bamboo'], { processor: 'Catson', module: 'Bamboo' }],
    [['mini1_prod2'], { processor: 'Catapult', module: '—' }],
    [['hp1_pulsar'], { processor: 'Catson', module: 'Pulsar' }],
    [['xyz_catapult_peanut'], { processor: 'Catapult', module: 'Peanut' }],
    [['other'], { processor: '—', module: '—' }],
  ]);
  assert.equal(f.terminalDisplayName('ut-1', 'rev4_prod1', { 'ut-1': 'Roof dish' }), 'Roof dish');
  assert.equal(f.terminalDisplayName('ut-2', 'rev4_prod1', { 'ut-1': 'Roof dish' }), 'Standard');
  assert.equal(f.terminalDisplayName('ut-1', 'mini1', { 'ut-1': '  ' }), 'Mini');
});
