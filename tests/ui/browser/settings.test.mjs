// The settings view in Chromium with the fake bridge: the frame, what a
// fill reads and corrects, and that every change is written to the
// settings file before its command goes out (from the bridge's call log).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript } from './harness.mjs';
import { kAsked } from './shell-support.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const kWrite = 'plugin:fs|write_text_file';

function answers(extra = {}) {
  return {
    is_autostart_launch: true,
    get_system_locale: 'en-GB',
    reset_channels: null,
    start_collector: null,
    set_minimise_to_tray: null,
    set_tray_title: null,
    set_collector_router_absent: null,
    set_glance_strings: null,
    set_collector_ui_events: null,
    set_collector_intervals: null,
    collector_flush_now: null,
    is_tray_title_supported: true,
    'plugin:autostart|is_enabled': false,
    'plugin:autostart|enable': null,
    'plugin:autostart|disable': null,
    'plugin:os|os_type': 'linux',
    'plugin:os|arch': 'x86_64',
    'plugin:app|version': '1.0.14',
    list_network_interfaces: JSON.stringify([
      { name: 'eth0', address: '10.0.0.2' },
      { name: 'wlan0', address: '192.168.1.20' },
    ]),
    get_db_stats_cmd: JSON.stringify({
      dbSizeBytes: 1_500_000,
      telemetryCount: 172800,
      sessionCount: 3,
      pingCount: 4200,
      oldestTimestamp: 1_700_000_000_000,
      newestTimestamp: 1_700_000_000_000 + 2 * 86_400_000,
    }),
    set_bind_interface: null,
    set_device_addresses: null,
    set_connection_timeouts: null,
    set_retention_config: null,
    set_session_retention_config: null,
    vacuum_db_cmd: JSON.stringify({ beforeBytes: 4096, afterBytes: 4096 }),
    run_retention_cleanup_cmd: JSON.stringify({ deletedRows: 1234, beforeBytes: 3_000_000, afterBytes: 1_000_000 }),
    export_db_backup_cmd: '/home/user/Downloads/talvo-backup-2026-12-15.db',
    ...extra,
  };
}

async function openSettings({ config = {}, extra = {}, colorScheme } = {}) {
  const page = await browser.newPage();
  if (colorScheme) await page.emulateMedia({ colorScheme });
  const file = { version: 26, analytics: kAsked, hardware_insights: kAsked, ...config };
  await page.addInitScript({
    content: await fakeBridgeScript({ answers: answers(extra), fs: { 'config.json': JSON.stringify(file) } }),
  });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout: 20000 });
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1', null, {
    timeout: 10000,
  });
  return page;
}

const clearCalls = (page) => page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.clearCalls());
const callNames = (page) => page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.calls.map((c) => c.cmd));
const argsOf = (page, cmd) => page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).map((x) => x.args), cmd);
const stored = (page) => page.evaluate(() => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')));
const text = (page, sel) => page.locator(sel).textContent();
const waitForCall = (page, cmd, n = 1) =>
  page.waitForFunction(([c, k]) => window.__TALVO_FAKE_BRIDGE__.callsOf(c).length >= k, [cmd, n], { timeout: 5000 });

// The write of the settings file comes before the command, and nothing but
// the command follows it.
async function assertSavedThenSent(page, cmd) {
  const names = (await callNames(page)).filter((c) => c === kWrite || c === cmd);
  assert.ok(names.length >= 2, `${cmd}: ${names.join(', ')}`);
  assert.equal(names.at(-1), cmd);
  assert.equal(names.at(-2), kWrite, `${cmd} follows a save`);
}

test('the frame: nine sections in order, one shown at a time, placeholders for the later ones, Back returns', async () => {
  const page = await openSettings();
  const nav = await page.evaluate(() =>
    [...document.querySelectorAll('#panel-settings .settings-nav-item')].map((b) => [
      b.dataset.section,
      b.textContent,
      b.classList.contains('is-active'),
    ]),
  );
  assert.deepEqual(
    nav.map((n) => n[0]),
    [
      'settings-general',
      'settings-data',
      'settings-display',
      'settings-notifications',
      'settings-weather',
      'settings-geolocation',
      'settings-ping',
      'settings-network',
      'settings-about',
    ],
  );
  assert.ok(
    nav.every((n) => n[1].length > 0),
    'every button is labelled',
  );
  assert.deepEqual(
    nav.filter((n) => n[2]).map((n) => n[0]),
    ['settings-general'],
  );
  const visible = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('#panel-settings .settings-section')]
        .filter((s) => !s.classList.contains('hidden'))
        .map((s) => s.id),
    );
  assert.deepEqual(await visible(), ['settings-general']);
  assert.ok(await page.evaluate(() => document.body.classList.contains('settings-overlay-active')));

  await page.click('.settings-nav-item[data-section="settings-ping"]');
  assert.deepEqual(await visible(), ['settings-ping']);
  await page.click('.settings-nav-item[data-section="settings-network"]');
  assert.deepEqual(await visible(), ['settings-network']);
  assert.equal(await page.locator('.settings-nav-item.is-active').getAttribute('data-section'), 'settings-network');

  await page.click('[data-action="settings-back"]');
  await page.waitForSelector('#panel-live:not(.hidden)');
  assert.ok(!(await page.evaluate(() => document.body.classList.contains('settings-overlay-active'))));
  await page.close();
  browser.check();
});

test('opening the settings corrects a login item removed outside the program and fills every section', async () => {
  const page = await openSettings({
    config: {
      launchAtLogin: true,
      minimiseToTray: true,
      polling: { telemetryMs: 2000, routerMs: 30000 },
      retention: { backgroundDays: 14, sessionDays: 90 },
      network: {
        bindInterfaceEnabled: true,
        bindInterface: 'wlan0',
        dishAddress: 'dish.local:9200',
        routerAddress: '',
        connectTimeoutSecs: 0,
        requestTimeoutSecs: 30,
      },
    },
  });
  const view = await page.evaluate(() => {
    const v = (id) => document.getElementById(id);
    return {
      login: v('setting-launch-at-login').checked,
      minimise: v('setting-minimise-to-tray').checked,
      trayRowHidden: v('setting-tray-title-row').classList.contains('hidden'),
      polling: [v('polling-telemetry').value, v('polling-router').value],
      retention: [v('data-retention-background').value, v('data-retention-sessions').value],
      binding: v('setting-bind-interface-enabled').checked,
      ifaceRowHidden: v('bind-interface-select-row').classList.contains('hidden'),
      options: [...v('setting-bind-interface').options].map((o) => o.textContent),
      iface: v('setting-bind-interface').value,
      dish: v('setting-dish-address').value,
      timeouts: [v('setting-connect-timeout').value, v('setting-request-timeout').value],
    };
  });
  assert.equal(view.login, false, 'the switch shows the registration');
  assert.equal((await stored(page)).launchAtLogin, false, 'and the mirror is corrected');
  assert.equal(view.minimise, true);
  assert.equal(view.trayRowHidden, false);
  assert.deepEqual(view.polling, ['2000', '30000']);
  assert.deepEqual(view.retention, ['14', '90']);
  assert.equal(view.binding, true);
  assert.equal(view.ifaceRowHidden, false);
  assert.deepEqual(view.options, ['eth0 — 10.0.0.2', 'wlan0 — 192.168.1.20']);
  assert.equal(view.iface, 'wlan0');
  assert.equal(view.dish, 'dish.local:9200');
  assert.deepEqual(view.timeouts, ['5', '30'], 'an empty connect time-out reads as 5');

  await page.waitForFunction(() => document.getElementById('data-overview-db-size').textContent !== '—');
  const overview = await page.evaluate(() =>
    ['db-size', 'telemetry', 'sessions', 'ping'].map((k) => document.getElementById(`data-overview-${k}`).textContent),
  );
  assert.deepEqual(overview, ['1.5 MB', '172,800 samples · 2 days', '3', '4,200']);

  await page.click('.settings-nav-item[data-section="settings-about"]');
  const about = await page.evaluate(() =>
    ['about-version', 'about-platform', 'about-terminal-model', 'about-router-firmware', 'about-support-email'].map(
      (id) => document.getElementById(id).textContent,
    ),
  );
  assert.deepEqual(about.slice(0, 4), ['1.0.14', 'Linux (x86_64)', '—', '—']);
  assert.match(about[4], /@/);
  assert.equal(
    await page.locator('#settings-update-card > .update-state:not(.hidden)').getAttribute('id'),
    'update-idle',
  );
  await page.close();
  browser.check();
});

test('a tray title the host cannot draw hides its row; interfaces that cannot be listed leave one disabled option', async () => {
  const page = await openSettings({
    extra: { is_tray_title_supported: { error: 'unsupported' }, list_network_interfaces: { error: 'no permission' } },
  });
  const state = await page.evaluate(() => ({
    trayRowHidden: document.getElementById('setting-tray-title-row').classList.contains('hidden'),
    options: [...document.getElementById('setting-bind-interface').options].map((o) => [o.textContent, o.disabled]),
  }));
  assert.equal(state.trayRowHidden, true);
  assert.deepEqual(state.options, [['No interfaces found', true]]);
  await page.close();
  browser.check();
});

test('a desktop that shows no tray icons turns the tray switches off and says why, until a panel appears', async () => {
  const page = await openSettings({ extra: { is_tray_shown: false } });
  const state = () =>
    page.evaluate(() => ({
      note: !document.getElementById('settings-tray-unavailable').classList.contains('hidden'),
      minimise: document.getElementById('setting-minimise-to-tray').disabled,
      title: document.getElementById('setting-tray-title').disabled,
    }));
  assert.deepEqual(await state(), { note: true, minimise: true, title: true });
  assert.match(await text(page, '#settings-tray-unavailable'), /shows no tray icons/);
  // The host's word as the panel comes and goes.
  const panel = async (shown) => {
    await page.evaluate((v) => window.__TALVO_FAKE_BRIDGE__.emit('tray-shown', v), shown);
    await page.waitForFunction((v) => document.getElementById('setting-minimise-to-tray').disabled === !v, shown);
    return state();
  };
  assert.deepEqual(await panel(true), { note: false, minimise: false, title: false });
  assert.deepEqual(await panel(false), { note: true, minimise: true, title: true });
  await page.close();
  browser.check();
});

test('network: an address without a port is marked and not sent; a valid pair is saved then sent; binding on without a name sends nothing, off sends null', async () => {
  const page = await openSettings({
    config: { network: { bindInterface: '' } },
    extra: { list_network_interfaces: '[]' },
  });
  await page.click('.settings-nav-item[data-section="settings-network"]');
  await clearCalls(page);

  await page.fill('#setting-dish-address', '192.168.100.1');
  await page.press('#setting-dish-address', 'Tab');
  await page.waitForFunction(() => document.getElementById('setting-dish-address').classList.contains('input-error'));
  assert.ok(!(await callNames(page)).includes('set_device_addresses'));
  assert.ok(!(await callNames(page)).includes(kWrite), 'nothing stored');
  const border = await page.evaluate(
    () => getComputedStyle(document.getElementById('setting-dish-address')).borderTopColor,
  );
  assert.equal(border, 'rgb(239, 68, 68)', 'a red border');
  const note = () =>
    page.evaluate(
      () =>
        document.getElementById('setting-dish-address').closest('.settings-row').querySelector('.settings-input-error')
          ?.textContent ?? null,
    );
  assert.equal(await note(), 'Write the address with its port, such as 192.168.100.1:9200', 'and says what is wrong');

  await page.type('#setting-dish-address', 'x');
  assert.ok(
    !(await page.evaluate(() => document.getElementById('setting-dish-address').classList.contains('input-error'))),
    'typing clears the mark',
  );
  assert.equal(await note(), null);
  await page.fill('#setting-dish-address', ' dish.local:9200 ');
  await page.press('#setting-dish-address', 'Tab');
  await waitForCall(page, 'set_device_addresses');
  await assertSavedThenSent(page, 'set_device_addresses');
  assert.deepEqual(await argsOf(page, 'set_device_addresses'), [
    { dishAddress: 'dish.local:9200', routerAddress: null },
  ]);
  assert.equal((await stored(page)).network.dishAddress, 'dish.local:9200');

  await clearCalls(page);
  await page.click('#setting-bind-interface-enabled');
  await page.waitForFunction(() => !document.getElementById('bind-interface-select-row').classList.contains('hidden'));
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('plugin:fs|write_text_file').length >= 1);
  await page.waitForTimeout(100);
  assert.equal((await stored(page)).network.bindInterfaceEnabled, true);
  assert.equal((await argsOf(page, 'set_bind_interface')).length, 0, 'no interface selected and none stored');

  await page.click('#setting-bind-interface-enabled');
  await waitForCall(page, 'set_bind_interface');
  await assertSavedThenSent(page, 'set_bind_interface');
  assert.deepEqual(await argsOf(page, 'set_bind_interface'), [{ interface: null }]);
  assert.ok(
    await page.evaluate(() => document.getElementById('bind-interface-select-row').classList.contains('hidden')),
  );

  await clearCalls(page);
  await page.selectOption('#setting-request-timeout', '30');
  await waitForCall(page, 'set_connection_timeouts');
  await assertSavedThenSent(page, 'set_connection_timeouts');
  assert.deepEqual(await argsOf(page, 'set_connection_timeouts'), [{ connectSecs: 5, requestSecs: 30 }]);

  await clearCalls(page);
  await page.click('#setting-router-absent');
  await waitForCall(page, 'set_collector_router_absent');
  await assertSavedThenSent(page, 'set_collector_router_absent');
  assert.deepEqual(await argsOf(page, 'set_collector_router_absent'), [{ absent: true }]);
  // A router that answers clears the flag: the open view unticks the box.
  await page.evaluate(() => window.talvo.bus.emit('settings:router-absent', { absent: false }));
  assert.equal(await page.evaluate(() => document.getElementById('setting-router-absent').checked), false);
  await page.close();
  browser.check();
});

test('general: switches and intervals are saved before their commands', async () => {
  const page = await openSettings();
  const cases = [
    ['#setting-minimise-to-tray', 'set_minimise_to_tray', { enabled: true }],
    ['#setting-tray-title', 'set_tray_title', { enabled: false }],
    ['#setting-launch-at-login', 'plugin:autostart|enable', {}],
  ];
  for (const [sel, cmd, args] of cases) {
    await clearCalls(page);
    await page.click(sel);
    await waitForCall(page, cmd);
    await assertSavedThenSent(page, cmd);
    assert.deepEqual((await argsOf(page, cmd))[0] ?? {}, args, cmd);
  }
  const file = await stored(page);
  assert.deepEqual([file.minimiseToTray, file.trayTitle, file.launchAtLogin], [true, false, true]);

  await clearCalls(page);
  await page.selectOption('#polling-telemetry', '500');
  await waitForCall(page, 'set_collector_intervals');
  await assertSavedThenSent(page, 'set_collector_intervals');
  assert.deepEqual(await argsOf(page, 'set_collector_intervals'), [{ pollMs: 500 }]);
  assert.strictEqual((await stored(page)).polling.telemetryMs, 500);
  await page.close();
  browser.check();
});

test('data storage: "Keep all" sends 0 after the save; maintenance buttons show their outcome', async () => {
  const page = await openSettings();
  await page.click('.settings-nav-item[data-section="settings-data"]');
  await clearCalls(page);
  await page.selectOption('#data-retention-sessions', '0');
  await waitForCall(page, 'set_session_retention_config');
  await assertSavedThenSent(page, 'set_session_retention_config');
  assert.deepEqual(await argsOf(page, 'set_session_retention_config'), [{ days: 0 }]);
  assert.strictEqual((await stored(page)).retention.sessionDays, 0);

  await clearCalls(page);
  await page.selectOption('#data-retention-background', '7');
  await waitForCall(page, 'set_retention_config');
  await assertSavedThenSent(page, 'set_retention_config');
  assert.deepEqual(await argsOf(page, 'set_retention_config'), [{ days: 7 }]);

  await clearCalls(page);
  await page.click('#data-btn-optimise');
  await page.waitForFunction(() => document.getElementById('data-optimise-result').textContent !== '');
  assert.equal(await text(page, '#data-optimise-result'), 'Database is already optimised');
  await waitForCall(page, 'get_db_stats_cmd');
  assert.ok(!(await page.locator('#data-btn-optimise').isDisabled()));

  await page.click('#data-btn-cleanup');
  await page.waitForFunction(() => document.getElementById('data-cleanup-result').textContent !== '');
  const rows = await page.evaluate(() => (1234).toLocaleString());
  assert.equal(await text(page, '#data-cleanup-result'), `${rows} rows deleted · 2.0 MB freed`);

  await page.click('#data-btn-export');
  await page.waitForFunction(() => document.getElementById('data-export-result').textContent !== '');
  assert.equal(await text(page, '#data-export-result'), 'Saved: /home/user/Downloads/talvo-backup-2026-12-15.db');
  await page.close();
  browser.check();
});

test('Data Storage in German groups its counts as German does', async () => {
  const page = await openSettings({ config: { language: 'de' } });
  await page.click('.settings-nav-item[data-section="settings-data"]');
  await page.waitForFunction(() => document.getElementById('data-overview-db-size').textContent === '1,5 MB');
  const overview = await page.evaluate(() =>
    ['telemetry', 'ping'].map((k) => document.getElementById(`data-overview-${k}`).textContent),
  );
  assert.deepEqual(overview, ['172.800 Messwerte · 2 Tage', '4.200']);
  await page.close();
  browser.check();
});

test('a failing maintenance command keeps the overview and enables its button again', async () => {
  const page = await openSettings({ extra: { vacuum_db_cmd: { error: 'database is locked' } } });
  await page.click('.settings-nav-item[data-section="settings-data"]');
  await page.waitForFunction(() => document.getElementById('data-overview-db-size').textContent === '1.5 MB');
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.setAnswer(
      'vacuum_db_cmd',
      () => new Promise((_, reject) => setTimeout(() => reject('database is locked'), 300)),
    ),
  );
  await page.click('#data-btn-optimise');
  assert.ok(await page.locator('#data-btn-optimise').isDisabled(), 'disabled while it runs');
  await page.waitForFunction(() => !document.getElementById('data-btn-optimise').disabled);
  assert.equal(await text(page, '#data-optimise-result'), '');
  assert.equal(await text(page, '#data-overview-db-size'), '1.5 MB');
  await page.close();
  browser.check();
});

test('display: the scale card below the current scale is marked; a card sets the scale; the theme cards apply and the system line follows the OS', async () => {
  const page = await openSettings({ config: { uiScale: 115, appearance: { theme: 'system' } }, colorScheme: 'dark' });
  await page.click('.settings-nav-item[data-section="settings-display"]');
  const active = () =>
    page.evaluate(() => [...document.querySelectorAll('.scale-card.active')].map((c) => c.dataset.scale));
  assert.deepEqual(await active(), ['110']);
  const painted = await page.evaluate(() => {
    const c = document.querySelector('.scale-card[data-scale="100"] canvas');
    const [r, g, b] = c.getContext('2d').getImageData(1, 50, 1, 1).data;
    return [c.width, c.height, r, g, b];
  });
  assert.deepEqual(painted, [200, 100, 0x11, 0x1f, 0x30], 'the dark side strip');

  await page.click('.scale-card[data-scale="90"]');
  await page.waitForFunction(() => document.documentElement.style.zoom === '0.9');
  assert.deepEqual(await active(), ['90']);
  assert.equal((await stored(page)).uiScale, 90);

  const line = () =>
    page.evaluate(() => {
      const el = document.getElementById('theme-resolved-label');
      return {
        hidden: el.classList.contains('hidden'),
        text: el.textContent,
        key: el.dataset.i18nHtml,
        params: el.dataset.i18nParams,
      };
    });
  let l = await line();
  assert.equal(l.hidden, false);
  assert.equal(l.text, 'System follows your OS preference. Currently resolving to Dark.');
  assert.equal(l.key, 'settings.display.appearance.resolvedLabel');
  assert.deepEqual(JSON.parse(l.params), { theme: 'Dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.getElementById('theme-resolved-label').textContent.endsWith('Light.'));
  // The desktop host's word on the desktop's scheme wins over the engine's
  // media query, and follows live.
  await page.evaluate(() => {
    window.__TALVO_SYSTEM_DARK__ = true;
    window.dispatchEvent(new Event('talvo-system-theme'));
  });
  await page.waitForFunction(() => document.getElementById('theme-resolved-label').textContent.endsWith('Dark.'));
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');

  await clearCalls(page);
  await page.click('.theme-card[data-theme-value="dark"]');
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
  assert.ok((await callNames(page)).includes(kWrite));
  assert.equal((await stored(page)).appearance.theme, 'dark');
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('.theme-card.active')].map((c) => c.dataset.themeValue)),
    ['dark'],
  );
  l = await line();
  assert.equal(l.hidden, true, 'the line is only for "system"');
  assert.equal(await page.evaluate(() => localStorage.getItem('talvo-theme')), 'dark');
  await page.close();
  browser.check();
});

test('about: a manual check with no update shows up to date; the update banner opens the card on its available state', async () => {
  const page = await openSettings({ extra: { 'plugin:updater|check': null } });
  await page.click('.settings-nav-item[data-section="settings-about"]');
  await page.click('#update-check-btn');
  await page.waitForSelector('#update-uptodate:not(.hidden)');
  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.setAnswer('plugin:updater|check', {
      version: '1.1.0',
      body: '### New\n- **Faster** charts\n<b>x</b>',
      rid: 7,
    }),
  );
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  await page.evaluate(() => window.talvo.controller().backgroundUpdateCheck());
  await page.waitForSelector('#update-banner:not(.hidden)');
  await page.click('#update-banner');
  await page.waitForFunction(() => document.getElementById('panel-settings').dataset.settingsShown === '2');
  const card = await page.evaluate(() => ({
    section: [...document.querySelectorAll('#panel-settings .settings-section')]
      .filter((s) => !s.classList.contains('hidden'))
      .map((s) => s.id),
    state: document.querySelector('#settings-update-card > .update-state:not(.hidden)').id,
    version: document.getElementById('update-version').textContent,
    notes: document.getElementById('update-notes').innerHTML,
  }));
  assert.deepEqual(card.section, ['settings-about']);
  assert.equal(card.state, 'update-available');
  assert.equal(card.version, 'v1.1.0');
  assert.equal(card.notes, '<strong>New</strong><br>• <strong>Faster</strong> charts<br>&lt;b&gt;x&lt;/b&gt;');
  await page.close();
  browser.check();
});

test('language: the choice is stored, the page and the resolved line are translated, "follow the system" asks the system', async () => {
  const page = await openSettings({ config: { appearance: { theme: 'system' } }, colorScheme: 'dark' });
  await page.evaluate(async () => {
    await window.talvo.i18n.loadLanguage('de');
    const en = window.talvo.i18n.engine();
    en.addResourceBundle(
      'de',
      'translation',
      {
        settings: {
          general: { title: 'Allgemein' },
          display: {
            appearance: { dark: 'Dunkel', light: 'Hell', resolvedLabel: 'System: <strong>{{theme}}</strong>.' },
          },
        },
      },
      true,
      true,
    );
  });
  await clearCalls(page);
  await page.click('#setting-language .language-picker-button');
  await page.click('#setting-language button[data-code="de"]');
  await page.waitForFunction(() => document.documentElement.lang === 'de');
  assert.equal((await stored(page)).language, 'de');
  assert.equal(await text(page, '.settings-nav-item[data-section="settings-general"]'), 'Allgemein');
  await page.waitForFunction(() => document.getElementById('theme-resolved-label').textContent === 'System: Dunkel.');
  assert.equal(
    await page.locator('#settings-translation-section').isHidden(),
    false,
    'the translations block shows outside English',
  );

  // An empty choice follows the system's language.
  await page.evaluate(() =>
    document
      .getElementById('setting-language')
      .dispatchEvent(new CustomEvent('language-picker:change', { bubbles: true, detail: { code: '' } })),
  );
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  assert.strictEqual((await stored(page)).language, null);
  assert.ok((await callNames(page)).includes('get_system_locale'));
  assert.equal(await page.locator('#settings-translation-section').isHidden(), true);
  await page.close();
  browser.check();
});
