// End to end: `talvo --headless --serve` against a fake dish that boots
// first (latency -1 ms, no power reading, no sky observed yet), then
// answers normally. While it boots the strip shows dashes and the charts
// gaps, a session recorded meanwhile stores no latency, power or
// obstruction and its report says so; once it has booted, every figure is
// back. With TALVO_SCREENSHOT_DIR the strip is photographed in both themes,
// booting and booted; with TALVO_REPORT_DIR the report is kept there.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { mkdir, readdir, copyFile } from 'node:fs/promises';
import { serveAgainst, startFakeDevice, generateReport } from './harness.mjs';
import { enterLiveView } from './live-startup.mjs';

// Long enough to reach the live view and record a short session inside it.
const kBootingS = 45;
const shots = process.env.TALVO_SCREENSHOT_DIR || '';
const keep = process.env.TALVO_REPORT_DIR || '';

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

const readStrip = (page) =>
  page.evaluate(() => {
    const a = (id, attr) => document.getElementById(id).getAttribute(attr);
    const buffers = window.talvo.liveCharts().buffers();
    return {
      strip: {
        download: a('strip-download', 'value'),
        upload: a('strip-upload', 'value'),
        latency: a('strip-latency', 'value'),
        power: document.querySelector('#strip-power [data-ref="value"]').textContent,
        obstruction: [a('strip-obstruction', 'status'), a('strip-obstruction', 'percent')],
      },
      latencies: buffers.latency.map((p) => p.y),
      powers: buffers.power.map((p) => p.y),
    };
  });

async function photograph(page, name) {
  if (!shots) return;
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
    await page.waitForTimeout(600);
    await page.screenshot({ path: path.join(shots, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
}

// The text of a PDF, when the system has a reader for it.
function pdfText(file) {
  const r = spawnSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout : null;
}

async function recordSession(page, ms) {
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && document.getElementById('btn-session-record'));
  await page.fill('#session-name-input', 'Dish booting');
  await page.click('#btn-session-record');
  await page.waitForFunction(() => window.talvo.session().isRecording(), null, { timeout: 10000 });
  const id = await page.evaluate(() => window.talvo.session().state.recordingId);
  await page.waitForTimeout(ms);
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout: 15000,
  });
  return id;
}

async function reportOf(page, serve) {
  await page.click('#btn-session-export');
  await page.locator('#session-export-menu [data-export="pdf"]').click();
  await page.waitForSelector('#report-options-modal:not(.hidden)');
  await page.check('input[name="report-type"][value="installation"]');
  const downloads = path.join(serve.home, 'Downloads');
  await mkdir(downloads, { recursive: true });
  const { banner, name } = await generateReport(page);
  assert.match(banner, /Saved to Downloads/);
  assert.ok((await readdir(downloads)).includes(name));
  return path.join(downloads, name);
}

test('a booting dish: dashes and gaps while it boots, nothing stored as measured, every figure once booted', async (t) => {
  const fake = await startFakeDevice('live', { args: ['--booting', String(kBootingS)] });
  if (!fake) {
    t.skip('fake_device is not built in this tree');
    return;
  }
  const bootEnds = Date.now() + kBootingS * 1000;
  cleanups.push(() => fake.close());
  const { serve, browser, page } = await serveAgainst(cleanups, fake);
  // The report's place lookup asks a closed loopback port.
  await page.addInitScript(() => localStorage.setItem('talvo.geocodeEndpoint', 'http://127.0.0.1:9'));
  await page.goto(serve.url);
  await enterLiveView(page);

  // Booting: traffic of 0 is a measurement; latency, power and obstruction
  // are not.
  await page.waitForFunction(
    () =>
      document.getElementById('strip-download').getAttribute('value') === '0.00' &&
      window.talvo.liveCharts()?.buffers().latency.length >= 2,
    null,
    { timeout: 15000 },
  );
  const booting = await readStrip(page);
  assert.deepEqual(booting.strip, {
    download: '0.00',
    upload: '0.00',
    latency: '—',
    power: '—',
    obstruction: ['—', '—'],
  });
  assert.ok(
    booting.latencies.every((y) => y === null),
    `latency gaps, not points: ${booting.latencies}`,
  );
  assert.ok(
    booting.powers.every((y) => y === null),
    `power gaps, not points: ${booting.powers}`,
  );
  await photograph(page, 'booting-strip');

  // A session recorded while the dish boots: nothing stored as measured.
  const id = await recordSession(page, 5000);
  assert.ok(Date.now() < bootEnds, 'the session ended before the dish had booted');
  const stored = await page.evaluate(async (sessionId) => {
    const summary = JSON.parse(await window.talvo.invoke('get_session_summary', { sessionId }));
    const range = await window.talvo.invoke('get_session_range', { sessionId, fromTs: 0, toTs: Date.now() + 60_000 });
    const points = typeof range === 'string' ? JSON.parse(range) : range;
    return { summary, points: (Array.isArray(points) ? points : (points.points ?? [])).slice(0, 50) };
  }, id);
  assert.ok(stored.summary.dataPoints >= 3, JSON.stringify(stored.summary));
  assert.deepEqual(
    [stored.summary.avgLatency, stored.summary.bestLatency, stored.summary.avgPower],
    [null, null, null],
    JSON.stringify(stored.summary),
  );
  assert.ok(stored.points.length >= 3, JSON.stringify(stored.points).slice(0, 300));
  for (const p of stored.points) {
    assert.equal(p.latency, null, JSON.stringify(p));
    assert.equal(p.power, null, JSON.stringify(p));
    assert.equal(p.download, 0, JSON.stringify(p));
    assert.equal(p.upload, 0, JSON.stringify(p));
  }

  // Its report: the obstruction is not recorded, not "0.0 %".
  const pdf = await reportOf(page, serve);
  if (keep) await copyFile(pdf, path.join(keep, 'booting-dish-report.pdf'));
  const text = pdfText(pdf);
  if (text !== null) {
    assert.match(text, /not recorded this session/);
    const tile = text.slice(Math.max(0, text.indexOf('not recorded this session') - 400), text.indexOf('not recorded'));
    assert.doesNotMatch(tile, /\b0\.0\s*%/, tile);
  }

  // Booted: every figure is back, after the gaps.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  await page.waitForFunction(
    () =>
      /^\d+$/.test(document.getElementById('strip-latency').getAttribute('value') ?? '') &&
      document.getElementById('strip-obstruction').getAttribute('status') !== '—',
    null,
    { timeout: (kBootingS + 30) * 1000 },
  );
  await page.waitForTimeout(2000);
  const booted = await readStrip(page);
  assert.ok(Number(booted.strip.download) > 0, JSON.stringify(booted.strip));
  assert.ok(Number(booted.strip.upload) > 0, JSON.stringify(booted.strip));
  assert.match(booted.strip.power, /^\d+$/);
  assert.match(booted.strip.obstruction[1], /^\d+\.\d%$/);
  const firstValue = booted.latencies.findIndex((y) => y !== null);
  assert.ok(firstValue > 0, `gaps first, then values: ${booted.latencies}`);
  assert.ok(
    booted.latencies.slice(firstValue).every((y) => typeof y === 'number' && y > 0),
    `${booted.latencies}`,
  );
  await photograph(page, 'booted-strip');
  browser.check();
});
