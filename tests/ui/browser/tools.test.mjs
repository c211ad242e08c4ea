// The Tools view in Chromium with the fake bridge: the ping comparison and
// its verdicts, traceroute, DNS and the port check, the one busy flag, the
// iperf3 server choice with its duration lock, its run, cancel and history,
// and which results are saved as diagnostic results.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startupDone, storedConfig, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();
const kNow = Date.parse('2026-12-15T12:00:00Z');
const kTerminal = 'ut-tools-1';

const extra = {
  is_autostart_launch: true,
  insert_diagnostic_result_cmd: 1,
  router_request: '{}',
  fetch_public_ip: { error: 'offline' },
};

// Answers the test releases by hand: `hold(cmd)` makes every call of cmd
// wait until `release(cmd, value)` (a value, or { error }).
const kHoldScript = `
  window.__held = {};
  window.__hold = (cmd) => window.__TALVO_FAKE_BRIDGE__.setAnswer(cmd, (args) =>
    new Promise((res, rej) => (window.__held[cmd] ??= []).push({ args, res, rej })));
  window.__release = (cmd, value) => {
    const h = window.__held[cmd].shift();
    if (value && typeof value === 'object' && typeof value.error === 'string') h.rej(value.error);
    else h.res(value);
  };
  window.__pending = (cmd) => (window.__held[cmd] ?? []).length;
`;

async function openTools({ fs, terminal = true, colorScheme, viewport, clock } = {}) {
  const page = await openApp({ extra, fs, script: kHoldScript, colorScheme, clock });
  if (viewport) await page.setViewportSize(viewport);
  await startupDone(page);
  if (terminal) {
    await page.evaluate((id) => {
      window.__TALVO_FAKE_BRIDGE__.emit(
        'collector:dish',
        JSON.stringify({ dishGetStatus: { deviceInfo: { id, hardwareVersion: 'rev4_prod1' }, popPingLatencyMs: 30 } }),
      );
    }, kTerminal);
    await page.waitForFunction(() => window.talvo.telemetry().getTerminalId());
  }
  await page.evaluate(() => window.talvo.controller().switchView('tools'));
  await page.waitForSelector('#tool-ping [data-ref="ping-run"]');
  await page.waitForFunction(() => document.querySelector('[data-ref="iperf-duration"]')?.children.length === 5);
  return page;
}
const callsOf = (page, cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args), cmd);
const setAnswer = (page, cmd, value) =>
  page.evaluate(([c, v]) => window.__TALVO_FAKE_BRIDGE__.setAnswer(c, v), [cmd, value]);
const hold = (page, cmd) => page.evaluate((c) => window.__hold(c), cmd);
const release = (page, cmd, value) => page.evaluate(([c, v]) => window.__release(c, v), [cmd, value]);
const pending = (page, cmd, n = 1) => page.waitForFunction(([c, k]) => window.__pending(c) >= k, [cmd, n]);
const card = (page, tool) => page.locator(`[data-results="${tool}"] .tool-card`).first();
const cardStatus = (page, tool, status) =>
  page.waitForFunction(
    ([tl, s]) => document.querySelector(`[data-results="${tl}"] .tool-card`)?.dataset.status === s,
    [tool, status],
  );
const cells = (page, row) =>
  page.$$eval(`[data-results="ping"] .tool-card:first-child [data-row="${row}"] .ping-compare-cell`, (c) =>
    c.map((x) => x.textContent),
  );
const saved = async (page) =>
  (await callsOf(page, 'insert_diagnostic_result_cmd')).map((a) => ({
    ...a,
    paramsJson: JSON.parse(a.paramsJson ?? 'null'),
    resultJson: JSON.parse(a.resultJson),
  }));

const samples = (latencies) => latencies.map((v, i) => ({ seq: i + 1, latencyMs: v }));
const native = (avg, loss, sent = 10) =>
  JSON.stringify({ min: avg - 2, avg, max: avg + 3, packetLoss: loss, sent, output: `${sent} packets transmitted` });
const router = (latencies) => JSON.stringify({ reachable: true, samples: samples(latencies) });

test('ping compares both paths: each verdict, brackets, router unavailable, loss per cent', async () => {
  const page = await openTools();
  // target typed → address sent; answers → verdict, router columns, router loss cell.
  const cases = [
    {
      name: 'healthy',
      target: ' 192.0.2.7 ',
      address: '192.0.2.7',
      native: native(32, 0),
      router: router(Array(10).fill(20)),
      verdict: 'healthy',
      routerLoss: '0.0%',
      avgDelta: '+12.0 ms',
    },
    {
      name: 'IPv6 literal in brackets, router says unreachable',
      target: '[2001:db8::1]',
      address: '2001:db8::1',
      native: native(30, 0),
      router: JSON.stringify({ reachable: false, samples: [] }),
      verdict: 'router-unavailable',
      routerLoss: null,
    },
    {
      name: 'router call fails',
      target: '192.0.2.8',
      address: '192.0.2.8',
      native: native(30, 0),
      router: { error: 'Connection failed: refused' },
      verdict: 'router-unavailable',
      routerLoss: null,
    },
    {
      name: '2 router timeouts of 10 give 20 % and point upstream',
      target: '192.0.2.9',
      address: '192.0.2.9',
      native: native(40, 20),
      router: router([20, null, 21, 22, null, 20, 20, 20, 20, 20]),
      verdict: 'upstream',
      routerLoss: '20.0%',
    },
    {
      name: 'clean router, lossy computer',
      target: '192.0.2.10',
      address: '192.0.2.10',
      native: native(90, 10),
      router: router(Array(10).fill(20)),
      verdict: 'local-network',
      routerLoss: '0.0%',
      avgDelta: '+70.0 ms',
    },
    {
      name: '45 ms apart at 0.5 % loss each',
      target: '192.0.2.11',
      address: '192.0.2.11',
      native: native(65, 0.5, 200),
      router: router([...Array(199).fill(20), null]),
      verdict: 'inconclusive',
      routerLoss: '0.5%',
      avgDelta: '+45.0 ms',
    },
    {
      name: 'this computer cannot ping at all',
      target: '192.0.2.12',
      address: '192.0.2.12',
      native: { error: 'Permission denied' },
      router: router(Array(10).fill(20)),
      verdict: 'local-network',
      routerLoss: '0.0%',
      deviceLoss: '100.0%',
    },
  ];
  for (const c of cases) {
    await setAnswer(page, 'native_ping_multi', c.native);
    await setAnswer(page, 'router_ping_multi', c.router);
    await page.fill('[data-ref="ping-target"]', c.target);
    await page.press('[data-ref="ping-target"]', 'Enter');
    await cardStatus(page, 'ping', 'complete');
    const verdict = await card(page, 'ping').locator('.tool-verdict').getAttribute('data-verdict');
    assert.equal(verdict, c.verdict, c.name);
    const sent = (await callsOf(page, 'native_ping_multi')).at(-1);
    assert.deepEqual(sent, { address: c.address, count: 10 }, c.name);
    assert.deepEqual((await callsOf(page, 'router_ping_multi')).at(-1), { address: c.address, count: 10 }, c.name);
    const loss = await cells(page, 'loss');
    if (c.routerLoss === null) assert.equal(loss.length, 1, `${c.name}: only this computer's column`);
    else assert.equal(loss[1], c.routerLoss, c.name);
    if (c.deviceLoss) assert.equal(loss[0], c.deviceLoss, c.name);
    if (c.avgDelta) assert.equal((await cells(page, 'avg'))[2], c.avgDelta, c.name);
  }
  // The verdict's bold lead-in is the catalogue's markup; nothing else is.
  const verdictHtml = await card(page, 'ping').locator('.tool-verdict-text').innerHTML();
  assert.match(verdictHtml, /^<b>Local network issue likely\.<\/b>/);
  assert.match(
    await card(page, 'ping').locator('.tool-card-meta').textContent(),
    /^10 packets sent · both paths · (\d+ms|-)$/,
  );
  assert.equal(await page.locator('[data-results="ping"] .tool-card').count(), cases.length, 'newest first, all kept');
  // The router's raw lines.
  await setAnswer(page, 'native_ping_multi', native(30, 0, 2));
  await setAnswer(page, 'router_ping_multi', router([12.34, null]));
  await page.click('#tool-ping [data-ref="ping-count"] [data-value="25"]');
  await page.click('[data-ref="ping-run"]');
  await cardStatus(page, 'ping', 'complete');
  assert.equal((await callsOf(page, 'native_ping_multi')).at(-1).count, 25);
  const raw = await card(page, 'ping').locator('pre').allTextContents();
  assert.deepEqual(raw, ['2 packets transmitted', 'seq 1  12.3 ms\nseq 2  timeout']);

  // Empty target: a warning, no call.
  const before = (await callsOf(page, 'native_ping_multi')).length;
  await page.fill('[data-ref="ping-target"]', ' [] ');
  await page.click('[data-ref="ping-run"]');
  assert.equal(await page.textContent('#tool-ping [data-ref="inline-action-status"]'), 'Please enter a target address');
  assert.equal((await callsOf(page, 'native_ping_multi')).length, before);

  // Every completed ping is saved with its comparison.
  const rows = await saved(page);
  assert.equal(rows.length, cases.length + 1);
  assert.deepEqual(
    rows.map((r) => [r.tool, r.target, r.deviceId, r.sessionId, r.paramsJson.packets, r.resultJson.verdict]),
    [
      ...cases.map((c) => ['ping', c.address, kTerminal, null, 10, c.verdict]),
      ['ping', '192.0.2.12', kTerminal, null, 25, 'upstream'],
    ],
  );
  assert.equal(rows[0].resultJson.router.avgMs, 20);
  await page.close();
  ctx.browser.check();
});

test('a ping shows this computer first, then both; the busy flag holds every tool', async () => {
  const page = await openTools();
  await hold(page, 'router_ping_multi');
  await setAnswer(page, 'native_ping_multi', native(30, 0));
  await setAnswer(page, 'traceroute_host', ' 1  192.0.2.1  1.0 ms');
  await setAnswer(
    page,
    'dns_lookup',
    JSON.stringify({ success: true, records: ['192.0.2.80'], queryTimeMs: 3.2, rawOutput: 'x' }),
  );
  await page.fill('[data-ref="ping-target"]', '<img src=x onerror="window.__pwned=1">');
  await page.click('[data-ref="ping-run"]');
  await cardStatus(page, 'ping', 'partial');
  assert.equal(
    await page.locator('[data-results="ping"] .tool-card .ping-compare-cell .tool-spinner').count(),
    4,
    'every row of the router column waits',
  );
  assert.equal((await cells(page, 'avg'))[0], '30.0 ms');
  assert.equal(
    await card(page, 'ping').locator('.tool-card-title').textContent(),
    '<img src=x onerror="window.__pwned=1">',
  );
  assert.equal(await page.isDisabled('[data-ref="ping-run"]'), true);
  assert.equal(await page.textContent('[data-ref="ping-run"]'), 'Running...');

  // Every other tool's run does nothing meanwhile.
  await page.click('[data-tool="trace"]');
  await page.click('[data-ref="trace-run"]');
  await page.click('[data-tool="dns"]');
  await page.click('[data-ref="dns-run"]');
  await page.click('[data-tool="port"]');
  await page.click('[data-ref="port-run"]');
  await page.click('[data-tool="iperf"]');
  await page.click('[data-ref="iperf-run"]');
  for (const cmd of ['traceroute_host', 'dns_lookup', 'check_port', 'run_iperf'])
    assert.equal((await callsOf(page, cmd)).length, 0, cmd);

  await release(page, 'router_ping_multi', router(Array(10).fill(20)));
  await cardStatus(page, 'ping', 'complete');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.click('[data-tool="ping"]');
  assert.equal(await page.textContent('[data-ref="ping-run"]'), 'Run Ping');
  assert.equal(await page.isDisabled('[data-ref="ping-run"]'), false);

  // Once free, the traceroute runs, is shown and saved.
  await page.click('[data-tool="trace"]');
  await page.fill('[data-ref="trace-target"]', '[2001:db8::2]');
  await page.click('[data-ref="trace-run"]');
  await cardStatus(page, 'trace', 'complete');
  assert.deepEqual((await callsOf(page, 'traceroute_host')).at(-1), { address: '2001:db8::2' });
  assert.equal(await card(page, 'trace').locator('pre').textContent(), ' 1  192.0.2.1  1.0 ms');
  await setAnswer(page, 'traceroute_host', { error: 'traceroute: unknown host nowhere.invalid' });
  await page.click('[data-ref="trace-run"]');
  await cardStatus(page, 'trace', 'error');
  assert.deepEqual(await card(page, 'trace').locator('.tool-card-error-title, .tool-card-error').allTextContents(), [
    'Unable to complete traceroute',
    'DNS lookup failed — the hostname could not be resolved',
  ]);
  await page.click('[data-clear="trace"]');
  assert.equal(await page.textContent('[data-results="trace"]'), 'Run a test to see results here');
  const rows = await saved(page);
  assert.deepEqual(
    rows.map((r) => [r.tool, r.target, r.paramsJson]),
    [
      ['ping', '<img src=x onerror="window.__pwned=1">', { packets: 10 }],
      ['trace', '2001:db8::2', null],
    ],
  );
  assert.equal(rows[1].resultJson.rawOutput, ' 1  192.0.2.1  1.0 ms');
  await page.close();
  ctx.browser.check();
});

test('DNS and port check: what is shown, what is saved and what is not', async () => {
  const page = await openTools();
  await page.click('[data-tool="dns"]');
  assert.deepEqual(await page.$$eval('[data-ref="dns-type"] [data-value]', (b) => b.map((x) => x.dataset.value)), [
    'A',
    'AAAA',
    'MX',
    'TXT',
    'CNAME',
    'NS',
  ]);
  assert.deepEqual(await page.$$eval('[data-ref="dns-server"] option', (o) => o.map((x) => x.value)), [
    '',
    '8.8.8.8',
    '1.1.1.1',
    '9.9.9.9',
    '208.67.222.222',
  ]);
  const lookups = [
    {
      type: 'MX',
      server: '1.1.1.1',
      answer: {
        success: true,
        records: ['10 mail.example.net.', '<b>20</b> mx2.example.net.'],
        queryTimeMs: 12.34,
        rawOutput: ';; ANSWER',
      },
      status: 'complete',
      texts: ['12.3 ms', '2'],
    },
    {
      type: 'A',
      server: '',
      answer: { success: false, error: 'could not find host nowhere.invalid', records: [] },
      status: 'error',
      texts: ['DNS lookup failed', 'DNS lookup failed — the hostname could not be resolved'],
    },
  ];
  for (const l of lookups) {
    await setAnswer(page, 'dns_lookup', JSON.stringify(l.answer));
    await page.click(`[data-ref="dns-type"] [data-value="${l.type}"]`);
    await page.selectOption('[data-ref="dns-server"]', l.server);
    await page.fill('[data-ref="dns-hostname"]', ' example.net ');
    await page.press('[data-ref="dns-hostname"]', 'Enter');
    await cardStatus(page, 'dns', l.status);
    assert.deepEqual((await callsOf(page, 'dns_lookup')).at(-1), {
      hostname: 'example.net',
      recordType: l.type,
      server: l.server,
    });
    const texts = await card(page, 'dns')
      .locator(l.status === 'error' ? '.tool-card-error-title, .tool-card-error' : '.tool-stat-value')
      .allTextContents();
    assert.deepEqual(texts, l.texts);
  }
  assert.equal(
    await page.locator('[data-results="dns"] .tool-card').nth(1).locator('.tool-card-meta').textContent(),
    'MX via 1.1.1.1',
  );
  assert.equal(await card(page, 'dns').locator('.tool-card-meta').textContent(), 'A via System Default');
  assert.deepEqual(await page.locator('[data-results="dns"] .dns-record').allTextContents(), [
    '10 mail.example.net.',
    '<b>20</b> mx2.example.net.',
  ]);
  await page.fill('[data-ref="dns-hostname"]', '  ');
  await page.click('[data-ref="dns-run"]');
  assert.equal(await page.textContent('#tool-dns [data-ref="inline-action-status"]'), 'Please enter a hostname');

  await page.click('[data-tool="port"]');
  assert.equal(await page.inputValue('[data-ref="port-port"]'), '443');
  await page.selectOption('[data-ref="port-preset"]', '22');
  assert.equal(await page.inputValue('[data-ref="port-port"]'), '22');
  const checks = [
    { port: '22', answer: { open: true, connectTimeMs: 1.26 }, state: 'Port 22 is Open', time: 'Connect time: 1.3 ms' },
    {
      port: '81',
      answer: { open: false, error: 'Connection refused' },
      state: 'Port 81 is Closed',
      error: 'Connection refused',
    },
  ];
  for (const c of checks) {
    await setAnswer(page, 'check_port', JSON.stringify(c.answer));
    await page.fill('[data-ref="port-port"]', c.port);
    await page.press('[data-ref="port-port"]', 'Enter');
    await cardStatus(page, 'port', 'complete');
    assert.deepEqual((await callsOf(page, 'check_port')).at(-1), {
      host: 'example.com',
      port: Number(c.port),
      timeoutMs: 5000,
    });
    assert.equal(await card(page, 'port').locator('.port-state').textContent(), c.state);
    assert.equal(await card(page, 'port').locator('.port-state strong').count(), 1);
    if (c.time) assert.equal(await card(page, 'port').locator('.text-muted').textContent(), c.time);
    if (c.error) assert.equal(await card(page, 'port').locator('.tool-card-error').textContent(), c.error);
  }
  for (const bad of ['0', '65536', 'ssh', '']) {
    await page.fill('[data-ref="port-port"]', bad);
    await page.click('[data-ref="port-run"]');
    assert.equal(
      await page.textContent('#tool-port [data-ref="inline-action-status"]'),
      'Please enter a valid port number (1–65535)',
      bad,
    );
  }
  assert.equal((await callsOf(page, 'check_port')).length, 2);
  // Only the successful lookup is saved; port checks never.
  const rows = await saved(page);
  assert.deepEqual(
    rows.map((r) => [r.tool, r.target, r.paramsJson]),
    [['dns', 'example.net', { recordType: 'MX', server: '1.1.1.1' }]],
  );
  assert.deepEqual(rows[0].resultJson.records, lookups[0].answer.records);
  assert.equal(typeof rows[0].resultJson.duration, 'number');
  await page.close();
  ctx.browser.check();
});

test('nothing is saved while the terminal is unknown', async () => {
  const page = await openTools({ terminal: false });
  await setAnswer(page, 'native_ping_multi', native(30, 0));
  await setAnswer(page, 'router_ping_multi', router([20]));
  await page.click('[data-ref="ping-run"]');
  await cardStatus(page, 'ping', 'complete');
  assert.equal((await callsOf(page, 'insert_diagnostic_result_cmd')).length, 0);
  await page.close();
  ctx.browser.check();
});

const kOwn = { id: 'own1', name: 'Lab <i>box</i>', server: '127.0.0.1', port: 5202, isDefault: false };
const kPublic = [
  { id: 'he-us', name: 'Public A', server: 'iperf-a.example.net', port: 5201, isDefault: true },
  { id: 'online-eu', name: 'Public B', server: 'iperf-b.example.net', port: 5209, isDefault: true },
];
const history = (n) =>
  Array.from({ length: n }, (_, i) => ({
    id: `h${i}`,
    timestamp: kNow - (i + 1) * 3_600_000 * 7,
    server: '127.0.0.1',
    port: 5202,
    download: 100 + i,
    upload: null,
    duration: 10,
  }));

test('iperf3: server choice, the public-server duration lock, a run with progress, history capped at 10', async () => {
  const config = { version: 26, iperfServers: [...kPublic, kOwn], iperfHistory: history(10) };
  const page = await openTools({ fs: { 'config.json': JSON.stringify(config) }, clock: kNow });
  await page.click('[data-tool="iperf"]');
  const options = await page.$$eval('[data-ref="iperf-server"] option', (o) =>
    o.map((x) => [x.parentElement.label ?? '', x.value, x.textContent]),
  );
  assert.deepEqual(options, [
    ['', '', 'Select server...'],
    ['My Servers', 'custom:127.0.0.1:5202', 'Lab <i>box</i>'],
    ['Public Servers (60s limit)', 'iperf-a.example.net:5201', 'Public A'],
    ['Public Servers (60s limit)', 'iperf-b.example.net:5209', 'Public B'],
  ]);
  assert.equal(
    await page.inputValue('[data-ref="iperf-server"]'),
    'custom:127.0.0.1:5202',
    'the first own server is chosen',
  );
  assert.equal(await page.inputValue('[data-ref="iperf-port"]'), '5202');
  const times = await page.$$eval('[data-ref="iperf-history"] .iperf-history-time', (s) => s.map((x) => x.textContent));
  assert.deepEqual(times.slice(0, 4), ['7h ago', '14h ago', '21h ago', 'Yesterday']);
  assert.equal(times.at(-1), '2 days ago');

  // A public server locks the durations over 60 s; 300 s is refused.
  await page.click('[data-ref="iperf-duration"] [data-value="300"]');
  await page.selectOption('[data-ref="iperf-server"]', 'iperf-b.example.net:5209');
  assert.equal(await page.inputValue('[data-ref="iperf-port"]'), '5209');
  const locked = await page.$$eval('[data-ref="iperf-duration"] [data-value]', (b) =>
    b.map((x) => [x.dataset.value, x.dataset.locked, x.title]),
  );
  assert.deepEqual(locked, [
    ['10', '0', ''],
    ['30', '0', ''],
    ['60', '0', ''],
    ['300', '1', 'Add a custom server to unlock'],
    ['600', '1', 'Add a custom server to unlock'],
  ]);
  await page.click('[data-ref="iperf-run"]');
  assert.equal(
    await page.textContent('#tool-iperf [data-ref="inline-action-status"]'),
    'Extended durations require a custom server',
  );
  await page.click('[data-ref="iperf-duration"] [data-value="600"]', { force: true });
  assert.equal(
    await page.textContent('#tool-iperf [data-ref="inline-action-status"]'),
    'Add a custom server to unlock',
  );
  assert.equal((await callsOf(page, 'check_port')).length + (await callsOf(page, 'run_iperf')).length, 0);

  // An own server runs 300 s; progress follows the live dish throughput.
  await page.selectOption('[data-ref="iperf-server"]', 'custom:127.0.0.1:5202');
  await page.click('[data-ref="iperf-direction"] [data-value="download"]');
  await setAnswer(page, 'check_port', JSON.stringify({ open: true, connectTimeMs: 0.2 }));
  await hold(page, 'run_iperf');
  await page.click('[data-ref="iperf-run"]');
  await pending(page, 'run_iperf');
  assert.deepEqual((await callsOf(page, 'run_iperf'))[0], {
    server: '127.0.0.1',
    port: 5202,
    duration: 300,
    direction: 'download',
  });
  assert.equal(await page.isVisible('[data-ref="iperf-cancel"]'), true);
  assert.equal(await page.textContent('[data-ref="iperf-cancel"]'), 'Stop waiting');
  assert.match(await page.getAttribute('[data-ref="iperf-cancel"]', 'title'), /discards the result/);
  assert.equal(await page.textContent('[data-ref="iperf-provisional"] .iperf-history-values'), 'Connecting...');
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('[data-ref="iperf-progress-text"]'), 'Connecting...', 'no traffic yet');
  // Upload traffic does not count for a download test.
  const dish = (down, up) =>
    page.evaluate(
      ([id, d, u]) =>
        window.__TALVO_FAKE_BRIDGE__.emit(
          'collector:dish',
          JSON.stringify({
            dishGetStatus: {
              deviceInfo: { id, hardwareVersion: 'rev4_prod1' },
              downlinkThroughputBps: d * 1e6,
              uplinkThroughputBps: u * 1e6,
            },
          }),
        ),
      [kTerminal, down, up],
    );
  await dish(0.5, 40);
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('[data-ref="iperf-progress-text"]'), 'Connecting...');
  await dish(180, 2);
  await page.clock.runFor(32_000);
  // 34 s in: (34 000 − 2 000) / 300 000 → 10.7 %.
  await page.waitForFunction(() =>
    /^Testing download… 1[01]%$/.test(document.querySelector('[data-ref="iperf-progress-text"]').textContent),
  );
  await release(
    page,
    'run_iperf',
    JSON.stringify({ success: true, receiverMbps: 181.5, senderMbps: 190.2, sentBytes: 7e9, receivedBytes: 6.8e9 }),
  );
  await page.waitForFunction(
    () => document.querySelector('[data-ref="iperf-progress-text"]').textContent === 'Complete',
  );
  assert.deepEqual(
    await page.$$eval('[data-ref="iperf-stats"] > span', (s) => s.map((x) => x.textContent)).then((s) => s.slice(0, 3)),
    ['127.0.0.1:5202', '300s', 'Transferred 6.33 GB'],
  );
  await page.clock.runFor(1500);
  assert.equal(await page.isVisible('[data-ref="iperf-progress"]'), false);
  assert.equal(await page.isVisible('[data-ref="iperf-run"]'), true);

  // The eleventh result drops the oldest.
  const stored = await storedConfig(page);
  assert.equal(stored.iperfHistory.length, 10);
  assert.deepEqual(
    [stored.iperfHistory[0].download, stored.iperfHistory[0].upload, stored.iperfHistory[0].duration],
    [181.5, null, 300],
  );
  assert.equal(stored.iperfHistory.at(-1).id, 'h8');
  assert.equal(await page.locator('[data-ref="iperf-history"] .iperf-history-row').count(), 10);
  assert.equal(
    await page.locator('[data-ref="iperf-history"] .iperf-history-row').first().textContent(),
    '127.0.0.1:5202↓ 181.50  ↑ —Just now',
  );
  const rows = await saved(page);
  assert.deepEqual(
    rows.map((r) => [r.tool, r.target, r.paramsJson]),
    [['iperf', '127.0.0.1:5202', { direction: 'download', duration: 300 }]],
  );
  assert.equal(rows[0].resultJson.download, 181.5);
  await page.close();
  ctx.browser.check();
});

test('iperf3: an unreachable server, a failed run with retry, and cancel only stops waiting', async () => {
  const config = { version: 26, iperfServers: [kOwn], iperfHistory: [] };
  const page = await openTools({ fs: { 'config.json': JSON.stringify(config) } });
  await page.click('[data-tool="iperf"]');
  assert.equal(await page.textContent('[data-ref="iperf-history"]'), 'No test history yet');

  await setAnswer(page, 'check_port', JSON.stringify({ open: false, error: 'Connection refused' }));
  await page.click('[data-ref="iperf-run"]');
  await page.waitForSelector('[data-ref="iperf-error"]:not(.hidden)');
  assert.deepEqual(
    await page.$$eval('[data-ref="iperf-error-title"], [data-ref="iperf-error-text"]', (e) =>
      e.map((x) => x.textContent),
    ),
    ['Connection failed', 'Server is not reachable — check the address and that the server is running'],
  );
  assert.equal(await page.textContent('[data-ref="iperf-provisional"] .iperf-history-values'), 'Connection refused');
  assert.equal((await callsOf(page, 'run_iperf')).length, 0);

  // A failed pre-check call does not stop the test; a failed run is kept in the history.
  await setAnswer(page, 'check_port', { error: 'check failed' });
  await setAnswer(
    page,
    'run_iperf',
    JSON.stringify({ success: false, error: 'iperf3: error - unable to connect to server: No route to host' }),
  );
  await page.click('[data-ref="iperf-retry"]');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('run_iperf').length === 1);
  await page.waitForFunction(() =>
    document.querySelector('[data-ref="iperf-error-text"]').textContent.startsWith('No route'),
  );
  assert.equal(await page.textContent('[data-ref="iperf-error-title"]'), 'Connection failed');
  let stored = await storedConfig(page);
  assert.deepEqual(
    (({ download, upload, status, success, error }) => ({ download, upload, status, success, error }))(
      stored.iperfHistory[0],
    ),
    {
      download: null,
      upload: null,
      status: 'error',
      success: false,
      error: 'iperf3: error - unable to connect to server: No route to host',
    },
  );
  await setAnswer(page, 'run_iperf', JSON.stringify({ success: false, error: 'iperf3 not installed' }));
  await page.click('[data-ref="iperf-retry"]');
  await page.waitForFunction(
    () => document.querySelector('[data-ref="iperf-error-title"]').textContent === 'iPerf3 not installed',
  );

  // Cancel: the page stops waiting, busy stays until the answer, which is dropped.
  await setAnswer(page, 'check_port', JSON.stringify({ open: true }));
  await hold(page, 'run_iperf');
  await page.click('[data-ref="iperf-run"]');
  await pending(page, 'run_iperf');
  await page.click('[data-ref="iperf-cancel"]');
  assert.equal(await page.textContent('#tool-iperf [data-ref="inline-action-status"]'), 'Test cancelled');
  assert.equal(await page.isVisible('[data-ref="iperf-empty"]'), true);
  await page.click('[data-ref="iperf-run"]');
  assert.equal((await callsOf(page, 'run_iperf')).length, 3, 'still busy: Run does nothing');
  await release(page, 'run_iperf', JSON.stringify({ success: true, receiverMbps: 1, senderMbps: 2 }));
  // Free again once the answer is in: the next Run checks the server.
  await setAnswer(page, 'check_port', JSON.stringify({ open: false }));
  await page.waitForFunction(() => {
    document.querySelector('[data-ref="iperf-run"]').click();
    return window.__TALVO_FAKE_BRIDGE__.callsOf('check_port').length >= 5;
  });
  stored = await storedConfig(page);
  assert.equal(stored.iperfHistory.length, 2, 'the cancelled result is not kept');
  assert.equal((await saved(page)).length, 0, 'failed runs are not saved');
  await page.close();
  ctx.browser.check();
});

test('iperf3 server dialog: add, refuse, edit, delete, public switch, clear history', async () => {
  const config = { version: 26, iperfHistory: history(2) };
  const page = await openTools({ fs: { 'config.json': JSON.stringify(config) } });
  await page.click('[data-tool="iperf"]');
  assert.equal(
    await page.inputValue('[data-ref="iperf-server"]'),
    'iperf.he.net:5201',
    'no own server: the first public one',
  );
  await page.click('[data-ref="iperf-manage"]');
  await page.waitForSelector('#iperf-servers-modal:not(.hidden)');
  const m = (ref) => `#iperf-servers-modal [data-ref="${ref}"]`;
  assert.equal(await page.textContent(m('own-count')), '0 servers');
  assert.equal(await page.locator(`${m('public-list')} li`).count(), 3);
  assert.equal(await page.locator(`${m('public-list')} button`).count(), 0, 'built-in servers cannot be edited');

  const form = [
    { name: '', host: '', port: '', status: 'Please enter a host address' },
    { name: '', host: '127.0.0.1', port: '70000', status: 'Please enter a valid port (1–65535)' },
    { name: '  ', host: ' 127.0.0.1 ', port: '', status: 'Server "My Server" added' },
    { name: 'Lab <b>2</b>', host: '127.0.0.2', port: '5301', status: 'Server "Lab <b>2</b>" added' },
  ];
  for (const f of form) {
    await page.fill(m('form-name'), f.name);
    await page.fill(m('form-host'), f.host);
    await page.fill(m('form-port'), f.port);
    await page.press(m('form-host'), 'Enter');
    assert.equal(await page.textContent(`#iperf-servers-modal [data-ref="inline-action-status"]`), f.status);
  }
  assert.equal(await page.textContent(m('own-count')), '2 servers');
  let stored = await storedConfig(page);
  const own = stored.iperfServers.filter((s) => !s.isDefault);
  assert.deepEqual(
    own.map((s) => [s.name, s.server, s.port]),
    [
      ['My Server', '127.0.0.1', 5201],
      ['Lab <b>2</b>', '127.0.0.2', 5301],
    ],
  );
  assert.equal(await page.locator('#iperf-servers-modal b').count(), 0);

  await page.click(`${m('own-list')} li[data-id="${own[0].id}"] [data-action="edit"]`);
  assert.equal(await page.textContent(m('form-save')), 'Update Server');
  await page.fill(m('form-name'), 'Bench');
  await page.click(m('form-save'));
  assert.equal(
    await page.textContent(`#iperf-servers-modal [data-ref="inline-action-status"]`),
    'Server "Bench" updated',
  );
  assert.equal(await page.textContent(m('form-save')), 'Add Server');

  await page.click(`${m('own-list')} li[data-id="${own[1].id}"] [data-action="delete"]`);
  await page.waitForSelector('.talvo-dialog[role="alertdialog"]');
  assert.equal(
    await page.textContent('.talvo-dialog[role="alertdialog"] .talvo-dialog-message'),
    '"Lab <b>2</b>"\n\nThis cannot be undone.',
  );
  await page.click('.talvo-dialog[role="alertdialog"] [data-ref="confirm"]');
  await page.waitForFunction(
    () => document.querySelector('#iperf-servers-modal [data-ref="own-count"]').textContent === '1 server',
  );

  await page.uncheck(m('show-public'));
  stored = await storedConfig(page);
  assert.equal(stored.showPublicIperfServers, false);
  await page.click(m('close'));
  const options = await page.$$eval('[data-ref="iperf-server"] option', (o) => o.map((x) => x.textContent));
  assert.deepEqual(options, ['Select server...', 'Bench']);
  assert.equal(await page.inputValue('[data-ref="iperf-server"]'), `custom:127.0.0.1:5201`);

  await page.click('[data-ref="iperf-clear-history"]');
  await page.waitForSelector('.talvo-dialog[role="alertdialog"]');
  assert.equal(
    await page.textContent('.talvo-dialog[role="alertdialog"] .talvo-dialog-message'),
    'All iPerf test results will be cleared.\n\nThis cannot be undone.',
  );
  await page.click('.talvo-dialog[role="alertdialog"] [data-ref="confirm"]');
  await page.waitForFunction(
    () => document.querySelector('[data-ref="iperf-history"]').textContent === 'No test history yet',
  );
  assert.equal(await page.textContent('#tool-iperf [data-ref="inline-action-status"]'), 'History cleared');
  assert.deepEqual((await storedConfig(page)).iperfHistory, []);
  await page.close();
  ctx.browser.check();
});

// The gauge's dial is SVG drawn from theme tokens: its readout must stay
// legible on the card in either theme, not white on white in the light one.
test('the iperf gauge takes its colours from the theme: a legible readout in dark and light', async () => {
  const channel = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const seen = {};
  for (const scheme of ['dark', 'light']) {
    const page = await openTools({
      colorScheme: scheme,
      fs: {
        'config.json': JSON.stringify({
          version: 26,
          appearance: { theme: scheme },
          iperfServers: [kOwn],
          iperfHistory: history(1),
        }),
      },
    });
    await page.click('[data-tool="iperf"]');
    await page.locator('[data-ref="iperf-history"] .iperf-history-row').first().click();
    await page.waitForSelector('[data-ref="iperf-gauge-download"] .speed-gauge', { state: 'attached' });
    seen[scheme] = await page.evaluate(() => {
      const rgb = (c) =>
        c
          .match(/[\d.]+/g)
          .slice(0, 3)
          .map(Number);
      const gauge = document.querySelector('[data-ref="iperf-gauge-download"] .speed-gauge');
      let card = gauge;
      while (card && getComputedStyle(card).backgroundColor.match(/[\d.]+/g)?.[3] === '0') card = card.parentElement;
      return {
        light: document.documentElement.classList.contains('light'),
        card: rgb(getComputedStyle(card).backgroundColor),
        value: rgb(getComputedStyle(gauge.querySelector('.speed-gauge-value')).color),
        track: getComputedStyle(gauge.querySelector('svg > path')).stroke,
        label: getComputedStyle(gauge.querySelector('svg text')).fill,
      };
    });
    await page.close();
  }
  assert.deepEqual([seen.dark.light, seen.light.light], [false, true]);
  for (const scheme of ['dark', 'light']) {
    const { card, value } = seen[scheme];
    const [hi, lo] = [luminance(card), luminance(value)].sort((a, b) => b - a);
    const contrast = (hi + 0.05) / (lo + 0.05);
    assert.ok(contrast >= 4.5, `${scheme}: value ${value} on ${card}, contrast ${contrast.toFixed(2)}`);
  }
  // The dark dial is as it always was; the light one draws its own track and figures.
  assert.deepEqual(seen.dark.value, [255, 255, 255]);
  assert.equal(seen.dark.track, 'rgba(255, 255, 255, 0.1)');
  assert.notEqual(seen.light.track, seen.dark.track);
  assert.notEqual(seen.light.label, seen.dark.label);
  ctx.browser.check();
});

test('screenshots of the result cards, dark wide and light narrow', async () => {
  const dir = process.env.TALVO_SCREENSHOT_DIR;
  if (!dir) return;
  for (const [scheme, viewport] of [
    ['dark', { width: 1400, height: 900 }],
    ['light', { width: 820, height: 1000 }],
  ]) {
    const page = await openTools({
      colorScheme: scheme,
      viewport,
      fs: {
        'config.json': JSON.stringify({
          version: 26,
          appearance: { theme: scheme },
          iperfServers: [kOwn],
          iperfHistory: history(3),
        }),
      },
    });
    await setAnswer(page, 'native_ping_multi', native(48, 0));
    await setAnswer(page, 'router_ping_multi', router([20, 22, 21, 19, 20, 23, 20, 21, null, 20]));
    await page.click('[data-ref="ping-run"]');
    await cardStatus(page, 'ping', 'complete');
    await page.screenshot({ path: path.join(dir, `tools-ping-${scheme}.png`) });
    await page.click('[data-tool="port"]');
    await setAnswer(page, 'check_port', JSON.stringify({ open: true, connectTimeMs: 11.2 }));
    await page.click('[data-ref="port-run"]');
    await cardStatus(page, 'port', 'complete');
    await page.screenshot({ path: path.join(dir, `tools-port-${scheme}.png`) });
    await page.click('[data-tool="iperf"]');
    await page.locator('[data-ref="iperf-history"] .iperf-history-row').first().click();
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(dir, `tools-iperf-${scheme}.png`) });
    await page.close();
  }
  ctx.browser.check();
});
