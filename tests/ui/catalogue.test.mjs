// The translation catalogues against the key list: English has every key
// and no other; each registered (translated) language has the same keys, the
// same "{{placeholders}}" and the same markup tags as English, no empty text,
// and every plural form its language needs for each counted text. Languages
// without a catalogue yet are listed (they fall back to English) without
// failing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { kSupportedLanguages } from '../../ui/js/i18n/languages.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const localesDir = path.join(repoRoot, 'ui', 'js', 'i18n', 'locales');

function flatten(obj, prefix = '', out = new Map()) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object' && !Array.isArray(v)) flatten(v, key, out);
    else out.set(key, v);
  }
  return out;
}

const placeholders = (text) => [...String(text).matchAll(/\{\{\s*([\w.]+)\s*\}\}/g)].map((m) => m[1]).sort();
const tags = (text) =>
  [...String(text).matchAll(/<\/?([a-zA-Z][\w-]*)[^>]*>/g)]
    .map((m) => (m[0].startsWith('</') ? `/${m[1]}` : m[1]))
    .sort();
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// The plural forms the engine asks for in a language, as the runtime's
// CLDR data lists them (Romanian: one, few, other; Polish adds many).
const pluralCategories = (code) => new Intl.PluralRules(code).resolvedOptions().pluralCategories;

// The counted texts of English: base key -> its "_other" key (every "_one"
// has its "_other", checked below).
function countedBases(en) {
  const bases = new Map();
  for (const k of en.keys()) {
    const m = /^(.*)_one$/.exec(k);
    if (m && en.has(`${m[1]}_other`)) bases.set(m[1], `${m[1]}_other`);
  }
  return bases;
}

// What a translated catalogue of language `code` gets wrong against
// English, key by key. A plural form the language needs is an expected key
// (missing when absent, never extra) and is held to its English "_other"
// text's placeholders and markup.
function compareCatalogue(en, cat, code) {
  const expected = new Map(en);
  for (const [base, otherKey] of countedBases(en)) {
    for (const category of pluralCategories(code)) {
      const k = `${base}_${category}`;
      if (!expected.has(k)) expected.set(k, en.get(otherKey));
    }
  }
  const missing = [...expected.keys()].filter((k) => !cat.has(k));
  const extra = [...cat.keys()].filter((k) => !expected.has(k));
  const wrong = [];
  for (const [k, v] of cat) {
    if (!expected.has(k)) continue;
    if (typeof v !== 'string') {
      wrong.push(`${k}: not a text`);
      continue;
    }
    if (v.trim() === '') {
      wrong.push(`${k}: empty`);
      continue;
    }
    if (!same(placeholders(v), placeholders(expected.get(k)))) wrong.push(`${k}: placeholders`);
    if (!same(tags(v), tags(expected.get(k)))) wrong.push(`${k}: markup`);
  }
  return { missing, extra, wrong };
}

// One line per fault, each naming the language and the key.
function faults(code, { missing, extra, wrong }) {
  return [
    ...missing.map((k) => `[${code}] missing key ${k}`),
    ...extra.map((k) => `[${code}] extra key ${k}`),
    ...wrong.map((w) => `[${code}] ${w}`),
  ];
}

const keyList = (await fs.readFile(path.join(repoRoot, 'tests', 'fixtures', 'ui', 'catalogue-keys.txt'), 'utf8'))
  .split('\n')
  .filter(Boolean);
const en = flatten(JSON.parse(await fs.readFile(path.join(localesDir, 'en.json'), 'utf8')));

test('the English catalogue has exactly the key list, in order, every text non-empty', () => {
  assert.equal(keyList.length, 2364);
  assert.deepEqual([...en.keys()], keyList);
  const empty = [...en].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
  assert.deepEqual(empty, []);
  const unpaired = keyList.filter(
    (k) =>
      (k.endsWith('_one') && !en.has(k.replace(/_one$/, '_other'))) ||
      (k.endsWith('_other') && !en.has(k.replace(/_other$/, '_one'))),
  );
  assert.deepEqual(unpaired, []);
  const uncounted = keyList.filter((k) => /_(one|other)$/.test(k) && !placeholders(en.get(k)).includes('count'));
  assert.deepEqual(uncounted, [], 'a counted text shows its count');
});

test('English placeholders and markup are well formed', () => {
  const bad = [];
  for (const [k, v] of en) {
    // Every "{{" opens a placeholder the engine fills; a lone brace pair would show literally.
    const stripped = v.replace(/\{\{\s*[\w.]+\s*\}\}/g, '');
    if (/\{\{|\}\}/.test(stripped)) bad.push(`${k}: broken placeholder`);
    const open = [];
    for (const m of v.matchAll(/<(\/?)([a-zA-Z][\w-]*)[^>]*>/g)) {
      if (!['b', 'strong', 'kbd', 'em', 'code'].includes(m[2])) bad.push(`${k}: unexpected <${m[2]}>`);
      if (!m[1]) open.push(m[2]);
      else if (open.pop() !== m[2]) bad.push(`${k}: unbalanced </${m[2]}>`);
    }
    if (open.length) bad.push(`${k}: unclosed <${open.join('>, <')}>`);
  }
  assert.deepEqual(bad, []);
});

test('the comparison catches every fault a translation can have, naming the language and the key', () => {
  // A complete catalogue: English texts plus every plural form that the
  // language's rules add (Romanian "_few", Polish "_few" and "_many").
  const complete = (code) => {
    const cat = new Map(en);
    for (const [base, otherKey] of countedBases(en)) {
      for (const category of pluralCategories(code))
        if (!cat.has(`${base}_${category}`)) cat.set(`${base}_${category}`, en.get(otherKey));
    }
    return cat;
  };
  for (const code of ['ro', 'de', 'pl', 'ja'])
    assert.deepEqual(faults(code, compareCatalogue(en, complete(code), code)), [], code);

  const cases = [
    ['a missing key', 'ro', (c) => c.delete('common.save'), ['[ro] missing key common.save']],
    ['an extra key', 'ro', (c) => c.set('common.sav', 'Salvează'), ['[ro] extra key common.sav']],
    [
      'a plural form the language does not have',
      'de',
      (c) => c.set('live.events_few', '{{count}} Ereignisse'),
      ['[de] extra key live.events_few'],
    ],
    [
      'a dropped placeholder',
      'ro',
      (c) => c.set('update.versionAvailable', 'Versiune disponibilă'),
      ['[ro] update.versionAvailable: placeholders'],
    ],
    [
      'a dropped placeholder in a plural form',
      'ro',
      (c) => c.set('live.events_few', 'câteva evenimente'),
      ['[ro] live.events_few: placeholders'],
    ],
    ['a dropped plural category', 'ro', (c) => c.delete('live.events_few'), ['[ro] missing key live.events_few']],
    [
      'a Romanian catalogue given as Polish',
      'pl',
      null,
      [...countedBases(en).keys()].map((b) => `[pl] missing key ${b}_many`),
    ],
    [
      'changed markup',
      'ro',
      (c) => c.set('tools.port.portIsOpen', 'Portul {{port}} este deschis'),
      ['[ro] tools.port.portIsOpen: markup'],
    ],
    ['an empty text', 'ro', (c) => c.set('common.cancel', '  '), ['[ro] common.cancel: empty']],
    ['an empty plural form', 'ro', (c) => c.set('live.alerts_few', ''), ['[ro] live.alerts_few: empty']],
    // The plural shapes of the later groups: Latvian's zero, Lithuanian's many,
    // Maltese's two, a language that counts with one form only.
    ['a dropped zero form', 'lv', (c) => c.delete('live.events_zero'), ['[lv] missing key live.events_zero']],
    [
      'a dropped placeholder in a many form',
      'lt',
      (c) => c.set('live.events_many', 'daug įvykių'),
      ['[lt] live.events_many: placeholders'],
    ],
    ['a dropped dual form', 'mt', (c) => c.delete('live.alerts_two'), ['[mt] missing key live.alerts_two']],
    [
      'a dropped placeholder in a one-form language',
      'ja',
      (c) => c.set('live.events_other', 'イベント'),
      ['[ja] live.events_other: placeholders'],
    ],
    [
      'a dropped placeholder',
      'el',
      (c) => c.set('update.versionAvailable', 'Διαθέσιμη έκδοση'),
      ['[el] update.versionAvailable: placeholders'],
    ],
    [
      'a value that is not a text',
      'ro',
      (c) => c.set('live.events_one', { text: '{{count}} eveniment' }),
      ['[ro] live.events_one: not a text'],
    ],
  ];
  for (const [name, code, damage, expected] of cases) {
    const cat = complete(damage ? code : 'ro');
    damage?.(cat);
    assert.deepEqual(faults(code, compareCatalogue(en, cat, code)), expected, name);
  }
});

test('every translated catalogue matches English in keys, placeholders, markup and plural forms', async (t) => {
  // The bundle ships what the locales index registers, each loaded as the
  // page loads it; a catalogue file it does not register would silently
  // never be shown.
  const { kCatalogueLoaders } = await import(pathToFileURL(path.join(localesDir, 'index.js')).href);
  const shipped = Object.fromEntries(
    await Promise.all(Object.entries(kCatalogueLoaders).map(async ([code, load]) => [code, (await load()).default])),
  );
  const files = (await fs.readdir(localesDir))
    .filter((f) => f.endsWith('.json') && f !== 'en.json')
    .map((f) => f.slice(0, -5));
  const others = kSupportedLanguages.filter((c) => c !== 'en');
  assert.equal(others.length, 36);
  assert.deepEqual(
    Object.keys(shipped).filter((c) => !others.includes(c)),
    [],
    'registered catalogues are supported languages',
  );
  assert.deepEqual(
    files.filter((c) => !Object.hasOwn(shipped, c)),
    [],
    'every catalogue file is registered',
  );

  const untranslated = [];
  for (const code of others) {
    if (!Object.hasOwn(shipped, code)) {
      untranslated.push(code);
      continue;
    }
    const found = faults(code, compareCatalogue(en, flatten(shipped[code]), code));
    assert.deepEqual(found, [], `the ${code} catalogue:\n${found.join('\n')}`);
  }
  t.diagnostic(`not yet translated (English is shown): ${untranslated.join(', ') || 'none'}`);
  console.log(
    `[catalogue] ${others.length - untranslated.length} of ${others.length} languages translated; not yet: ${untranslated.join(', ') || 'none'}`,
  );
});
