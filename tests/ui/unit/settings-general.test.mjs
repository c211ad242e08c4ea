import { test } from 'node:test';
import assert from 'node:assert/strict';
import { withConfig, kWrite } from './settings-support.mjs';
import * as cfg from '../../../ui/js/config/config.js';
import {
  saveMinimiseToTray,
  saveTrayTitle,
  saveLaunchAtLogin,
  readLaunchAtLogin,
  savePolling,
} from '../../../ui/js/settings/general.js';

const names = (fake) => fake.calls.map((c) => c.cmd);
const stored = (fake) => JSON.parse(fake.files.get('config.json'));

test('each switch is saved before its command is sent', async () => {
  const answers = {
    set_minimise_to_tray: null,
    set_tray_title: null,
    'plugin:autostart|enable': null,
    'plugin:autostart|disable': null,
  };
  const cases = [
    [() => saveMinimiseToTray(true), 'set_minimise_to_tray', { enabled: true }, (c) => c.minimiseToTray === true],
    [() => saveTrayTitle(false), 'set_tray_title', { enabled: false }, (c) => c.trayTitle === false],
    [() => saveLaunchAtLogin(true), 'plugin:autostart|enable', undefined, (c) => c.launchAtLogin === true],
    [() => saveLaunchAtLogin(false), 'plugin:autostart|disable', undefined, (c) => c.launchAtLogin === false],
  ];
  await withConfig(answers, async (fake) => {
    for (const [run, cmd, args, check] of cases) {
      fake.clearCalls();
      await run();
      assert.deepEqual(
        names(fake).filter((c) => c === kWrite || c === cmd),
        [kWrite, cmd],
        cmd,
      );
      assert.deepEqual(fake.callsOf(cmd)[0].args, args, cmd);
      assert.ok(check(stored(fake)), cmd);
    }
  });
});

test('a failed push is logged with its message and the setting stays saved', async () => {
  await withConfig(
    { set_tray_title: { error: 'no tray' }, 'plugin:autostart|enable': { error: 'denied' } },
    async (fake, errors) => {
      await saveTrayTitle(false);
      await saveLaunchAtLogin(true);
      assert.equal(stored(fake).trayTitle, false);
      assert.equal(stored(fake).launchAtLogin, true);
      assert.ok(
        errors.some((e) => e.startsWith('[Index] Failed to save tray title setting:') && e.includes('no tray')),
      );
      assert.ok(
        errors.some((e) => e.startsWith('[Index] Failed to save launch-at-login settings:') && e.includes('denied')),
      );
    },
  );
});

test('a login item removed outside the program unticks the switch and stores false', async () => {
  const file = JSON.stringify({ version: 26, launchAtLogin: true });
  await withConfig(
    { 'plugin:autostart|is_enabled': false },
    async (fake) => {
      assert.equal(await readLaunchAtLogin(), false);
      assert.equal(stored(fake).launchAtLogin, false);
      fake.clearCalls();
      // Already in step: nothing is written.
      assert.equal(await readLaunchAtLogin(), false);
      assert.equal(fake.callsOf(kWrite).length, 0);
    },
    { 'config.json': file },
  );

  await withConfig(
    { 'plugin:autostart|is_enabled': { error: 'no plugin' } },
    async (fake, errors) => {
      assert.equal(await readLaunchAtLogin(), true, 'on failure the stored value is shown');
      assert.equal(fake.callsOf(kWrite).length, 0);
      assert.ok(errors.some((e) => e.startsWith('[Index] Failed to load launch-at-login settings:')));
    },
    { 'config.json': file },
  );
});

test('polling: stored as an integer, saved, then the collector and the charts take the telemetry interval', async () => {
  await withConfig({}, async (fake) => {
    const log = [];
    const hooks = {
      restartPolling: async () => log.push(['restart', fake.callsOf(kWrite).length, cfg.getTelemetryIntervalMs()]),
      retimeCharts: (ms) => log.push(['retime', ms]),
    };
    await savePolling('telemetry', '2000', hooks);
    assert.deepEqual(log, [
      ['restart', 1, 2000],
      ['retime', 2000],
    ]);
    assert.strictEqual(stored(fake).polling.telemetryMs, 2000);

    log.length = 0;
    await savePolling('router', '30000', hooks);
    assert.strictEqual(stored(fake).polling.routerMs, 30000);
    assert.strictEqual(stored(fake).polling.telemetryMs, 2000);
    assert.deepEqual(log.at(-1), ['retime', 2000], 'the router interval never reaches the charts');
  });
});
