// The update flow in Chromium, with the fake bridge's updater offering an
// update (the real back end has no update service and answers "none"): the
// background check and the banner, and the About section's card through
// all its states.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';
import { appOpener, calls, startupDone } from './shell-support.mjs';

const ctx = {};
const openApp = appOpener(ctx);

before(async () => {
  ctx.server = await startServer();
  ctx.browser = await openBrowser();
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

const kUpdate = {
  version: '1.1.0',
  body: '### Faster\n- **Charts** redraw less\n<img src=x onerror="window.__pwned=1">',
  date: '2026-12-01',
  rid: 7,
};
const kNotes = '<strong>Faster</strong><br>• <strong>Charts</strong> redraw less<br>&lt;img src=x onerror="window.__pwned=1"&gt;';

const logs = (page) => page.evaluate(() => window.talvo.getLogs().map((e) => e.message));

test('the background check 10 s after start-up shows the banner and notifies; the banner opens About with the update', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true, 'plugin:updater|check': kUpdate, 'plugin:notification|notify': null } });
  await startupDone(page);
  const t0 = Date.now();
  await page.evaluate(() => {
    window.__shown = [];
    window.talvo.bus.on('settings:shown', (p) => window.__shown.push(p));
  });
  assert.equal(await page.locator('#update-banner').isHidden(), true);
  await page.waitForSelector('#update-banner:visible', { timeout: 15000 });
  assert.ok(Date.now() - t0 >= 8000, 'the first check waits 10 s');
  const seen = await page.evaluate(() => {
    const t = window.talvo.t;
    return {
      banner: document.getElementById('update-banner').textContent,
      expected: t('update.badge') + t('update.versionAvailable', { version: '1.1.0' }),
      title: t('settings.about.updateAvailable'),
      body: t('settings.about.updateAvailableBody', { version: '1.1.0' }),
      checking: t('log.updateChecking'),
      available: t('log.updateAvailable', { version: '1.1.0' }),
    };
  });
  assert.equal(seen.banner, seen.expected);
  const notify = (await calls(page)).filter((c) => c.cmd === 'plugin:notification|notify');
  assert.deepEqual(notify.map((c) => c.args), [{ title: seen.title, body: seen.body }]);
  const log = await logs(page);
  assert.ok(log.includes(seen.checking) && log.includes(seen.available));

  await page.click('#update-banner');
  await page.waitForFunction(() => !document.getElementById('panel-settings').classList.contains('hidden'));
  const shown = await page.evaluate(() => window.__shown);
  assert.equal(shown.length, 1);
  assert.equal(shown[0].section, 'settings-about');
  assert.deepEqual([shown[0].update.version, shown[0].update.notes], ['1.1.0', kUpdate.body]);
  await page.close();
  ctx.browser.check();
});

test('a background check that fails or finds nothing is quiet', async () => {
  const page = await openApp({ extra: { is_autostart_launch: true, 'plugin:updater|check': { error: 'The updater does not have any endpoints set.' } } });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().backgroundUpdateCheck());
  assert.equal(await page.locator('#update-banner').isHidden(), true);
  const checking = await page.evaluate(() => window.talvo.t('log.updateChecking'));
  assert.deepEqual((await logs(page)).filter((m) => /update/i.test(m) && m !== checking), []);

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.setAnswer('plugin:updater|check', null));
  await page.evaluate(() => window.talvo.controller().backgroundUpdateCheck());
  assert.equal(await page.locator('#update-banner').isHidden(), true);
  assert.ok((await logs(page)).includes(await page.evaluate(() => window.talvo.t('log.updateUpToDate'))));
  await page.close();
});
