// End to end on a real, small file system: the data folder on a tmpfs of its
// own, filled while the program records against the fake dish, then freed.
// Nothing recorded while it was full is lost, the database is sound, and
// the strip's notice (and the popover's state) say why recording failed
// and go by themselves. Needs root to mount; skipped otherwise. With
// TALVO_SCREENSHOT_DIR set, the notice is photographed in both themes.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { promises as fs } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openLiveServe } from './harness.mjs';
import { enterLiveView } from './live-startup.mjs';

const shots = process.env.TALVO_SCREENSHOT_DIR || '';
const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c();
});

// A tmpfs of `size` at a fresh folder, unmounted at the end; null when this
// process may not mount.
async function smallDisk(size) {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return null;
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'talvo-full-disk-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
  } catch {
    await fs.rm(dir, { recursive: true, force: true });
    return null;
  }
  cleanups.push(async () => {
    execFileSync('umount', ['-l', dir], { stdio: 'pipe' });
    await fs.rm(dir, { recursive: true, force: true });
  });
  return dir;
}

// Writes a file until the file system has no room left.
async function fill(file) {
  const chunk = Buffer.alloc(64 * 1024);
  const handle = await fs.open(file, 'w');
  try {
    for (;;) await handle.write(chunk);
  } catch (err) {
    if (err.code !== 'ENOSPC') throw err;
  } finally {
    await handle.close().catch(() => {});
  }
}

const sql = (db, query) => execFileSync('sqlite3', [db, query]).toString().trim();

test('a full disk loses nothing recorded while it is full, and the page says so until it is freed', async (t) => {
  const disk = await smallDisk('8m');
  if (!disk) {
    t.skip('mounting a tmpfs needs root');
    return;
  }
  const live = await openLiveServe(t, cleanups, { env: { XDG_DATA_HOME: disk } });
  if (!live) return;
  const { serve, page } = live;
  const db = path.join(disk, 'com.talvoapp.pro', 'talvo.db');
  await page.goto(serve.url);
  await enterLiveView(page);
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.talvo.invoke(c, a), [cmd, args]);
  const notice = () =>
    page.evaluate(() => {
      const box = document.getElementById('recording-notice');
      return box.classList.contains('hidden') ? null : box.textContent;
    });
  // Samples are being stored before the disk fills.
  await invoke('collector_flush_now');
  await page.waitForTimeout(1500);
  assert.ok(Number(sql(db, 'SELECT COUNT(*) FROM telemetry_samples')) > 0, 'samples stored before');
  assert.equal(await notice(), null);

  const filler = path.join(disk, 'filler');
  const fullFrom = Date.now();
  await fill(filler);
  // The next flush fails; the notice names the folder on the full disk.
  await invoke('collector_flush_now');
  await page.waitForFunction(() => !document.getElementById('recording-notice').classList.contains('hidden'), null, {
    timeout: 15000,
  });
  const folder = path.join(disk, 'com.talvoapp.pro');
  assert.match(await notice(), new RegExp(`^Recording is failing: the disk holding ${folder} is full\\.`));
  const held = Number(/Samples kept in memory until they can be written: (\d+)$/.exec(await notice())?.[1]);
  assert.ok(held >= 0, await notice());
  const popover = await invoke('get_glance_snapshot');
  assert.equal(popover.recording?.failing, true);
  assert.equal(popover.recording?.reason, 'full');
  // Recording goes on into memory for a while; the count follows.
  await page.waitForTimeout(6000);
  await invoke('collector_flush_now');
  await page.waitForFunction(
    (before) =>
      Number(/written: (\d+)$/.exec(document.getElementById('recording-notice').textContent)?.[1]) > before + 4,
    held,
    { timeout: 15000 },
  );
  if (shots) {
    await page.waitForTimeout(600);
    for (const scheme of ['dark', 'light']) {
      await page.evaluate((s) => window.talvo.theme.applyTheme(s), scheme);
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(shots, `full-disk-notice-${scheme}.png`) });
    }
  }
  const fullTo = Date.now();

  await fs.rm(filler);
  await invoke('collector_flush_now');
  await page.waitForFunction(() => document.getElementById('recording-notice').classList.contains('hidden'), null, {
    timeout: 15000,
  });
  assert.equal((await invoke('get_glance_snapshot')).recording, null);
  assert.match(serve.stderr(), /\[Collector\] Telemetry flush failed: .*database or disk is full \(\d+ samples held/);
  assert.match(serve.stderr(), /\[Collector\] Telemetry written again: \d+ samples stored\n/);

  // Every second of the full period is in the database, once.
  const rows = sql(
    db,
    `SELECT timestamp FROM telemetry_samples WHERE timestamp >= ${fullFrom - 3000} ORDER BY timestamp`,
  )
    .split('\n')
    .map(Number);
  const inFull = rows.filter((ts) => ts >= fullFrom && ts <= fullTo);
  const seconds = (fullTo - fullFrom) / 1000;
  assert.ok(inFull.length >= seconds - 2, `${inFull.length} samples in ${seconds.toFixed(1)} s of a full disk`);
  assert.equal(new Set(rows).size, rows.length, 'no sample stored twice');
  const gaps = rows.slice(1).map((ts, i) => ts - rows[i]);
  assert.ok(Math.max(...gaps) < 2500, `largest gap ${Math.max(...gaps)} ms`);
  assert.equal(sql(db, 'PRAGMA integrity_check'), 'ok');
  live.browser.check();
});
