// The translation catalogues against the key list: English has every key
// and no other; each translated language has the same keys, the same
// "{{placeholders}}" and the same markup tags as English.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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
const tags = (text) => [...String(text).matchAll(/<\/?([a-zA-Z][\w-]*)[^>]*>/g)].map((m) => m[0].startsWith('</') ? `/${m[1]}` : m[1]).sort();

async function readCatalogue(code) {
  try {
    return flatten(JSON.parse(await fs.readFile(path.join(localesDir, `${code}.json`), 'utf8')));
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
}

const keyList = (await fs.readFile(path.join(repoRoot, 'tests', 'fixtures', 'ui', 'catalogue-keys.txt'), 'utf8'))
  .split('\n')
  .filter(Boolean);

test('the English catalogue has exactly the key list, in order, every text non-empty', async () => {
  const en = await readCatalogue('en');
  assert.equal(keyList.length, 2214);
  assert.deepEqual([...en.keys()], keyList);
  const empty = [...en].filter(([, v]) => typeof v !== 'string' || v.trim() === '').map(([k]) => k);
  assert.deepEqual(empty, []);
  const unpaired = keyList.filter((k) => k.endsWith('_one') && !en.has(k.replace(/_one$/, '_other')));
  assert.deepEqual(unpaired, []);
});

test('every translated catalogue matches English in keys, placeholders and markup', async (t) => {
  const en = await readCatalogue('en');
  const untranslated = [];
  for (const code of kSupportedLanguages) {
    if (code === 'en') continue;
    const cat = await readCatalogue(code);
    if (!cat) {
      untranslated.push(code);
      continue;
    }
    const missing = keyList.filter((k) => !cat.has(k));
    const extra = [...cat.keys()].filter((k) => !en.has(k));
    assert.deepEqual({ code, missing, extra }, { code, missing: [], extra: [] });
    const wrong = [];
    for (const [k, v] of cat) {
      if (JSON.stringify(placeholders(v)) !== JSON.stringify(placeholders(en.get(k)))) wrong.push(`${k}: placeholders`);
      if (JSON.stringify(tags(v)) !== JSON.stringify(tags(en.get(k)))) wrong.push(`${k}: markup`);
    }
    assert.deepEqual({ code, wrong }, { code, wrong: [] });
  }
  t.diagnostic(`not yet translated (English is shown): ${untranslated.join(', ') || 'none'}`);
  console.log(`[catalogue] ${36 - untranslated.length} of 36 languages translated; not yet: ${untranslated.join(', ')}`);
});
