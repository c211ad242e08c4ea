import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as i18n from '../../../ui/js/i18n/i18n.js';
import { bus } from '../../../ui/js/events/bus.js';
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

test('lookup: plurals, parameters, fallbacks to English and to the key', () => {
  i18n.initI18n('en');
  const cases = [
    ['dataTable.count', { count: 1 }, '1 item'],
    ['dataTable.count', { count: 0 }, '0 items'],
    ['dataTable.count', { count: 2 }, '2 items'],
    ['update.versionAvailable', { version: '1.2.3' }, 'v1.2.3 available'],
    ['no.such.key', {}, 'no.such.key'],
    ['update.versionAvailable', { version: '<b>x</b>' }, 'v<b>x</b> available'],
  ];
  for (const [key, params, want] of cases) assert.equal(i18n.t(key, params), want, key);

  // German has a catalogue of its own: set it aside so that the fallbacks
  // are seen on a language with only the two texts below.
  const german = i18n.engine().getResourceBundle('de', 'translation');
  i18n.engine().removeResourceBundle('de', 'translation');
  i18n.engine().addResource('de', 'translation', 'common.ok', '');
  i18n.engine().addResource('de', 'translation', 'common.cancel', 'Abbrechen');
  const seen = [];
  const off = bus.on('i18n:languageChanged', (p) => seen.push(p.language));
  assert.equal(i18n.changeLanguage('de_DE'), true);
  assert.equal(i18n.getCurrentLanguage(), 'de');
  assert.equal(i18n.getLocale(), 'de-DE');
  assert.equal(i18n.t('common.cancel'), 'Abbrechen');
  assert.equal(i18n.t('common.ok'), 'OK', 'an empty text falls back to English');
  assert.equal(i18n.t('common.save'), 'Save', 'a missing text falls back to English');
  assert.equal(i18n.tEnglish('common.cancel'), 'Cancel');
  assert.equal(i18n.changeLanguage('de'), false, 'asking for the current language does nothing');
  assert.deepEqual(seen, ['de']);
  i18n.changeLanguage('en');
  off();
  i18n.engine().removeResourceBundle('de', 'translation');
  if (german) i18n.engine().addResourceBundle('de', 'translation', german);
});

test('counted texts take every plural form of the language', () => {
  for (const [code, forms] of Object.entries(kPluralFixtures)) {
    for (const [category, text] of Object.entries(forms))
      i18n.engine().addResource(code, 'translation', `live.events_${category}`, text);
  }
  for (const [code, count, want] of kPluralCases) {
    i18n.changeLanguage(code);
    assert.equal(i18n.t('live.events', { count }), want, `${code} ${count}`);
  }
  i18n.changeLanguage('en');
  assert.equal(i18n.t('live.events', { count: 5 }), '5 events');
});

test('the popover texts follow a change of language', async () => {
  i18n.initI18n('en');
  i18n.engine().addResource('ro', 'translation', 'glance.quit', 'Ieșire');
  i18n.engine().addResource('ro', 'translation', 'glance.secondsAgo', 'acum {{n}} s');
  const sent = [];
  const off = i18n.startGlanceStringPush((s) => sent.push(s));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  i18n.changeLanguage('ro');
  await settle();
  i18n.changeLanguage('en');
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

test('markup-carrying texts get their parameters escaped', () => {
  i18n.initI18n('en');
  const html = i18n.tHtml('settings.display.appearance.resolvedLabel', { theme: '<img src=x onerror=alert(1)>' });
  assert.ok(html.includes('<strong>'), 'the catalogue markup stays');
  assert.ok(html.includes('&lt;img src=x onerror=alert(1)&gt;'));
  assert.ok(!html.includes('<img'));
});

test('the popover texts keep "{{n}}" in every language', async () => {
  const sent = [];
  const off = i18n.startGlanceStringPush((s) => sent.push(s));
  for (const code of i18n.getSupportedLanguages()) i18n.initI18n(code);
  await new Promise((r) => setTimeout(r, 0));
  off();
  assert.equal(sent.length, 37);
  for (const strings of sent) {
    assert.deepEqual(Object.keys(strings), [...i18n.kGlanceStringKeys, 'locale']);
    assert.ok(strings.secondsAgo.includes('{{n}}'));
  }
  i18n.initI18n('en');
  const en = i18n.glanceStrings();
  assert.equal(en.secondsAgo, '{{n}}s ago');
  assert.equal(en.terminal, 'Dish');
  assert.equal(en.open, 'Open Talvo Telemetry');
  assert.equal(en.locale, 'en-GB');
  i18n.initI18n('de');
  assert.equal(i18n.glanceStrings().locale, 'de-DE', "the popover learns each language's formatting locale");
  i18n.initI18n('en');

  // A failed push is silent.
  const off2 = i18n.startGlanceStringPush(() => Promise.reject('Command set_glance_strings not found'));
  assert.doesNotThrow(() => i18n.initI18n('en'));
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
