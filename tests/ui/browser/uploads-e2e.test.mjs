// End to end: `talvo --headless --serve` against the live fake dish and
// router and a fake account service on loopback. A support bundle is sent
// from the About section and the service's request log shows that no
// coordinate, MAC address or client name left the machine; with hardware
// insights accepted one firmware snapshot goes out and a second is not sent
// the same day, not even after a reload. With TALVO_SCREENSHOT_DIR set the
// Debug view's three tabs and the Devices view are photographed
// ({debug-raw,debug-log,debug-network,devices}-{dark,light}-{wide,narrow}.png).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createServer } from 'node:http';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { openBrowser, startServe, startFakeDevice } from './harness.mjs';
import { enterLiveView } from './live-startup.mjs';

const kTerminal = 'ut01000000-00000000-00fa1e01';
const kAsked = { consent_asked: true, consent_at: '2026-01-01T00:00:00.000Z', consent_version: '1.0' };

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

// The account service: every request recorded, every upload accepted.
async function startAccountService() {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(req.url === '/diagnostics/submit' ? JSON.stringify({ bundleId: `DX-${requests.length}` }) : '{}');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  };
}

const posted = (account, p) => account.requests.filter((r) => r.path === p);

async function waitFor(fn, timeoutMs, what) {
  const until = Date.now() + timeoutMs;
  while (Date.now() < until) {
    if (await fn()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Texts of the fake devices that must never reach the service.
const kLeaks = ['52.5163', '13.3777', '02:00:00:00:00:0', '"laptop"', 'Work laptop', '"tv"', '"phone"'];

async function photograph(page, dir) {
  const shots = [
    ['debug-raw', 'debug', 'telemetry'],
    ['debug-log', 'debug', 'log'],
    ['debug-network', 'debug', 'network'],
    ['devices', 'devices', null],
  ];
  for (const scheme of ['dark', 'light']) {
    await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
    for (const [name, view, tab] of shots) {
      await page.evaluate(
        ([v, t]) => {
          window.talvo.controller().switchView(v);
          if (t) window.talvo.debug().showTab(t);
        },
        [view, tab],
      );
      await page.waitForFunction(() => !window.talvo.debug().state.running);
      for (const [size, viewport] of [
        ['wide', { width: 1400, height: 900 }],
        ['narrow', { width: 820, height: 1100 }],
      ]) {
        await page.setViewportSize(viewport);
        await page.waitForTimeout(300);
        await page.screenshot({ path: path.join(dir, `${name}-${scheme}-${size}.png`) });
      }
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

test(
  'a support bundle and the firmware snapshot leave without coordinates, MAC addresses or client names',
  { timeout: 600_000 },
  async (t) => {
    const fake = await startFakeDevice('live');
    if (!fake) {
      t.skip('fake_device is not built in this tree');
      return;
    }
    cleanups.push(() => fake.close());
    const account = await startAccountService();
    cleanups.push(() => account.close());
    const serve = await startServe({
      env: {
        TALVO_DISH_ADDRESS: `http://${fake.dish}`,
        TALVO_ROUTER_ADDRESS: `http://${fake.router}`,
        TALVO_ACCOUNT_SERVICE_URL: account.url,
      },
    });
    cleanups.push(() => serve.close());
    // Both questions answered before: usage analytics no, hardware insights yes.
    await mkdir(serve.dataDir, { recursive: true });
    await writeFile(
      path.join(serve.dataDir, 'config.json'),
      JSON.stringify({
        version: 26,
        analytics: { ...kAsked, enabled: false },
        hardware_insights: { ...kAsked, enabled: true },
        network: { dishAddress: `http://${fake.dish}`, routerAddress: `http://${fake.router}` },
      }),
    );
    const browser = await openBrowser();
    cleanups.push(() => browser.close());
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
    const page = await browser.newPage();
    await page.goto(serve.url);
    await enterLiveView(page);

    // One full snapshot, once the survey of both devices is done.
    await waitFor(() => posted(account, '/firmware/snapshot').length >= 1, 120_000, 'the firmware snapshot');
    const snapshot = JSON.parse(posted(account, '/firmware/snapshot')[0].body);
    assert.equal(snapshot.snapshot_type, 'full');
    assert.equal(snapshot.hw_revision, 'rev4_prod1');
    assert.ok(snapshot.dish && Object.keys(snapshot.dish).length > 0, 'the survey reached the dish');
    const snapshotText = posted(account, '/firmware/snapshot')[0].body;
    for (const leak of [...kLeaks, kTerminal]) assert.ok(!snapshotText.includes(leak), `${leak} left in the snapshot`);
    const today = new Date().toISOString().slice(0, 10);
    await waitFor(
      async () => {
        const c = JSON.parse(await readFile(path.join(serve.dataDir, 'config.json'), 'utf8'));
        return c.hardware_insights?.lastSnapshotDates?.[kTerminal] === today;
      },
      10_000,
      'the stored snapshot date',
    );
    const stored = JSON.parse(await readFile(path.join(serve.dataDir, 'config.json'), 'utf8')).hardware_insights;
    assert.equal(stored.lastFirmwareVersions[kTerminal], snapshot.fw_version);

    // The support bundle from the About section.
    await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().routerOnline, null, { timeout: 30_000 });
    // Opened at the About section, as the update banner opens it.
    await page.evaluate(() => {
      window.talvo.controller().state.pendingSection = 'settings-about';
      window.talvo.controller().switchView('settings');
    });
    await page.waitForFunction(() => document.querySelector('#settings-diagnostics .diagnostics-submit')?.offsetParent);
    await page.fill('#diagnostics-description', 'Drops every evening around eight.');
    await page.click('#settings-diagnostics .diagnostics-submit');
    await page.waitForFunction(
      () => document.querySelector('#settings-diagnostics .diagnostics-reference:not(.hidden)'),
      null,
      { timeout: 60_000 },
    );
    const reference = await page.evaluate(
      () => document.querySelector('#settings-diagnostics .diagnostics-reference-text').textContent,
    );
    const [diag] = posted(account, '/diagnostics/submit');
    assert.equal(reference, 'DX-' + (account.requests.indexOf(diag) + 1));
    assert.ok(diag.headers['x-device-id'], 'sent with the installation id');
    const bundle = JSON.parse(diag.body);
    assert.deepEqual(Object.keys(bundle), [
      'bundleVersion',
      'timestamp',
      'deviceId',
      'description',
      'app',
      'telemetry',
      'endpoints',
    ]);
    assert.equal(bundle.telemetry.routerOnline, true);
    assert.equal(Object.keys(bundle.endpoints.dish).length, 14);
    assert.equal(Object.keys(bundle.endpoints.router).length, 19);
    assert.ok(!bundle.endpoints.dish.get_status._error, 'the dish answered its status');
    assert.ok(
      bundle.endpoints.router.get_status.wifiGetStatus.clients.length > 0,
      "the router's clients are in it, redacted",
    );
    for (const leak of kLeaks) assert.ok(!diag.body.includes(leak), `${leak} left in the bundle`);

    // A new page life forgets the hourly throttle; the stored date still holds.
    await page.reload();
    await enterLiveView(page);
    await page.waitForTimeout(8000);
    assert.equal(posted(account, '/firmware/snapshot').length, 1, 'no second snapshot the same day');
    assert.equal(posted(account, '/analytics/ingest').length, 0, 'declined analytics send nothing');

    if (process.env.TALVO_SCREENSHOT_DIR) {
      await page.evaluate(() => window.talvo.addLog('warn', 'Router did not answer, retrying'));
      await page.evaluate(() => window.talvo.addLog('error', 'Speed test failed: timeout'));
      await photograph(page, process.env.TALVO_SCREENSHOT_DIR);
    }
    browser.check();
  },
);
