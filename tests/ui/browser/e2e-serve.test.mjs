// End to end: the real back end serves the page and answers its commands
// over the loopback WebSocket of `talvo --headless --serve`.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { openBrowser, startServe, openLiveServe } from './harness.mjs';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

test('the page loads from the back end, which answers real commands and stores the settings file', async () => {
  const serve = await startServe();
  cleanups.push(() => serve.close());
  const browser = await openBrowser();
  cleanups.push(() => browser.close());
  const page = await browser.newPage();
  await page.goto(serve.url);
  await page.waitForFunction(() => document.documentElement.classList.contains('ready'));
  const answers = await page.evaluate(async () => {
    const out = { carrier: window.__TALVO_HOST__?.carrier };
    out.locale = await window.talvo.invoke('get_system_locale');
    out.reachable = await window.talvo.commands.isDishReachable();
    try {
      await window.talvo.invoke('frontend_log', { msg: 5 });
    } catch (e) {
      out.badArgs = e;
    }
    try {
      await window.talvo.invoke('no_such_command', {});
    } catch (e) {
      out.unknown = e;
    }
    return out;
  });
  assert.equal(answers.carrier, 'websocket');
  assert.equal(typeof answers.locale, 'string');
  assert.ok(answers.locale.length > 0);
  assert.equal(answers.reachable, false, 'the dish address is a closed loopback port');
  assert.match(answers.badArgs, /^invalid args `msg` for command `frontend_log`: /);
  assert.equal(answers.unknown, 'Command no_such_command not found');

  // Start-up reaches the splash's dish failure through the real probe.
  await page.waitForSelector('app-splash [data-ref="failed"]:visible', { timeout: 20000 });
  assert.equal(await page.locator('app-splash [data-ref="failTitle"]').textContent(), "Couldn't find your Dish");
  const config = JSON.parse(await fs.readFile(path.join(serve.dataDir, 'config.json'), 'utf8'));
  assert.equal(config.version, 26);
  browser.check();
});

test('with the fake dish and router the page passes the splash and reaches the live panel', async (t) => {
  const live = await openLiveServe(t, cleanups);
  if (!live) return;
  const { serve, browser, page } = live;
  await page.goto(serve.url);
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 30000 });
  const states = await page.evaluate(() =>
    [...document.querySelectorAll('app-splash .splash-line')].map((l) => l.dataset.state),
  );
  assert.deepEqual(states, ['ok', 'ok', 'ok', 'ok']);
  await page.click('app-splash [data-ref="enter"]');
  // A fresh settings file: both consent questions come first, and a "no"
  // sends nothing.
  await page.click('#analytics-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.click('#hardware-consent-modal [data-choice="decline"]', { timeout: 10000 });
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
  const stored = JSON.parse(await fs.readFile(path.join(serve.dataDir, 'config.json'), 'utf8'));
  assert.deepEqual([stored.analytics.consent_asked, stored.analytics.enabled], [true, false]);
  assert.deepEqual([stored.hardware_insights.consent_asked, stored.hardware_insights.enabled], [true, false]);
  assert.ok(await page.locator('#panel-live:not(.hidden)').count());
  // The strip follows the collector's live events.
  const read = () =>
    page.evaluate(() => [
      document.getElementById('strip-download').getAttribute('value'),
      document.getElementById('strip-footer').getAttribute('hardware'),
    ]);
  await page.waitForFunction(() => document.getElementById('strip-download').getAttribute('value') !== null, null, {
    timeout: 15000,
  });
  const first = await read();
  await page.waitForFunction((v) => document.getElementById('strip-download').getAttribute('value') !== v, first[0], {
    timeout: 15000,
  });
  assert.notEqual(first[1], '—', 'the hardware version arrived from the fake dish');
  for (const scheme of ['dark', 'light']) {
    await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
    await page.waitForTimeout(1500);
    await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR || serve.home, `shell-${scheme}.png`) });
  }
  browser.check();
});
