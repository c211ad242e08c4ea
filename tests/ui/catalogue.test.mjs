// The translation catalogues against the key list: English has every key
// and no other; each translated language has the same keys, the same
// "{{placeholders}}" and the same markup tags as English. Languages without a
// catalogue yet are listed (they fall back to English) without failing.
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
  [...String(text).matchAll(/<\/?([a-zA-Z][\w-]*)[^>]*>/g)].map((m) => (m[0].startsWith('</') ? `/${m[1]}` : m[1])).sort();
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// What a translated catalogue gets wrong against English, key by key.
function compareCatalogue(en, cat) {
  const missing = [...en.keys()].filter((k) => !cat.has(k));
  const extra = [...cat.keys()].filter((k) => !en.has(k));
  const wrong = [];
  for (const [k, v] of cat) {
    if (!en.has(k)) continue;
    if (typeof v !== 'string') {
      wrong.push(`${k}: not a text`);
      continue;
    }
    if (!same(placeholders(v), placeholders(en.get(k)))) wrong.push(`${k}: placeholders`);
    if (!same(tags(v), tags(en.get(k)))) wrong.push(`${k}: markup`);
  }
  return { missing, extra, wrong };
}

const keyList = (await fs.readFile(path.join(repoRoot, 'tests', 'fixtures', 'ui', 'catalogue-keys.txt'), 'utf8'))
  .split('\n')
  .filter(Boolean);
const en = flatten(JSON.parse(await fs.readFile(path.join(localesDir, 'en.json'), 'utf8')));

test('the English catalogue has exactly the key list, in order, every text non-empty', () => {
  assert.equal(keyList.length, 2216);
  assert.deepEqual([...en.keys()], keyList);
  const empty = [...en].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
  assert.deepEqual(empty, []);
  const unpaired = keyList.filter(
    (k) => (k.endsWith('_one') && !en.has(k.replace(/_one$/, '_other'))) || (k.endsWith('_other') && !en.has(k.replace(/_other$/, '_one'))),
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

test('the comparison catches a missing key, an extra key, a lost placeholder and changed markup', () => {
  const cat = new Map(en);
  cat.delete('common.save');
  cat.set('common.sav', 'Speichern');
  cat.set('update.versionAvailable', 'Version verfügbar');
  cat.set('tools.port.portIsOpen', 'Port {{port}} ist offen');
  cat.set('live.events_one', { text: '{{count}} Ereignis' });
  assert.deepEqual(compareCatalogue(en, cat), {
    missing: ['common.save'],
    extra: ['common.sav'],
    wrong: ['update.versionAvailable: placeholders', 'live.events_one: not a text', 'tools.port.portIsOpen: markup'],
  });
  assert.deepEqual(compareCatalogue(en, new Map(en)), { missing: [], extra: [], wrong: [] });
});

test('every translated catalogue matches English in keys, placeholders and markup', async (t) => {
  // The bundle ships what the locales index registers; a catalogue file it does
  // not register would silently never be shown.
  const shipped = (await import(pathToFileURL(path.join(localesDir, 'index.js')).href)).default;
  const files = (await fs.readdir(localesDir)).filter((f) => f.endsWith('.json') && f !== 'en.json').map((f) => f.slice(0, -5));
  const others = kSupportedLanguages.filter((c) => c !== 'en');
  assert.equal(others.length, 36);
  assert.deepEqual(Object.keys(shipped).filter((c) => !others.includes(c)), [], 'registered catalogues are supported languages');
  assert.deepEqual(files.filter((c) => !Object.hasOwn(shipped, c)), [], 'every catalogue file is registered');

  const untranslated = [];
  for (const code of others) {
    if (!Object.hasOwn(shipped, code)) {
      untranslated.push(code);
      continue;
    }
    const cat = flatten(shipped[code]);
    assert.deepEqual({ code, ...compareCatalogue(en, cat) }, { code, missing: [], extra: [], wrong: [] });
  }
  t.diagnostic(`not yet translated (English is shown): ${untranslated.join(', ') || 'none'}`);
  console.log(`[catalogue] ${others.length - untranslated.length} of ${others.length} languages translated; not yet: ${untranslated.join(', ') || 'none'}`);
});
