// The Router view's panels as data: what each panel shows from router
// answers of the real wire shapes (camelCase members, numbers as text).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as pm from '../../../ui/js/router/panel-model.js';

const hops = (nodes) => nodes.map((n) => [n.hop.key, n.latency, n.colour, n.added]);

test('latency chain: a hop that answers 0 is left out and its child adds all its latency; averages win', () => {
  const status = { dishPingLatencyMs: '1.5', popPingLatencyMs: 42, pingLatencyMs: 30, popPingDropRate: 0.02 };
  // Internet under the PoP adds nothing: never a negative step.
  assert.deepEqual(hops(pm.chainNodes(status, {})), [
    ['dish_ping', 1.5, 'good', 1.5],
    ['pop_ping', 42, 'bad', 40.5],
    ['ping', 30, 'good', 0],
  ]);
  assert.deepEqual(hops(pm.chainNodes({ ...status, dishPingLatencyMs: 0 }, { ping: 50 })), [
    ['pop_ping', 42, 'bad', 42],
    ['ping', 50, 'warn', 8],
  ]);
  assert.deepEqual(pm.chainNodes({}, {}), []);
});

test('waterfall: the IPv6 PoP hangs off the dish, bars are full at 80 ms with a floor, tones follow delta and drop', () => {
  const rows = pm.waterfallRows({
    dishPingLatencyMs: 2,
    popPingLatencyMs: 40,
    popIpv6PingLatencyMs: 120,
    pingLatencyMs: 40.4,
    dishPingDropRate5m: 0.004,
    popPingDropRate5m: '0.01',
  });
  assert.deepEqual(
    rows.map((r) => [r.hop.key, r.width, r.total, r.delta, r.deltaTone, r.drop, r.dropTone]),
    [
      ['dish_ping', 'max(46px, 2.50%)', '2.0', '+2.0 ms', 'text-accent', '0.4%', 'text-warning'],
      ['pop_ping', 'max(46px, 50.00%)', '40.0', '+38.0 ms', 'text-accent', '1.0%', 'text-error'],
      ['pop_ipv6_ping', 'max(46px, 100.00%)', '120.0', '+118.0 ms', 'text-accent', '0.0%', 'text-success'],
      ['ping', 'max(46px, 50.50%)', '40.4', '≈0 ms', 'text-muted', '0.0%', 'text-success'],
    ],
  );
});

test('WAN: address without prefix and its CGNAT flag, IPv6 blanks dropped, link and service tones, address age', () => {
  const cases = [
    [
      {
        ipv4WanAddress: '100.64.0.9/10',
        ipv6WanAddresses: ['', '2001:db8::1'],
        noWanLink: false,
        dishDisablementCode: 'OKAY',
        secsSinceLastPublicIpv4Change: 0,
      },
      {
        v4: { address: '100.64.0.9', cgnat: true },
        v6: ['2001:db8::1'],
        link: ['Active', 'text-success'],
        service: 'text-success',
        unchanged: 'Just now',
      },
    ],
    [
      {
        ipv4WanAddress: '203.0.113.5',
        noWanLink: true,
        dishDisablementCode: 'NO_ACTIVE_ACCOUNT',
        secsSinceLastPublicIpv4Change: '90000',
      },
      {
        v4: { address: '203.0.113.5', cgnat: false },
        v6: [],
        link: ['Down', 'text-error'],
        service: 'text-error',
        unchanged: '1d 1h',
      },
    ],
    [{}, { v4: null, v6: [], link: ['—', ''], service: null, unchanged: null }],
  ];
  for (const [status, want] of cases) {
    const w = pm.wanFacts(status);
    assert.deepEqual(
      {
        v4: w.v4,
        v6: w.v6,
        link: [w.link.text, w.link.tone],
        service: w.service?.tone ?? null,
        unchanged: w.unchanged,
      },
      want,
      JSON.stringify(status),
    );
  }
});

test('firmware: both partitions only with a boot record, API only when given; modes only where the config says', () => {
  const f = pm.firmwareFacts(
    { softwareUpdateStats: { state: 'REBOOT_PENDING' } },
    {
      boot: {
        evenSideSoftwareVersion: '2026.01',
        apiVersionEvenSide: 0,
        oddSideSoftwareVersion: '2025.12',
        apiVersionOddSide: '',
      },
    },
    { bypassMode: true, apMode: 'yes', secureDns: false },
  );
  assert.deepEqual(f.sides, [
    ['Even partition', '2026.01 (API 0)'],
    ['Odd partition', '2025.12'],
  ]);
  assert.equal(f.update, 'Reboot pending');
  assert.deepEqual(
    f.modes.map((x) => `${x.key}:${x.on}`),
    ['bypass:true', 'secureDns:false'],
  );
  assert.deepEqual(pm.firmwareFacts({}, {}, null), { sides: [], update: null, modes: [] });
});

test('Wi-Fi cards: band-keyed config values, automatic channels, power without its enum prefix, temps and air time', () => {
  const config = {
    channel5ghzHigh: 149,
    txPowerLevel2ghz: 'TX_POWER_LEVEL_75',
    networks: [{ basicServiceSets: [{ band: 'RF_2GHZ' }] }, {}],
  };
  assert.equal(pm.serviceSets(config).length, 1);
  const cases = [
    [
      { band: 'RF_2GHZ', ssid: 'Home', channel: 0, hidden: true, authWpa2: {} },
      ['Channel:auto', 'Security:WPA2', 'Hidden:Yes', 'TX power:75%', 'Temperature:72°C:temp-bad'],
    ],
    [{ band: 'RF_5GHZ_HIGH', channelAuto: true }, ['Channel:149 (auto)', 'Temperature:—']],
    [{ band: 'RF_5GHZ', channel: 36, txPowerLevel: 50 }, ['Channel:36', 'TX power:50%', 'Temperature:55°C:temp-warn']],
  ];
  for (const [bss, want] of cases) {
    const card = pm.bssCard(bss, config, {
      radio_2ghz_temp: 72.4,
      radio_5ghz_temp: bss.band === 'RF_5GHZ' ? 55 : null,
    });
    assert.deepEqual(
      card.rows.map((r) => r.join(':')),
      want,
      JSON.stringify(bss),
    );
  }
  assert.equal(pm.bssCard({}, {}).ssid, '—');
  const air = pm.bssCard(
    { band: 'RF_5GHZ' },
    {},
    {},
    { chanBusyTimeFraction: 0.5, rxAirTimeFraction: '0.125' },
  ).airtime;
  assert.deepEqual(air, [
    ['Channel busy', '50.0%'],
    ['RX', '12.5%'],
  ]);
});

test('interfaces: cells by kind, addresses private, counters as bytes; unknown kinds keep their name', () => {
  const cells = (iface, kind) =>
    pm.interfaceCells(iface, kind).map((c) => `${c.label}=${c.value}${c.private ? '*' : ''}`);
  assert.deepEqual(
    cells(
      { ipv4Addresses: ['100.64.0.1/10'], rxBytes: '2048', ethernet: { linkSpeedMbps: 1000, fullDuplex: false } },
      'ethernet',
    ),
    ['IP=100.64.0.1/10*', 'Speed=1 Gbps', 'Duplex=Half', 'RX=2.0 KB', 'TX=—'],
  );
  assert.deepEqual(cells({ bridge: { members: [] } }, 'bridge'), ['Subnet=—*', 'Members=—', 'RX=—', 'TX=—']);
  assert.deepEqual(cells({ up: false, wifi: {} }, 'wifi'), ['Channel=—', 'Status=Down', 'RX=—', 'TX=—']);
  assert.deepEqual(cells({ txStats: { bytes: 0 } }, 'vlan'), ['RX=—', 'TX=0 B']);
  assert.equal(pm.interfaceGroupLabel('ethernet'), 'Ethernet');
  assert.equal(pm.interfaceGroupLabel('vlan'), 'vlan');
});

test('DHCP: the pool from the network of the same domain in any case, lease activity and unnamed hosts', () => {
  const s = pm.dhcpServer(
    {
      domain: 'lan',
      subnet: '192.0.2.0/24',
      ipExhausted: true,
      leases: [
        { hostname: '', dhcpLeaseActive: false, active: true },
        { hostname: 'pc', active: 1 },
      ],
    },
    [
      { domain: 'GUEST', dhcpv4Start: 1, dhcpv4End: 9 },
      { domain: 'LAN', dhcpv4Start: 10, dhcpv4End: 250 },
    ],
    0,
  );
  assert.deepEqual([s.domain, s.colour, s.pool, s.count, s.exhausted], ['lan', 'accent', '.10–.250', '2 leases', true]);
  assert.deepEqual(
    s.leases.map((l) => [l.host, l.active, l.ip, l.left]),
    [
      ['Unnamed', false, '—', '—'],
      ['pc', true, '—', '—'],
    ],
  );
  const bare = pm.dhcpServer({}, undefined, 0);
  assert.deepEqual([bare.domain, bare.colour, bare.pool, bare.count], ['—', 'muted', null, '0 leases']);
});

test('shaping: ACK suppression wins over the CAKE limit, also inside the traffic-control member; empty values dropped', () => {
  const cases = [
    [
      { wanAckSuppression: { htbAckQueueRate: '5', cakeAckFilterAggressive: false, cakeManualRtt: 30 } },
      'ACK suppression|HTB rate=5 Mbps|ACK filter=Normal|Manual RTT=30 ms',
    ],
    [
      { wanTrafficControl: { htbAckQueueRate: 1, cakeManualRtt: 0 } },
      'ACK suppression|HTB rate=1 Mbps|Manual RTT=Auto',
    ],
    [
      { wanTrafficControl: { cakeRateLimit: { bandwidth: 100, ackFilter: '' } } },
      'CAKE rate limit|Bandwidth=100 Mbps|Manual RTT=Auto',
    ],
    [
      { wanCakeRateLimit: { priorityQueueParameter: 'diffserv4' }, wanTrafficControl: {} },
      'CAKE rate limit|Priority queue=diffserv4|Manual RTT=Auto',
    ],
  ];
  for (const [config, want] of cases) {
    const q = pm.qosSection(config);
    assert.equal([q.title, ...q.rows.map((r) => r.join('='))].join('|'), want, JSON.stringify(config));
  }
  assert.equal(pm.qosSection({}), null);
  assert.equal(pm.qosSection(null), null);
});

test('system: boots from the info or its boot record, last reason only when given, crashes default to 0', () => {
  const s = pm.systemFacts(
    { deviceState: { uptimeS: 3600 }, dishId: 'ut-1' },
    {
      hardwareIndex: 'ROUTER_GEN_2',
      boot: { bootcount: 4, lastReason: 'POWER_CYCLE', crashBootCount: '2', countByReason: { 2: 3 } },
    },
  );
  assert.deepEqual(
    [s.uptime, s.boots, s.lastReason, s.crashes, s.hardware, s.bars.length, s.dishId],
    ['1h 0m', 4, 'Last reason: Power cycle', 2, 'GEN 2', 1, 'ut-1'],
  );
  const none = pm.systemFacts({}, null);
  assert.deepEqual(
    [none.uptime, none.boots, none.lastReason, none.crashes, none.hardware, none.dishId],
    ['—', '—', null, 0, '—', null],
  );
});

test('PoE: none without stats; power and voltage rows; fault counters above zero only', () => {
  assert.equal(pm.poeFacts(undefined), null);
  const p = pm.poeFacts({
    poeState: 'POE_STATE_ON',
    poePower: '12.34',
    poeFaultsOvervoltage: 3,
    poeFaultsUndervoltage: 0,
  });
  assert.equal(p.state.style, 'active');
  assert.deepEqual(p.rows, [['Power', '12.3 W']]);
  assert.deepEqual(p.faults, [['Overvoltage', '3']]);
  assert.deepEqual(pm.poeFacts({ vsnsVin: 48 }).faults, []);
});
