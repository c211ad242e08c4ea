// End to end: `talvo --headless --serve` against the live fake dish. With
// notifications on (and not only while minimised) the fake is stopped: the
// collector's "Connection lost" notification reaches the host, which
// prints it. The fake comes back on the same ports reporting the time it
// was down as an outage, and the alerts view lists it with its duration and
// the status line. With TALVO_SCREENSHOT_DIR set, the obstruction dialog
// and the alerts view are photographed in both themes, wide and narrow.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { access } from 'node:fs/promises';
import { serveAgainst, repoRoot } from './harness.mjs';
import { enterLiveView, declineConsents } from './live-startup.mjs';

const fakeBinary = () =>
  process.env.TALVO_FAKE_DEVICE ||
  path.join(
    path.dirname(process.env.TALVO_BINARY || path.join(repoRoot, 'build', 'talvo')),
    'tests',
    'fakes',
    'fake_device',
  );

function startFake(dish = '127.0.0.1:0', router = '127.0.0.1:0', extra = []) {
  const child = spawn(fakeBinary(), ['--dish', dish, '--router', router, '--scenario', 'live', ...extra], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`fake_device did not start: ${out} ${err}`)), 15000);
    child.on('exit', (code) => reject(new Error(`fake_device exited with ${code}: ${err}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const d1 = /dish (127\.0\.0\.1:\d+)/.exec(out);
      const r1 = /router (127\.0\.0\.1:\d+)/.exec(out);
      if (!d1 || !r1) return;
      clearTimeout(timer);
      resolve({
        dish: d1[1],
        router: r1[1],
        stop: () =>
          new Promise((res) => {
            if (child.exitCode !== null) return res();
            child.once('exit', () => res());
            child.kill('SIGTERM');
          }),
      });
    });
  });
}

async function until(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The host's own lines on standard output, one JSON object each.
const hostLines = (serve) =>
  serve
    .stdout()
    .split('\n')
    .filter((l) => l.startsWith('{'))
    .map((l) => {
      try {
        return JSON.parse(l);
      } catch {
        return null;
      }
    })
    .filter((l) => l && l.host === 'notify');

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

test('an outage of the fake dish: the collector notifies the host, the alerts view lists it', async (t) => {
  try {
    await access(fakeBinary());
  } catch {
    t.skip('fake_device is not built in this tree');
    return;
  }
  let fake = await startFake();
  cleanups.push(() => fake.stop());
  const { serve, browser, page } = await serveAgainst(cleanups, fake);
  // What the back end sends the page and what the page asks of it, as they
  // cross the bridge.
  const received = [];
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framereceived', (f) => received.push(String(f.payload)));
    ws.on('framesent', (f) => sent.push(String(f.payload)));
  });
  await page.goto(serve.url);
  await enterLiveView(page);
  await declineConsents(page);

  // The window is in front and focused, so "only when minimised" is
  // switched off in the settings, as a user who wants to see them would.
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => Number(document.getElementById('panel-settings')?.dataset.settingsShown) >= 1);
  await page.click('.settings-nav-item[data-section="settings-notifications"]');
  assert.equal(await page.isChecked('#notifications-only-inactive'), true);
  await page.locator('#notifications-only-inactive').uncheck({ force: true });
  // The start-up enabled them already; what counts is the switch's change
  // on its way to the collector.
  await until(
    () => sent.some((f) => f.includes('set_collector_notifications') && /onlyWhenInactive\\*"\s*:\s*false/.test(f)),
    10000,
    'the changed switch to be sent to the collector',
  );
  assert.match(serve.stderr(), /\[Notify\] Threshold notifications enabled/);
  await page.click('[data-action="settings-back"]');
  await declineConsents(page);

  // A connection is lost only once it was there: the live view can show the
  // splash's figures before the collector's first poll has been answered.
  await until(
    () => received.some((f) => f.startsWith('{"event":"collector:dish",')),
    20000,
    "the collector's first answer from the dish",
  );
  const stoppedAt = Date.now();
  await fake.stop();
  await until(
    () => hostLines(serve).some((l) => l.title === 'Connection lost'),
    15000,
    'the "Connection lost" notification',
  );
  t.diagnostic(`"Connection lost" reached the host ${Date.now() - stoppedAt} ms after the fake stopped`);
  assert.deepEqual(hostLines(serve)[0], { host: 'notify', title: 'Connection lost', body: 'Dish offline' });
  assert.match(serve.stderr(), /\[Notify\] Sent: Connection lost — Dish offline/);
  // While the dish does not answer, the view never reads as all clear.
  await page.evaluate(() => window.talvo.controller().switchView('alerts'));
  await page.waitForFunction(
    () => document.querySelector('#panel-alerts #alerts-status-indicator')?.classList.contains('error'),
    null,
    { timeout: 10000 },
  );
  assert.equal(await page.textContent('#panel-alerts #alerts-status-text'), 'Connection Lost — Dish Offline');
  if (process.env.TALVO_SCREENSHOT_DIR)
    await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR, 'alerts-offline-dark-1400.png') });
  await page.waitForTimeout(2000);

  // Back on the same ports, reporting the time it was away as an outage.
  const downS = Math.round((Date.now() - stoppedAt) / 1000);
  fake = await startFake(fake.dish, fake.router, ['--outage', `NO_DOWNLINK:${downS}`]);
  await page.waitForFunction(() => document.getElementById('offline-banner').dataset.state === 'reconnected', null, {
    timeout: 20000,
  });
  await page.evaluate(() => window.talvo.controller().switchView('alerts'));
  await page.waitForFunction(
    () => document.querySelector('#panel-alerts #alerts-table-body tr[data-type="outage"]'),
    null,
    { timeout: 15000 },
  );
  const view = await page.evaluate(() => {
    const p = document.getElementById('panel-alerts');
    const row = p.querySelector('#alerts-table-body tr[data-type="outage"]');
    return {
      cells: [...row.children].map((td) => td.textContent),
      status: p.querySelector('#alerts-status-text').textContent,
      warning: p.querySelector('#alerts-status-indicator').classList.contains('warning'),
      count: p.querySelector('#alerts-count').textContent,
    };
  });
  t.diagnostic(JSON.stringify(view));
  assert.equal(view.cells[0], 'Outage');
  assert.equal(view.cells[1], 'No downlink');
  assert.equal(view.cells[2], `${downS}s`);
  assert.match(view.cells[3], /^\d\d\/\d\d\/\d{4} \d\d:\d\d:\d\d$/);
  assert.match(view.status, /^No downlink — \d+s ago$/);
  assert.ok(view.warning);
  assert.equal(view.count, '0 events, 1 outage');
  // The outage ended as the fake came back: its age is the few seconds since.
  const age = Number(/— (\d+)s ago/.exec(view.status)[1]);
  assert.ok(age < 30, `age ${age}`);

  // The collector says the dish is back once it has answered for 5 s.
  await until(
    () => hostLines(serve).some((l) => l.title === 'Connection restored'),
    15000,
    'the "Connection restored" notification',
  );

  const shots = process.env.TALVO_SCREENSHOT_DIR;
  if (shots) {
    // The restore banner would cover the view's header.
    await page
      .waitForFunction(() => document.getElementById('offline-banner').classList.contains('hidden'), null, {
        timeout: 20000,
      })
      .catch(() => {});
    for (const [width, height, size] of [
      [1400, 900, 'wide'],
      [900, 700, 'narrow'],
    ]) {
      await page.setViewportSize({ width, height });
      for (const scheme of ['dark', 'light']) {
        await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
        await page.evaluate(() => window.talvo.controller().switchView('alerts'));
        await page.waitForTimeout(600);
        await page.screenshot({ path: path.join(shots, `alerts-${scheme}-${size}.png`) });
        await page.evaluate(() => window.talvo.controller().switchView('live'));
        await page.click('#strip-obstruction');
        await page.waitForSelector('#obstruction-modal:not([hidden])');
        await page.waitForTimeout(2500);
        await page.screenshot({ path: path.join(shots, `obstruction-${scheme}-${size}.png`) });
        await page.keyboard.press('Escape');
      }
    }
  }
  browser.check();
});
