// The built front end against the asset table's list: every path a page,
// template, style sheet or script references is one of its files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repoRoot = path.resolve(here, '..', '..');
const distDir = process.env.TALVO_UI_DIST || path.join(repoRoot, 'build', 'ui', 'dist');
const listFile = path.join(path.dirname(distDir), 'ui-assets.txt');

async function walk(dir) {
  const out = [];
  for (const e of await fs.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...(await walk(full)));
    else out.push(path.relative(distDir, full).split(path.sep).join('/'));
  }
  return out;
}

const isLocal = (ref) => ref && !/^([a-z][a-z0-9+.-]*:|\/\/|#)/i.test(ref);

function htmlRefs(html) {
  const refs = [];
  const re = /\b(?:src|href)\s*=\s*"([^"]*)"/g;
  let m;
  while ((m = re.exec(html))) if (isLocal(m[1])) refs.push(m[1].split(/[?#]/)[0]);
  return refs;
}

function cssRefs(css) {
  const refs = [];
  const re = /url\(\s*(['"]?)([^'")]+)\1\s*\)/g;
  let m;
  while ((m = re.exec(css))) if (isLocal(m[2])) refs.push(m[2].split(/[?#]/)[0]);
  return refs;
}

function jsImports(js) {
  const refs = [];
  const re = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s*)["'](\.{1,2}\/[^"']+)["']/g;
  let m;
  while ((m = re.exec(js))) refs.push(m[1]);
  return refs;
}

test('the asset list is exactly the built folder, with both pages at its root', async () => {
  const files = (await walk(distDir)).sort();
  const listed = (await fs.readFile(listFile, 'utf8')).split('\n').filter(Boolean).sort();
  assert.deepEqual(listed, files);
  assert.ok(files.includes('index.html'));
  const glanceSource = await fs
    .access(path.join(repoRoot, 'ui', 'glance.html'))
    .then(() => true)
    .catch(() => false);
  if (glanceSource) assert.ok(files.includes('glance.html'));
  for (const name of ['index', 'tools', 'devices', 'diagnostics', 'starlink-viewer', 'pdf-report', 'modulepreload']) {
    assert.ok(
      files.some((f) => new RegExp(`^js/${name}-[A-Z0-9]{8}\\.js$`).test(f)),
      `hashed script ${name}`,
    );
  }
  assert.ok(files.some((f) => /^css\/index-[A-Z0-9]{8}\.css$/.test(f)));
  for (const face of ['regular', 'medium', 'semibold']) {
    assert.ok(files.includes(`fonts/jetbrains-mono-${face}.woff2`));
    assert.ok(
      files.some((f) => new RegExp(`^css/jetbrains-mono-${face}-[A-Z0-9]{8}\\.woff2$`).test(f)),
      `css font ${face}`,
    );
  }
  for (const lib of [
    'leaflet.js',
    'protomaps-leaflet.js',
    'pmtiles.js',
    'leaflet-image.js',
    'chart.min.js',
    'luxon.min.js',
    'chartjs-adapter-luxon.min.js',
    'chartjs-plugin-streaming.min.js',
    'chartjs-plugin-annotation.min.js',
    'satellite.min.js',
    'xlsx.mini.min.js',
    'cesium/Cesium.js',
    'cesium/widgets.min.css',
  ]) {
    assert.ok(files.includes(`js/vendor/${lib}`), lib);
  }
  for (const s of ['px', 'mx', 'py', 'my', 'pz', 'mz']) {
    assert.ok(files.includes(`js/vendor/cesium/Assets/Textures/SkyBox/tycho2t3_80_${s}.jpg`));
  }
  assert.ok(!files.some((f) => f.endsWith('.map')), 'no source maps are embedded');
});

test('every path referenced by a page, template, style sheet or script is in the table', async () => {
  const files = new Set(await walk(distDir));
  const missing = [];
  for (const f of files) {
    const full = path.join(distDir, f);
    if (f.endsWith('.html')) {
      // Templates are placed into the main page, so their paths resolve from the root.
      for (const ref of htmlRefs(await fs.readFile(full, 'utf8'))) {
        if (!files.has(path.posix.normalize(ref))) missing.push(`${f} -> ${ref}`);
      }
    } else if (f.endsWith('.css')) {
      for (const ref of cssRefs(await fs.readFile(full, 'utf8'))) {
        const target = path.posix.normalize(path.posix.join(path.posix.dirname(f), ref));
        if (!files.has(target)) missing.push(`${f} -> ${ref}`);
      }
    } else if (f.startsWith('js/') && !f.startsWith('js/vendor/') && f.endsWith('.js')) {
      for (const ref of jsImports(await fs.readFile(full, 'utf8'))) {
        const target = path.posix.normalize(path.posix.join(path.posix.dirname(f), ref));
        if (!files.has(target)) missing.push(`${f} -> ${ref}`);
      }
    }
  }
  assert.deepEqual(missing, []);
});

// The page starts with English only: every other catalogue is a script of
// its own holding exactly that file's texts, which the page's bundle only
// imports on demand; nothing it loads at start holds another language.
test('each catalogue but English is a script of its own, loaded on demand', async () => {
  const files = await walk(distDir);
  const localesDir = path.join(repoRoot, 'ui', 'js', 'i18n', 'locales');
  const codes = (await fs.readdir(localesDir))
    .filter((f) => f.endsWith('.json') && f !== 'en.json')
    .map((f) => f.slice(0, -5));
  assert.ok(codes.includes('de') && codes.includes('pt-BR'));
  const staticImports = (js) => [...js.matchAll(/\bfrom\s*["'](\.\/[^"']+)["']|\bimport\s*["'](\.\/[^"']+)["']/g)];
  const atStart = new Set();
  const pending = files.filter((f) => /^js\/index-[A-Z0-9]{8}\.js$/.test(f));
  assert.equal(pending.length, 1);
  const index = await fs.readFile(path.join(distDir, pending[0]), 'utf8');
  while (pending.length) {
    const f = pending.pop();
    if (atStart.has(f)) continue;
    atStart.add(f);
    const js = await fs.readFile(path.join(distDir, f), 'utf8');
    for (const m of staticImports(js)) pending.push(path.posix.join('js', m[1] || m[2]));
  }
  for (const code of codes) {
    const own = files.filter((f) => new RegExp(`^js/i18n-${code}-[A-Z0-9]{8}\\.js$`).test(f));
    assert.equal(own.length, 1, `one script for ${code}`);
    assert.ok(index.includes(`import("./${path.posix.basename(own[0])}")`), `the page loads ${own[0]} on demand`);
    assert.ok(!atStart.has(own[0]), `${own[0]} is not loaded at start`);
    const built = (await import(pathToFileURL(path.join(distDir, own[0])).href)).default;
    const source = JSON.parse(await fs.readFile(path.join(localesDir, `${code}.json`), 'utf8'));
    assert.deepEqual(built, source, `${own[0]} holds ${code}.json`);
  }
  for (const f of atStart) {
    const js = await fs.readFile(path.join(distDir, f), 'utf8');
    assert.ok(!js.includes('Abbrechen'), `${f}, loaded at start, holds no German text`);
  }
});

test('every template the scripts name exists', async () => {
  const files = new Set(await walk(distDir));
  const sources = [];
  async function collect(dir) {
    for (const e of await fs.readdir(dir, { withFileTypes: true })) {
      const full = path.join(dir, e.name);
      if (e.isDirectory()) await collect(full);
      else if (e.name.endsWith('.js')) sources.push(full);
    }
  }
  await collect(path.join(repoRoot, 'ui', 'js'));
  const names = new Set();
  const re = /(?:templateName\s*=\s*|loadTemplate\(\s*|mountOnce\(\s*|loadFragment\(\s*)['"]([a-z-]+\/[a-z0-9-]+)['"]/g;
  for (const file of sources) {
    const text = await fs.readFile(file, 'utf8');
    let m;
    while ((m = re.exec(text))) names.add(m[1]);
    const list = /kPreloadedTemplates\s*=\s*(?:Object\.freeze\()?\[([^\]]*)\]/.exec(text);
    if (list) for (const n of list[1].match(/['"]([^'"]+)['"]/g) || []) names.add(n.slice(1, -1));
  }
  assert.ok(names.has('components/app-modal'));
  const missing = [...names].filter((n) => !files.has(`templates/${n}.html`));
  assert.deepEqual(missing, []);
});
