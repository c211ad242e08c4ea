// The update flow in Chromium, with the fake bridge's updater offering an
// update: the background check and the banner, the About section's card
// through all its states, and an update that comes from its download page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, startupDone, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();

const kUpdate = {
  version: '1.1.0',
  body: '### Faster\n- **Charts** redraw less\n<img src=x onerror="window.__pwned=1">',
  date: '2026-12-01',
  rid: 7,
};
const kNotes =
  '<strong>Faster</strong><br>• <strong>Charts</strong> redraw less<br>&lt;img src=x onerror="window.__pwned=1"&gt;';

const logs = (page) => page.evaluate(() => window.talvo.getLogs().map((e) => e.message));

test('the background check 10 s after start-up shows the banner and notifies; the banner opens About with the update', async () => {
  // The test's page has the focus: notices come only with "only when
  // minimised" off.
  const page = await openApp({
    fs: { 'config.json': JSON.stringify({ version: 26, notifications: { enabled: true, onlyWhenInactive: false } }) },
    extra: {
      is_autostart_launch: true,
      'plugin:updater|check': kUpdate,
      'plugin:notification|notify': null,
      'plugin:notification|is_permission_granted': true,
      set_collector_notifications: null,
    },
  });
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
  assert.deepEqual(
    notify.map((c) => c.args),
    [{ title: seen.title, body: seen.body }],
  );
  const log = await logs(page);
  assert.ok(log.includes(seen.checking) && log.includes(seen.available));

  await page.click('#update-banner');
  await page.waitForFunction(() => !document.getElementById('panel-settings').classList.contains('hidden'));
  const shown = await page.evaluate(() => window.__shown);
  assert.equal(shown.length, 1);
  assert.equal(shown[0].section, 'settings-about');
  assert.deepEqual([shown[0].update.version, shown[0].update.notes], ['1.1.0', kUpdate.body]);
  // About opens with the card in its "available" state and the notes rendered.
  await page.waitForFunction(() => !document.getElementById('update-available').classList.contains('hidden'));
  const card = await page.evaluate(() => ({
    about: !document.getElementById('settings-about').classList.contains('hidden'),
    version: document.getElementById('update-version').textContent,
    notes: document.getElementById('update-notes').innerHTML,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(card, { about: true, version: 'v1.1.0', notes: kNotes, pwned: false });
  await page.close();
  ctx.browser.check();
});

test('a background check that fails or finds nothing is quiet', async () => {
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      'plugin:updater|check': { error: 'The updater does not have any endpoints set.' },
    },
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().backgroundUpdateCheck());
  assert.equal(await page.locator('#update-banner').isHidden(), true);
  const checking = await page.evaluate(() => window.talvo.t('log.updateChecking'));
  assert.deepEqual(
    (await logs(page)).filter((m) => /update/i.test(m) && m !== checking),
    [],
  );

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.setAnswer('plugin:updater|check', null));
  await page.evaluate(() => window.talvo.controller().backgroundUpdateCheck());
  assert.equal(await page.locator('#update-banner').isHidden(), true);
  assert.ok((await logs(page)).includes(await page.evaluate(() => window.talvo.t('log.updateUpToDate'))));
  await page.close();
});

test('the update card: check, available with its notes, download with progress, ready and restart; error, retry and up to date', async () => {
  // Each answer waits until the test lets it go, so every state can be seen.
  const script = `
    const f = window.__TALVO_FAKE_BRIDGE__;
    window.__gates = {};
    const gate = (name) => new Promise((r) => (window.__gates[name] = r));
    f.setAnswer('plugin:updater|check', async () => { const v = await gate('check'); if (v && v.error) throw v.error; return v; });
    f.setAnswer('plugin:updater|download_and_install', async (args, fake) => {
      window.__installArgs = args;
      fake.emit('updater:progress', { event: 'Started', data: { contentLength: 2000 } });
      fake.emit('updater:progress', { event: 'Progress', data: { chunkLength: 500 } });
      await gate('install');
      fake.emit('updater:progress', { event: 'Progress', data: { chunkLength: 1500 } });
      fake.emit('updater:progress', { event: 'Finished' });
      return null;
    });
    f.setAnswer('plugin:process|restart', null);
  `;
  const page = await openApp({ extra: { is_autostart_launch: true }, script });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.click('#panel-settings [data-section="settings-about"]');
  const state = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#settings-update-card .update-state')]
        .filter((e) => !e.classList.contains('hidden'))
        .map((e) => e.id),
    );
  const release = (name, value) => page.evaluate(([n, v]) => window.__gates[n](v), [name, value]);
  const until = (id) =>
    page.waitForFunction((i) => !document.getElementById(i).classList.contains('hidden'), id, { timeout: 8000 });

  assert.deepEqual(await state(), ['update-idle']);
  await page.click('#update-check-btn');
  await until('update-checking');
  assert.deepEqual(await state(), ['update-checking']);
  await release('check', kUpdate);
  await until('update-available');
  assert.deepEqual(await state(), ['update-available']);
  assert.equal(await page.textContent('#update-version'), 'v1.1.0');
  assert.equal(await page.evaluate(() => document.getElementById('update-notes').innerHTML), kNotes);
  assert.equal(await page.locator('#update-notes img').count(), 0, 'markup in the notes stays text');
  assert.equal(await page.locator('#update-banner').isVisible(), true, 'a manual find shows the banner too');

  await page.click('#update-install-btn');
  await until('update-downloading');
  await page.waitForFunction(() => document.getElementById('update-progress-text').textContent === '25%');
  assert.equal(await page.evaluate(() => document.getElementById('update-progress-bar').style.width), '25%');
  await release('install');
  await until('update-ready');
  assert.equal(await page.textContent('#update-progress-text'), '100%');
  assert.equal(await page.evaluate(() => window.__installArgs.rid), 7);
  await page.click('#update-restart-btn');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'plugin:process|restart'));

  // A failed check shows its text; Retry finds nothing and the card returns to idle.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.click('#panel-settings [data-section="settings-about"]');
  await page.evaluate(() => document.getElementById('update-check-btn').click());
  await release('check', { error: 'network down' });
  await until('update-error');
  assert.equal(await page.textContent('#update-error-text'), 'network down');
  await page.click('#update-retry-btn');
  await release('check', null);
  await until('update-uptodate');
  const t0 = Date.now();
  await until('update-idle');
  assert.ok(Date.now() - t0 >= 4000, 'up to date shows for 5 s');
  const logs = await page.evaluate(() => window.talvo.getLogs().map((e) => e.message));
  const expected = await page.evaluate(() => [
    window.talvo.t('log.updateDownloading'),
    window.talvo.t('log.updateReady'),
    window.talvo.t('log.updateCheckFailed', { error: 'network down' }),
  ]);
  for (const line of expected) assert.ok(logs.includes(line), line);
  await page.close();
  ctx.browser.check();
});

test('an update that is not installed in place: the card button opens the download page and the card keeps offering it', async () => {
  const page = await openApp({
    extra: {
      is_autostart_launch: true,
      'plugin:updater|check': { ...kUpdate, installable: false, downloadPage: 'https://example.test/download/linux' },
      'plugin:opener|open_url': null,
    },
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.click('#panel-settings [data-section="settings-about"]');
  await page.click('#update-check-btn');
  await page.waitForSelector('#update-available:not(.hidden)');
  await page.click('#update-install-btn');
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'plugin:opener|open_url'));
  const seen = await page.evaluate(() => {
    const c = window.__TALVO_FAKE_BRIDGE__.calls;
    return {
      opened: c.filter((x) => x.cmd === 'plugin:opener|open_url').map((x) => x.args.url),
      installs: c.filter((x) => x.cmd === 'plugin:updater|download_and_install').length,
      state: [...document.querySelectorAll('#settings-update-card .update-state')]
        .filter((e) => !e.classList.contains('hidden'))
        .map((e) => e.id),
    };
  });
  assert.deepEqual(seen, { opened: ['https://example.test/download/linux'], installs: 0, state: ['update-available'] });
  await page.close();
});
