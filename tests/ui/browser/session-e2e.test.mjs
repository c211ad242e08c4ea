// End to end: `talvo --headless --serve` against the live fake dish. A
// 45-second recording made through the page with two markers is stored
// complete with its summary, its samples, its markers and its snapshot; a
// program killed while recording offers that session again at the next
// start. With TALVO_SCREENSHOT_DIR set, the session view is photographed
// while recording and after the stop, in both themes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import { openBrowser, startFakeDevice, repoRoot } from './harness.mjs';
import { enterLiveView, declineConsents } from './live-startup.mjs';

const kRecordMs = 45_000;
const shots = process.env.TALVO_SCREENSHOT_DIR || '';

// The program in a home of the test's choosing, so that a second start
// finds the first one's database.
function serveIn(home, env) {
  const binary = process.env.TALVO_BINARY || path.join(repoRoot, 'build', 'talvo');
  const closed = 'http://127.0.0.1:9';
  const child = spawn(binary, ['--headless', '--serve', '127.0.0.1:0'], {
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      XDG_CONFIG_HOME: path.join(home, 'config'),
      XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
      TALVO_ACCOUNT_SERVICE_URL: closed,
      TALVO_PUBLIC_IP_SERVICE_URL: closed,
      TALVO_WEATHER_SERVICE_URL: closed,
      TALVO_GEOCODING_SERVICE_URL: closed,
      TALVO_TLE_SERVICE_URL: closed,
      TALVO_UPDATE_SERVICE_URL: closed,
      ...env,
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stdout.on('data', () => {});
  const url = new Promise((resolve, reject) => {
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
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    url,
    kill: () => {
      child.kill('SIGKILL');
      return exited;
    },
    close: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.stdin.end();
      const t = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(t);
    },
  };
}

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.talvo.invoke(c, a), [cmd, args]);
const json = async (page, cmd, args) => {
  const v = await invoke(page, cmd, args);
  return typeof v === 'string' ? JSON.parse(v) : v;
};

async function openSession(page) {
  await page.evaluate(() => window.talvo.controller().switchView('session'));
  await page.waitForFunction(() => window.talvo.session().view() && document.getElementById('btn-session-record'));
}

async function photograph(page, name) {
  if (!shots) return;
  for (const theme of ['dark', 'light']) {
    await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(shots, `${name}-${theme}.png`) });
    await page.setViewportSize({ width: 900, height: 800 });
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(shots, `${name}-${theme}-narrow.png`) });
    await page.setViewportSize({ width: 1400, height: 900 });
  }
  await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
}

test('a recording through the page is stored complete; a kill during a recording is offered back', async (t) => {
  const fake = await startFakeDevice('live');
  if (!fake) {
    t.skip('fake_device is not built in this tree');
    return;
  }
  cleanups.push(() => fake.close());
  const home = await mkdtemp(path.join(os.tmpdir(), 'talvo-session-'));
  cleanups.push(() => rm(home, { recursive: true, force: true }));
  const env = { TALVO_DISH_ADDRESS: `http://${fake.dish}`, TALVO_ROUTER_ADDRESS: `http://${fake.router}` };
  const browser = await openBrowser();
  cleanups.push(() => browser.close());

  let serve = serveIn(home, env);
  cleanups.push(() => serve.close());
  let page = await browser.newPage();
  await page.goto(await serve.url);
  await enterLiveView(page);
  await openSession(page);

  await page.fill('#session-name-input', 'Roof survey');
  const clickedAt = Date.now();
  await page.click('#btn-session-record');
  await page.waitForFunction(
    () => window.talvo.session().isRecording() && window.talvo.session().markers().length === 1,
    null,
    { timeout: 10000 },
  );
  const id = await page.evaluate(() => window.talvo.session().state.recordingId);
  const startedAt = Date.now();
  await page.waitForTimeout(8_000);
  await declineConsents(page);
  await page.click('#markers-palette-list [data-kind="tunnel-in"]');
  await page.waitForTimeout(12_000);
  await page.click('#markers-palette-list [data-kind="obstruction"]');
  await page.click('#btn-sessions-panel');
  await page.waitForTimeout(kRecordMs - 20_000 - 8_000);
  await photograph(page, 'session-recording');
  // The rest of the recording, however long the photographs took.
  await page.waitForTimeout(Math.max(0, kRecordMs + 1000 - (Date.now() - startedAt)));
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  const recordedMs = Date.now() - startedAt;
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout: 15000,
  });
  const completedMs = Date.now() - clickedAt;
  await page.waitForTimeout(1000);
  await photograph(page, 'session-stopped');

  const list = await json(page, 'list_sessions_cmd');
  const row = list.find((s) => s.id === id);
  assert.equal(row?.status, 'complete');
  assert.equal(row.name, 'Roof survey');
  assert.ok(recordedMs >= kRecordMs);
  // The row ends when the stop has flushed and summed up, a little after the click.
  // It starts when the page took the click, which a loaded machine may delay.
  assert.ok(
    row.durationMs >= recordedMs - 2000 && row.durationMs <= completedMs + 2000,
    `stored ${row.durationMs} ms for ${recordedMs}..${completedMs} ms`,
  );
  const overview = await json(page, 'get_session_overview', { sessionId: id });
  assert.ok(
    overview.summary && overview.summary.dataPoints >= 35,
    `stored summary ${JSON.stringify(overview.summary)}`,
  );
  assert.ok(overview.summary.avgDownload > 0);
  const markers = await json(page, 'get_session_markers_cmd', { sessionId: id });
  assert.deepEqual(
    markers.map((m) => m.markerType ?? m.marker_type ?? m.type),
    ['session-start', 'tunnel-in', 'obstruction'],
  );
  const snapshot = await json(page, 'get_session_snapshot', { sessionId: id });
  const snap = typeof snapshot === 'string' ? JSON.parse(snapshot) : snapshot;
  assert.ok(
    Array.isArray(snap?.obstruction?.snrData) && snap.obstruction.snrData.length > 0,
    'the snapshot holds the SNR grid',
  );
  assert.equal(snap.device.dish.id !== undefined, true);
  // The samples themselves carry the session id.
  const db = path.join(home, 'data', 'com.talvoapp.pro', 'talvo.db');
  const count = Number(
    execFileSync('sqlite3', [db, `SELECT COUNT(*) FROM telemetry_samples WHERE session_id = '${id}'`])
      .toString()
      .trim(),
  );
  assert.ok(count >= 35, `samples with the session id: ${count}`);
  assert.equal(count, overview.summary.dataPoints);

  // A kill while recording: the next start offers that session.
  await page.click('#btn-session-record');
  await page.waitForFunction(
    () => window.talvo.session().isRecording() && window.talvo.session().markers().length === 1,
    null,
    { timeout: 10000 },
  );
  const lost = await page.evaluate(() => window.talvo.session().state.recordingId);
  await page.waitForTimeout(3000);
  await page.close();
  await serve.kill();
  serve = serveIn(home, env);
  page = await browser.newPage();
  await page.goto(await serve.url);
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 40000 });
  await page.click('app-splash [data-ref="enter"]');
  await page.waitForSelector('#crash-recovery-modal', { timeout: 30000 });
  const offered = await page.evaluate(() => document.getElementById('crash-recovery-modal').textContent);
  assert.ok(offered.includes('Untitled session') || offered.includes('Roof survey'), offered);
  const incomplete = await json(page, 'get_incomplete_sessions_cmd');
  assert.equal(incomplete[0].id, lost);
  await page.click('#crash-recovery-modal [data-choice="view"]');
  await page.waitForFunction(() => !document.getElementById('crash-recovery-modal'));
  await page.waitForFunction(
    async () => {
      const rows = JSON.parse(await window.talvo.invoke('list_sessions_cmd'));
      return rows.some((r) => r.status === 'recovered');
    },
    null,
    { timeout: 10000 },
  );
  browser.check();
});
