// End to end: `talvo --headless --serve` against the live fake dish, with a
// fake NMEA source on loopback moving the position. A recording made through
// the page is opened from the Saved list with its charts and route, a range
// is brushed, the three exports land in the sandbox's Downloads folder
// through the browser's download, and the session is renamed and deleted.
// With TALVO_SCREENSHOT_DIR set, the opened session is photographed (charts
// and route, dark and light, wide and narrow).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { nmeaDriver } from './fake-nmea.mjs';
import { mkdir, readFile, readdir } from 'node:fs/promises';
import { openLiveServe, loadXlsx, cleanupsAfterAll } from './harness.mjs';
import { enterLiveView, declineConsents } from './live-startup.mjs';

const shots = process.env.TALVO_SCREENSHOT_DIR || '';
const cleanups = cleanupsAfterAll();

const json = async (page, cmd, args) => {
  const v = await page.evaluate(([c, a]) => window.talvo.invoke(c, a), [cmd, args]);
  return typeof v === 'string' ? JSON.parse(v) : v;
};

// A source that drives along a curve, one fix a second.
const driveAlongACurve = (port) =>
  nmeaDriver(port, (i) => ({ lat: 55.95 + i * 0.00018, lon: -3.19 + Math.sin(i / 12) * 0.0012 + i * 0.0001 }), 1000);

async function photograph(page, name) {
  if (!shots) return;
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
    for (const [suffix, viewport] of [
      ['', { width: 1400, height: 900 }],
      ['-narrow', { width: 900, height: 800 }],
    ]) {
      await page.setViewportSize(viewport);
      await page.waitForTimeout(500);
      await page.evaluate(() => {
        window.talvo.session().charts()?.resize();
        window.talvo.session().routeMap()?.refresh();
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(shots, `${name}-${theme}${suffix}.png`) });
    }
  }
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
}

test('record, open from the Saved list, zoom a range, export three files into Downloads, rename and delete', async (t) => {
  const live = await openLiveServe(t, cleanups);
  if (!live) return;
  const { serve, browser, page } = live;
  const downloads = path.join(serve.home, 'Downloads');
  await mkdir(downloads, { recursive: true });
  await page.goto(serve.url);
  await enterLiveView(page);

  const port = 41000 + Math.floor(Math.random() * 2000);
  await page.evaluate(
    (p) => window.talvo.invoke('gps_set_source', { config: { source_type: 'nmea_udp', udp_port: p } }),
    port,
  );
  cleanups.push(driveAlongACurve(port));

  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && window.talvo.session().routeMap());
  await page.fill('#session-name-input', 'Harbour loop');
  await page.click('#btn-session-record');
  await page.waitForFunction(
    () => window.talvo.session().isRecording() && window.talvo.session().markers().length === 1,
    null,
    { timeout: 10000 },
  );
  const id = await page.evaluate(() => window.talvo.session().state.recordingId);
  await page.waitForTimeout(10_000);
  await declineConsents(page);
  await page.click('#markers-palette-list [data-kind="tunnel-in"]');
  await page.waitForTimeout(10_000);
  await page.click('#markers-palette-list [data-kind="obstruction"]');
  await page.waitForTimeout(10_000);
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout: 15000,
  });

  // Open it from the Saved list.
  await page.click('#btn-sessions-panel');
  const row = `#panel-sessions-list [data-session-id="${id}"]`;
  await page.waitForSelector(row, { timeout: 10000 });
  assert.equal(await page.textContent(`${row} .saved-session-name`), 'Harbour loop');
  await page.hover(row);
  await page.click(`${row} [data-action="view"]`);
  await page.waitForFunction(
    (x) => window.talvo.session().state.viewedId === x && window.talvo.session().charts().isLoaded(),
    id,
    { timeout: 15000 },
  );
  // The route map draws after the charts on a busy machine: its lines are
  // waited for here and counted below.
  await page
    .waitForFunction(() => window.talvo.session().routeMap().drawn().lines.length >= 3, null, { timeout: 15000 })
    .catch(() => {});
  const opened = await page.evaluate(() => ({
    points: window.talvo.session().data().length,
    positioned: window.talvo
      .session()
      .data()
      .filter((p) => p.gps).length,
    markers: window.talvo
      .session()
      .markers()
      .map((m) => m.label),
    lines: window.talvo.session().routeMap().drawn().lines.length,
    noGps: document.getElementById('route-no-gps').classList.contains('hidden'),
    tab: document.querySelector('[data-panel-tab].active')?.dataset.panelTab,
    distance: document.getElementById('route-stat-distance').textContent,
  }));
  assert.ok(opened.points >= 20, `points ${opened.points}`);
  assert.ok(opened.positioned >= opened.points - 3, `positioned ${opened.positioned} of ${opened.points}`);
  assert.equal(opened.markers.length, 3);
  assert.ok(opened.lines >= 3, `route lines ${opened.lines}`);
  assert.deepEqual([opened.noGps, opened.tab], [true, 'summary']);
  assert.match(opened.distance, /^\d+ m$|^\d+\.\d km$/);

  await page.click('[data-view-tab="route"]');
  await page.waitForTimeout(600);
  await photograph(page, 'session-opened-route');
  await page.click('[data-view-tab="charts"]');
  await page.waitForTimeout(600);
  await photograph(page, 'session-opened-charts');

  // Brush the middle of the download chart.
  const box = await page.locator('#session-chart-download').boundingBox();
  const before = await page.evaluate(() => window.talvo.session().charts().bounds());
  await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 5 });
  await page.mouse.move(box.x + box.width * 0.7, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(
    () => !document.getElementById('session-brush-reset-btn').classList.contains('hidden'),
    null,
    { timeout: 10000 },
  );
  const zoomed = await page.evaluate(() => ({
    bounds: window.talvo.session().charts().bounds(),
    highlight: window.talvo.session().routeMap().drawn().highlight,
  }));
  assert.ok(
    zoomed.bounds.min > before.min && zoomed.bounds.max < before.max,
    `zoomed ${JSON.stringify(zoomed.bounds)} inside ${JSON.stringify(before)}`,
  );
  assert.ok(zoomed.highlight >= 2, 'the range is highlighted on the route');
  await page.click('#session-brush-reset-btn');
  assert.deepEqual(await page.evaluate(() => window.talvo.session().charts().bounds()), before);

  // The three exports, through the browser's download, into Downloads.
  await page.evaluate(() => window.talvo.session().view().setPanel(false));
  await page.waitForTimeout(400);
  const saved = {};
  for (const kind of ['json', 'csv', 'xlsx']) {
    await page.click('#btn-session-export');
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click(`#session-export-menu [data-export="${kind}"]`),
    ]);
    const name = download.suggestedFilename();
    assert.match(name, new RegExp(`^Harbour_loop-\\d{13}\\.${kind}$`));
    await download.saveAs(path.join(downloads, name));
    saved[kind] = path.join(downloads, name);
  }
  assert.deepEqual((await readdir(downloads)).map((f) => path.extname(f)).sort(), ['.csv', '.json', '.xlsx']);
  const doc = JSON.parse(await readFile(saved.json, 'utf8'));
  assert.equal(doc.name, 'Harbour loop');
  assert.equal(doc.data.length, opened.points);
  const csvText = await readFile(saved.csv, 'utf8');
  assert.ok(csvText.endsWith('\n'), 'the last row ends with its line break');
  const csv = csvText.slice(0, -1).split('\n');
  assert.equal(csv.length, opened.points + 1);
  assert.equal(csv[0].split(',').length, 13);
  const XLSX = await loadXlsx();
  const wb = XLSX.read(await readFile(saved.xlsx), { type: 'buffer', cellStyles: true });
  assert.deepEqual([...wb.SheetNames], ['Telemetry', 'Markers', 'Summary']);
  assert.equal(wb.Sheets.Markers.A2.s?.patternType, 'solid', 'the marker rows are filled');

  // Rename and delete from the list.
  await page.click('#btn-sessions-panel');
  await page.click('[data-panel-tab="saved"]').catch(() => {});
  await page.waitForSelector(row);
  await page.click(`${row} .saved-session-name`);
  await page.fill(`${row} .saved-session-rename`, 'Harbour loop, evening');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (sel) => document.querySelector(`${sel} .saved-session-name`)?.textContent === 'Harbour loop, evening',
    row,
    { timeout: 10000 },
  );
  assert.equal((await json(page, 'list_sessions_cmd')).find((s) => s.id === id)?.name, 'Harbour loop, evening');
  await page.hover(row);
  await page.click(`${row} [data-action="delete"]`);
  await page.click('.talvo-dialog:not(.hidden) [data-ref="confirm"]');
  await page.waitForFunction((sel) => !document.querySelector(sel), row, { timeout: 10000 });
  assert.equal(
    (await json(page, 'list_sessions_cmd')).some((s) => s.id === id),
    false,
  );
  assert.deepEqual(
    await page.evaluate(() => [window.talvo.session().state.viewedId, window.talvo.session().charts().isLoaded()]),
    [null, false],
  );
  browser.check();
});
