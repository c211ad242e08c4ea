// The main page in Chromium with the in-page fake bridge: it becomes ready,
// its libraries load, every request stays on loopback and is answered, the
// content-security policy holds, and the bridge reaches the fake.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript } from './harness.mjs';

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

async function openMain(config) {
  const page = await browser.newPage();
  const failed = [];
  const cspViolations = [];
  page.on('response', (r) => {
    if (r.status() >= 400) failed.push(`${r.status()} ${r.url()}`);
  });
  page.on('console', (m) => {
    if (m.type() === 'error' && /Content Security Policy/i.test(m.text())) cspViolations.push(m.text());
  });
  await page.addInitScript({ content: await fakeBridgeScript(config) });
  await page.goto(`${server.origin}/index.html`);
  await page.waitForFunction(() => document.documentElement.classList.contains('ready'));
  return { page, failed, cspViolations };
}

test('the page becomes ready with its libraries, under its content-security policy', async () => {
  const { page, failed, cspViolations } = await openMain({});
  const state = await page.evaluate(() => ({
    ready: document.documentElement.classList.contains('ready'),
    visible: getComputedStyle(document.documentElement).visibility,
    theme: document.documentElement.getAttribute('data-theme'),
    title: document.title,
    lang: document.documentElement.lang,
    L: typeof window.L,
    Chart: typeof window.Chart,
    luxon: typeof window.luxon,
    XLSX: typeof window.XLSX,
    protomaps: typeof window.protomapsL,
    leafletImage: typeof window.leafletImage,
    realtimeScale: Boolean(window.Chart?.registry?.getScale?.('realtime')),
    annotation: Boolean(window.Chart?.registry?.getPlugin?.('annotation')),
    luxonAdapter: (() => {
      try {
        return new window.Chart._adapters._date().formats().hour !== undefined;
      } catch {
        return false;
      }
    })(),
    modalDefined: Boolean(customElements.get('app-modal')),
    csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? '',
    skip: document.querySelector('a.skip-link')?.getAttribute('href'),
    order: [...document.body.children]
      .filter(
        (e) =>
          !['startup-backdrop', 'reboot-dialog', 'a11y-announcer', 'a11y-alert'].includes(e.id) &&
          e.localName !== 'app-splash' &&
          !e.classList.contains('talvo-dialog'),
      )
      .map((e) => e.id || e.className || e.localName),
  }));
  assert.equal(state.ready, true);
  assert.equal(state.visible, 'visible');
  assert.equal(state.theme, 'dark', 'the pre-paint script ran under the policy');
  assert.equal(state.title, 'Talvo Telemetry Pro');
  assert.equal(state.lang, 'en');
  for (const lib of ['L', 'Chart', 'luxon', 'XLSX', 'protomaps', 'leafletImage'])
    assert.notEqual(state[lib], 'undefined', lib);
  assert.ok(state.realtimeScale, 'the streaming plug-in registered its scale');
  assert.ok(state.annotation, 'the annotation plug-in registered');
  assert.ok(state.luxonAdapter, 'the Luxon adapter is installed');
  assert.ok(state.modalDefined);
  assert.match(state.csp, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
  assert.match(state.csp, /connect-src 'self' talvo: ws:\/\/127\.0\.0\.1:\*/);
  assert.equal(state.skip, '#main-content');
  assert.deepEqual(state.order.slice(0, 5), [
    'skip-link',
    'titlebar-drag',
    'offline-banner',
    'action-banner',
    'translation-bar',
  ]);
  assert.ok(state.order.includes('translation-modal'));
  assert.deepEqual(failed, []);
  assert.deepEqual(cspViolations, []);

  // An inline script without a listed hash is refused.
  const injected = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return window.__inlineRan === true;
  });
  assert.equal(injected, false);
  await page.close();
  browser.check();
});

test('the page reaches the bridge: answers, failures, events and every lazily loaded chunk', async () => {
  const { page, failed } = await openMain({
    answers: {
      get_system_locale: 'en-GB',
      dish_request: '{"dishGetStatus":{"deviceInfo":{"id":"ut-1"}}}',
      is_dish_reachable: { error: 'Connection failed: refused' },
      is_autostart_launch: true,
    },
  });
  await page.waitForFunction(() => document.documentElement.dataset.startup === 'done');
  const result = await page.evaluate(async () => {
    const out = {};
    window.__firstSeq = window.__TALVO_FAKE_BRIDGE__.calls.length
      ? window.__TALVO_FAKE_BRIDGE__.calls[window.__TALVO_FAKE_BRIDGE__.calls.length - 1].seq
      : 0;
    out.locale = await window.talvo.invoke('get_system_locale');
    out.status = await window.talvo.commands.dishRequest('get_status');
    try {
      await window.talvo.commands.isDishReachable();
    } catch (e) {
      out.failure = e;
    }
    const got = [];
    const off = await window.talvo.listen('collector:power', (e) => got.push(e.payload));
    window.__TALVO_FAKE_BRIDGE__.emit('collector:power', '41.5');
    off();
    window.__TALVO_FAKE_BRIDGE__.emit('collector:power', '99');
    out.events = got;
    out.chunks = {};
    out.toolsExports = Object.keys(await window.talvo.loadChunk('tools')).sort();
    // The built chunks bring their own work.
    out.chunks['starlink-viewer'] = Object.keys(await window.talvo.loadChunk('starlink-viewer'))
      .filter((k) => !k.startsWith('__'))
      .sort();
    out.chunks.devices = typeof (await window.talvo.loadChunk('devices')).getConnectedDevices;
    out.chunks.diagnostics = typeof (await window.talvo.loadChunk('diagnostics')).buildDiagnosticsPayload;
    out.chunks['pdf-report'] = typeof (await window.talvo.loadChunk('pdf-report')).exportPDFReport;
    out.calls = window.__TALVO_FAKE_BRIDGE__.calls
      .filter((c) => c.seq > window.__firstSeq)
      .map((c) => c.cmd)
      .filter((c) => ['get_system_locale', 'dish_request', 'is_dish_reachable'].includes(c));
    return out;
  });
  assert.equal(result.locale, 'en-GB');
  assert.deepEqual(result.status, { dishGetStatus: { deviceInfo: { id: 'ut-1' } } });
  assert.equal(result.failure, 'Connection failed: refused');
  assert.deepEqual(result.events, ['41.5']);
  assert.deepEqual(result.toolsExports, [
    'clearResults',
    'closeIperfServersModal',
    'initTools',
    'openIperfServersModal',
    'populateIperfServersDropdown',
    'renderIperfHistory',
    'runDnsLookup',
    'runIperfTest',
    'runPingTest',
    'runPortCheck',
    'runTracerouteTest',
    'switchTool',
  ]);
  assert.deepEqual(result.chunks, {
    devices: 'function',
    diagnostics: 'function',
    'starlink-viewer': [
      'attachStarlinkViewerListeners',
      'dishLabelText',
      'initStarlinkViewer',
      'parseOMMJSON',
      'pauseStarlinkViewer',
      'resumeStarlinkViewer',
    ],
    'pdf-report': 'function',
  });
  assert.deepEqual(result.calls, ['get_system_locale', 'dish_request', 'is_dish_reachable']);
  assert.deepEqual(failed, []);
  await page.close();
  browser.check();
});
