// The popover page in Chromium with the fake bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser, fakeBridgeScript } from '../../ui/browser/harness.mjs';

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await openBrowser({ viewport: { width: 320, height: 720 } });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

function snapshot(overrides = {}) {
  const now = Date.now();
  return {
    dark: true,
    online: true,
    collecting: true,
    state: 'CONNECTED',
    terminalName: 'Roof dish',
    sessionName: null,
    publicIp: '203.0.113.9',
    strings: {},
    latencyGoodMs: 60,
    latencyPoorMs: 150,
    points: [
      {
        t: now - 3000,
        online: true,
        download: 120,
        upload: 12,
        latency: 35,
        dropRate: 0.1,
        obstruction: 1.25,
        power: 41,
      },
      {
        t: now - 1400,
        online: true,
        download: 150.44,
        upload: 14.5,
        latency: 38,
        dropRate: 0.2,
        obstruction: 1.5,
        power: 42.4,
      },
    ],
    ...overrides,
  };
}

async function openGlance(snap, init = { material: false, quit: true }) {
  const page = await browser.newPage();
  await page.addInitScript({ content: `window.__TALVO_GLANCE__ = ${JSON.stringify(init)};` });
  await page.addInitScript({
    content: await fakeBridgeScript({
      answers: {
        get_glance_snapshot: snap,
        set_glance_events: null,
        glance_fit: null,
        glance_hide: null,
        glance_open_main: null,
        glance_quit: null,
      },
    }),
  });
  await page.goto(`${server.origin}/glance.html`);
  await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_events').length > 0);
  return page;
}

const texts = (page, ids) =>
  page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).textContent])), ids);

test('first paint from the snapshot, events on, a fit reported', async () => {
  const page = await openGlance(snapshot());
  assert.deepEqual(
    await texts(page, ['state-pill', 'terminal-name', 'dl', 'ul', 'lat', 'drop', 'v-obstruction', 'v-power', 'v-ip']),
    {
      'state-pill': 'Online',
      'terminal-name': 'Roof dish',
      dl: '150.4',
      ul: '14.5',
      lat: '38',
      drop: '0.20',
      'v-obstruction': '1.5%',
      'v-power': '42 W',
      'v-ip': '203.0.113.9',
    },
  );
  const state = await page.evaluate(() => ({
    dark: document.documentElement.classList.contains('theme-dark'),
    quit: !document.getElementById('quit').hidden,
    session: document.getElementById('row-session').hidden,
    dot: document.getElementById('lat-dot').className,
    events: window.__TALVO_FAKE_BRIDGE__.callsOf('set_glance_events').map((c) => c.args),
    fits: window.__TALVO_FAKE_BRIDGE__.callsOf('glance_fit').map((c) => c.args.height),
    lines: document.querySelectorAll('#chart-download path.line').length,
  }));
  assert.equal(state.dark, true);
  assert.equal(state.quit, true);
  assert.equal(state.session, true);
  assert.equal(state.dot, 'lat-dot tone-good');
  assert.deepEqual(state.events, [{ enabled: true }]);
  assert.ok(state.fits.length >= 1 && state.fits.every((h) => h > 0));
  assert.equal(state.lines, 1);
  // The age follows the clock: a reload with a fresh point reads "just now",
  // and the timer moves it on.
  await page.evaluate(() => {
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.setAnswer('get_glance_snapshot', {
      online: true,
      collecting: true,
      points: [{ t: Date.now() - 400, online: true, download: 1 }],
    });
    f.emit('glance:refresh', null);
  });
  await page.waitForFunction(() => document.getElementById('age').textContent === 'just now');
  await page.waitForFunction(() => /^\d+s ago$/.test(document.getElementById('age').textContent), null, {
    timeout: 4000,
  });
  browser.check();
  await page.close();
});

test('markup in a terminal name stays text; an empty session hides its row; a later one shows it', async () => {
  const page = await openGlance(snapshot({ terminalName: '<img src=x onerror="window.hacked=1">', sessionName: '' }));
  const name = await page.evaluate(() => ({
    text: document.getElementById('terminal-name').textContent,
    images: document.querySelectorAll('img').length,
    hidden: document.getElementById('row-session').hidden,
  }));
  assert.equal(name.text, '<img src=x onerror="window.hacked=1">');
  assert.equal(name.images, 0);
  assert.equal(name.hidden, true);
  const before = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.callsOf('glance_fit').length);
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('glance:session', 'Field <b>test</b>'));
  await page.waitForFunction((n) => window.__TALVO_FAKE_BRIDGE__.callsOf('glance_fit').length > n, before);
  assert.equal(await page.evaluate(() => document.getElementById('row-session').hidden), false);
  assert.equal((await texts(page, ['v-session']))['v-session'], 'Field <b>test</b>');
  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('glance:identity', null));
  assert.equal((await texts(page, ['terminal-name']))['terminal-name'], 'Dish');
  await page.close();
});

test('a failing recording shows why from the snapshot and the event, and goes once writes succeed', async () => {
  const full = { failing: true, reason: 'full', folder: '/media/data/talvo', held: 40, dropped: 0 };
  const page = await openGlance(snapshot({ recording: full }));
  const notice = () =>
    page.evaluate(() => {
      const box = document.getElementById('recording-notice');
      return box.hidden ? null : box.textContent;
    });
  assert.equal(await notice(), 'Recording failing: the disk holding /media/data/talvo is full');
  const cases = [
    [{ failing: false }, null],
    [{ ...full, reason: 'read-only' }, 'Recording failing: /media/data/talvo cannot be written'],
    [null, null],
  ];
  for (const [payload, expected] of cases) {
    await page.evaluate((p) => window.__TALVO_FAKE_BRIDGE__.emit('glance:recording', p), payload);
    assert.equal(await notice(), expected, JSON.stringify(payload));
  }
  // In the page's language, the folder filled in by the popover.
  await page.evaluate(() => {
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.setAnswer('get_glance_snapshot', {
      recording: { failing: true, reason: 'full', folder: '/d' },
      strings: { recordingFull: 'Aufzeichnung schlägt fehl: Der Datenträger mit {{folder}} ist voll' },
    });
    f.emit('glance:refresh', null);
  });
  await page.waitForFunction(() => !document.getElementById('recording-notice').hidden);
  assert.equal(await notice(), 'Aufzeichnung schlägt fehl: Der Datenträger mit /d ist voll');
  browser.check();
  await page.close();
});

test('samples, the offline marker and a gap in every chart', async () => {
  const page = await openGlance(snapshot());
  await page.evaluate(() => {
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.emit('glance:offline', null);
    f.emit('glance:sample', {
      point: {
        t: Date.now(),
        online: true,
        download: 90,
        upload: 9,
        latency: 200,
        dropRate: 3,
        obstruction: null,
        power: 40,
      },
      state: 'OBSTRUCTED',
    });
  });
  const s = await page.evaluate(() => ({
    pill: document.getElementById('state-pill').className,
    text: document.getElementById('state-pill').textContent,
    dot: document.getElementById('lat-dot').className,
    pieces: ['download', 'upload', 'droprate'].map((k) => document.querySelectorAll(`#chart-${k} path.area`).length),
    latencyAreas: document.querySelectorAll('#chart-latency path.area').length,
    latencyGuides: document.querySelectorAll('#chart-latency line.guide').length,
    obstruction: document.getElementById('v-obstruction').textContent,
  }));
  assert.equal(s.pill, 'pill pill-obstructed');
  assert.equal(s.text, 'Obstructed');
  assert.equal(s.dot, 'lat-dot tone-poor');
  assert.deepEqual(s.pieces, [2, 2, 2]);
  assert.equal(s.latencyAreas, 0);
  assert.equal(s.latencyGuides, 2);
  assert.equal(s.obstruction, '--', 'an obstruction the dish has not measured is no 0.0 %');

  await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.emit('glance:offline', null));
  const off = await page.evaluate(() => ({
    pill: document.getElementById('state-pill').textContent,
    dl: document.getElementById('dl').textContent,
    muted: document.getElementById('glance').classList.contains('offline'),
  }));
  assert.deepEqual(off, { pill: 'Offline', dl: '--', muted: true });
  await page.close();
});

test('each peak label has its band above the curve: the line never runs through it', async () => {
  // The peak at the right-hand end, where the label is.
  const now = Date.now();
  const flat = { online: true, download: 40, upload: 4, latency: 30, dropRate: 0.1, obstruction: 1, power: 38 };
  const high = { online: true, download: 180, upload: 20, latency: 90, dropRate: 1.5, obstruction: 1, power: 44 };
  const page = await openGlance(
    snapshot({
      points: [
        { t: now - 60_000, ...flat },
        { t: now - 1000, ...high },
      ],
    }),
  );
  const overlaps = await page.evaluate(() =>
    [...document.querySelectorAll('svg')]
      .map((chart) => {
        const label = chart.querySelector('text.peak');
        const line = chart.querySelector('path.line') ?? chart.querySelector('path:not(.area)');
        if (!label || !line) return null;
        const l = label.getBBox();
        const c = line.getBBox();
        return { id: chart.id || chart.parentElement.id, labelBottom: l.y + l.height, curveTop: c.y };
      })
      .filter((x) => x && x.curveTop < x.labelBottom),
  );
  assert.deepEqual(overlaps, []);
  assert.ok(await page.locator('text.peak').count(), 'the charts have peak labels');
  await page.close();
});

test('empty snapshot, translated texts, Escape, buttons and a failing load', async () => {
  const page = await openGlance(
    snapshot({
      points: [],
      collecting: false,
      online: false,
      dark: null,
      publicIp: null,
      strings: { waiting: 'En attente', open: 'Ouvrir' },
    }),
    { material: true, quit: false },
  );
  const s = await page.evaluate(() => ({
    pill: document.getElementById('state-pill').textContent,
    dl: document.getElementById('dl').textContent,
    age: document.getElementById('age').textContent,
    open: document.getElementById('open').textContent,
    ipDisabled: document.getElementById('v-ip').disabled,
    quitHidden: document.getElementById('quit').hidden,
    material: document.documentElement.classList.contains('material'),
    theme: document.documentElement.className.includes('theme-'),
    lines: document.querySelectorAll('svg path').length,
  }));
  assert.deepEqual(s, {
    pill: 'En attente',
    dl: '--',
    age: '',
    open: 'Ouvrir',
    ipDisabled: true,
    quitHidden: true,
    material: true,
    theme: false,
    lines: 0,
  });
  await page.keyboard.press('Escape');
  await page.click('#open');
  const calls = await page.evaluate(() => window.__TALVO_FAKE_BRIDGE__.calls.map((c) => c.cmd));
  assert.ok(calls.includes('glance_hide'));
  assert.ok(calls.includes('glance_open_main'));

  await page.evaluate(() => {
    const f = window.__TALVO_FAKE_BRIDGE__;
    f.setAnswer('get_glance_snapshot', { error: 'boom' });
    f.emit('glance:shown', null);
  });
  await page.waitForFunction(() => document.getElementById('state-pill').textContent === 'boom');
  await page.close();
});
