// The Router view's rules over the router's real value shapes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as m from '../../../ui/js/router/model.js';

const table = (fn, cases) => {
  for (const [input, want] of cases) assert.deepEqual(fn(...input), want, `${fn.name}(${JSON.stringify(input)})`);
};

test('CGNAT is 100.64.0.0/10 only', () => {
  table(m.isCgnat, [
    [['100.64.0.1'], true],
    [['100.127.255.254'], true],
    [['100.63.0.1'], false],
    [['100.128.0.1'], false],
    [['10.0.0.1'], false],
    [['192.0.2.1'], false],
    [[''], false],
    [[undefined], false],
  ]);
  assert.equal(m.stripPrefix('100.64.0.10/10'), '100.64.0.10');
});

test('hop colours: dish 2/5 ms, PoP and internet 40/80 ms, a drop of 1 % is bad', () => {
  table(m.hopColour, [
    [[1, 0.01, 'dish'], 'bad'],
    [[1, 0.005, 'dish'], 'warn'],
    [[1, 0, 'dish'], 'good'],
    [[1.99, 0, 'dish'], 'good'],
    [[2, 0, 'dish'], 'warn'],
    [[5, 0, 'dish'], 'warn'],
    [[5.1, 0, 'dish'], 'bad'],
    [[39.9, 0, 'pop'], 'good'],
    [[40, 0, 'pop'], 'warn'],
    [[80, 0, 'pop'], 'warn'],
    [[80.1, 0, 'pop'], 'bad'],
    [[80.1, 0, 'internet'], 'bad'],
    [[45, 0, 'mesh'], 'warn'],
    [[null, 0, 'pop'], 'bad'],
    [['30', '0', 'pop'], 'good'],
  ]);
});

test('DHCP time left: seconds, or the expiry text read as UTC; expired and unknown', () => {
  const now = Date.UTC(2026, 5, 20, 12, 0, 0);
  table(m.leaseTimeLeft, [
    [[{ expiresTime: '2026-06-20 14:30:00 +0000' }, now], '2h 30m'],
    [[{ expiresTime: '2026-06-20 12:45:10.25 +0000' }, now], '45m'],
    [[{ expiresTime: '2026-06-20T13:00:00Z' }, now], '1h 0m'],
    [[{ expiresTime: '2026-06-19 12:00:00 +0000' }, now], 'Expired'],
    [[{ expiresTime: '2026-06-20 12:00:00 +0000' }, now], 'Expired'],
    [[{ secondsUntilDhcpLeaseExpires: 90 }, now], '1m'],
    [[{ expiresTime: '' }, now], '—'],
    [[{}, now], '—'],
  ]);
});

test('alerts: camelCase keys count; all false gives no active count but muted pills; others are counted only', () => {
  const allFalse = m.alertGroups({ thermalThrottle: false, poeFuseBlown: false, wan_eth_poor_connection: false });
  assert.deepEqual(allFalse, {
    empty: false,
    active: 0,
    groups: [
      { category: 'thermalHardware', pills: [{ name: 'thermal_throttle', label: 'Thermal Throttle', on: false }] },
      {
        category: 'connection',
        pills: [{ name: 'wan_eth_poor_connection', label: 'WAN ETH Poor Connection', on: false }],
      },
      { category: 'poe', pills: [{ name: 'poe_fuse_blown', label: 'PoE Fuse Blown', on: false }] },
    ],
  });
  const some = m.alertGroups({ lanEthSlowLink100: true, somethingNew: true, installPending: false });
  assert.equal(some.active, 2);
  assert.deepEqual(
    some.groups.map((g) => [g.category, g.pills.map((p) => [p.label, p.on])]),
    [
      ['thermalHardware', [['LAN ETH Slow Link 100', true]]],
      ['setup', [['Install Pending', false]]],
    ],
  );
  assert.equal(m.alertGroups({}).empty, true);
  assert.equal(m.alertGroups(null), null);
  assert.equal(m.alertGroups([true]), null);
});

test('codes and names: disablement, boot reasons, PoE states, update states', () => {
  table(m.disablementText, [
    [['OKAY'], 'OK'],
    [['UNDER_AVIATION_FLYOVER_LIMITS'], 'Aviation fly-over limits'],
    [['SOME_NEW_CODE'], 'Some New Code'],
  ]);
  table(m.disablementCode, [
    [[{ dishDisablementCode: 'UNKNOWN_STATE' }], null],
    [[{ dish_disablement_code: 'OKAY' }], 'OKAY'],
    [[{}], null],
  ]);
  table(
    (c) => m.bootReason(c).label + '/' + m.bootReason(c).colour,
    [
      [['2'], 'Power cycle/orange'],
      [[5], 'Config update/purple'],
      [['KERNEL_PANIC'], 'Kernel panic/error'],
      [['8'], 'Reason 8/muted'],
      [['SOMETHING_ELSE'], 'Something Else/muted'],
    ],
  );
  assert.deepEqual(
    m.bootBars({ 2: 4, 3: 1 }).map((b) => [b.label, b.count, b.pct]),
    [
      ['Power cycle', 4, 100],
      ['Command', 1, 25],
    ],
  );
  assert.deepEqual(
    m.bootBars([{ reason: 9, count: 0 }]).map((b) => [b.label, b.pct]),
    [['Kernel panic', 0]],
  );
  table(
    (s) => {
      const p = m.poeState(s);
      return `${p.state}/${p.style}/${p.label}`;
    },
    [
      [[{ poeState: 'POE_STATE_ON' }], 'ON/active/On'],
      [[{ poeState: 'POE_STATE_ON_RAMPUP' }], 'ON_RAMPUP/negotiating/Ramping up'],
      [[{ poeState: 'POE_STATE_DISABLED' }], 'DISABLED/disabled/Disabled'],
      [[{ poeState: 'POE_STATE_WATER_DETECT' }], 'WATER_DETECT/fault/Water detected'],
      [[{}], 'UNKNOWN/fault/Unknown'],
    ],
  );
  table(m.updateText, [
    [[{ state: 'NO_UPDATE_REQUIRED' }], 'No update required'],
    [[{ state: 'DOWNLOADING_UPDATE_IMAGE', softwareDownloadProgress: 0.456 }], 'Downloading update… 46%'],
    [[{ state: 'REBOOT_PENDING' }], 'Reboot pending'],
    [[{ state: 'FLASHING_FAILED' }], 'FLASHING FAILED'],
    [[{}], null],
  ]);
});

test('formats: durations, bytes, link speeds; bands, auth and interface kinds', () => {
  table(m.duration, [
    [[250000], '2d 21h'],
    [['7260'], '2h 1m'],
    [[59], '0m'],
    [[undefined], '—'],
  ]);
  table(m.bytes, [
    [[0], '0 B'],
    [[512], '512 B'],
    [[1536], '1.5 KB'],
    [['1073741824'], '1.0 GB'],
    [[null], '—'],
  ]);
  table(m.linkSpeed, [
    [[100], '100 Mbps'],
    [[1000], '1 Gbps'],
    [[2500], '2.5 Gbps'],
    [[0], '—'],
    [[undefined], '—'],
  ]);
  table(m.bandLabel, [
    [['RF_2GHZ'], '2.4 GHz'],
    [['RF_5GHZ'], '5 GHz'],
    [['RF_5GHZ_HIGH'], '5 GHz (high)'],
    [['5G_HIGH'], '5 GHz (high)'],
    [[''], 'Unknown'],
  ]);
  table(m.authLabel, [
    [[{ authWpa2: {} }], 'WPA2'],
    [[{ authWpa2Wpa3: {} }], 'WPA2/WPA3'],
    [[{ authType: 'WPA3_PERSONAL' }], 'WPA3'],
    [[{ ssid: 'x' }], null],
  ]);
  assert.deepEqual(
    m
      .groupInterfaces([
        { name: 'wl0', wifi: {} },
        { name: 'odd' },
        { name: 'br-lan', bridge: {} },
        { name: 'eth0', ethernet: {} },
      ])
      .map((g) => [g.kind, g.items.map((i) => i.name)]),
    [
      ['ethernet', ['eth0']],
      ['bridge', ['br-lan']],
      ['wifi', ['wl0']],
      ['unknown', ['odd']],
    ],
  );
});
