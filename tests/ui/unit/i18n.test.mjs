import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as i18n from '../../../ui/js/i18n/i18n.js';
import { kCatalogueLoaders } from '../../../ui/js/i18n/locales/index.js';
import { createCatalogues } from '../../../ui/js/i18n/catalogues.js';
import { bus } from '../../../ui/js/events/bus.js';
import './i18n-support.mjs';
import { kPluralFixtures, kPluralCases } from '../../fixtures/ui/plural-cases.mjs';

test('requested languages resolve to supported codes', () => {
  const cases = [
    ['en_GB', 'en'],
    ['pt_BR', 'pt-BR'],
    ['pt-br', 'pt'],
    ['pt-PT', 'pt'],
    ['no-NO', 'nb'],
    ['nn', 'nb'],
    ['nb_NO', 'nb'],
    ['tl-PH', 'fil'],
    ['zh-CN', 'en'],
    ['', 'en'],
    [null, 'en'],
    [undefined, 'en'],
    ['de-AT', 'de'],
    ['en-US', 'en'],
    ['sr-Latn-RS', 'sr'],
    ['FR', 'fr'],
    ['fil', 'fil'],
  ];
  for (const [req, want] of cases) assert.equal(i18n.resolveLanguage(req), want, String(req));
  assert.equal(i18n.getSupportedLanguages().length, 37);
  assert.equal(i18n.LANGUAGE_NAMES['pt-BR'], 'Português (Brasil)');
});

test('lookup: plurals, parameters, fallbacks to English and to the key', async () => {
  await i18n.initI18n('en');
  const cases = [
    ['dataTable.count', { count: 1 }, '1 item'],
    ['dataTable.count', { count: 0 }, '0 items'],
    ['dataTable.count', { count: 2 }, '2 items'],
    ['update.versionAvailable', { version: '1.2.3' }, 'v1.2.3 available'],
    ['no.such.key', {}, 'no.such.key'],
    ['update.versionAvailable', { version: '<b>x</b>' }, 'v<b>x</b> available'],
  ];
  for (const [key, params, want] of cases) assert.equal(i18n.t(key, params), want, key);

  // German has a catalogue of its own: a stand-in with only the two texts
  // below shows the fallbacks.
  i18n.engine().removeResourceBundle('de', 'translation');
  i18n.defineCatalogues({ de: async () => ({ default: { common: { ok: '', cancel: 'Abbrechen' } } }) });
  const seen = [];
  const off = bus.on('i18n:languageChanged', (p) => seen.push(p.language));
  assert.equal(await i18n.changeLanguage('de_DE'), true);
  assert.equal(i18n.getCurrentLanguage(), 'de');
  assert.equal(i18n.getLocale(), 'de-DE');
  assert.equal(i18n.t('common.cancel'), 'Abbrechen');
  assert.equal(i18n.t('common.ok'), 'OK', 'an empty text falls back to English');
  assert.equal(i18n.t('common.save'), 'Save', 'a missing text falls back to English');
  assert.equal(i18n.tEnglish('common.cancel'), 'Cancel');
  assert.equal(await i18n.changeLanguage('de'), false, 'asking for the current language does nothing');
  assert.deepEqual(seen, ['de']);
  await i18n.changeLanguage('en');
  off();
  i18n.engine().removeResourceBundle('de', 'translation');
  i18n.defineCatalogues(kCatalogueLoaders);
});

test('counted texts take every plural form of the language', async () => {
  for (const [code, forms] of Object.entries(kPluralFixtures)) {
    await i18n.loadLanguage(code);
    for (const [category, text] of Object.entries(forms))
      i18n.engine().addResource(code, 'translation', `live.events_${category}`, text);
  }
  for (const [code, count, want] of kPluralCases) {
    await i18n.changeLanguage(code);
    assert.equal(i18n.t('live.events', { count }), want, `${code} ${count}`);
  }
  await i18n.changeLanguage('en');
  assert.equal(i18n.t('live.events', { count: 5 }), '5 events');
});

test('the popover texts follow a change of language', async () => {
  await i18n.initI18n('en');
  await i18n.loadLanguage('ro');
  i18n.engine().addResource('ro', 'translation', 'glance.quit', 'Ieșire');
  i18n.engine().addResource('ro', 'translation', 'glance.secondsAgo', 'acum {{n}} s');
  const sent = [];
  const off = i18n.startGlanceStringPush((s) => sent.push(s));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  await i18n.changeLanguage('ro');
  await settle();
  await i18n.changeLanguage('en');
  await settle();
  off();
  assert.deepEqual(
    sent.map((s) => [s.quit, s.secondsAgo, s.online]),
    [
      ['Ieșire', 'acum {{n}} s', 'Online'],
      ['Quit', '{{n}}s ago', 'Online'],
    ],
  );
});

test('markup-carrying texts get their parameters escaped', async () => {
  await i18n.initI18n('en');
  const html = i18n.tHtml('settings.display.appearance.resolvedLabel', { theme: '<img src=x onerror=alert(1)>' });
  assert.ok(html.includes('<strong>'), 'the catalogue markup stays');
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(!html.includes('<img'));
});

test('the popover texts keep "{{n}}" in every language', async () => {
  const sent = [];
  const off = i18n.startGlanceStringPush((s) => sent.push(s));
  for (const code of i18n.getSupportedLanguages()) await i18n.initI18n(code);
  await new Promise((r) => setTimeout(r, 0));
  off();
  assert.equal(sent.length, 37);
  for (const strings of sent) {
    assert.deepEqual(Object.keys(strings), [...i18n.kGlanceStringKeys, 'locale']);
    assert.ok(strings.secondsAgo.includes('{{n}}'));
  }
  await i18n.initI18n('en');
  const en = i18n.glanceStrings();
  assert.equal(en.secondsAgo, '{{n}}s ago');
  assert.equal(en.terminal, 'Dish');
  assert.equal(en.open, 'Open Talvo Telemetry');
  assert.equal(en.locale, 'en-GB');
  await i18n.initI18n('de');
  assert.equal(i18n.glanceStrings().locale, 'de-DE', "the popover learns each language's formatting locale");
  await i18n.initI18n('en');

  // A failed push is silent.
  const off2 = i18n.startGlanceStringPush(() => Promise.reject('Command set_glance_strings not found'));
  await assert.doesNotReject(() => i18n.initI18n('en'));
  await new Promise((r) => setTimeout(r, 0));
  off2();
});

test('the start-up language: stored choice, then the system, then the web view, then English', async () => {
  const cases = [
    ['de', async () => 'fr-FR', 'de'],
    [null, async () => 'fr-FR', 'fr-FR'],
    [null, async () => Promise.reject('Command get_system_locale not found'), globalThis.navigator?.language || 'en'],
    ['', async () => '', globalThis.navigator?.language || 'en'],
  ];
  for (const [stored, sys, want] of cases) assert.equal(await i18n.startupLanguage(stored, sys), want);
  assert.equal(i18n.resolveLanguage(await i18n.startupLanguage(null, async () => 'pt_BR')), 'pt-BR');
});

// A loader whose answer the test gives: `settle(texts)` or `fail(err)`.
function pending() {
  const calls = [];
  const load = () =>
    new Promise((resolve, reject) => {
      calls.push({ settle: (texts) => resolve({ default: texts }), fail: reject });
    });
  return { load, calls };
}

test('catalogues: one load a language, shared while it runs; a failure is logged once and tried again next time', async () => {
  const installed = [];
  const logged = [];
  const de = pending();
  const fr = pending();
  const catalogues = createCatalogues({
    loaders: { de: de.load, fr: fr.load },
    install: (code, texts) => installed.push([code, texts.common.ok]),
    log: (...args) => logged.push(args.join(' ')),
  });
  const settle = () => new Promise((r) => setTimeout(r, 0));

  const both = [catalogues.load('de'), catalogues.load('de')];
  await settle();
  assert.equal(de.calls.length, 1, 'requests in flight share one load');
  de.calls[0].settle({ common: { ok: 'OK (de)' } });
  assert.deepEqual(await Promise.all(both), [true, true]);
  assert.equal(await catalogues.load('de'), true);
  assert.equal(de.calls.length, 1, 'a loaded language is not fetched again');
  assert.deepEqual(installed, [['de', 'OK (de)']]);

  const failing = [catalogues.load('fr'), catalogues.load('fr')];
  await settle();
  fr.calls[0].fail(new Error('404'));
  assert.deepEqual(await Promise.all(failing), [false, false]);
  assert.equal(logged.length, 1, logged.join('\n'));
  assert.match(logged[0], /^\[I18n\] .*"fr".*404/);
  const retry = catalogues.load('fr');
  await settle();
  assert.equal(fr.calls.length, 2, 'the next request tries again');
  fr.calls[1].settle({ common: { ok: 'OK (fr)' } });
  assert.equal(await retry, true);
  assert.deepEqual(installed, [
    ['de', 'OK (de)'],
    ['fr', 'OK (fr)'],
  ]);

  assert.equal(await catalogues.load('xx'), false, 'a language without a catalogue');
  assert.equal(logged.length, 2);
});

test('a language change waits for its catalogue; the last request wins; a catalogue that fails leaves the language', async (t) => {
  await i18n.initI18n('en');
  const errors = t.mock.method(console, 'error', () => {});
  const fr = pending();
  const sv = pending();
  i18n.defineCatalogues({ fr: fr.load, sv: sv.load });
  t.after(() => {
    for (const code of ['fr', 'sv']) i18n.engine().removeResourceBundle(code, 'translation');
    i18n.defineCatalogues(kCatalogueLoaders);
  });
  const seen = [];
  const off = bus.on('i18n:languageChanged', (p) => seen.push(p.language));
  t.after(off);
  const settle = () => new Promise((r) => setTimeout(r, 0));

  // French is asked for, then Swedish; French arrives last.
  const toFrench = i18n.changeLanguage('fr');
  const toSwedish = i18n.changeLanguage('sv');
  await settle();
  assert.equal(i18n.t('common.close'), 'Close', 'English until a catalogue is in');
  sv.calls[0].settle({ common: { close: 'Stäng' } });
  assert.equal(await toSwedish, true);
  assert.deepEqual([i18n.getCurrentLanguage(), i18n.t('common.close')], ['sv', 'Stäng']);
  fr.calls[0].settle({ common: { close: 'Fermer' } });
  assert.equal(await toFrench, false, 'overtaken by the later request');
  assert.equal(i18n.getCurrentLanguage(), 'sv');

  // Back to a language already shown while another one loads: the load
  // that finishes later changes nothing.
  await i18n.changeLanguage('en');
  assert.equal(await i18n.changeLanguage('fr'), true, 'a loaded catalogue is used at once');
  await i18n.changeLanguage('en');
  i18n.engine().removeResourceBundle('sv', 'translation');
  i18n.defineCatalogues({ sv: sv.load });
  const late = i18n.changeLanguage('sv');
  assert.equal(await i18n.changeLanguage('en'), false);
  await settle();
  sv.calls[1].settle({ common: { close: 'Stäng' } });
  assert.equal(await late, false);
  assert.equal(i18n.getCurrentLanguage(), 'en');
  assert.deepEqual(seen, ['sv', 'en', 'fr', 'en']);
  assert.equal(errors.mock.callCount(), 0);

  // A catalogue that cannot be loaded: English stays, unannounced, at a
  // change as at start; each failure is logged once.
  i18n.defineCatalogues({ fr: () => Promise.reject(new Error('404')) });
  assert.equal(await i18n.changeLanguage('fr'), false);
  assert.equal(await i18n.initI18n('fr'), 'en');
  assert.deepEqual([i18n.getCurrentLanguage(), i18n.t('common.close')], ['en', 'Close']);
  assert.deepEqual(seen, ['sv', 'en', 'fr', 'en']);
  assert.equal(errors.mock.callCount(), 2);
  assert.match(String(errors.mock.calls[0].arguments[0]), /^\[I18n\] /);
});
