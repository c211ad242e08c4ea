// Builds the front end into a folder and writes the C++ asset table that
// embeds it.
//
//   node ui/build.mjs --out <dist dir> --cpp <generated .cpp> [--modules <node_modules>]
//                     [--translation-service <base URL>] [--translation-source <name>]
//
// Pages are the *.html files at the root of ui/. Every local script a page
// loads (outside js/vendor/) is an entry of the bundler and every local
// style sheet likewise; the page's first module script and first style
// sheet take the page's own name ("index", "glance"), others their file
// name. Outputs carry a content hash after a hyphen. The lazily loaded
// entries of the main page are named in kLazyEntries, each in its
// feature's own folder, and every catalogue but English is one more
// ("i18n-de"). Templates, data, images and the front-end
// libraries are copied as they are.
import { createHash } from 'node:crypto';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    out[key] = argv[i + 1];
  }
  return out;
}

const args = parseArgs(process.argv.slice(2));
const srcDir = path.resolve(args.src || here);
const outDir = path.resolve(args.out || path.join(here, 'dist'));
const modulesDir = path.resolve(args.modules || path.join(here, '..', 'node_modules'));
// The translation service the page posts suggestions to (a build setting):
// its origin joins the page's content policy.
const kTranslationService = args['translation-service'] || 'https://api.talvoapp.pro';
const translationOrigin = new URL(kTranslationService).origin;
// The maps' outside hosts, for the page's content policy (ui/js/maps/hosts.js).
const mapHosts = await import(path.join(srcDir, 'js', 'maps', 'hosts.js')).then((m) => m.contentPolicyHosts());
const esbuild = await import(path.join(modulesDir, 'esbuild', 'lib', 'main.js')).then((m) => m.default || m);

// The front-end libraries, loaded by the pages as classic scripts (or, for
// satellite.js, bundled here into one because the package ships modules only).
const VENDOR_COPIES = [
  ['leaflet/dist/leaflet.js', 'leaflet.js'],
  ['protomaps-leaflet/dist/protomaps-leaflet.js', 'protomaps-leaflet.js'],
  ['pmtiles/dist/pmtiles.js', 'pmtiles.js'],
  ['leaflet-image/leaflet-image.js', 'leaflet-image.js'],
  ['chart.js/dist/chart.min.js', 'chart.min.js'],
  ['luxon/build/global/luxon.min.js', 'luxon.min.js'],
  ['chartjs-adapter-luxon/dist/chartjs-adapter-luxon.umd.min.js', 'chartjs-adapter-luxon.min.js'],
  ['chartjs-plugin-streaming/dist/chartjs-plugin-streaming.min.js', 'chartjs-plugin-streaming.min.js'],
  ['chartjs-plugin-annotation/dist/chartjs-plugin-annotation.min.js', 'chartjs-plugin-annotation.min.js'],
  ['xlsx/dist/xlsx.mini.min.js', 'xlsx.mini.min.js'],
  ...['px', 'mx', 'py', 'my', 'pz', 'mz'].map((s) => [
    `cesium/Build/Cesium/Assets/Textures/SkyBox/tycho2t3_80_${s}.jpg`,
    `cesium/Assets/Textures/SkyBox/tycho2t3_80_${s}.jpg`,
  ]),
];

// JetBrains Mono faces: regular, medium and semibold.
const FONT_FACES = { regular: '400', medium: '500', semibold: '600' };
const fontSource = (weight) =>
  path.join(modulesDir, '@fontsource', 'jetbrains-mono', 'files', `jetbrains-mono-latin-${weight}-normal.woff2`);

const COPIED_FOLDERS = ['templates', 'data', 'img'];

// The main page's lazily loaded entries by name (the names the page asks
// ui/js/core/chunks.js for), each fetched the first time it is needed.
const kLazyEntries = Object.freeze({
  tools: 'js/tools/view.js',
  devices: 'js/devices/view.js',
  diagnostics: 'js/debug/diagnostics.js',
  'starlink-viewer': 'js/starlink/viewer.js',
  'pdf-report': 'js/reports/export.js',
});

// Each catalogue but English (the page's bundle carries that one) is an
// entry of the main page's build, "i18n-<code>", loaded when the page first
// shows that language (ui/js/i18n/locales/index.js).
const kLocalesDir = 'js/i18n/locales';
async function catalogueEntries() {
  const files = (await fs.readdir(path.join(srcDir, kLocalesDir))).filter(
    (f) => f.endsWith('.json') && f !== 'en.json',
  );
  return Object.fromEntries(files.map((f) => [`i18n-${path.basename(f, '.json')}`, path.join(kLocalesDir, f)]));
}

// The catalogue table imports each file with the JSON attribute, which Node
// needs; the bundler tells modules apart by their attributes as well, so
// those imports would each get a second copy of the catalogue instead of
// its entry. The page's build drops the attribute from that table only.
function catalogueTablePlugin(count) {
  const table = path.join(srcDir, kLocalesDir, 'index.js');
  return {
    name: 'talvo-catalogues',
    setup(build) {
      build.onLoad({ filter: /[\\/]locales[\\/]index\.js$/ }, async (a) => {
        if (path.resolve(a.path) !== table) return undefined;
        const attribute = /(import\('\.\/[\w-]+\.json'), \{ with: \{ type: 'json' \} \}\)/g;
        const text = await fs.readFile(table, 'utf8');
        const found = (text.match(attribute) || []).length;
        if (found !== count)
          throw new Error(`${kLocalesDir}/index.js: ${found} catalogue imports for ${count} catalogues`);
        return { contents: text.replace(attribute, '$1)'), loader: 'js' };
      });
    },
  };
}

// The notice the desktop window draws itself when its page keeps ending:
// its texts in every language, for a window whose page ended before it
// could give its own (the host reads the settings file's language).
const kCrashNoticeFile = 'crash-notice.json';
const kCrashNoticeKeys = ['crashTitle', 'crashBody', 'crashRecording', 'crashTryAgain'];
async function writeCrashNotice(file) {
  const dir = path.join(srcDir, kLocalesDir);
  const texts = {};
  for (const f of (await fs.readdir(dir)).filter((n) => n.endsWith('.json')).sort()) {
    const glance = JSON.parse(await fs.readFile(path.join(dir, f), 'utf8')).glance ?? {};
    texts[path.basename(f, '.json')] = Object.fromEntries(kCrashNoticeKeys.map((k) => [k, glance[k] ?? '']));
  }
  await fs.writeFile(file, JSON.stringify(texts));
}

// The globe library's own files that the satellite viewer uses offline:
// the background workers that build the globe's tiles (each with the
// shared pieces it imports), the package's low-resolution imagery (the
// "local" layer) and the moon. Every file here is embedded into the
// binary, so nothing else of the package is copied.
const CESIUM_BUILD = 'cesium/Build/Cesium';
const CESIUM_WORKERS = [
  'createVerticesFromHeightmap.js',
  'transferTypedArrayTest.js',
  'incrementallyBuildTerrainPicker.js',
];
const CESIUM_ASSET_FOLDERS = ['Assets/Textures/NaturalEarthII'];
const CESIUM_ASSET_FILES = ['Assets/Textures/moonSmall.jpg'];

async function copyCesium() {
  const from = path.join(modulesDir, CESIUM_BUILD);
  const to = path.join(outDir, 'js', 'vendor', 'cesium');
  // The bundled widget-binding library finds the global object through an
  // eval, which the page's content policy refuses; the library then never
  // loads. The global object is at hand without one.
  const library = await fs.readFile(path.join(from, 'Cesium.js'), 'utf8');
  const evalGlobal = '(0,eval)("this")';
  if (!library.includes(evalGlobal)) throw new Error('Cesium.js: the global-object lookup to replace is missing');
  // It also carries every background worker inline, started from blob
  // addresses that the policy refuses as well; without that copy it starts
  // the few workers copied below from the page's own origin.
  const inlineWorkers = /globalThis\.CESIUM_WORKERS=atob\("[A-Za-z0-9+/=]*"\)/g;
  if ((library.match(inlineWorkers) || []).length !== 1)
    throw new Error('Cesium.js: the inline workers to drop are missing');
  await fs.mkdir(to, { recursive: true });
  await fs.writeFile(
    path.join(to, 'Cesium.js'),
    library.split(evalGlobal).join('globalThis').replace(inlineWorkers, 'globalThis.CESIUM_WORKERS=void 0'),
  );
  const pending = CESIUM_WORKERS.map((w) => `Workers/${w}`);
  const seen = new Set();
  while (pending.length) {
    const rel = pending.pop();
    if (seen.has(rel)) continue;
    seen.add(rel);
    const text = await fs.readFile(path.join(from, rel), 'utf8');
    for (const m of text.matchAll(/from\s*"\.\/([\w.-]+\.js)"|import\s*"\.\/([\w.-]+\.js)"/g))
      pending.push(`Workers/${m[1] || m[2]}`);
    await copy(path.join(from, rel), path.join(to, rel));
  }
  for (const folder of CESIUM_ASSET_FOLDERS) {
    for (const f of await walk(path.join(from, folder))) await copy(f, path.join(to, path.relative(from, f)));
  }
  for (const rel of CESIUM_ASSET_FILES) await copy(path.join(from, rel), path.join(to, rel));
}

async function exists(p) {
  try {
    await fs.access(p);
    return true;
  } catch {
    return false;
  }
}

async function walk(dir) {
  const out = [];
  if (!(await exists(dir))) return out;
  for (const entry of await fs.readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...(await walk(full)));
    else out.push(full);
  }
  return out.sort();
}

async function copy(from, to) {
  await fs.mkdir(path.dirname(to), { recursive: true });
  await fs.copyFile(from, to);
}

const isLocal = (ref) => !/^([a-z][a-z0-9+.-]*:|\/\/|#)/i.test(ref);

// Local scripts and style sheets of a page, in document order.
function pageReferences(html) {
  const refs = [];
  const tagRe = /<(script|link)\b([^>]*)>/gi;
  let m;
  while ((m = tagRe.exec(html))) {
    const attrs = m[2];
    const attr = (name) => {
      const a = new RegExp(`\\b${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, 'i').exec(attrs);
      return a ? (a[2] ?? a[3]) : null;
    };
    if (m[1].toLowerCase() === 'script') {
      const src = attr('src');
      if (src && isLocal(src) && !src.startsWith('js/vendor/')) {
        refs.push({ kind: attr('type') === 'module' ? 'module' : 'classic', ref: src });
      }
    } else if ((attr('rel') || '').toLowerCase() === 'stylesheet') {
      const href = attr('href');
      if (href && isLocal(href) && !href.startsWith('js/vendor/')) refs.push({ kind: 'css', ref: href });
    }
  }
  return refs;
}

const fontPlugin = {
  name: 'talvo-fonts',
  setup(build) {
    build.onResolve({ filter: /fonts\/jetbrains-mono-(regular|medium|semibold)\.woff2$/ }, (a) => {
      const face = /jetbrains-mono-(\w+)\.woff2$/.exec(a.path)[1];
      return { path: fontSource(FONT_FACES[face]) };
    });
  },
};

// esbuild names a file loader's output after the input; keep the face name.
function renameFontOutputs(metafile) {
  const renames = [];
  for (const [out, info] of Object.entries(metafile.outputs)) {
    const input = Object.keys(info.inputs || {})[0] || '';
    const m = /jetbrains-mono-latin-(\d+)-normal\.woff2$/.exec(input);
    if (!m) continue;
    const face = Object.keys(FONT_FACES).find((k) => FONT_FACES[k] === m[1]);
    renames.push([out, face]);
  }
  return renames;
}

const common = {
  bundle: true,
  minify: true,
  legalComments: 'none',
  target: ['es2020', 'chrome100', 'safari15'],
  write: true,
  metafile: true,
  logLevel: 'warning',
  absWorkingDir: srcDir,
  // One version for the back end and the page.
  define: {
    __TALVO_VERSION__: JSON.stringify(args.version || 'dev'),
    __TALVO_TRANSLATION_SERVICE_URL__: JSON.stringify(kTranslationService),
    __TALVO_TRANSLATION_SOURCE__: JSON.stringify(args['translation-source'] || 'talvo-desktop'),
  },
};

function outputFor(metafile, entryAbs) {
  for (const [out, info] of Object.entries(metafile.outputs)) {
    if (info.entryPoint && path.resolve(srcDir, info.entryPoint) === entryAbs) return path.resolve(srcDir, out);
  }
  throw new Error(`no output for ${entryAbs}`);
}

async function buildPage(pageFile, rewrites) {
  const page = path.basename(pageFile, '.html');
  const html = await fs.readFile(pageFile, 'utf8');
  const refs = pageReferences(html);
  let namedModule = false;
  let namedCss = false;
  for (const r of refs) {
    const abs = path.resolve(srcDir, r.ref);
    if (rewrites.has(r.ref)) continue;
    if (!(await exists(abs))) throw new Error(`${path.basename(pageFile)} loads ${r.ref}, which does not exist`);
    if (r.kind === 'css') {
      const name = namedCss ? path.basename(r.ref, '.css') : page;
      namedCss = true;
      const result = await esbuild.build({
        ...common,
        entryPoints: { [name]: abs },
        outdir: path.join(outDir, 'css'),
        entryNames: '[name]-[hash]',
        assetNames: '[name]-[hash]',
        loader: { '.woff2': 'file' },
        plugins: [fontPlugin],
      });
      for (const [out, face] of renameFontOutputs(result.metafile)) {
        const from = path.resolve(srcDir, out);
        const hashed = path.basename(from).replace(/^jetbrains-mono-latin-\d+-normal/, `jetbrains-mono-${face}`);
        const to = path.join(path.dirname(from), hashed);
        await fs.rename(from, to);
        const cssOut = outputFor(result.metafile, abs);
        const css = await fs.readFile(cssOut, 'utf8');
        await fs.writeFile(cssOut, css.split(path.basename(from)).join(hashed));
      }
      rewrites.set(r.ref, path.relative(outDir, outputFor(result.metafile, abs)));
    } else if (r.kind === 'module') {
      const name = namedModule ? path.basename(r.ref, '.js') : page;
      namedModule = true;
      const entryPoints = { [name]: abs };
      // The main page's lazily loaded views are entries of the same build,
      // so that they share the bundle's modules instead of copying them.
      const splitting = page === 'index';
      const plugins = [];
      if (splitting) {
        const catalogues = await catalogueEntries();
        for (const [lazy, file] of Object.entries({ ...kLazyEntries, ...catalogues }))
          entryPoints[lazy] = path.resolve(srcDir, file);
        plugins.push(catalogueTablePlugin(Object.keys(catalogues).length));
      }
      const result = await esbuild.build({
        ...common,
        entryPoints,
        format: 'esm',
        splitting,
        outdir: path.join(outDir, 'js'),
        entryNames: '[name]-[hash]',
        chunkNames: 'shared-[hash]',
        plugins,
      });
      rewrites.set(r.ref, path.relative(outDir, outputFor(result.metafile, abs)));
    } else {
      const name = path.basename(r.ref, '.js');
      const result = await esbuild.build({
        ...common,
        entryPoints: { [name]: abs },
        format: 'iife',
        outdir: path.join(outDir, 'js'),
        entryNames: '[name]-[hash]',
      });
      rewrites.set(r.ref, path.relative(outDir, outputFor(result.metafile, abs)));
    }
  }
  return { page, html, refs };
}

const sha256b64 = (text) => createHash('sha256').update(text, 'utf8').digest('base64');

// Replaces the page's source references by the built names and fills the
// content-security policy with the hashes of the page's inline scripts.
function finishPage(html, rewrites) {
  let out = html.replace(/\b(src|href)\s*=\s*"([^"]*)"/g, (all, attr, ref) =>
    rewrites.has(ref) ? `${attr}="${rewrites.get(ref)}"` : all,
  );
  const hashes = [];
  const inlineRe = /<script\b(?![^>]*\bsrc\s*=)[^>]*>([\s\S]*?)<\/script>/gi;
  let m;
  while ((m = inlineRe.exec(out))) if (m[1].trim()) hashes.push(`'sha256-${sha256b64(m[1])}'`);
  out = out.replace('%INLINE_SCRIPT_HASHES%', hashes.join(' '));
  out = out
    .replace('%MAP_CONNECT_HOSTS%', [...mapHosts.connect, translationOrigin].join(' '))
    .replace('%MAP_IMAGE_HOSTS%', mapHosts.image.join(' '));
  return { html: out, hashes };
}

async function main() {
  await fs.rm(outDir, { recursive: true, force: true });
  await fs.mkdir(outDir, { recursive: true });

  const rewrites = new Map();
  const pages = (await fs.readdir(srcDir)).filter((f) => f.endsWith('.html')).sort();
  const inlineHashes = {};
  for (const p of pages) {
    const { page, html } = await buildPage(path.join(srcDir, p), rewrites);
    const done = finishPage(html, rewrites);
    inlineHashes[page] = done.hashes;
    await fs.writeFile(path.join(outDir, p), done.html);
  }

  for (const folder of COPIED_FOLDERS) {
    for (const f of await walk(path.join(srcDir, folder))) {
      await copy(f, path.join(outDir, path.relative(srcDir, f)));
    }
  }
  for (const [from, to] of VENDOR_COPIES)
    await copy(path.join(modulesDir, from), path.join(outDir, 'js', 'vendor', to));
  await copyCesium();
  await esbuild.build({
    ...common,
    absWorkingDir: modulesDir,
    // The package's own index also pulls in its WebAssembly build, which
    // needs Node; the page needs only the JavaScript propagator.
    stdin: {
      contents: (await fs.readFile(path.join(modulesDir, 'satellite.js', 'dist', 'index.js'), 'utf8')).replace(
        /^export \* from '\.\/wasm\/index\.js';$/m,
        '',
      ),
      resolveDir: path.join(modulesDir, 'satellite.js', 'dist'),
      sourcefile: 'satellite-entry.js',
    },
    format: 'iife',
    globalName: 'satellite',
    outfile: path.join(outDir, 'js', 'vendor', 'satellite.min.js'),
  });
  // Library style sheets carry their small images inline, so that nothing
  // they name is missing from the table.
  for (const [from, to] of [
    ['leaflet/dist/leaflet.css', 'leaflet.css'],
    ['cesium/Build/Cesium/Widgets/widgets.css', 'cesium/widgets.min.css'],
  ]) {
    await esbuild.build({
      ...common,
      absWorkingDir: modulesDir,
      entryPoints: [path.join(modulesDir, from)],
      loader: { '.svg': 'dataurl', '.png': 'dataurl', '.jpg': 'dataurl', '.gif': 'dataurl' },
      outfile: path.join(outDir, 'js', 'vendor', to),
    });
  }
  for (const [face, weight] of Object.entries(FONT_FACES)) {
    await copy(fontSource(weight), path.join(outDir, 'fonts', `jetbrains-mono-${face}.woff2`));
  }

  await writeCrashNotice(path.join(outDir, kCrashNoticeFile));

  const files = (await walk(outDir)).filter((f) => !f.endsWith('.map'));
  const rel = files.map((f) => path.relative(outDir, f).split(path.sep).join('/'));
  await fs.writeFile(path.join(path.dirname(outDir), 'ui-assets.txt'), rel.join('\n') + '\n');
  await fs.writeFile(path.join(path.dirname(outDir), 'ui-inline-hashes.json'), JSON.stringify(inlineHashes, null, 2));
  if (args.cpp) await writeTable(args.cpp, files, rel);
}

// The same form as cmake/embed_run.cmake: the assembler pulls the files in,
// so megabytes of assets cost no compile time. The digest line changes the
// source whenever any file's content changes, so the object is rebuilt.
async function writeTable(cppPath, files, rel) {
  const digest = createHash('sha256');
  let body = '';
  let entries = '';
  for (let i = 0; i < files.length; i++) {
    digest
      .update(rel[i])
      .update('\0')
      .update(await fs.readFile(files[i]));
    const sym = `talvo_emb_ui_assets_${i}`;
    const file = files[i].replace(/\\/g, '/').replace(/"/g, '\\"');
    body += `__asm__(".section .rodata\\n.global ${sym}\\n.hidden ${sym}\\n.balign 16\\n${sym}:\\n.incbin \\"${file}\\"\\n.global ${sym}_end\\n.hidden ${sym}_end\\n${sym}_end:\\n.byte 0\\n.previous\\n");\n`;
    body += `extern "C" const char ${sym}[];\nextern "C" const char ${sym}_end[];\n`;
    entries += `    {"${rel[i]}", std::string_view(${sym}, static_cast<std::size_t>(${sym}_end - ${sym}))},\n`;
  }
  const text =
    `// Generated at build time by ui/build.mjs; do not edit.\n// content ${digest.digest('hex')}\n` +
    `#include "common/embedded.hpp"\n${body}\nnamespace talvo::embedded {\n` +
    `const std::vector<File>& ui_assets() {\n  static const std::vector<File> table = {\n${entries}  };\n  return table;\n}\n` +
    `}  // namespace talvo::embedded\n`;
  let old = null;
  try {
    old = await fs.readFile(cppPath, 'utf8');
  } catch {
    // Not written yet.
  }
  if (old !== text) await fs.writeFile(cppPath, text);
}

main().catch((e) => {
  console.error(`[ui build] ${e.stack || e}`);
  process.exit(1);
});
