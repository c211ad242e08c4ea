// End to end: the Network view fills from the collector's own sweeps,
// against the fake dish and router (whose ping list is one loopback target).
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openLiveServe } from './harness.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

test('the ping dashboard shows the collector sweep of the router targets', { timeout: 180000 }, async (t) => {
  const live = await openLiveServe(t, cleanups);
  if (!live) return;
  const { serve, browser, page } = live;
  await page.goto(serve.url);
  await page.click('app-splash [data-ref="enter"]', { timeout: 30000 });
  await page.click('#analytics-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.click('#hardware-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
  await page.evaluate(() => window.talvo.controller().switchView('network'));
  // The collector sweeps once a minute.
  await page.waitForSelector('#panel-network tr.ping-row[data-key="loopback"]', { timeout: 90000 });
  const cells = await page.$eval('#panel-network tr[data-key="loopback"]', (r) =>
    [...r.cells].slice(1).map((c) => c.textContent),
  );
  assert.deepEqual(cells.slice(0, 2), ['Loopback', 'Local']);
  assert.match(cells[2], /^\d+\.\d$/, 'loopback answered');
  assert.equal(cells[3], '0.0%');
  const logs = await page.evaluate(() => window.talvo.getLogs().map((l) => l.message));
  assert.ok(logs.includes('Ping: fetched 1 targets from router'), logs.join('\n'));
  await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, 'ping-e2e.png') });
  browser.check();
});
