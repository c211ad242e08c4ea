// The lazily loaded views opened and left twice: what each chunk holds
// (DOM listeners, bus subscriptions, intervals) must not grow with every
// visit, and nothing of it keeps running once the view is left.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';
import { appOpener, startupDone } from './shell-support.mjs';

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

// Installed before the page's own code: every listener, subscription and
// interval is kept with the stack that made it, so that the chunk which
// owns it can be told from the shell's; a listener with a signal is gone
// when the signal aborts, as the browser drops it then.
const kCounter = `(() => {
  Error.stackTraceLimit = 60;
  const live = new Set();
  const keyOf = new Map();
  const track = (kind, key) => {
    const entry = { kind, stack: new Error().stack };
    live.add(entry);
    if (key !== undefined) keyOf.set(key, entry);
    return entry;
  };
  const drop = (key) => {
    const entry = keyOf.get(key);
    if (!entry) return;
    live.delete(entry);
    keyOf.delete(key);
  };
  const listeners = new WeakMap();
  const domKey = (target, type, listener, options) => {
    const capture = typeof options === 'boolean' ? options : Boolean(options?.capture);
    if (!listeners.has(target)) listeners.set(target, new Map());
    const byTarget = listeners.get(target);
    const id = type + '|' + capture;
    if (!byTarget.has(id)) byTarget.set(id, new Map());
    const byType = byTarget.get(id);
    if (!byType.has(listener)) byType.set(listener, {});
    return byType.get(listener);
  };
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, listener, options) {
    const signal = typeof options === 'object' ? options?.signal : undefined;
    if (listener && !signal?.aborted) {
      const key = domKey(this, type, listener, options);
      if (!keyOf.has(key)) {
        track('dom', key);
        signal?.addEventListener('abort', () => drop(key), { once: true });
      }
    }
    return add.call(this, type, listener, options);
  };
  EventTarget.prototype.removeEventListener = function (type, listener, options) {
    if (listener) drop(domKey(this, type, listener, options));
    return remove.call(this, type, listener, options);
  };
  const setI = window.setInterval;
  const clearI = window.clearInterval;
  window.setInterval = function (...args) {
    const id = setI.apply(this, args);
    track('interval', 'i' + id);
    return id;
  };
  window.clearInterval = function (id) {
    drop('i' + id);
    return clearI.call(this, id);
  };
  window.__held = {
    watchBus(bus) {
      const keys = new Map();
      const keyFor = (name, handler) => {
        if (!keys.has(name)) keys.set(name, new Map());
        const byName = keys.get(name);
        if (!byName.has(handler)) byName.set(handler, {});
        return byName.get(handler);
      };
      const on = bus.on;
      const off = bus.off;
      bus.on = function (name, handler) {
        const key = keyFor(name, handler);
        if (!keyOf.has(key)) track('bus', key);
        return on.call(this, name, handler);
      };
      bus.off = function (name, handler) {
        drop(keyFor(name, handler));
        return off.call(this, name, handler);
      };
    },
    // What the chunk whose file name starts with \`chunk\` holds now.
    count(chunk) {
      const mark = new RegExp('/js/' + chunk + '-[A-Z0-9]+\\\\.js');
      const out = { dom: 0, bus: 0, interval: 0 };
      for (const e of live) if (mark.test(e.stack)) out[e.kind] += 1;
      return out;
    },
  };
})();`;

const clients = [
  { name: 'tv', macAddress: '02:00:00:00:00:02', ipAddress: '192.0.2.11', iface: 'ETH', role: 'CLIENT' },
  { macAddress: '02:00:00:00:00:09', iface: 'WIFI_2G', role: 'CLIENT' },
];

// view: the view switched to; chunk: the file it comes in; ready(): true
// in the page once the view has drawn what a visit draws.
const kViews = [
  {
    view: 'devices',
    chunk: 'devices',
    ready: () => document.querySelectorAll('#panel-devices [data-ref="deviceRows"] tr').length > 0,
  },
  {
    view: 'settings',
    chunk: 'diagnostics',
    ready: () => Boolean(document.querySelector('#settings-diagnostics .diagnostics-submit')),
  },
];

async function visit(page, { view, ready }) {
  await page.evaluate((v) => window.talvo.controller().switchView(v), view);
  await page.waitForFunction(ready, null, { timeout: 30_000 });
  // A visit's redraws: the router's answer comes in while the view is shown.
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    clients,
  );
  await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
}

test('each lazily loaded view holds no more after its second visit than after its first', async () => {
  const page = await openApp({
    extra: { dish_request: '{}', set_glance_identity: null, is_autostart_launch: true },
    script: kCounter,
  });
  await startupDone(page);
  await page.evaluate(() => window.__held.watchBus(window.talvo.bus));
  await page.evaluate(
    (c) => window.__TALVO_FAKE_BRIDGE__.emit('collector:router', JSON.stringify({ wifiGetStatus: { clients: c } })),
    clients,
  );
  const count = (chunk) => page.evaluate((c) => window.__held.count(c), chunk);
  for (const v of kViews) {
    const seen = [];
    for (let round = 0; round < 2; round += 1) {
      await visit(page, v);
      const shown = await count(v.chunk);
      await page.evaluate(() => window.talvo.controller().switchView('live'));
      await page.evaluate(() => new Promise((r) => setTimeout(r, 100)));
      seen.push({ shown, left: await count(v.chunk) });
    }
    assert.deepEqual(seen[1], seen[0], `${v.view}: a second visit holds what the first did`);
    assert.equal(seen[0].left.interval, 0, `${v.view}: no interval runs once left`);
  }
  await page.close();
});
