// The saved-report rows under saved sessions in Chromium with the fake
// bridge: placement by session, the three actions, the delete overlay and
// the refresh after a delete. Fixture rows stand in for the session list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser, distDir, fakeBridgeScript } from './harness.mjs';

let server;
let browser;

const kReports = [
  { id: 'r1', sessionId: 's1', sessionName: 'Roof', filename: 'r1.pdf', fileSize: 10 },
  { id: 'r2', sessionId: 's2', filename: 'r2.pdf', fileSize: 10 },
  { id: 'x"<&>\'', sessionId: 's1', filename: 'x.pdf', fileSize: 10 },
  { id: 'lost', filename: 'lost.pdf', fileSize: 10 },
  { id: 'other', sessionId: 's9', filename: 'o.pdf', fileSize: 10 },
];

before(async () => {
  const index = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
  const css = /href="(css\/index-[^"]+\.css)"/.exec(index)[1];
  server = await startServer({
    pages: {
      '/saved-rows-test.html': `<!doctype html><html lang="en" class="dark"><head><meta charset="utf-8"><link rel="stylesheet" href="${css}"></head><body><div id="action-banner"></div><div id="sessions-list" style="width:320px;padding:12px"></div><script src="/__test__/saved-rows.js"></script></body></html>`,
    },
  });
  browser = await openBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// `answers`: the fake bridge's; the page draws one fixture row per session.
async function openRows(answers, sessions = ['s1', 's2', 's3']) {
  const page = await browser.newPage();
  await page.addInitScript(await fakeBridgeScript({ answers }));
  await page.goto(`${server.origin}/saved-rows-test.html`);
  await page.waitForFunction(() => window.__rows);
  await page.evaluate((ids) => {
    const r = window.__rows;
    window.__banners = [];
    r.bus.on('action:banner', (p) => window.__banners.push(p));
    window.__installed = r.installSavedReportRows();
    window.__draw = () => {
      const list = document.getElementById('sessions-list');
      list.replaceChildren();
      for (const id of ids) {
        const row = document.createElement('div');
        row.className = 'session-row';
        row.dataset.sessionId = id;
        row.textContent = `Session ${id}`;
        list.append(row);
        r.applySavedRowExtensions(row, { id });
      }
    };
    window.__draw();
  }, sessions);
  return page;
}

const rowsBySession = (page) =>
  page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.session-row')].map((row) => [
        row.dataset.sessionId,
        [...row.querySelectorAll('.session-report-row')].map((r) => [
          r.querySelector('.session-report-label').textContent,
          ...[...r.querySelectorAll('button')].map(
            (b) => `${b.className.split(' ').at(-1)}:${b.dataset.reportId}:${b.title}`,
          ),
        ]),
      ]),
    ),
  );

const calls = (page, cmd) =>
  page.evaluate((c) => window.__TALVO_FAKE_BRIDGE__.calls.filter((x) => x.cmd === c).map((x) => x.args ?? null), cmd);

test('rows sit under their own session in index order; entries of no listed session are shown nowhere; one load per drawing', async () => {
  const page = await openRows({ list_reports: JSON.stringify(kReports) });
  await page.waitForSelector('.session-report-row');
  const rows = await rowsBySession(page);
  const buttons = (id) => [
    `report-open-btn:${id}:Open`,
    `report-download-btn:${id}:Download`,
    `report-delete-btn:${id}:Delete`,
  ];
  assert.deepEqual(rows, {
    s1: [
      ['PDF Report', ...buttons('r1')],
      ['PDF Report', ...buttons('x"<&>\'')],
    ],
    s2: [['PDF Report', ...buttons('r2')]],
    s3: [],
  });
  assert.equal((await calls(page, 'list_reports')).length, 1);
  assert.equal(await page.locator('.session-row[data-session-id="s3"] .session-reports').isHidden(), true);

  // Drawn again (a refresh of the list): loaded again, no duplicate rows.
  await page.evaluate(() => window.__draw());
  await page.waitForFunction(
    () => window.__TALVO_FAKE_BRIDGE__.calls.filter((c) => c.cmd === 'list_reports').length === 2,
  );
  assert.deepEqual(await rowsBySession(page), rows);
  await page.close();
});

test('a failing or unreadable report list leaves the sessions without rows', async () => {
  for (const answer of [{ error: 'Failed to parse reports index: x' }, 'not json']) {
    const page = await openRows({ list_reports: answer });
    await page.waitForFunction(() => window.__TALVO_FAKE_BRIDGE__.calls.some((c) => c.cmd === 'list_reports'));
    await page.waitForTimeout(50);
    assert.deepEqual(await rowsBySession(page), { s1: [], s2: [], s3: [] });
    await page.close();
  }
});

test('open and download call the store with the exact id; a download says so; failures show an error banner', async () => {
  const page = await openRows({
    list_reports: JSON.stringify(kReports),
    open_report: null,
    export_report_to_downloads: 'Roof-report-20260101_120000.pdf',
  });
  await page.waitForSelector('.session-report-row');
  const special = page.locator('.session-row[data-session-id="s1"] .session-report-row').nth(1);
  await special.hover();
  await special.locator('.report-open-btn').click();
  await special.locator('.report-download-btn').click();
  await page.waitForFunction(() => window.__banners.length === 1);
  assert.deepEqual(await calls(page, 'open_report'), [{ id: 'x"<&>\'' }]);
  assert.deepEqual(await calls(page, 'export_report_to_downloads'), [{ id: 'x"<&>\'' }]);
  const state = await page.evaluate(() => ({
    banners: window.__banners,
    log: window.__rows.getLogs().map((l) => [l.level, l.message]),
  }));
  assert.deepEqual(state.banners, [{ text: 'Report exported to Downloads', type: 'success' }]);
  assert.ok(state.log.some(([level, message]) => level === 'success' && message === 'Report exported to Downloads'));

  await page.evaluate(() => {
    window.__TALVO_FAKE_BRIDGE__.setAnswer('open_report', { error: 'Report file not found' });
    window.__TALVO_FAKE_BRIDGE__.setAnswer('export_report_to_downloads', { error: 'Report not found in index' });
  });
  await special.hover();
  await special.locator('.report-open-btn').click();
  await special.locator('.report-download-btn').click();
  await page.waitForFunction(() => window.__banners.length === 3);
  assert.deepEqual((await page.evaluate(() => window.__banners)).slice(1), [
    { text: 'The report could not be opened: Report file not found', type: 'error' },
    { text: 'The report could not be saved to Downloads: Report not found in index', type: 'error' },
  ]);
  // Neither action refreshes the list.
  assert.equal((await calls(page, 'list_reports')).length, 1);
  await page.close();
});

test('delete asks first: cancel and the backdrop keep the row; a confirmed delete calls the store and refreshes; a failed one is logged', async () => {
  const remaining = kReports.filter((r) => r.id !== 'r1');
  const page = await openRows({ list_reports: JSON.stringify(kReports), delete_report: null });
  await page.waitForSelector('.session-report-row');
  const first = page.locator('.session-row[data-session-id="s1"] .session-report-row').first();

  await first.hover();
  await first.locator('.report-delete-btn').click();
  const overlay = page.locator('.report-delete-overlay');
  assert.equal(await overlay.locator('.talvo-dialog-title').textContent(), 'Delete Report?');
  assert.equal(await overlay.locator('.talvo-dialog-message').textContent(), 'This cannot be undone.');
  assert.deepEqual(await overlay.locator('button').allTextContents(), ['Cancel', 'Delete']);
  if (process.env.TALVO_SCREENSHOT_DIR)
    await page.screenshot({ path: path.join(process.env.TALVO_SCREENSHOT_DIR, 'report-delete-overlay.png') });
  await page.click('.report-delete-cancel');
  assert.equal(await overlay.count(), 0);
  await first.hover();
  await first.locator('.report-delete-btn').click();
  await page.mouse.click(5, 5); // the backdrop, outside the panel
  assert.equal(await overlay.count(), 0);
  assert.deepEqual(await calls(page, 'delete_report'), []);

  await page.evaluate(
    (list) => window.__TALVO_FAKE_BRIDGE__.setAnswer('list_reports', JSON.stringify(list)),
    remaining,
  );
  await first.hover();
  await first.locator('.report-delete-btn').click();
  await page.click('.report-delete-confirm');
  await page.waitForFunction(() => window.__rows.getLogs().some((l) => l.message === 'Report deleted'));
  assert.deepEqual(await calls(page, 'delete_report'), [{ id: 'r1' }]);
  assert.equal((await calls(page, 'list_reports')).length, 2);
  assert.deepEqual(
    (await rowsBySession(page)).s1.map((r) => r[1]),
    ['report-open-btn:x"<&>\':Open'],
  );

  await page.evaluate(() =>
    window.__TALVO_FAKE_BRIDGE__.setAnswer('delete_report', { error: 'Failed to delete PDF file: busy' }),
  );
  const left = page.locator('.session-row[data-session-id="s1"] .session-report-row').first();
  await left.hover();
  await left.locator('.report-delete-btn').click();
  await page.click('.report-delete-confirm');
  await page.waitForFunction(() => window.__rows.getLogs().some((l) => l.level === 'error'));
  const log = await page.evaluate(() =>
    window.__rows
      .getLogs()
      .filter((l) => l.level === 'error')
      .map((l) => l.message),
  );
  assert.deepEqual(log, ['Failed to delete report: Failed to delete PDF file: busy']);
  assert.equal((await calls(page, 'list_reports')).length, 2, 'no refresh after a failed delete');
  assert.equal(await page.locator('.session-row[data-session-id="s1"] .session-report-row').count(), 1);
  await page.close();
});

test('screenshots of the rows, dark and light', async () => {
  if (!process.env.TALVO_SCREENSHOT_DIR) return;
  for (const scheme of ['dark', 'light']) {
    const page = await openRows({ list_reports: JSON.stringify(kReports) });
    await page.evaluate((s) => document.documentElement.classList.toggle('light', s === 'light'), scheme);
    await page.waitForSelector('.session-report-row');
    await page.locator('.session-report-row').first().hover();
    await page.screenshot({
      path: path.join(process.env.TALVO_SCREENSHOT_DIR, `report-rows-${scheme}.png`),
      clip: { x: 0, y: 0, width: 360, height: 220 },
    });
    await page.close();
  }
});
