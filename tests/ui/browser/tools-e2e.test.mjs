// End to end: the Tools view against the real back end (`--serve`) and the
// fake dish and router, with every peer on loopback: ping 127.0.0.1 from
// this computer and through the fake router, a DNS lookup against the
// test's own resolver on 127.0.0.1 (and an honest failure against a
// loopback address where none listens), a port check of an open and a
// closed loopback port, an iperf3 run against a loopback `iperf3 -s`, and
// the saved diagnostic results read back with the store's command.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import net from 'node:net';
import dgram from 'node:dgram';
import { spawn, spawnSync } from 'node:child_process';
import { serveAgainst, startFakeDevice } from './harness.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// A resolver that answers every A question with 127.0.0.1; null when the
// loopback DNS port cannot be had.
async function startLoopbackResolver() {
  const sock = dgram.createSocket('udp4');
  sock.on('message', (msg, rinfo) => {
    if (msg.length < 12) return;
    let i = 12;
    while (i < msg.length && msg[i] !== 0) i += msg[i] + 1;
    const question = msg.subarray(12, i + 5);
    const qtype = msg.readUInt16BE(i + 1);
    const header = Buffer.from(msg.subarray(0, 12));
    header.writeUInt16BE(0x8180, 2);
    header.writeUInt16BE(1, 4);
    header.writeUInt16BE(qtype === 1 ? 1 : 0, 6);
    header.writeUInt32BE(0, 8);
    const answer =
      qtype === 1 ? Buffer.from([0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1]) : Buffer.alloc(0);
    sock.send(Buffer.concat([header, question, answer]), rinfo.port, rinfo.address);
  });
  try {
    await new Promise((resolve, reject) => {
      sock.once('error', reject);
      sock.bind(53, '127.0.0.1', resolve);
    });
    return { close: () => new Promise((r) => sock.close(r)) };
  } catch {
    sock.close();
    return null;
  }
}

// The bridge's answers to the page's native pings, as they came: what the
// page read when its device path shows no average.
async function keepNativePingAnswers(page) {
  const answers = [];
  const asked = new Set();
  const parsed = (text) => {
    try {
      return JSON.parse(String(text));
    } catch {
      return null;
    }
  };
  await page.routeWebSocket(
    (url) => url.protocol === 'ws:' && url.hostname === '127.0.0.1',
    (ws) => {
      const server = ws.connectToServer();
      server.onMessage((text) => {
        if (asked.delete(parsed(text)?.id)) answers.push(String(text));
        ws.send(text);
      });
      ws.onMessage((text) => {
        const call = parsed(text);
        if (call?.cmd === 'native_ping_multi') asked.add(call.id);
        server.send(text);
      });
    },
  );
  return answers;
}

test('the tools against loopback peers, and what they saved', { timeout: 300000 }, async (t) => {
  const fake = await startFakeDevice('live');
  if (!fake) {
    t.skip('fake_device is not built in this tree');
    return;
  }
  cleanups.push(() => fake.close());
  if (spawnSync('iperf3', ['--version']).status !== 0) {
    t.skip('iperf3 is not installed');
    return;
  }
  const iperfPort = await freePort();
  const iperf = spawn('iperf3', ['-s', '-B', '127.0.0.1', '-p', String(iperfPort)], { stdio: 'ignore' });
  cleanups.push(
    () => new Promise((r) => (iperf.exitCode !== null ? r() : (iperf.once('exit', r), iperf.kill('SIGTERM')))),
  );
  const resolver = await startLoopbackResolver();
  if (resolver) cleanups.push(() => resolver.close());

  const { serve, browser, page } = await serveAgainst(cleanups, fake);
  const pingAnswers = await keepNativePingAnswers(page);
  await page.goto(serve.url);
  await page.click('app-splash [data-ref="enter"]', { timeout: 30000 });
  await page.click('#analytics-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.click('#hardware-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
  await page.waitForFunction(() => window.talvo.telemetry().getTerminalId(), null, { timeout: 30000 });
  // Results are saved against the session being recorded, which is how they read back.
  const sessionId = await page.evaluate(async () => {
    await window.talvo.session().startRecording();
    return window.talvo.session().recordingId();
  });
  assert.ok(sessionId);
  await page.evaluate(() => window.talvo.controller().switchView('tools'));
  await page.waitForSelector('#tool-ping [data-ref="ping-run"]');
  const shot = (name) => page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, name) });
  const status = (tool) =>
    page.evaluate((tl) => document.querySelector(`[data-results="${tl}"] .tool-card`)?.dataset.status, tool);
  const settled = (tool) =>
    page.waitForFunction(
      (tl) =>
        ['complete', 'error'].includes(document.querySelector(`[data-results="${tl}"] .tool-card`)?.dataset.status),
      tool,
      { timeout: 90000 },
    );

  // Ping, both paths.
  await page.fill('[data-ref="ping-target"]', '127.0.0.1');
  await page.click('[data-ref="ping-run"]');
  await settled('ping');
  assert.equal(await status('ping'), 'complete');
  const ping = await page.$eval('[data-results="ping"] .tool-card', (c) => ({
    verdict: c.querySelector('.tool-verdict').dataset.verdict,
    avg: [...c.querySelectorAll('[data-row="avg"] .ping-compare-cell')].map((x) => x.textContent),
    loss: [...c.querySelectorAll('[data-row="loss"] .ping-compare-cell')].map((x) => x.textContent),
    // What this computer's ping printed, for the message when it did not answer.
    raw: c.querySelector('.tool-raw-body .tool-pre')?.textContent ?? '(no raw output)',
  }));
  assert.match(
    ping.avg[0],
    /^\d+\.\d ms$/,
    `loopback answered; ping printed:\n${ping.raw}\nthe bridge answered:\n${pingAnswers.join('\n') || '(nothing)'}`,
  );
  assert.match(ping.avg[1], /^\d+\.\d ms$/, 'the fake router answered');
  assert.deepEqual(ping.loss.slice(0, 2), ['0.0%', '0.0%']);
  assert.equal(ping.verdict, 'healthy');
  await shot('tools-e2e-ping.png');

  // DNS: the page offers only public resolvers and the system's; the test
  // points it at loopback instead.
  await page.click('[data-tool="dns"]');
  const lookups = resolver
    ? [
        ['127.0.0.1', 'complete'],
        ['127.0.0.3', 'error'],
      ]
    : [['127.0.0.3', 'error']];
  for (const [server, want] of lookups) {
    await page.evaluate((s) => {
      const select = document.querySelector('[data-ref="dns-server"]');
      const o = document.createElement('option');
      o.value = s;
      o.textContent = s;
      select.append(o);
      select.value = s;
    }, server);
    await page.fill('[data-ref="dns-hostname"]', 'tools.talvo.test');
    const before = await page.locator('[data-results="dns"] .tool-card').count();
    await page.click('[data-ref="dns-run"]');
    await page.waitForFunction((n) => document.querySelectorAll('[data-results="dns"] .tool-card').length > n, before);
    await settled('dns');
    assert.equal(await status('dns'), want, server);
  }
  if (resolver) {
    const records = await page
      .locator('[data-results="dns"] .tool-card')
      .nth(1)
      .locator('.dns-record')
      .allTextContents();
    assert.deepEqual(records, ['127.0.0.1']);
  }
  assert.equal(
    await page.locator('[data-results="dns"] .tool-card').first().locator('.tool-card-error-title').textContent(),
    'DNS lookup failed',
  );
  await shot('tools-e2e-dns.png');

  // Port check: the bridge's own port is open, a released one closed.
  const openPort = new URL(serve.url).port;
  const closedPort = await freePort();
  await page.click('[data-tool="port"]');
  await page.fill('[data-ref="port-host"]', '127.0.0.1');
  for (const [port, text] of [
    [openPort, `Port ${openPort} is Open`],
    [String(closedPort), `Port ${closedPort} is Closed`],
  ]) {
    await page.fill('[data-ref="port-port"]', port);
    await page.click('[data-ref="port-run"]');
    await page.waitForFunction(
      (p) => document.querySelector('[data-results="port"] .tool-card .port-state')?.textContent.includes(`Port ${p} `),
      port,
      { timeout: 20000 },
    );
    assert.equal(await page.textContent('[data-results="port"] .tool-card .port-state'), text);
  }
  await shot('tools-e2e-port.png');

  // iperf3: an own server on loopback, the shortest duration the view offers.
  await page.click('[data-tool="iperf"]');
  await page.click('[data-ref="iperf-manage"]');
  await page.waitForSelector('#iperf-servers-modal:not(.hidden)');
  await page.fill('#iperf-servers-modal [data-ref="form-name"]', 'Loopback');
  await page.fill('#iperf-servers-modal [data-ref="form-host"]', '127.0.0.1');
  await page.fill('#iperf-servers-modal [data-ref="form-port"]', String(iperfPort));
  await page.click('#iperf-servers-modal [data-ref="form-save"]');
  await page.click('#iperf-servers-modal [data-ref="close"]');
  // The earlier choice (the first public server) is kept: choose the new one.
  await page.selectOption('[data-ref="iperf-server"]', `custom:127.0.0.1:${iperfPort}`);
  assert.equal(await page.inputValue('[data-ref="iperf-port"]'), String(iperfPort));
  await page.click('[data-ref="iperf-duration"] [data-value="10"]');
  await page.evaluate(() => {
    window.__progress = new Set();
    const text = document.querySelector('[data-ref="iperf-progress-text"]');
    new MutationObserver(() => window.__progress.add(text.textContent)).observe(text, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
  await page.click('[data-ref="iperf-run"]');
  await page.waitForFunction(
    () => document.querySelector('[data-ref="iperf-progress-text"]').textContent === 'Complete',
    null,
    { timeout: 60000 },
  );
  const seen = await page.evaluate(() => [...window.__progress]);
  assert.ok(seen.includes('Connecting...'), seen.join(' | '));
  assert.ok(
    seen.some((s) => /^Testing upload… \d+%$/.test(s)),
    `progress from the live throughput: ${seen.join(' | ')}`,
  );
  const stats = await page.$$eval('[data-ref="iperf-stats"] > span', (s) => s.map((x) => x.textContent));
  assert.equal(stats[0], `127.0.0.1:${iperfPort}`);
  assert.equal(stats[1], '10s');
  assert.match(stats[2], /^Transferred \d+\.\d\d (KB|MB|GB)$/);
  const first = await page.textContent('[data-ref="iperf-history"] .iperf-history-row');
  assert.match(first, new RegExp(`^127\\.0\\.0\\.1:${iperfPort}↓ —  ↑ \\d+\\.\\d\\dJust now$`));
  await shot('tools-e2e-iperf.png');

  // What the store kept for the session: ping, the successful lookup and iperf.
  const rows = JSON.parse(
    await page.evaluate((id) => window.talvo.invoke('get_session_diagnostics', { sessionId: id }), sessionId),
  );
  const tools = rows.map((r) => [r.tool, r.target]);
  assert.deepEqual(tools, [
    ['ping', '127.0.0.1'],
    ...(resolver ? [['dns', 'tools.talvo.test']] : []),
    ['iperf', `127.0.0.1:${iperfPort}`],
  ]);
  const iperfRow = rows.at(-1);
  const result = JSON.parse(iperfRow.resultJson ?? iperfRow.result_json ?? 'null');
  assert.ok(result.upload > 0, JSON.stringify(iperfRow));
  assert.deepEqual(JSON.parse(iperfRow.paramsJson ?? iperfRow.params_json), { direction: 'upload', duration: 10 });
  browser.check();
});
