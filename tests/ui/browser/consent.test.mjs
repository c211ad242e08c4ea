// The start-up consent questions in Chromium with the fake bridge: when
// they are asked, what each answer stores, and that nothing is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, startupDone, storedConfig, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();

const kUploads = ['submit_analytics', 'submit_firmware_snapshot', 'collect_firmware_report'];
const dialogs = (page) => page.evaluate(() => [...document.querySelectorAll('.consent-modal')].map((d) => d.id));

function assertAnswer(record, enabled, since) {
  assert.equal(record.enabled, enabled);
  assert.equal(record.consent_asked, true);
  assert.equal(record.consent_version, '1.0');
  const at = Date.parse(record.consent_at);
  assert.ok(at >= since && at <= Date.now(), `consent_at ${record.consent_at}`);
  assert.equal(new Date(at).toISOString(), record.consent_at);
}

test('a first start asks both questions over the splash, before the collector starts, and stores each answer', async () => {
  const t0 = Date.now();
  const page = await openApp({ consents: false, extra: { submit_analytics: '{"success":true,"error":null}' } });
  await page.click('app-splash [data-ref="enter"]', { timeout: 15000 });
  await page.waitForSelector('#analytics-consent-modal', { timeout: 5000 });
  // The focus trap places the focus on the frame after the question shows.
  await page.waitForFunction(() => document.activeElement?.closest('#analytics-consent-modal'), null, {
    timeout: 5000,
  });
  const shown = await page.evaluate(() => ({
    title: document.querySelector('#analytics-consent-title').textContent,
    expected: window.talvo.t('analytics.consentTitle'),
    summary: document.querySelector('#analytics-consent-modal .consent-collect span').textContent,
    focus: document.activeElement?.dataset.choice,
    splash: document.querySelectorAll('app-splash').length,
    started: window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'start_collector'),
    done: document.documentElement.dataset.startup === 'done',
  }));
  assert.equal(shown.title, shown.expected);
  assert.notEqual(shown.summary, '');
  assert.equal(shown.focus, 'decline', 'a stray Enter never opts in');
  assert.deepEqual([shown.splash, shown.started, shown.done], [1, false, false]);
  assert.deepEqual(await dialogs(page), ['analytics-consent-modal'], 'one question at a time');

  await page.click('#analytics-consent-modal [data-choice="accept"]');
  await page.waitForSelector('#hardware-consent-modal', { timeout: 5000 });
  assert.deepEqual(await dialogs(page), ['hardware-consent-modal']);
  await page.keyboard.press('Escape');
  await startupDone(page);
  assert.deepEqual(await dialogs(page), []);

  const config = await storedConfig(page);
  assertAnswer(config.analytics, true, t0);
  assertAnswer(config.hardware_insights, false, t0);
  assert.ok((await calls(page)).some((c) => c.cmd === 'start_collector'));

  // The accepted collection sends its first period through the back end
  // 5 s after it started; hardware insights, declined, sends nothing.
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'submit_analytics'), null, {
    timeout: 10000,
  });
  const log = await calls(page);
  const payload = JSON.parse(log.find((c) => c.cmd === 'submit_analytics').args.payload);
  assert.equal(payload.edition, 'pro');
  assert.equal(Object.keys(payload.counters).length, 25);
  assert.equal(payload.snapshots.theme, 'dark');
  for (const cmd of ['submit_firmware_snapshot', 'collect_firmware_report'])
    assert.ok(!log.some((c) => c.cmd === cmd), `${cmd} was not sent`);
  const saved = JSON.stringify(await storedConfig(page));
  await page.close();

  // Answered once, never asked again.
  const again = await openApp({ consents: false, fs: { 'config.json': saved } });
  await again.click('app-splash [data-ref="enter"]', { timeout: 15000 });
  await startupDone(again);
  await again.waitForTimeout(500);
  assert.deepEqual(await dialogs(again), []);
  await again.close();
  ctx.browser.check();
});

test('a start at login asks nothing and starts the collector; the questions stay open for a start the user sees', async () => {
  const page = await openApp({ consents: false, extra: { is_autostart_launch: true } });
  await startupDone(page);
  assert.ok((await calls(page)).some((c) => c.cmd === 'start_collector'));
  // Past both late checks.
  await page.waitForTimeout(8500);
  assert.deepEqual(await dialogs(page), []);
  const config = await storedConfig(page).catch(() => ({}));
  const names = (await calls(page)).map((c) => c.cmd);
  for (const cmd of kUploads) assert.ok(!names.includes(cmd), `${cmd} was not sent`);
  assert.notEqual(config.analytics?.consent_asked, true);
  assert.notEqual(config.hardware_insights?.consent_asked, true);
  await page.close();
  ctx.browser.check();
});

test('a question whose dialog could not load at start-up is asked by the late check', async () => {
  // Both the start-up preload and the start-up question fail to fetch it.
  let failures = 2;
  const t0 = Date.now();
  const page = await openApp({
    consents: false,
    route: [
      [
        '**/templates/modals/hardware-consent.html',
        (r) => (failures-- > 0 ? r.fulfill({ status: 500, body: 'down' }) : r.continue()),
      ],
    ],
  });
  await page.click('app-splash [data-ref="enter"]', { timeout: 15000 });
  await page.click('#analytics-consent-modal [data-choice="decline"]', { timeout: 5000 });
  await startupDone(page);
  const startedAt = Date.now();
  assert.deepEqual(await dialogs(page), []);
  assert.equal((await storedConfig(page)).hardware_insights.consent_asked, false);

  await page.waitForSelector('#hardware-consent-modal', { timeout: 12000 });
  assert.ok(Date.now() - startedAt >= 6000, 'the hardware question comes back about 8 s after start-up');
  await page.click('#hardware-consent-modal [data-choice="accept"]');
  await page.waitForFunction(() => !document.querySelector('.consent-modal'));
  await page.waitForFunction(
    () => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).hardware_insights.consent_asked === true,
  );
  const config = await storedConfig(page);
  assertAnswer(config.analytics, false, t0);
  assertAnswer(config.hardware_insights, true, t0);
  assert.ok(!(await calls(page)).some((c) => c.cmd === 'submit_analytics'), 'declined analytics sends nothing');
  await page.close();
});

test('a page loaded again after its web process ended shows no splash, asks nothing, offers no recovery, and logs the reload', async () => {
  // A recording the back end holds is "recording" in the database: the
  // crash-recovery offer would read it as left over.
  const recording = JSON.stringify([
    { id: 'sess-live', device_id: 'ut-1', name: null, start_time: Date.now() - 60000, status: 'recording' },
  ]);
  const page = await openApp({
    consents: false,
    extra: { get_incomplete_sessions_cmd: recording },
    script: 'window.__TALVO_RELOADED__ = Object.freeze({ reason: "crashed", count: 1 });',
  });
  await startupDone(page);
  await page.waitForTimeout(1500);
  const seen = await page.evaluate(() => ({
    splash: document.querySelectorAll('app-splash').length,
    dialogs: [...document.querySelectorAll('.consent-modal, .talvo-dialog, .app-modal-wrapper')]
      .filter((d) => d.offsetParent !== null)
      .map((d) => d.id || d.className),
    logs: window.talvo.getLogs().map((l) => [l.level, l.message]),
    expected: window.talvo.t('log.pageReloaded'),
  }));
  assert.equal(seen.splash, 0);
  assert.deepEqual(seen.dialogs, []);
  assert.ok(
    seen.logs.some(([level, m]) => level === 'warn' && m === seen.expected),
    JSON.stringify(seen.logs),
  );
  const names = (await calls(page)).map((c) => c.cmd);
  assert.ok(names.includes('start_collector'));
  assert.ok(!names.includes('get_incomplete_sessions_cmd'), 'the live recording is not offered for recovery');
  await page.close();
  ctx.browser.check();
});
