// Translation mode in Chromium with the fake bridge, on a front end built
// with the translation service pointed at a fake on 127.0.0.1: the marks,
// the hover label (also under the UI zoom), the suggestion dialog and its
// request (answered through page.route: success, a failure status, a
// request that outlasts 15 s), the e-mail kept for the window's session,
// the bar's Disable and the settings switch around a change to English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { startServer, openBrowser, buildFrontEnd } from './harness.mjs';
import { appOpener, kAsked, storedConfig, startupDone } from './shell-support.mjs';

const ctx = {};
let service;
let tmp;
const received = [];

before(async () => {
  // The translation service: answers a POST to its path with JSON, a
  // cross-origin page's pre-flight with the headers that let it post.
  service = createServer((req, res) => {
    const cors = {
      'access-control-allow-origin': '*',
      'access-control-allow-headers': 'content-type',
      'access-control-allow-methods': 'POST',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, type: req.headers['content-type'], body });
      res.writeHead(200, { ...cors, 'content-type': 'application/json' });
      res.end('{"ok":true}');
    });
  });
  await new Promise((r) => service.listen(0, '127.0.0.1', r));
  tmp = await mkdtemp(path.join(os.tmpdir(), 'talvo-translation-ui-'));
  const dist = await buildFrontEnd(path.join(tmp, 'dist'), {
    'translation-service': `http://127.0.0.1:${service.address().port}`,
  });
  ctx.server = await startServer({ dist });
  ctx.browser = await openBrowser();
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
  await new Promise((r) => (service ? service.close(r) : r()));
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

const openApp = appOpener(ctx);
const suggestUrl = () => `http://127.0.0.1:${service.address().port}/translations/suggest`;

// German texts for a few keys in place of the German catalogue (the mode
// is on for any language but English, and the dialog's own texts stay the
// English ones the checks read). One current text carries markup-like
// characters, which the dialog must show as text.
const kGerman = {
  live: { speedTest: 'Geschwindigkeitstest' },
  chart: { download: 'Download <img src=x onerror="window.__owned=1">' },
  translationMode: { barText: 'Übersetzungsmodus', disable: 'Ausschalten', popoverLabel: 'Bearbeiten vorschlagen' },
};

async function openGerman({ translationMode = true, language = 'de', route = [], extra = {} } = {}) {
  const config = { version: 26, language, translationMode, analytics: kAsked, hardware_insights: kAsked };
  const page = await openApp({
    fs: { 'config.json': JSON.stringify(config) },
    extra: { is_autostart_launch: true, 'plugin:app|version': '1.0.14', ...extra },
    route,
  });
  await startupDone(page);
  await page.evaluate((bundle) => {
    window.talvo.i18n.engine().removeResourceBundle('de', 'translation');
    window.talvo.i18n.engine().addResourceBundle('de', 'translation', bundle, true, true);
    window.talvo.translationMode.retranslate();
  }, kGerman);
  return page;
}

const marks = (page) =>
  page.evaluate(() => {
    const one = (sel) => {
      const el = document.querySelector(sel);
      return (
        el && {
          active: el.dataset.translationActive ?? null,
          key: el.dataset.translationKey ?? null,
          kind: el.dataset.translationAttr ?? null,
          underlined: el.classList.contains('translation-underline'),
        }
      );
    };
    return {
      text: one('.live-chart-head [data-i18n="chart.download"]'),
      button: one('#btn-speedtest-live'),
      barMarked: document.querySelectorAll('#translation-bar [data-translation-active]').length,
      modalMarked: document.querySelectorAll('#translation-modal [data-translation-active]').length,
      total: document.querySelectorAll('[data-translation-active]').length,
      bar: !document.getElementById('translation-bar').classList.contains('hidden'),
      barText: document.getElementById('translation-bar').textContent,
    };
  });

test('the mode marks translated texts, underlines all but buttons, and leaves its own bar and dialog alone', async () => {
  const page = await openGerman();
  const m = await marks(page);
  assert.deepEqual(m.text, { active: '1', key: 'chart.download', kind: 'text', underlined: true });
  assert.deepEqual(m.button, { active: '1', key: 'live.speedTest', kind: 'text', underlined: false });
  assert.equal(m.barMarked, 0);
  assert.equal(m.modalMarked, 0);
  assert.ok(m.bar);
  assert.equal(m.barText, 'ÜbersetzungsmodusAusschalten');

  // A view opened later is marked when it becomes ready; html keys are of their own kind.
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() =>
    document.querySelector('#panel-settings [data-i18n="settings.general.title"][data-translation-active="1"]'),
  );

  // Disabling removes every mark and the label.
  await page.click('#translation-bar button');
  const off = await marks(page);
  assert.equal(off.total, 0);
  assert.equal(off.bar, false);
  assert.equal(await page.locator('.translation-popover').count(), 0);
  assert.equal((await storedConfig(page)).translationMode, false);
  await page.close();
  ctx.browser.check();
});

test('the hover label sits beside the last line of text, flips at the right edge, and is placed right under the UI zoom', async () => {
  const page = await openGerman();
  const place = async (sel) => {
    await page.hover(sel);
    await page.waitForSelector('.translation-popover:not(.hidden)');
    return page.evaluate((s) => {
      const el = document.querySelector(s);
      const r = document.createRange();
      r.selectNodeContents(el);
      const rects = r.getClientRects();
      const box = rects[rects.length - 1];
      const p = document.querySelector('.translation-popover').getBoundingClientRect();
      return {
        box: { left: box.left, right: box.right, mid: box.top + box.height / 2 },
        pop: { left: p.left, right: p.right, mid: p.top + p.height / 2 },
        text: document.querySelector('.translation-popover').textContent,
        hover: el.classList.contains('translation-underline--hover'),
        vw: window.innerWidth,
      };
    }, sel);
  };
  const target = '.live-chart-head [data-i18n="chart.upload"]';
  for (const zoom of [1, 1.25]) {
    await page.evaluate((z) => (document.documentElement.style.zoom = String(z)), zoom);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(250);
    const at = await place(target);
    assert.equal(at.text, 'Bearbeiten vorschlagen');
    assert.ok(at.hover);
    assert.ok(
      Math.abs(at.pop.left - (at.box.right + 6 * zoom)) < 1.5,
      `zoom ${zoom}: label starts 6 px right of the text (${JSON.stringify(at)})`,
    );
    assert.ok(Math.abs(at.pop.mid - at.box.mid) < 1.5, `zoom ${zoom}: centred on the line`);
  }
  await page.evaluate(() => (document.documentElement.style.zoom = '1'));

  // Near the window's right edge the label goes to the left of the text.
  await page.evaluate(() => {
    const el = document.createElement('span');
    el.id = 'edge-probe';
    el.dataset.i18n = 'common.save';
    el.textContent = 'Speichern';
    el.style.cssText = 'position:fixed;right:12px;top:300px;z-index:2000';
    document.body.append(el);
    window.talvo.translationMode.markTranslatable(el);
  });
  const edge = await place('#edge-probe');
  assert.ok(Math.abs(edge.pop.right - (edge.box.left - 6)) < 1.5, `flipped left: ${JSON.stringify(edge)}`);

  // Leaving hides it after a short delay; entering the label keeps it.
  await page.mouse.move(5, 5);
  await page.waitForSelector('.translation-popover.hidden', { state: 'attached', timeout: 2000 });
  await page.close();
  ctx.browser.check();
});

// Opens the dialog for the Download chart title through the hover label.
async function openDialog(page) {
  await page.hover('.live-chart-head [data-i18n="chart.download"]');
  await page.click('.translation-popover');
  await page.waitForSelector('#translation-modal .app-modal-wrapper:not(.hidden)');
  // The suggestion field takes the focus a frame or two after the dialog
  // shows (after the focus trap's own first move): a dialog is ready for
  // typing only then, and a busy machine can be that frame late.
  await page.waitForFunction(() => document.activeElement?.id === 'translation-suggestion', null, { timeout: 5000 });
}

const dialog = (page) =>
  page.evaluate(() => {
    const m = document.getElementById('translation-modal');
    const texts = [...m.querySelectorAll('.translation-text')].map((e) => e.textContent);
    return {
      title: m.querySelector('.app-modal-title').textContent,
      subtitle: m.querySelector('.translation-modal-subtitle')?.textContent,
      labels: [...m.querySelectorAll('.translation-field-label')].map((e) => e.textContent),
      texts,
      imgs: m.querySelectorAll('.app-modal-content img').length,
      email: document.getElementById('translation-email')?.value,
      focused: document.activeElement?.id,
      send: m.querySelector('[data-ref="translation-send"]')?.textContent,
      sendDisabled: m.querySelector('[data-ref="translation-send"]')?.disabled,
      alert: m.querySelector('.translation-alert')?.textContent ?? null,
      alertAfterEmail:
        m.querySelector('.translation-email-block')?.nextElementSibling?.classList.contains('translation-alert') ??
        false,
      thanks: m.querySelector('.translation-thanks-title')?.textContent ?? null,
      footer: [...m.querySelectorAll('.app-modal-footer button')].map((b) => b.textContent),
      owned: window.__owned === 1,
    };
  });

test('a suggestion: the dialog shows both texts as text, sends the payload, keeps the e-mail for the session and thanks', async () => {
  const posts = [];
  const route = [
    [
      `${suggestUrl()}`,
      async (r) => {
        posts.push({ method: r.request().method(), headers: r.request().headers(), body: r.request().postData() });
        await r.fulfill({
          status: 200,
          contentType: 'application/json',
          headers: { 'access-control-allow-origin': '*' },
          body: '{"id":"s-1"}',
        });
      },
    ],
  ];
  const page = await openGerman({ route });
  await openDialog(page);
  const d = await dialog(page);
  assert.equal(d.title, 'Suggest Translation');
  assert.equal(d.subtitle, 'Help improve Talvo translations');
  assert.deepEqual(d.labels, ['Original (English)', 'Current Translation (Deutsch)', 'Your Suggestion', 'Email']);
  assert.deepEqual(d.texts, ['Download', 'Download <img src=x onerror="window.__owned=1">']);
  assert.equal(d.imgs, 0);
  assert.equal(d.owned, false);
  assert.equal(d.focused, 'translation-suggestion');
  assert.deepEqual(d.footer, ['Cancel', 'Send Suggestion']);

  // Only blanks: nothing is sent.
  await page.fill('#translation-suggestion', '   ');
  await page.click('[data-ref="translation-send"]');
  await page.waitForTimeout(300);
  assert.equal(posts.length, 0);

  await page.fill('#translation-suggestion', '  Herunterladen ');
  await page.fill('#translation-email', ' anna@example.org ');
  await page.click('[data-ref="translation-send"]');
  await page.waitForSelector('.translation-thanks-title');
  const done = await dialog(page);
  assert.equal(done.thanks, 'Thank you!');
  assert.deepEqual(done.footer, ['Close']);
  assert.equal(posts.length, 1);
  assert.equal(posts[0].method, 'POST');
  assert.equal(posts[0].headers['content-type'], 'application/json');
  const body = JSON.parse(posts[0].body);
  assert.deepEqual(Object.keys(body).sort(), [
    'appVersion',
    'currentValue',
    'edition',
    'email',
    'key',
    'locale',
    'source',
    'suggestion',
    'timestamp',
  ]);
  assert.equal(body.key, 'chart.download');
  assert.equal(body.locale, 'de');
  assert.equal(body.currentValue, kGerman.chart.download);
  assert.equal(body.suggestion, 'Herunterladen');
  assert.equal(body.email, 'anna@example.org');
  assert.equal(body.appVersion, '1.0.14');
  assert.equal(body.edition, 'pro');
  assert.equal(body.source, 'talvo-desktop');
  assert.ok(!Number.isNaN(Date.parse(body.timestamp)));
  await page.click('[data-ref="translation-close"]');

  // The next dialog of this window session offers the same address; a
  // suggestion without one sends no e-mail member
  await openDialog(page);
  assert.equal((await dialog(page)).email, 'anna@example.org');
  await page.fill('#translation-email', '');
  await page.fill('#translation-suggestion', 'Laden');
  await page.click('[data-ref="translation-send"]');
  await page.waitForSelector('.translation-thanks-title');
  assert.equal(JSON.parse(posts[1].body).email, undefined);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('talvo-translation-email')), 'anna@example.org');
  await page.close();

  // A new window session (a restart) starts empty.
  const fresh = await openGerman({ route });
  await openDialog(fresh);
  assert.equal((await dialog(fresh)).email, '');
  await fresh.close();
  ctx.browser.check();
});

test('a refused or unanswered request leaves the dialog open with the text, the button back and the error box', async () => {
  // The refusal waits until the busy state has been read: a quick 503 would
  // otherwise put the button back before the test looks at it.
  let release;
  const seen = new Promise((resolve) => (release = resolve));
  const cases = [
    [
      'a failure status',
      async (r) => {
        await seen;
        await r.fulfill({ status: 503, headers: { 'access-control-allow-origin': '*' }, body: 'busy' });
      },
      5000,
    ],
    // Never answered: the page gives up after 15 s.
    ['no answer within 15 s', () => new Promise(() => {}), 20000],
  ];
  for (const [name, answer, within] of cases) {
    const page = await openGerman({ route: [[suggestUrl(), answer]] });
    const warnings = [];
    page.on(
      'console',
      (m) => m.type() === 'warning' && m.text().startsWith('[TranslationMode]') && warnings.push(m.text()),
    );
    await openDialog(page);
    await page.fill('#translation-suggestion', 'Herunterladen');
    const started = Date.now();
    await page.click('[data-ref="translation-send"]');
    const busy = await dialog(page);
    assert.equal(busy.send, 'Sending…', name);
    assert.equal(busy.sendDisabled, true, name);
    release();
    await page.waitForSelector('#translation-modal .translation-alert', { timeout: within });
    const elapsed = Date.now() - started;
    const d = await dialog(page);
    assert.equal(d.alert, 'Your suggestion did not send. Check your connection and try again.', name);
    assert.ok(d.alertAfterEmail, name);
    assert.equal(d.sendDisabled, false, name);
    assert.equal(d.send, 'Send Suggestion', name);
    assert.equal(d.thanks, null, name);
    assert.equal(await page.inputValue('#translation-suggestion'), 'Herunterladen', name);
    if (name.includes('15 s')) assert.ok(elapsed >= 14500, `${name}: gave up after ${elapsed} ms`);
    assert.equal(warnings.length, 1, name);
    assert.match(
      warnings[0],
      name.includes('15 s') ? /^\[TranslationMode\] Submit failed:/ : /Translation submit failed: 503/,
    );

    // A second try removes the earlier box before it sends.
    await page.unroute(suggestUrl());
    await page.route(suggestUrl(), (r) =>
      r.fulfill({
        status: 200,
        contentType: 'application/json',
        headers: { 'access-control-allow-origin': '*' },
        body: '{}',
      }),
    );
    await page.click('[data-ref="translation-send"]');
    await page.waitForSelector('.translation-thanks-title');
    assert.equal(await page.locator('#translation-modal .translation-alert').count(), 0, name);
    await page.close();
  }
  ctx.browser.check();
});

test('the build setting: the suggestion reaches the service on 127.0.0.1 at its path', async () => {
  received.length = 0;
  const page = await openGerman();
  await openDialog(page);
  await page.fill('#translation-suggestion', 'Herunterladen');
  await page.click('[data-ref="translation-send"]');
  await page.waitForSelector('.translation-thanks-title');
  const post = received.find((r) => r.method === 'POST');
  assert.equal(post.url, '/translations/suggest');
  assert.equal(post.type, 'application/json');
  assert.equal(JSON.parse(post.body).suggestion, 'Herunterladen');
  await page.close();
  ctx.browser.check();
});

test('the settings switch: hidden in English, turns the mode on and off, and a change to English turns it off and saves that', async () => {
  const page = await openGerman({ translationMode: false });
  await page.evaluate(() => window.talvo.controller().switchView('settings'));
  await page.waitForFunction(() => document.getElementById('panel-settings')?.dataset.settingsShown === '1', null, {
    timeout: 10000,
  });
  const view = () =>
    page.evaluate(() => ({
      section: !document.getElementById('settings-translation-section').classList.contains('hidden'),
      on: document.getElementById('setting-translation-mode').checked,
      info: !document.getElementById('settings-translation-info').classList.contains('hidden'),
      bar: !document.getElementById('translation-bar').classList.contains('hidden'),
      marked: document.querySelectorAll('[data-translation-active]').length > 0,
    }));
  assert.deepEqual(await view(), { section: true, on: false, info: false, bar: false, marked: false });

  await page.click('#setting-translation-mode');
  await page.waitForFunction(() => !document.getElementById('translation-bar').classList.contains('hidden'));
  assert.deepEqual(await view(), { section: true, on: true, info: true, bar: true, marked: true });
  assert.equal((await storedConfig(page)).translationMode, true);

  // The bar's Disable unticks the switch and hides the note.
  await page.click('#translation-bar button');
  await page.waitForFunction(() => !document.getElementById('setting-translation-mode').checked);
  assert.deepEqual(await view(), { section: true, on: false, info: false, bar: false, marked: false });
  assert.equal((await storedConfig(page)).translationMode, false);

  // On again, then English: off at once, saved, the section hidden.
  await page.click('#setting-translation-mode');
  await page.waitForFunction(() => !document.getElementById('translation-bar').classList.contains('hidden'));
  await page.evaluate(() =>
    document
      .getElementById('setting-language')
      .dispatchEvent(new CustomEvent('language-picker:change', { bubbles: true, detail: { code: 'en' } })),
  );
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await page.waitForFunction(() =>
    document.getElementById('settings-translation-section').classList.contains('hidden'),
  );
  assert.deepEqual(await view(), { section: false, on: false, info: false, bar: false, marked: false });
  const saved = await storedConfig(page);
  assert.equal(saved.translationMode, false);
  assert.equal(saved.language, 'en');
  await page.close();
  ctx.browser.check();
});

test('start-up: a stored "on" turns the mode on in another language and is switched off in English', async () => {
  const cases = [
    ['de', true, true],
    ['en', false, false],
  ];
  for (const [language, bar, stored] of cases) {
    const page = await openGerman({ language, translationMode: true });
    const m = await marks(page);
    assert.equal(m.bar, bar, language);
    assert.equal(m.total > 0, bar, language);
    await page.waitForFunction(
      (want) => JSON.parse(window.__TALVO_FAKE_BRIDGE__.files.get('config.json')).translationMode === want,
      stored,
    );
    await page.close();
  }
  ctx.browser.check();
});
