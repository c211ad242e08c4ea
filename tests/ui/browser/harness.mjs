// Browser-test harness: serves the built front end on loopback, builds the
// test entries on the fly, drives Debian's Chromium through playwright-core
// and fails any test whose page tries to reach anything but loopback.
import { after } from 'node:test';
import { createServer } from 'node:http';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..', '..');
const require = createRequire(path.join(repoRoot, 'package.json'));
const { chromium } = require('playwright-core');
const esbuild = require('esbuild');

export const distDir = path.resolve(process.env.TALVO_UI_DIST || path.join(repoRoot, 'build', 'ui', 'dist'));
export const chromiumPath = process.env.TALVO_CHROMIUM || '/usr/lib/chromium/chromium';
// Headless Chromium still builds the address bar's pop-up, a page of its
// own, for every tab: over half the processor time of opening the program's
// page, and the suite opens it hundreds of times. Chromium keeps only the
// last --disable-features it is given, so the list repeats the driver's own
// (playwright-core 1.66) before adding the pop-up's.
const kDriverDisabledFeatures = [
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'SuppressFullscreenFromUnfocusedView',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'TcpPortRandomizationWin',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
];
const kDisabledFeatures = [
  ...kDriverDisabledFeatures,
  'WebUIOmniboxPopup',
  'WebUIOmniboxAimPopup',
  'WebUIOmniboxFullPopup',
  'PreloadTopChromeWebUI',
];
export const kChromiumFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-dev-shm-usage',
  `--disable-features=${kDisabledFeatures.join(',')}`,
];

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
  '.jpg': 'image/jpeg',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

const entryCache = new Map();

async function buildEntry(name) {
  if (entryCache.has(name)) return entryCache.get(name);
  const file = path.join(here, 'entries', `${name}.js`);
  const result = await esbuild.build({
    entryPoints: [file],
    bundle: true,
    format: 'iife',
    write: false,
    target: 'chrome100',
    absWorkingDir: repoRoot,
    nodePaths: [path.join(repoRoot, 'node_modules')],
  });
  const text = result.outputFiles[0].text;
  entryCache.set(name, text);
  return text;
}

// The fake bridge as a script that runs before the page's own.
export async function fakeBridgeScript(config = {}) {
  const body = await buildEntry('fake-bridge');
  return `window.__TALVO_FAKE_CONFIG__ = ${JSON.stringify(config)};\n${body}`;
}

// pages: extra HTML documents by path ("/core-test.html": "<!doctype html>...");
// dist: another built front end to serve (one built with other build settings).
export async function startServer({ pages = {}, dist = distDir } = {}) {
  const root = path.resolve(dist);
  const requests = [];
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    try {
      if (pages[url.pathname]) {
        res.writeHead(200, { 'content-type': kTypes['.html'] });
        res.end(pages[url.pathname]);
        return;
      }
      if (url.pathname.startsWith('/__test__/')) {
        const text = await buildEntry(path.basename(url.pathname, '.js'));
        res.writeHead(200, { 'content-type': kTypes['.js'] });
        res.end(text);
        return;
      }
      if (url.pathname === '/favicon.ico') {
        res.writeHead(204);
        res.end();
        return;
      }
      const rel = decodeURIComponent(url.pathname).replace(/^\/+/, '') || 'index.html';
      const file = path.resolve(root, rel);
      if (!file.startsWith(root + path.sep)) throw Object.assign(new Error('outside'), { code: 'ENOENT' });
      const data = await fs.readFile(file);
      res.writeHead(200, { 'content-type': kTypes[path.extname(file)] || 'application/octet-stream' });
      res.end(data);
    } catch (err) {
      res.writeHead(err.code === 'ENOENT' ? 404 : 500);
      res.end(String(err.message));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

const isLoopback = (url) => {
  try {
    const u = new URL(url);
    if (u.protocol === 'data:' || u.protocol === 'blob:' || u.protocol === 'about:') return true;
    return u.hostname === '127.0.0.1' || u.hostname === 'localhost' || u.hostname === '[::1]';
  } catch {
    return false;
  }
};

// A browser with one context whose every non-loopback request is blocked
// and recorded; `check()` throws when a page attempted one or logged an
// uncaught error, and `close()` fails the test file when a page attempted
// one, so that no test passes whose page tried to leave the machine. A test that answers an
// outside address itself (`page.route`) keeps that request in the browser.
// `args`: flags a test needs on top of the common ones.
export async function openBrowser({ colorScheme = 'dark', viewport = { width: 1400, height: 900 }, args = [] } = {}) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [...kChromiumFlags, ...args],
  });
  const context = await browser.newContext({ colorScheme, viewport });
  const blocked = [];
  const pageErrors = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (isLoopback(url)) return route.continue();
    blocked.push(url);
    return route.abort('blockedbyclient');
  });
  // The maps' built-in tile service is an outside host: every page of the
  // tests asks a closed loopback port instead, so that the maps fail soft.
  await context.addInitScript(() => {
    try {
      if (!localStorage.getItem('talvo.tileEndpoint'))
        localStorage.setItem('talvo.tileEndpoint', JSON.stringify({ url: 'http://127.0.0.1:9' }));
    } catch {
      // A page without storage (about:blank) has no maps either.
    }
  });
  context.on('websocket', (ws) => {
    if (!isLoopback(ws.url())) blocked.push(ws.url());
  });
  context.on('page', (p) => p.on('pageerror', (e) => pageErrors.push(String(e))));
  return {
    browser,
    context,
    blocked,
    pageErrors,
    async newPage() {
      const page = await context.newPage();
      page.on('pageerror', (e) => pageErrors.push(String(e)));
      return page;
    },
    check() {
      if (blocked.length) throw new Error(`Requests left loopback: ${blocked.join(', ')}`);
      if (pageErrors.length) throw new Error(`Uncaught page errors: ${pageErrors.join(' | ')}`);
    },
    async close() {
      await browser.close();
      // Failing the whole file rather than throwing here lets the caller's
      // other clean-ups (servers, fakes) still run.
      if (blocked.length) {
        console.error(`Requests left loopback: ${[...new Set(blocked)].join(', ')}`);
        process.exitCode = 1;
      }
    },
  };
}

// A page of Chart.js and its plug-ins, loaded as the app loads them, around
// one test entry (entries/ENTRY.js), in Chromium; `ready` is awaited on it.
const kChartVendor = [
  'chart.min.js',
  'luxon.min.js',
  'chartjs-adapter-luxon.min.js',
  'chartjs-plugin-streaming.min.js',
  'chartjs-plugin-annotation.min.js',
];
export const chartScripts = kChartVendor.map((v) => `<script src="/js/vendor/${v}"></script>`).join('');
export async function openChartPage(entry, { body = '', bodyStyle = 'margin:0', pageOptions = {}, ready } = {}) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8">${chartScripts}</head><body style="${bodyStyle}">${body}<script src="/__test__/${entry}.js"></script></body></html>`;
  const server = await startServer({ pages: { [`/${entry}-test.html`]: html } });
  const browser = await openBrowser();
  const page = await browser.newPage(pageOptions);
  await page.goto(`${server.origin}/${entry}-test.html`);
  if (ready) await page.waitForFunction(ready);
  return { server, browser, page };
}

// `talvo --headless --serve 127.0.0.1:0` in a sandboxed home, every service
// address on a closed loopback port unless `env` names a fake.
export async function startServe({ env = {} } = {}) {
  const { spawn } = await import('node:child_process');
  const { mkdtemp, rm } = await import('node:fs/promises');
  const os = await import('node:os');
  const binary = process.env.TALVO_BINARY || path.join(repoRoot, 'build', 'talvo');
  const home = await mkdtemp(path.join(os.tmpdir(), 'talvo-serve-'));
  const closed = 'http://127.0.0.1:9';
  const childEnv = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
    TALVO_DISH_ADDRESS: closed,
    TALVO_ROUTER_ADDRESS: closed,
    TALVO_ACCOUNT_SERVICE_URL: closed,
    TALVO_PUBLIC_IP_SERVICE_URL: closed,
    TALVO_WEATHER_SERVICE_URL: closed,
    TALVO_GEOCODING_SERVICE_URL: closed,
    TALVO_TLE_SERVICE_URL: closed,
    TALVO_UPDATE_SERVICE_URL: closed,
    TALVO_TILE_SERVICE_URL: closed,
    ...env,
  };
  const child = spawn(binary, ['--headless', '--serve', '127.0.0.1:0'], {
    env: childEnv,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  let stdout = '';
  child.stdout.on('data', (d) => (stdout += d));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no bridge address; stderr: ${stderr}`)), 20000);
    child.stderr.on('data', (d) => {
      stderr += d;
      const m = /\[Bridge\] Serving (http:\/\/127\.0\.0\.1:\d+\/index\.html\?token=[0-9a-f]+)/.exec(stderr);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`talvo exited with ${code}; stderr: ${stderr}`)));
  });
  return {
    url,
    home,
    dataDir: path.join(home, 'data', 'com.talvoapp.pro'),
    stderr: () => stderr,
    stdout: () => stdout,
    async close() {
      child.stdin.end();
      await new Promise((resolve) => {
        const t = setTimeout(() => {
          child.kill('SIGKILL');
          resolve();
        }, 5000);
        child.on('exit', () => {
          clearTimeout(t);
          resolve();
        });
      });
      await rm(home, { recursive: true, force: true });
    },
  };
}

// Builds the front end into `outDir` as ui/build.mjs does for the program,
// with extra build settings (`{ 'translation-service': 'http://127.0.0.1:…' }`).
export async function buildFrontEnd(outDir, settings = {}) {
  const { execFile } = await import('node:child_process');
  const args = [
    path.join(repoRoot, 'ui', 'build.mjs'),
    '--src',
    path.join(repoRoot, 'ui'),
    '--out',
    outDir,
    '--cpp',
    path.join(outDir, '..', 'ui_assets.cpp'),
  ];
  args.push('--modules', path.join(repoRoot, 'node_modules'));
  for (const [k, v] of Object.entries(settings)) args.push(`--${k}`, String(v));
  await new Promise((resolve, reject) =>
    execFile(process.execPath, args, { timeout: 120000 }, (err, _out, stderr) =>
      err ? reject(new Error(`ui/build.mjs failed: ${stderr}`)) : resolve(),
    ),
  );
  return outDir;
}

// The fake dish and router (tests/fakes/fake_device), when it is built;
// `args`: more of its options (["--refuse", "get_location"]).
export async function startFakeDevice(scenario = 'live', { args = [] } = {}) {
  const { spawn } = await import('node:child_process');
  const { access } = await import('node:fs/promises');
  const binary =
    process.env.TALVO_FAKE_DEVICE ||
    path.join(
      path.dirname(process.env.TALVO_BINARY || path.join(repoRoot, 'build', 'talvo')),
      'tests',
      'fakes',
      'fake_device',
    );
  try {
    await access(binary);
  } catch {
    return null;
  }
  const child = spawn(binary, ['--dish', '127.0.0.1:0', '--router', '127.0.0.1:0', '--scenario', scenario, ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const addresses = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`fake_device did not start: ${out}`)), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const dish = /dish (127\.0\.0\.1:\d+)/.exec(out);
      const router = /router (127\.0\.0\.1:\d+)/.exec(out);
      if (dish && router) {
        clearTimeout(timer);
        resolve({ dish: dish[1], router: router[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`fake_device exited with ${code}`)));
  });
  return {
    ...addresses,
    close: () =>
      new Promise((resolve) => {
        child.on('exit', resolve);
        child.kill('SIGTERM');
        setTimeout(resolve, 3000);
      }),
  };
}

// `talvo --headless --serve` against the fake dish and router `fake` (its
// `dish` and `router` addresses), a browser and a page opened on the
// program; each is handed to `cleanups` (ended last first).
export async function serveAgainst(cleanups, fake, { env = {}, browser: browserOptions } = {}) {
  const serve = await startServe({
    env: { TALVO_DISH_ADDRESS: `http://${fake.dish}`, TALVO_ROUTER_ADDRESS: `http://${fake.router}`, ...env },
  });
  cleanups.push(() => serve.close());
  const browser = await openBrowser(browserOptions);
  cleanups.push(() => browser.close());
  const page = await browser.newPage();
  return { serve, browser, page };
}

// The fake dish and router, and `serveAgainst` them. When fake_device is not
// built in this tree this is null and the test `t` is skipped (a bench or a
// tool passes null: a missing fake is its own error).
export async function openLiveServe(t, cleanups, options = {}) {
  const fake = await startFakeDevice('live');
  if (!fake) {
    t?.skip('fake_device is not built in this tree');
    return null;
  }
  cleanups.push(() => fake.close());
  return { fake, ...(await serveAgainst(cleanups, fake, options)) };
}

// What a test file opened, to be ended after its last test, last first; one
// that fails to end does not keep the others open. Push a function each.
export function cleanupsAfterAll() {
  const cleanups = [];
  after(async () => {
    for (const c of cleanups.reverse())
      await Promise.resolve()
        .then(c)
        .catch(() => {});
  });
  return cleanups;
}

// Generate in the report options dialog, then the banner once the report is
// saved or has failed: its text, and the saved file's name (when saved).
export async function generateReport(page) {
  await page.click('#report-options-generate');
  await page.waitForFunction(
    () => /Saved to Downloads: .+\.pdf|Export failed/.test(document.getElementById('action-banner')?.textContent ?? ''),
    null,
    { timeout: 120_000 },
  );
  const banner = await page.textContent('#action-banner');
  return { banner, name: /Saved to Downloads: (.+\.pdf)/.exec(banner)?.[1] };
}

// The spreadsheet library the page exports with, loaded into a context of
// its own so a test can read back the files the page wrote.
export async function loadXlsx() {
  const c = {};
  c.window = c;
  vm.createContext(c);
  vm.runInContext(
    await fs.readFile(path.join(repoRoot, 'node_modules', 'xlsx', 'dist', 'xlsx.mini.min.js'), 'utf8'),
    c,
  );
  return c.XLSX;
}

// Pauses the page's installed clock a moment from the page's now. The now
// is read first, so on a busy machine the moment may have passed before the
// pause arrives (the clock refuses a pause in its past): read it again.
export async function pauseSoon(page, aheadMs = 1000) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + aheadMs);
    } catch (err) {
      if (attempt >= 5 || !/to the past/.test(String(err))) throw err;
    }
  }
}
