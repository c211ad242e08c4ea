// The PDF report in Chromium with the fake bridge: the options dialog and
// its remembered choices, the generation flow's messages and its busy
// button, and the pictures (charts, route maps, sky map) as real PNGs.
// With TALVO_SCREENSHOT_DIR set, the dialog is photographed dark and
// light, narrow and wide.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser, distDir, fakeBridgeScript } from './harness.mjs';

let server;
let browser;
const shots = process.env.TALVO_SCREENSHOT_DIR || '';

before(async () => {
  const index = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
  const css = /href="(css\/index-[^"]+\.css)"/.exec(index)[1];
  const vendor = ['chart.min.js', 'chartjs-plugin-annotation.min.js', 'leaflet.js']
    .map((f) => `<script src="js/vendor/${f}"></script>`)
    .join('');
  server = await startServer({
    pages: {
      '/report-options-test.html': `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8"><link rel="stylesheet" href="${css}">${vendor}</head><body><div id="action-banner"></div><script src="/__test__/report-options.js"></script></body></html>`,
    },
  });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page with the dialog's controller over a recording config and builder.
// `builder` is the body of an async function (request) run as the report
// builder; by default it answers a file name at once.
async function openFlow({ builder = "return { filename: 'Roof-report.pdf' };", stored = {} } = {}) {
  const page = await browser.newPage();
  await page.addInitScript(await fakeBridgeScript({ answers: {} }));
  await page.goto(`${server.origin}/report-options-test.html`);
  await page.waitForFunction(() => window.__reports);
  await page.evaluate(
    ([body, saved]) => {
      const r = window.__reports;
      const w = window;
      w.__log = [];
      w.__banners = [];
      w.__usage = [];
      w.__requests = [];
      w.__stored = { report: saved.report ?? {}, reportMeta: saved.reportMeta ?? {} };
      w.__writes = [];
      const config = {
        getReportDefaults: () => ({
          preparedByName: '',
          preparedByCompany: '',
          lastReportType: 'installation',
          ...w.__stored.report,
        }),
        setReportDefaults: async (p) => (w.__writes.push(['report', p]), Object.assign(w.__stored.report, p)),
        getReportMeta: (id) => ({ ...(w.__stored.reportMeta[id] ?? {}) }),
        setReportMeta: async (id, p) => (
          w.__writes.push(['meta', id, p]),
          (w.__stored.reportMeta[id] = { ...w.__stored.reportMeta[id], ...p })
        ),
      };
      const builder = new Function('request', `return (async () => { ${body} })();`);
      w.__flow = r.createReportOptions({
        config,
        mountModal: async (name) => {
          const el = await r.TemplateLoader.mountOnce(name);
          r.translatePage(el);
          return el;
        },
        loadBuilder: async () => (request) => (w.__requests.push(request), builder(request)),
        addLog: (level, text) => w.__log.push([level, text]),
        banner: (text, type, duration) => w.__banners.push([text, type, duration]),
        countUsage: (name) => w.__usage.push(name),
        liveState: () => ({
          device: { id: 'ut-1', hardwareVersion: 'rev4', softwareVersion: '—', uptime: '3 d', uptimeSeconds: 259_200 },
          countryCode: 'GB',
          ethSpeedMbps: 0,
          router: { id: null, clients: [{}, {}] },
        }),
        pingResults: () => null,
      });
      const sample = (i) => ({
        timestamp: 1_741_944_605_000 + i * 1000,
        download: 150,
        upload: 12,
        latency: 30,
        dropRate: 0,
        power: 40,
        gps: null,
      });
      w.__session = (id, n = 3) => ({
        sessionId: id,
        sessionName: id ? `Session ${id}` : '',
        sessionData: Array.from({ length: n }, (_, i) => sample(i)),
        sessionMarkers: [],
        sessionSummary: null,
      });
    },
    [builder, stored],
  );
  return page;
}

const state = (page) =>
  page.evaluate(() => ({
    shown:
      !!document.getElementById('report-options-modal') &&
      !document.getElementById('report-options-modal').classList.contains('hidden'),
    diagnostic: !document.getElementById('report-options-diagnostic')?.classList.contains('hidden'),
    type: document.querySelector('input[name="report-type"]:checked')?.value,
    fields: Object.fromEntries(
      ['by-name', 'by-company', 'for-customer', 'for-ref', 'issue', 'findings'].map((f) => [
        f,
        document.getElementById(`report-options-${f}`)?.value,
      ]),
    ),
    writes: window.__writes,
    requests: window.__requests,
    log: window.__log,
    banners: window.__banners,
    usage: window.__usage,
  }));

test('an empty session opens no dialog; the dialog fills from the stored choices and closes four ways without storing', async () => {
  const page = await openFlow({
    stored: {
      report: { preparedByName: 'Ana', preparedByCompany: 'Field Ltd', lastReportType: 'survey' },
      reportMeta: {
        A: {
          reportType: 'diagnostic',
          preparedForCustomer: 'Harbour',
          preparedForRef: 'Job 1',
          reportedIssue: 'Drops',
        },
      },
    },
  });
  await page.evaluate(() => window.__flow.requestPdfReport(window.__session('A', 0)));
  let s = await state(page);
  assert.equal(s.shown, false);
  assert.deepEqual(s.log, [['warn', 'No session data to export']]);
  assert.deepEqual(s.banners, [['No session data to export', 'error', undefined]]);

  await page.evaluate(() => window.__flow.requestPdfReport(window.__session('A')));
  s = await state(page);
  assert.equal(s.shown, true);
  assert.equal(s.type, 'diagnostic');
  assert.equal(s.diagnostic, true);
  assert.deepEqual(s.fields, {
    'by-name': 'Ana',
    'by-company': 'Field Ltd',
    'for-customer': 'Harbour',
    'for-ref': 'Job 1',
    issue: 'Drops',
    findings: '',
  });
  assert.equal(await page.textContent('#report-options-modal-title'), 'Report Options');
  assert.equal(await page.textContent('#report-options-generate'), 'Generate PDF');

  // Session B has no choices of its own: the shared names and the last type.
  for (const close of ['#report-options-cancel', '#report-options-close', 'Escape', 'backdrop']) {
    await page.evaluate(() => window.__flow.requestPdfReport(window.__session('B')));
    s = await state(page);
    assert.equal(s.type, 'survey', close);
    assert.deepEqual([s.fields['for-customer'], s.fields['for-ref'], s.fields['by-name']], ['', '', 'Ana'], close);
    if (close === 'Escape') await page.keyboard.press('Escape');
    else if (close === 'backdrop') await page.mouse.click(5, 5);
    else await page.click(close);
    assert.equal((await state(page)).shown, false, close);
  }
  assert.deepEqual((await state(page)).writes, []);
  await page.close();
});

test('Generate stores the choices, hands the request over and reports the file; diagnostic texts only for a diagnostic visit', async () => {
  const page = await openFlow();
  await page.evaluate(() => window.__flow.requestPdfReport(window.__session('A')));
  await page.check('input[name="report-type"][value="diagnostic"]');
  assert.equal((await state(page)).diagnostic, true);
  await page.fill('#report-options-issue', 'Calls drop');
  await page.fill('#report-options-findings', 'Loose cable');
  await page.check('input[name="report-type"][value="installation"]');
  assert.equal((await state(page)).diagnostic, false);
  await page.fill('#report-options-by-name', '   ');
  await page.fill('#report-options-by-company', ' Field Ltd ');
  await page.fill('#report-options-for-customer', 'Harbour Café');
  await page.click('#report-options-generate');
  await page.waitForFunction(() => window.__usage.length === 1);
  const s = await state(page);
  assert.equal(s.shown, false);
  assert.deepEqual(s.writes, [
    ['report', { preparedByName: '', preparedByCompany: 'Field Ltd', lastReportType: 'installation' }],
    [
      'meta',
      'A',
      {
        reportType: 'installation',
        preparedForCustomer: 'Harbour Café',
        preparedForRef: null,
        reportedIssue: null,
        findings: null,
      },
    ],
  ]);
  const [request] = s.requests;
  assert.equal(request.sessionName, 'Session A');
  assert.equal(request.sessionId, 'A');
  assert.equal(request.sessionData.length, 3);
  assert.deepEqual(
    [
      request.reportType,
      request.preparedByName,
      request.preparedByCompany,
      request.preparedForCustomer,
      request.preparedForRef,
      request.reportedIssue,
      request.findings,
    ],
    ['installation', null, 'Field Ltd', 'Harbour Café', null, null, null],
  );
  assert.deepEqual(request.deviceInfo, {
    dish: {
      id: 'ut-1',
      hardwareVersion: 'rev4',
      softwareVersion: null,
      uptime: '3 d',
      uptimeSeconds: 259_200,
      bootcount: null,
      country: 'GB',
      classOfService: null,
      mobilityClass: null,
      ethSpeedMbps: null,
    },
    router: {
      id: null,
      hardwareVersion: null,
      softwareVersion: null,
      networkName: null,
      wanIp: null,
      uptime: null,
      uptimeSeconds: null,
      clients: 2,
    },
  });
  assert.deepEqual(s.log, [
    ['info', 'Generating PDF report...'],
    ['success', 'PDF report saved to Downloads: Roof-report.pdf'],
  ]);
  assert.deepEqual(s.banners, [
    ['Generating PDF report...', 'info', 0],
    ['Saved to Downloads: Roof-report.pdf', 'success', undefined],
  ]);
  assert.deepEqual(s.usage, ['session_exported_pdf']);
  await page.close();
});

test('while a report is made the Generate button is busy and a second start does nothing; a failure is reported with its message', async () => {
  const page = await openFlow({
    builder:
      "await new Promise((r) => (window.__release = r)); throw new Error('[PdfReport] PDF generation failed: disk full');",
  });
  await page.evaluate(() => window.__flow.requestPdfReport(window.__session(null)));
  await page.click('#report-options-generate');
  await page.waitForFunction(() => window.__release);
  await page.evaluate(() => window.__flow.requestPdfReport(window.__session(null)));
  assert.equal(await page.getAttribute('#report-options-generate', 'aria-busy'), 'true');
  assert.equal(await page.isDisabled('#report-options-generate'), true);
  await page.evaluate(() => document.getElementById('report-options-generate').click());
  await page.evaluate(() => window.__flow.runReportGeneration({}));
  await page.evaluate(() => window.__release());
  await page.waitForFunction(() => window.__log.some(([level]) => level === 'error'));
  const s = await state(page);
  assert.equal(s.requests.length, 1, 'one generation at a time');
  assert.equal(s.requests[0].sessionName, 'Untitled Session');
  assert.deepEqual(
    s.writes.map((w) => w[0]),
    ['report'],
    'no per-session choices without a session id',
  );
  assert.deepEqual(s.log.at(-1), ['error', 'PDF export failed: [PdfReport] PDF generation failed: disk full']);
  assert.deepEqual(s.banners.at(-1), [
    'Export failed: [PdfReport] PDF generation failed: disk full',
    'error',
    undefined,
  ]);
  assert.deepEqual(s.usage, []);
  assert.equal(await page.isDisabled('#report-options-generate'), false);
  if (shots) {
    for (const theme of ['dark', 'light']) {
      for (const [name, viewport] of [
        ['wide', { width: 1400, height: 900 }],
        ['narrow', { width: 420, height: 860 }],
      ]) {
        await page.setViewportSize(viewport);
        await page.evaluate(
          (th) =>
            document.documentElement.setAttribute('data-theme', th) ||
            document.documentElement.classList.toggle('light', th === 'light'),
          theme,
        );
        await page.check('input[name="report-type"][value="diagnostic"]');
        await page.waitForTimeout(200);
        await page.screenshot({ path: path.join(shots, `report-options-${theme}-${name}.png`) });
      }
    }
  }
  await page.close();
});

// The size and a few pixels of a PNG data URL, read back in the page.
const kReadImage = `async (url) => {
  if (!url) return null;
  const img = new Image();
  img.src = url;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.width;
  c.height = img.height;
  const ctx = c.getContext('2d');
  ctx.drawImage(img, 0, 0);
  const px = (x, y) => [...ctx.getImageData(x, y, 1, 1).data].slice(0, 3).join(',');
  const colours = new Set();
  const data = ctx.getImageData(0, 0, c.width, c.height).data;
  for (let i = 0; i < data.length; i += 4 * 97) colours.add(data[i] + ',' + data[i + 1] + ',' + data[i + 2]);
  return { width: img.width, height: img.height, corner: px(1, 1), colours: colours.size, has: (rgb) => colours.has(rgb) };
}`;

test('charts: three 2,400×700 PNGs on white, none for a series without values, and no container left behind', async () => {
  const page = await openFlow();
  const out = await page.evaluate(async (read) => {
    const r = window.__reports.images;
    const readImage = eval(read);
    const at = 1_741_944_605_000;
    const samples = Array.from({ length: 180 }, (_, i) => ({
      timestamp: at + i * 1000,
      download: 150,
      latency: 25 + (i % 7) * 2,
      dropRate: i === 60 ? 5 : 0,
      power: null,
    }));
    const charts = await r.renderSessionCharts(samples, [{ timestamp: at + 90_000, type: 'note' }]);
    const one = await r.renderSessionCharts([samples[0]], []);
    const info = async (u) => {
      const i = await readImage(u);
      return (
        i && {
          width: i.width,
          height: i.height,
          corner: i.corner,
          colours: i.colours,
          line: i.has('202,138,4') || i.colours > 20,
        }
      );
    };
    return {
      latency: await info(charts.latency),
      dropRate: await info(charts.dropRate),
      power: charts.power,
      single: await info(one.latency),
      leftovers: [...document.body.children].filter((e) => e.style.left === '-9999px').length,
      ticks: r.valueTicks(40),
      tickTexts: [0, 2.5, 40].map(r.valueTickText),
    };
  }, kReadImage);
  assert.deepEqual([out.latency.width, out.latency.height, out.latency.corner], [2400, 700, '255,255,255']);
  assert.ok(out.latency.colours > 10, 'the latency chart draws a series');
  assert.deepEqual([out.dropRate.width, out.dropRate.height], [2400, 700]);
  assert.equal(out.power, null, 'a series without values has no chart');
  assert.deepEqual([out.single.width, out.single.height], [2400, 700]);
  assert.equal(out.leftovers, 0);
  assert.deepEqual(out.ticks, { max: 50, step: 10, ticks: [0, 10, 20, 30, 40, 50] });
  assert.deepEqual(out.tickTexts, ['    0', '  2.5', '   40']);
  await page.close();
});

test('route maps: the drawn fallback without the tile layer, on a meridian, and after a tile time-out; the sky map on white', async () => {
  const page = await openFlow();
  const warnings = [];
  page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
  const out = await page.evaluate(async (read) => {
    const r = window.__reports.images;
    const readImage = eval(read);
    const at = 1_741_944_605_000;
    const track = Array.from({ length: 30 }, (_, i) => ({
      timestamp: at + i * 1000,
      download: 100,
      latency: i < 15 ? 20 : 200,
      gps: { lat: 51.5 + i * 0.0002, lon: -0.12 + i * 0.0003 },
    }));
    const meridian = track.map((s) => ({ ...s, gps: { lat: s.gps.lat, lon: 0 } }));
    const fallback = await r.captureRouteMap(track, [], 1200, 800, { protomapsL: null });
    const flat = await readImage(r.renderFallbackRouteMap(meridian, 1200, 800));
    const none = await r.captureRouteMap(track.slice(0, 1), []);
    // A tile layer that never loads: the hidden map goes, the drawn map comes.
    const neverLoads = () => window.L.layerGroup();
    const timedOut = await r.captureRouteMap(track, [], 1200, 800, { tileLayer: neverLoads, timeoutMs: 300 });
    const leftovers = [...document.body.children].filter((e) => e.style.left === '-9999px').length;
    const snr = Array.from({ length: 16 * 16 }, (_, i) => (i % 5 === 0 ? -1 : (i % 10) / 10));
    const sky = await readImage(
      r.renderObstructionFov({ obstruction: { snrData: snr, numRows: 16, numCols: 16 }, minElevationDeg: 25 }),
    );
    const f = await readImage(fallback);
    return {
      fallback: f && {
        width: f.width,
        height: f.height,
        corner: f.corner,
        start: f.has('34,197,94'),
        end: f.has('239,68,68'),
      },
      flat: flat && { width: flat.width, height: flat.height },
      none,
      timedOut: timedOut && (await readImage(timedOut)).width,
      leftovers,
      sky: sky && { width: sky.width, height: sky.height, corner: sky.corner },
      noSky: r.renderObstructionFov({ obstruction: { snrData: [] } }),
    };
  }, kReadImage);
  assert.deepEqual(out.fallback, { width: 1200, height: 800, corner: '229,231,235', start: true, end: true });
  assert.deepEqual(out.flat, { width: 1200, height: 800 });
  assert.equal(out.none, null);
  assert.equal(out.timedOut, 1200);
  assert.equal(out.leftovers, 0);
  assert.deepEqual(out.sky, { width: 520, height: 520, corner: '255,255,255' });
  assert.equal(out.noSky, null);
  assert.ok(
    warnings.some((w) => w.includes('[PdfMapCapture] Leaflet or protomaps-leaflet not available')),
    warnings.join('\n'),
  );
  await page.close();
  browser.check();
});
