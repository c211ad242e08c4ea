// Page translation through the markup attributes, and the language picker.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startServer, openBrowser, repoRoot } from './harness.mjs';
import { appOpener, calls, startupDone, storedConfig } from './shell-support.mjs';
import { kPluralFixtures, kPluralCases } from '../../fixtures/ui/plural-cases.mjs';

let server;
let browser;
let page;
const ctx = {};
const openApp = appOpener(ctx);
const catalogue = (code) => JSON.parse(readFileSync(`${repoRoot}/ui/js/i18n/locales/${code}.json`, 'utf8'));
const [en, de, fr] = ['en', 'de', 'fr'].map(catalogue);

before(async () => {
  server = await startServer({
    pages: {
      '/i18n-test.html':
        '<!doctype html><html lang="en"><head><meta charset="utf-8"></head><body><script src="/__test__/i18n.js"></script></body></html>',
    },
  });
  browser = await openBrowser();
  Object.assign(ctx, { server, browser });
  page = await browser.newPage();
  await page.goto(`${server.origin}/i18n-test.html`);
  await page.waitForFunction(() => window.__i18n);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test("translatePage fills text, markup and attributes with each element's parameters", async () => {
  const result = await page.evaluate(async () => {
    const { i18n } = window.__i18n;
    await i18n.initI18n('en');
    const box = document.createElement('div');
    box.innerHTML = `
      <span id="a" data-i18n="update.versionAvailable" data-i18n-title="update.versionAvailable" data-i18n-params='{"version":"2.0"}'>old</span>
      <span id="b" data-i18n="dataTable.count" data-i18n-params='{"count":1}'></span>
      <span id="c" data-i18n="update.versionAvailable" data-i18n-params='not json'></span>
      <input id="d" data-i18n-placeholder="languagePicker.search" data-i18n-aria-label="common.close">
      <p id="e" data-i18n-html="settings.display.appearance.resolvedLabel" data-i18n-params='{"theme":"<img src=x>"}'></p>
      <i id="f" data-i18n="update.versionAvailable" data-i18n-params='{"version":"<b>3</b>"}'></i>
      <i id="g" data-i18n-data-tip="common.copy"></i>`;
    document.body.appendChild(box);
    i18n.translatePage(box);
    const q = (id) => box.querySelector(`#${id}`);
    return {
      a: [q('a').textContent, q('a').title],
      b: q('b').textContent,
      c: q('c').textContent,
      d: [q('d').placeholder, q('d').getAttribute('aria-label')],
      eImgs: q('e').querySelectorAll('img').length,
      eStrong: q('e').querySelectorAll('strong').length,
      f: [q('f').textContent, q('f').children.length],
      g: q('g').getAttribute('data-tip'),
      lang: document.documentElement.lang,
    };
  });
  assert.deepEqual(result.a, ['v2.0 available', 'v2.0 available']);
  assert.equal(result.b, '1 item');
  assert.equal(result.c, 'v{{version}} available', 'invalid parameters count as none');
  assert.deepEqual(result.d, ['Search languages...', 'Close']);
  assert.equal(result.eImgs, 0, 'a parameter never becomes markup');
  assert.equal(result.eStrong, 1);
  assert.deepEqual(result.f, ['v<b>3</b> available', 0]);
  assert.equal(result.g, 'Copy');
  assert.equal(result.lang, 'en');
});

test('changing the language re-translates the page and sets its language; the same language does nothing', async () => {
  const result = await page.evaluate(async () => {
    const { i18n } = window.__i18n;
    await i18n.loadLanguage('fr');
    i18n.engine().addResource('fr', 'translation', 'common.close', 'Fermer');
    const el = document.createElement('b');
    el.setAttribute('data-i18n', 'common.close');
    document.body.appendChild(el);
    i18n.translatePage(document.body);
    const before = el.textContent;
    const changed = await i18n.changeLanguage('fr-CA');
    const after = el.textContent;
    el.textContent = 'untouched';
    const again = await i18n.changeLanguage('fr');
    const out = { before, changed, after, again, kept: el.textContent, lang: document.documentElement.lang };
    await i18n.changeLanguage('en');
    return out;
  });
  assert.deepEqual(result, {
    before: 'Close',
    changed: true,
    after: 'Fermer',
    again: false,
    kept: 'untouched',
    lang: 'fr',
  });
});

test('the language picker searches native names and reports the choice without changing the language', async () => {
  const result = await page.evaluate(async () => {
    const { i18n } = window.__i18n;
    await i18n.initI18n('en');
    const picker = document.createElement('language-picker');
    document.body.appendChild(picker);
    await new Promise((r) => setTimeout(r, 0));
    picker.configure({ i18n, config: {} });
    const chosen = [];
    document.body.addEventListener('language-picker:change', (e) => chosen.push(e.detail.code));
    const button = picker.querySelector('.language-picker-button');
    const search = picker.querySelector('.language-picker-search');
    const type = (text) => {
      search.value = text;
      search.dispatchEvent(new Event('input'));
      return picker.visibleLanguages();
    };
    const out = { label: button.textContent.includes('English'), total: picker.visibleLanguages().length };
    button.click();
    out.focused = document.activeElement === search;
    out.deu = type('deu');
    out.bahasa = type('  BAHASA ');
    button.click();
    button.click();
    out.clearedOnOpen = [search.value, picker.visibleLanguages().length];
    picker.querySelector('button[data-code="ja"]').click();
    out.chosen = chosen;
    out.labelAfter = picker.querySelector('[data-ref="label"]').textContent;
    out.highlight = picker.querySelector('button.active')?.dataset.code;
    out.language = i18n.getCurrentLanguage();
    out.panelHidden = picker.querySelector('.language-picker-panel').classList.contains('hidden');
    button.click();
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    out.escapeClosed = picker.querySelector('.language-picker-panel').classList.contains('hidden');
    out.focusBack = document.activeElement === button;
    out.placeholder = search.placeholder;
    return out;
  });
  assert.equal(result.label, true);
  assert.equal(result.total, 37);
  assert.equal(result.focused, true);
  assert.deepEqual(result.deu, ['de']);
  assert.deepEqual(result.bahasa, ['id', 'ms']);
  assert.deepEqual(result.clearedOnOpen, ['', 37]);
  assert.deepEqual(result.chosen, ['ja']);
  assert.equal(result.labelAfter, '日本語');
  assert.equal(result.highlight, 'ja');
  assert.equal(result.language, 'en', 'the picker never changes the language itself');
  assert.equal(result.panelHidden, true);
  assert.equal(result.escapeClosed, true);
  assert.equal(result.focusBack, true);
  assert.equal(result.placeholder, 'Search languages...');
  browser.check();
});

// The page's engine runs on Chromium's own plural rules, which may differ
// from node's: every form of a Romanian- and a Polish-like catalogue must
// be chosen there too.
test('counted texts take every plural form of the language in the page', async () => {
  const got = await page.evaluate(
    async ({ fixtures, cases }) => {
      const { i18n } = window.__i18n;
      for (const [code, forms] of Object.entries(fixtures)) {
        await i18n.loadLanguage(code);
        for (const [category, text] of Object.entries(forms))
          i18n.engine().addResource(code, 'translation', `live.events_${category}`, text);
      }
      const out = [];
      for (const [code, count] of cases) {
        await i18n.changeLanguage(code);
        out.push(i18n.t('live.events', { count }));
      }
      await i18n.changeLanguage('en');
      return out;
    },
    { fixtures: kPluralFixtures, cases: kPluralCases },
  );
  assert.deepEqual(
    got,
    kPluralCases.map(([, , want]) => want),
  );
  browser.check();
});

// The main page, as built: each catalogue but English is fetched on its own
// the first time its language is shown, and only then.
const kCatalogueScripts = '**/js/i18n-*.js';
const fetchedCatalogues = (urls) => urls.map((u) => /\/js\/i18n-([\w-]+)-[A-Z0-9]{8}\.js$/.exec(u)?.[1]);
const railLabel = (p) => p.$eval('.rail-item[data-item="settings"]', (b) => b.getAttribute('aria-label'));

test('a start in another language: the first screen is already in it, and only its catalogue is fetched', async () => {
  const fetched = [];
  // The splash's first painted frame, read on every frame from the start.
  const firstFrame = `(() => {
    const tick = () => {
      const label = document.querySelector('app-splash [data-i18n="splash.satellites"]');
      if (label && getComputedStyle(document.querySelector('app-splash')).opacity !== '0')
        window.__firstSplash = { lang: document.documentElement.lang, text: label.textContent };
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  })();`;
  const p = await openApp({
    fs: { 'config.json': JSON.stringify({ version: 26, language: 'de' }) },
    script: firstFrame,
    // A slow catalogue: start-up waits for it, however long it takes.
    route: [
      [
        kCatalogueScripts,
        async (route) => {
          fetched.push(route.request().url());
          await new Promise((r) => setTimeout(r, 500));
          await route.continue();
        },
      ],
    ],
  });
  await p.waitForFunction(() => window.__firstSplash, null, { timeout: 20000 });
  assert.deepEqual(await p.evaluate(() => window.__firstSplash), { lang: 'de', text: de.splash.satellites });
  assert.notEqual(de.splash.satellites, en.splash.satellites);
  assert.equal(await railLabel(p), de.nav.settings);
  assert.deepEqual(fetchedCatalogues(fetched), ['de']);
  await p.close();
  browser.check();
});

test('a language change loads the catalogue, then shows the language and gives the popover its texts', async () => {
  const fetched = [];
  let release;
  const held = new Promise((r) => (release = r));
  const p = await openApp({
    extra: { is_autostart_launch: true },
    route: [
      [
        kCatalogueScripts,
        async (route) => {
          fetched.push(route.request().url());
          await held;
          await route.continue();
        },
      ],
    ],
  });
  await startupDone(p);
  assert.deepEqual(fetched, [], 'English needs no catalogue');
  await p.evaluate(() => {
    window.__seen = [];
    window.talvo.bus.on('i18n:languageChanged', (e) => window.__seen.push(e.language));
    window.__change = window.talvo.i18n.changeLanguage('fr');
  });
  while (!fetched.length) await new Promise((r) => setTimeout(r, 20));
  // Until the catalogue is in, the page stays as it was.
  assert.deepEqual(await p.evaluate(() => [document.documentElement.lang, window.__seen]), ['en', []]);
  assert.equal(await railLabel(p), en.nav.settings);
  release();
  assert.equal(await p.evaluate(() => window.__change), true);
  assert.deepEqual(await p.evaluate(() => [document.documentElement.lang, window.__seen]), ['fr', ['fr']]);
  assert.equal(await railLabel(p), fr.nav.settings);
  await p.waitForFunction(
    (quit) =>
      window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'set_glance_strings' && c.args.strings.quit === quit),
    fr.glance.quit,
  );
  const pushed = (await calls(p)).filter((c) => c.cmd === 'set_glance_strings').at(-1).args.strings;
  assert.deepEqual([pushed.quit, pushed.locale], [fr.glance.quit, 'fr-FR']);
  assert.deepEqual(fetchedCatalogues(fetched), ['fr']);
  await p.close();
  browser.check();
});

test('a catalogue that cannot be loaded leaves the page in English, logged once, with the choices kept', async () => {
  const p = await openApp({
    fs: { 'config.json': JSON.stringify({ version: 26, language: 'de', translationMode: true }) },
    extra: { is_autostart_launch: true },
    script: `window.__errors = []; const error = console.error; console.error = (...a) => { window.__errors.push(a.map(String).join(' ')); error(...a); };`,
    route: [['**/js/i18n-de-*.js', (route) => route.fulfill({ status: 404, body: 'not here' })]],
  });
  await startupDone(p);
  assert.equal(await p.evaluate(() => document.documentElement.lang), 'en');
  assert.equal(await railLabel(p), en.nav.settings);
  const errors = await p.evaluate(() => window.__errors.filter((e) => e.includes('[I18n]')));
  assert.equal(errors.length, 1, errors.join('\n'));
  assert.match(errors[0], /"de"/);
  const stored = await storedConfig(p);
  assert.deepEqual([stored.language, stored.translationMode], ['de', true], 'nothing the user chose is lost');
  // The page stays usable: another language still loads.
  assert.equal(await p.evaluate(() => window.talvo.i18n.changeLanguage('fr')), true);
  assert.equal(await railLabel(p), fr.nav.settings);
  await p.close();
  browser.check();
});
