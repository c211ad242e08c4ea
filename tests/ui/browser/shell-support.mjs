// What the window-shell browser tests share: the fake bridge's answers for
// a start-up, the served front end and browser, a page opener, and readers
// of what the page sent and stored.
import { before, after } from 'node:test';
import { fakeBridgeScript, startServer, openBrowser } from './harness.mjs';

export function answers(extra = {}) {
  return {
    is_autostart_launch: false,
    is_dish_reachable: true,
    is_router_reachable: true,
    get_system_locale: 'en-GB',
    take_database_notice: null,
    reset_channels: null,
    start_collector: null,
    set_minimise_to_tray: null,
    set_tray_title: null,
    set_collector_router_absent: null,
    set_glance_strings: null,
    set_collector_ui_events: null,
    collector_flush_now: null,
    ...extra,
  };
}

// Both consent questions answered already, so that start-up runs through;
// `consents: false` leaves them unasked.
export const kAsked = Object.freeze({
  enabled: false,
  consent_asked: true,
  consent_at: '2026-01-01T00:00:00.000Z',
  consent_version: '1.0',
});
function withConsents(fs) {
  const config = JSON.parse(fs['config.json'] ?? '{"version":26}');
  config.analytics ??= kAsked;
  config.hardware_insights ??= kAsked;
  return { ...fs, 'config.json': JSON.stringify(config) };
}

// `ctx`: { browser, server }, filled in by the test file's `before`.
// `script`: extra page code run after the fake is installed (function answers);
// `route`: [glob, handler] pairs installed before the page loads.
export function appOpener(ctx) {
  return async function openApp({
    fs = {},
    extra = {},
    script = '',
    colorScheme,
    consents = true,
    route = [],
    clock,
  } = {}) {
    const page = await ctx.browser.newPage();
    // `clock`: the page's fake clock starts at this time (ms) and runs on.
    if (clock !== undefined) await page.clock.install({ time: clock });
    if (colorScheme) await page.emulateMedia({ colorScheme });
    for (const [glob, handler] of route) await page.route(glob, handler);
    await page.addInitScript({
      content: await fakeBridgeScript({ answers: answers(extra), fs: consents ? withConsents(fs) : fs }),
    });
    if (script) await page.addInitScript({ content: script });
    await page.goto(`${ctx.server.origin}/index.html`);
    await page.waitForFunction(() => document.documentElement.classList.contains('ready'));
    return page;
  };
}

// The front end served and a browser open for the whole test file (from
// before its first test to after its last), and a page opener on them.
export function sharedApp() {
  const ctx = {};
  before(async () => {
    ctx.server = await startServer();
    ctx.browser = await openBrowser();
  });
  after(async () => {
    await ctx.browser?.close();
    await ctx.server?.close();
  });
  return { ctx, openApp: appOpener(ctx) };
}

export const calls = (page) =>
  page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.calls.map((c) => ({ cmd: c.cmd, args: c.args })));
export const startupDone = (page, timeout = 20000) =>
  page.waitForFunction(() => document.documentElement.dataset.startup === 'done', null, { timeout });
export const storedConfig = (page) =>
  page.evaluate(() => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')));
