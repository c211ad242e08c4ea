// What the uploads let out, in Chromium: the redaction passes case by case,
// the support bundle's shape, the firmware-snapshot schedule on a fake UTC
// clock, and the analytics errors' texts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer({
    pages: {
      '/uploads-test.html':
        '<!doctype html><html lang="en"><head><meta charset="utf-8"></head><body><script src="/__test__/uploads.js"></script></body></html>',
    },
  });
  browser = await openBrowser();
  page = await browser.newPage();
  await page.goto(`${server.origin}/uploads-test.html`);
  await page.waitForFunction(() => window.__uploads);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const R = '[REDACTED]';

// [name, pass, input, expected]; "bundle" runs passes 1 and 2 as the support
// bundle does, "ids" the firmware snapshot's third pass.
const kRedactionCases = [
  ['a listed key (wanIp) goes by its key', 'bundle', { wanIp: '1.2.3.4' }, { wanIp: R }],
  [
    'an unlisted key goes by its IPv4 value',
    'bundle',
    { resolver: '8.8.8.8', note: 'up 8.8.8.8' },
    { resolver: R, note: 'up 8.8.8.8' },
  ],
  ['a private IPv4 value goes too', 'bundle', { gateway: '192.168.1.1' }, { gateway: R }],
  [
    'MAC values with either separator',
    'bundle',
    { a: '02:00:00:00:00:01', b: 'AA-BB-CC-DD-EE-FF', c: 'mac 02:00:00:00:00:01' },
    { a: R, b: R, c: 'mac 02:00:00:00:00:01' },
  ],
  ['an IPv6 value', 'bundle', { v6: '2001:db8::1', text: 'fe80::1 is local' }, { v6: R, text: 'fe80::1 is local' }],
  [
    'device_id keeps its value',
    'bundle',
    { deviceId: 'ut01000000-00000000-00fa1e01' },
    { deviceId: 'ut01000000-00000000-00fa1e01' },
  ],
  [
    'an object under hardwareVersion is kept unexamined',
    'bundle',
    { hardwareVersion: { ip: '8.8.8.8', lat: 1 } },
    { hardwareVersion: { ip: '8.8.8.8', lat: 1 } },
  ],
  [
    'gps_ and location keys',
    'bundle',
    { gpsStats: { gpsSats: 9 }, locationSource: 'x', dishLocation: 'y', uplinkAddress: 'z' },
    { gpsStats: R, locationSource: R, dishLocation: R, uplinkAddress: R },
  ],
  [
    'lla: lat and lon by key, alt by context',
    'bundle',
    { lla: { lat: 52.5, lon: 13.4, alt: 41.2 } },
    { lla: { lat: R, lon: R, alt: R } },
  ],
  [
    'the location answer goes whole',
    'bundle',
    { getLocation: { lla: { lat: 1 }, source: 'GNC_FUSED' } },
    { getLocation: R },
  ],
  ['a top-level alt is kept', 'bundle', { alt: 41.2 }, { alt: 41.2 }],
  [
    'ecef x, y and z are coordinates too',
    'bundle',
    { position: { ecef: { x: 3.7e6, y: 8.9e5, z: 5.0e6 }, x: 1 } },
    { position: { ecef: { x: R, y: R, z: R }, x: 1 } },
  ],
  [
    'a coordinate with its unit in the name',
    'bundle',
    { location: { latitude: 1, altitudeMeters: 41 } },
    { location: { latitude: R, altitudeMeters: R } },
  ],
  [
    "a client's byte counters, name and domain; the same counters elsewhere kept",
    'bundle',
    {
      clients: [
        {
          name: 'laptop',
          domain: 'lan',
          rxStats: { bytes: 10, successBytes: 9, wmmBeBytesFailed: 2, throughputMbpsLast1mAvg: 3, snr: 40 },
          txStats: { throughputMbpsLast_15sAvg: 1 },
        },
      ],
      rxStats: { bytes: 10 },
    },
    {
      clients: [
        {
          name: R,
          domain: R,
          rxStats: { bytes: R, successBytes: R, wmmBeBytesFailed: R, throughputMbpsLast1mAvg: R, snr: 40 },
          txStats: { throughputMbpsLast_15sAvg: R },
        },
      ],
      rxStats: { bytes: 10 },
    },
  ],
  [
    'lease list: upload and download counters',
    'bundle',
    { leases: [{ uploadMb: 5, downloadMb: 7, active: true }] },
    { leases: [{ uploadMb: R, downloadMb: R, active: true }] },
  ],
  [
    'e-mail, phone, secret and token texts; numbers under those keys kept',
    'bundle',
    {
      userEmail: 'a@b.example',
      emailCount: 3,
      phoneNumber: '+49 30 1234',
      clientSecret: 's3',
      authToken: 'tkn',
      tokenTtl: 60,
    },
    { userEmail: R, emailCount: 3, phoneNumber: R, clientSecret: R, authToken: R, tokenTtl: 60 },
  ],
  [
    'only the public IPv4 in a text is replaced',
    'ids',
    { note: 'wan 203.0.113.5 lan 192.168.1.10' },
    { note: `wan ${R} lan 192.168.1.10` },
  ],
  [
    'two keys holding MAC addresses are numbered',
    'ids',
    { '02:00:00:00:00:01': 1, 'peer-02:00:00:00:00:02': 2, plain: 3 },
    { [`${R}-1`]: 1, [`peer-${R}-2`]: 2, plain: 3 },
  ],
  [
    'terminal and router ids in texts, identifier keys, client names',
    'ids',
    {
      log: 'ut01000000-00000000-00fa1e01 via Router-0123456789ABCDEF01',
      ssid: 'home',
      id: 'x',
      psk: 'p',
      count: 4,
      clients: [{ name: 'tv', iface: 'ETH' }],
    },
    { log: `${R} via ${R}`, ssid: R, id: R, psk: R, count: 4, clients: [{ name: R, iface: 'ETH' }] },
  ],
];

test('the redaction passes, case by case', async () => {
  const results = await page.evaluate((cases) => {
    const { redaction, diagnostics } = window.__uploads;
    return cases.map(([name, pass, input]) => {
      const out =
        pass === 'bundle'
          ? redaction.redactByKeyContext(diagnostics.sanitiseBundle(input))
          : redaction.redactIdentifiers(input);
      return [name, out];
    });
  }, kRedactionCases);
  for (const [i, [name, out]] of results.entries()) assert.deepEqual(out, kRedactionCases[i][3], name);
});

test('private IPv4 ranges, key normalisation and the error-text pass', async () => {
  const r = await page.evaluate(() => {
    const { redaction } = window.__uploads;
    const ips = [
      '10.1.2.3',
      '127.0.0.1',
      '192.168.100.1',
      '172.16.0.1',
      '172.31.9.9',
      '172.32.0.1',
      '100.64.0.1',
      '100.127.0.1',
      '100.128.0.1',
      '169.254.1.1',
      '8.8.8.8',
      '192.169.0.1',
    ];
    return {
      private: Object.fromEntries(ips.map((ip) => [ip, redaction.isPrivateIpv4(ip)])),
      keys: ['popPingLatencyMs', 'ipv4WanAddress', 'rx_stats', '', 'ID'].map(redaction.normaliseKey),
      error: redaction.redactErrorText(
        'TypeError: fetch http://192.168.1.1:9000/x failed for bob@example.com (fe80:0:0:0:1:2:3:4)\n    at run (/home/alice/talvo/app.js:12:5)\n    at C:\\Users\\carol\\app.js:3:1',
      ),
    };
  });
  assert.deepEqual(r.private, {
    '10.1.2.3': true,
    '127.0.0.1': true,
    '192.168.100.1': true,
    '172.16.0.1': true,
    '172.31.9.9': true,
    '172.32.0.1': false,
    '100.64.0.1': true,
    '100.127.0.1': true,
    '100.128.0.1': false,
    '169.254.1.1': true,
    '8.8.8.8': false,
    '192.169.0.1': false,
  });
  assert.deepEqual(r.keys, ['pop_ping_latency_ms', 'ipv4_wan_address', 'rx_stats', '', 'id']);
  for (const gone of ['192.168.1.1', 'bob@example.com', 'fe80', 'alice', 'carol'])
    assert.ok(!r.error.includes(gone), `${gone} in ${r.error}`);
  // What the error says and where it broke stays.
  for (const kept of ['TypeError: fetch http://', 'failed for', 'talvo/app.js:12:5', 'app.js:3:1'])
    assert.ok(r.error.includes(kept), `${kept} lost from ${r.error}`);
});

test('the support bundle: request lists, errors kept, keys in order, no coordinate or address left', async () => {
  const r = await page.evaluate(async () => {
    const { diagnostics } = window.__uploads;
    const asked = { dish: [], router: [] };
    const dish = async (name) => {
      asked.dish.push(name);
      if (name === 'dish_get_emc') throw new Error('Unimplemented: dish_get_emc at 192.168.100.1');
      if (name === 'get_location')
        return JSON.stringify({
          getLocation: {
            lla: { lat: 52.5163, lon: 13.3777, alt: 41.2 },
            ecef: { x: 3783000.5, y: 899000.25, z: 5038000.75 },
            source: 'GNC_FUSED',
          },
        });
      if (name === 'get_status')
        return { dishGetStatus: { deviceInfo: { id: 'ut01000000-00000000-00fa1e01', hardwareVersion: 'rev4_prod1' } } };
      return {};
    };
    const router = async (name) => {
      asked.router.push(name);
      if (name === 'get_status')
        return {
          wifiGetStatus: {
            clients: [
              { name: 'Work laptop', macAddress: '02:00:00:00:00:01', ipAddress: '192.0.2.10', givenName: 'desk' },
            ],
          },
        };
      return {};
    };
    const offlineRouter = await diagnostics.collectEndpointData(dish, router, true, false);
    const routerAskedOffline = asked.router.length;
    const endpoints = await diagnostics.collectEndpointData(dish, router, true, true);
    const telemetry = {
      dishOnline: true,
      routerOnline: true,
      download: 120.5,
      upload: 12,
      latency: 31,
      dropRate: 0,
      obstruction: { fractionObstructed: 1.5 },
      satellites: 12,
      power: null,
      device: { uptimeSeconds: 3600, hardwareVersion: 'rev4_prod1', softwareVersion: '—' },
    };
    const bundle = diagnostics.buildDiagnosticsPayload(
      {
        description: `  ${'x'.repeat(2100)}  `,
        deviceId: 'abc',
        version: '1.2.3',
        platform: 'linux x86_64',
        telemetry,
        endpoints,
      },
      new Date('2026-03-10T10:00:00Z'),
    );
    const empty = diagnostics.buildDiagnosticsPayload({
      description: 'help',
      telemetry: null,
      endpoints: { dish: {}, router: {} },
    });
    return {
      asked,
      routerAskedOffline,
      offlineRouter: offlineRouter.router,
      lists: [diagnostics.DISH_ENDPOINTS.length, diagnostics.ROUTER_ENDPOINTS.length],
      keys: Object.keys(bundle),
      app: bundle.app,
      telemetryKeys: Object.keys(bundle.telemetry),
      summary: bundle.telemetry.summary,
      descriptionLength: bundle.description.length,
      timestamp: bundle.timestamp,
      emc: bundle.endpoints.dish.dish_get_emc,
      location: bundle.endpoints.dish.get_location,
      routerStatus: bundle.endpoints.router.get_status,
      text: JSON.stringify(bundle),
      empty: [empty.deviceId, empty.telemetry, empty.app.version],
      checks: ['', '   ', 'x'.repeat(9), 'x'.repeat(10), 'x'.repeat(2000), 'x'.repeat(2001)].map((d) =>
        diagnostics.validateDescription(d),
      ),
    };
  });
  assert.equal(r.routerAskedOffline, 0, 'an offline router is not asked');
  assert.deepEqual(r.offlineRouter, {});
  assert.deepEqual(r.lists, [14, 19]);
  assert.equal(r.asked.dish.length, 28);
  assert.equal(r.asked.router.length, 19);
  assert.deepEqual(r.keys, ['bundleVersion', 'timestamp', 'deviceId', 'description', 'app', 'telemetry', 'endpoints']);
  assert.deepEqual(Object.keys(r.app), ['version', 'edition', 'platform']);
  assert.deepEqual(r.app, { version: '1.2.3', edition: 'pro', platform: 'linux x86_64' });
  assert.deepEqual(r.telemetryKeys, ['dishOnline', 'routerOnline', 'summary']);
  assert.deepEqual(r.summary, {
    download: 120.5,
    upload: 12,
    latency: 31,
    dropRate: 0,
    obstructionFraction: 1.5,
    satellites: 12,
    power: null,
    uptimeSeconds: 3600,
    hardwareVersion: 'rev4_prod1',
    softwareVersion: null,
  });
  assert.equal(r.descriptionLength, 2000);
  assert.equal(r.timestamp, '2026-03-10T10:00:00.000Z');
  assert.deepEqual(
    r.emc,
    { _error: 'Unimplemented: dish_get_emc at 192.168.100.1' },
    'an error entry is kept as it is',
  );
  assert.deepEqual(r.location, { getLocation: R });
  assert.deepEqual(r.routerStatus, {
    wifiGetStatus: { clients: [{ name: R, macAddress: R, ipAddress: R, givenName: R }] },
  });
  for (const leak of [
    '52.5163',
    '13.3777',
    '41.2',
    '3783000',
    '899000',
    '5038000',
    '02:00:00:00:00:01',
    'Work laptop',
    'desk',
    '192.0.2.10',
  ]) {
    assert.ok(!r.text.includes(leak), `${leak} left in the bundle`);
  }
  assert.deepEqual(r.empty, [null, { dishOnline: false, routerOnline: false, summary: {} }, null]);
  const messages = r.checks.map((c) => (c.valid ? 'valid' : c.message));
  assert.deepEqual(messages, [
    'Please describe your issue before submitting.',
    'Please describe your issue before submitting.',
    'Description must be at least 10 characters.',
    'valid',
    'valid',
    'Description must be 2000 characters or fewer.',
  ]);
});

test('firmware snapshots on a fake UTC clock: hourly attempts, one accepted a day, full on new firmware', async () => {
  const r = await page.evaluate(async () => {
    const { insights, diagnostics } = window.__uploads;
    let now = Date.parse('2026-03-10T10:00:00Z');
    let record = { enabled: true };
    const sent = [];
    let surveys = 0;
    let accept = true;
    const report = {
      schema: { source: 'bundled', dish: 'abc', router: null },
      commands: { dish: ['get_status'] },
      dish: {
        get_status: {
          dishGetStatus: {
            deviceInfo: { id: 'ut01000000-00000000-00fa1e01', hardwareVersion: 'rev4_prod1' },
            popPingLatencyMs: 31,
            position: { ecef: { x: 1, y: 2, z: 3 } },
          },
        },
        get_device_info: { getDeviceInfo: { deviceInfo: { id: 'ut01000000-00000000-00fa1e01' } } },
        get_history: { dishGetHistory: { popPingLatencyMs: [30, 31], powerIn: [40] } },
        get_location: { getLocation: { lla: { lat: 52.5, lon: 13.4, alt: 41 }, ecef: { x: 1, y: 2, z: 3 } } },
      },
      router: { get_status: { wifiGetStatus: { clients: [{ name: 'tv', macAddress: '02:00:00:00:00:02' }] } } },
    };
    const fs = insights.createFirmwareSnapshots({
      collect: async (dish, routerOn) => {
        surveys += 1;
        return JSON.stringify({ ...report, asked: [dish, routerOn] });
      },
      submit: async (text) => {
        sent.push(JSON.parse(text));
        return { success: accept, error: accept ? null : 'Server returned an error (500).' };
      },
      sanitise: async () => diagnostics.sanitiseBundle,
      host: { appVersion: async () => '1.2.3', osType: async () => 'linux', osArch: async () => 'x86_64' },
      now: () => now,
    });
    const at = (iso) => (now = Date.parse(iso));
    const steps = [];
    const step = async (label, id, fw) =>
      steps.push([label, await fs.consider(id, 'rev4_prod1', fw, 'DE'), sent.length]);

    await step('not started', 'ut01000000-00000000-00fa1e01', 'fw1');
    fs.start(
      () => record,
      (p) => (record = { ...record, ...p }),
      () => {},
      'pro',
      () => true,
      () => false,
    );
    await new Promise((r) => setTimeout(r, 0));
    const id = 'ut01000000-00000000-00fa1e01';
    await step('first: full', id, 'fw1');
    at('2026-03-10T10:30:00Z');
    await step('30 min later: no attempt', id, 'fw1');
    at('2026-03-10T12:30:00Z');
    await step('later that day: already accepted', id, 'fw1');
    at('2026-03-11T09:00:00Z');
    await step('next day, same firmware: heartbeat', id, 'fw1');
    at('2026-03-12T09:00:00Z');
    await step('firmware changed: full', id, 'fw2');
    const full = sent[0];
    const heartbeat = sent[1];
    const datesAfter = { ...record.lastSnapshotDates };

    // Accepted at 23:50: the next day's one may come once the hour is up.
    at('2026-03-12T23:50:00Z');
    await step('other dish at 23:50', 'ut2', 'fw1');
    at('2026-03-13T00:10:00Z');
    await step('00:10, within the hour', 'ut2', 'fw1');
    at('2026-03-13T00:51:00Z');
    await step('00:51, a new UTC day', 'ut2', 'fw1');

    // A refused upload waits an hour and leaves the day unmarked.
    accept = false;
    at('2026-03-14T10:00:00Z');
    await step('refused at 10:00', 'ut3', 'fw1');
    at('2026-03-14T10:59:00Z');
    await step('10:59', 'ut3', 'fw1');
    accept = true;
    at('2026-03-14T11:00:00Z');
    await step('11:00, tried again', 'ut3', 'fw1');

    at('2026-03-15T11:00:00Z');
    record = { ...record, lastFirmwareVersions: { ...record.lastFirmwareVersions, unknown: 'fw1' } };
    await step('blank id: heartbeat', '', 'fw1');
    const blankHeartbeat = sent[sent.length - 1];
    at('2026-03-16T11:00:00Z');
    await step('blank id: full', ' ', 'fw9');
    const blankFull = sent[sent.length - 1];

    record = { ...record, enabled: false };
    const surveysBefore = surveys;
    at('2026-03-20T11:00:00Z');
    await step('switched off in the settings', 'ut4', 'fw1');
    const surveysWhileOff = surveys - surveysBefore;
    record = { ...record, enabled: true };
    fs.stop();
    await step('stopped', 'ut4', 'fw1');

    return {
      steps,
      fullKeys: Object.keys(full),
      full,
      heartbeat,
      blankHeartbeat,
      blankFullId: blankFull.dish.get_status.dishGetStatus.deviceInfo.id,
      expectedId: await insights.sha256Hex(insights.kAnonymisationPrefix + id),
      prefixLength: insights.kAnonymisationPrefix.length,
      datesAfter,
      versions: record.lastFirmwareVersions,
      surveysWhileOff,
    };
  });
  assert.deepEqual(
    r.steps.map(([label, outcome, count]) => [label, outcome, count]),
    [
      ['not started', 'idle', 0],
      ['first: full', 'sent-full', 1],
      ['30 min later: no attempt', 'throttled', 1],
      ['later that day: already accepted', 'done-today', 1],
      ['next day, same firmware: heartbeat', 'sent-heartbeat', 2],
      ['firmware changed: full', 'sent-full', 3],
      ['other dish at 23:50', 'sent-full', 4],
      ['00:10, within the hour', 'throttled', 4],
      ['00:51, a new UTC day', 'sent-heartbeat', 5],
      ['refused at 10:00', 'refused', 6],
      ['10:59', 'throttled', 6],
      ['11:00, tried again', 'sent-full', 7],
      ['blank id: heartbeat', 'sent-heartbeat', 8],
      ['blank id: full', 'sent-full', 9],
      ['switched off in the settings', 'disabled', 9],
      ['stopped', 'idle', 9],
    ],
  );
  assert.equal(r.prefixLength, 37);
  assert.deepEqual(r.fullKeys, [
    'hw_revision',
    'fw_version',
    'country_code',
    'app_version',
    'edition',
    'os',
    'arch',
    'snapshot_type',
    'timestamp',
    'schema',
    'commands',
    'dish',
    'router',
  ]);
  assert.equal(r.full.snapshot_type, 'full');
  assert.deepEqual(
    [r.full.app_version, r.full.edition, r.full.os, r.full.arch, r.full.country_code],
    ['1.2.3', 'pro', 'Linux', 'x86_64', 'DE'],
  );
  assert.equal(r.full.timestamp, '2026-03-10T10:00:00.000Z');
  assert.deepEqual(r.full.schema, { source: 'bundled', dish: 'abc', router: null });
  assert.equal(r.full.dish.get_status.dishGetStatus.deviceInfo.id, r.expectedId);
  assert.equal(r.full.dish.get_device_info.getDeviceInfo.deviceInfo.id, r.expectedId);
  assert.equal(r.full.dish.get_status.dishGetStatus.popPingLatencyMs, R, 'history series go');
  assert.equal(r.full.dish.get_history.dishGetHistory.popPingLatencyMs, R);
  assert.deepEqual(r.full.dish.get_history.dishGetHistory.powerIn, [40]);
  assert.equal(r.full.dish.get_location, R, 'the request name itself names a location');
  assert.deepEqual(r.full.dish.get_status.dishGetStatus.position, { ecef: { x: R, y: R, z: R } });
  assert.deepEqual(r.full.router.get_status.wifiGetStatus.clients, [{ name: R, macAddress: R }]);
  assert.ok(!JSON.stringify(r.full).includes('ut01000000'), 'the dish id never leaves');
  assert.deepEqual(Object.keys(r.heartbeat), [
    'hw_revision',
    'fw_version',
    'app_version',
    'snapshot_type',
    'timestamp',
    'dish',
  ]);
  assert.deepEqual(r.heartbeat.dish, { get_status: { dishGetStatus: { deviceInfo: { id: r.expectedId } } } });
  assert.equal(r.blankHeartbeat.dish, undefined, 'a blank id gives no digest');
  assert.equal(r.blankFullId, R, 'the full snapshot keeps the redaction text');
  assert.deepEqual(r.datesAfter, { [`ut01000000-00000000-00fa1e01`]: '2026-03-12' });
  assert.equal(r.versions['ut01000000-00000000-00fa1e01'], 'fw2');
  assert.equal(r.surveysWhileOff, 0, 'no survey runs while switched off');
});

test('analytics errors are sent without addresses, e-mail addresses or home paths', async () => {
  const payload = await page.evaluate(async () => {
    const { createAnalytics } = window.__uploads;
    const none = () => 0;
    const a = createAnalytics({
      submit: async () => ({ success: true }),
      timers: { setTimeout: none, clearTimeout: none, setInterval: none, clearInterval: none },
      target: new EventTarget(),
    });
    a.start(
      () => ({}),
      () => {},
      null,
      'pro',
    );
    const err = new Error('no route to 192.168.1.1 or 203.0.113.9 for me@example.org');
    err.stack = `Error: ${err.message}\n    at load (/Users/dana/Library/talvo/main.js:10:3)`;
    await a.captureError(err);
    await a.captureError('rejected: ut01000000-00000000-00fa1e01 offline');
    const p = a.buildPayload();
    a.stop();
    return p.errors;
  });
  assert.equal(payload.length, 2);
  const text = JSON.stringify(payload);
  for (const gone of ['192.168.1.1', '203.0.113.9', 'me@example.org', 'dana', 'ut01000000'])
    assert.ok(!text.includes(gone), `${gone} in ${text}`);
  assert.match(payload[0].message, /^no route to \[REDACTED\] or \[REDACTED\] for \[REDACTED\]$/);
  assert.match(payload[0].stack_trace, /main\.js:10:3/);
});
