// End to end: `talvo --headless --serve` against the live fake dish. A
// short recording with a speed test and a marker, stopped, then the
// session view's PDF entry: the options dialog, Generate, and a PDF in the
// sandbox's Downloads. With TALVO_REPORT_DIR set the PDF is kept there (to
// look at its pages); with TALVO_SCREENSHOT_DIR the dialog over the real
// page is photographed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readdir, readFile, copyFile, stat, mkdir } from 'node:fs/promises';
import { createServer } from 'node:http';
import { openLiveServe, generateReport } from './harness.mjs';
import { enterLiveView, declineConsents } from './live-startup.mjs';

// Long enough for a speed test, a marker and a chart of several points each.
const kRecordMs = 45_000;
const keep = process.env.TALVO_REPORT_DIR || '';
const shots = process.env.TALVO_SCREENSHOT_DIR || '';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

// The place-search service on loopback: every reverse lookup is one place.
async function fakePlaceSearch() {
  const asked = [];
  const server = createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end(JSON.stringify({ address: { city: 'Harbourtown', state: 'Westshire', country: 'Testland' } }));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, asked, close: () => new Promise((r) => server.close(r)) };
}

test('a recorded session becomes a PDF report in Downloads through the options dialog', async (t) => {
  const places = await fakePlaceSearch();
  cleanups.push(() => places.close());
  const live = await openLiveServe(t, cleanups);
  if (!live) return;
  const { serve, browser, page } = live;
  await page.addInitScript((url) => localStorage.setItem('talvo.geocodeEndpoint', url), places.url);
  await page.goto(serve.url);
  await enterLiveView(page);
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && document.getElementById('btn-session-record'));
  await page.fill('#session-name-input', 'Harbour roof');
  await page.click('#btn-session-record');
  await page.waitForFunction(() => window.talvo.session().isRecording(), null, { timeout: 10000 });
  const startedAt = Date.now();
  const id = await page.evaluate(() => window.talvo.session().state.recordingId);
  await page.waitForTimeout(5_000);
  await declineConsents(page);
  await page.click('#markers-palette-list [data-kind="obstruction"]');
  // A router speed test; the session marks it when its result comes in.
  await page.evaluate(() => window.talvo.invoke('router_request', { command: 'start_speedtest' }));
  await page.waitForFunction(
    () =>
      window.talvo
        .session()
        .markers()
        .some((m) => m.type === 'speed-test'),
    null,
    { timeout: 60_000 },
  );
  await page.waitForTimeout(Math.max(0, kRecordMs + 1000 - (Date.now() - startedAt)));
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout: 15000,
  });
  await page.waitForTimeout(1000);

  // The export menu now has its PDF entry, which opens the dialog.
  await page.click('#btn-session-export');
  const pdfEntry = page.locator('#session-export-menu [data-export="pdf"]');
  assert.equal(await pdfEntry.isVisible(), true);
  await pdfEntry.click();
  await page.waitForSelector('#report-options-modal:not(.hidden)');
  await page.check('input[name="report-type"][value="diagnostic"]');
  await page.fill('#report-options-issue', 'Video calls drop in the evening');
  await page.fill('#report-options-by-name', 'Ana Field');
  await page.fill('#report-options-for-customer', 'Harbour Café');
  if (shots) {
    for (const theme of ['dark', 'light']) {
      await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(shots, `report-options-app-${theme}.png`) });
    }
    await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
  }
  // The program writes into the Downloads folder that is there; a home has one.
  const downloads = path.join(serve.home, 'Downloads');
  await mkdir(downloads, { recursive: true });
  const { banner, name } = await generateReport(page);
  assert.match(banner, /Saved to Downloads/);
  const files = await readdir(downloads);
  assert.ok(files.includes(name), `${name} in ${files.join(', ')}`);
  const pdf = await readFile(path.join(downloads, name));
  assert.equal(pdf.subarray(0, 5).toString(), '%PDF-');
  assert.ok((await stat(path.join(downloads, name))).size > 50_000, 'a report with its pictures');
  if (keep) await copyFile(path.join(downloads, name), path.join(keep, 'session-report.pdf'));
  const config = JSON.parse(
    await readFile(path.join(serve.home, 'config', 'com.talvoapp.pro', 'config.json'), 'utf8').catch(() => '{}'),
  );
  if (config.report) {
    assert.equal(config.report.preparedByName, 'Ana Field');
    assert.equal(config.report.lastReportType, 'diagnostic');
    assert.equal(config.reportMeta?.[id]?.preparedForCustomer, 'Harbour Café');
  }
  assert.ok(places.asked.length <= 1);
  browser.check();
});
