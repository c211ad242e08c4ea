// How long the live view's long windows take against the real back end:
// switching to the 24-hour snapshot with a day of 1 Hz samples stored, and
// opening the 60-day archive with 30 days stored. The application-data
// folder is seeded by bench/archive_seed (raw rows and their five-minute
// roll-up, as the collector leaves them); the fake dish gives the page its
// terminal id.
//
//   TALVO_BINARY=build-<you>/talvo node bench/archive_bench.mjs [--runs 5]
//
// Printed per data set: the command's answer, the drawing, and the whole
// switch as the page sees it (click to the frame after the charts were
// drawn). The archive's loading layer stays 2 s at least by design; that
// wait is printed on its own line and is not part of "answers and draws".
import { spawnSync } from 'node:child_process';
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser, startServe, startFakeDevice } from '../tests/ui/browser/harness.mjs';
import { enterLiveView } from '../tests/ui/browser/live-startup.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');
const binary = path.resolve(process.env.TALVO_BINARY || path.join(repo, 'build', 'talvo'));
process.env.TALVO_BINARY = binary;
const seedTool = process.env.TALVO_ARCHIVE_SEED || path.join(path.dirname(binary), 'bench', 'archive_seed');
const runsArg = process.argv.indexOf('--runs');
const kRuns = runsArg > 0 ? Number(process.argv[runsArg + 1]) : 5;
const kTerminal = 'ut01000000-00000000-00fa1e01';
const kSnapshotTargetMs = 1000;
const kArchiveTargetMs = 2000;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const fmt = (ms) => `${ms.toFixed(0).padStart(5)} ms`;

async function seededHome(days) {
  const home = await mkdtemp(path.join(os.tmpdir(), `talvo-archive-bench-${days}d-`));
  const dataDir = path.join(home, 'data', 'com.talvoapp.pro');
  await mkdir(dataDir, { recursive: true });
  const t0 = performance.now();
  const r = spawnSync(
    seedTool,
    ['--db', path.join(dataDir, 'talvo.db'), '--device', kTerminal, '--days', String(days)],
    { encoding: 'utf8' },
  );
  if (r.status !== 0) throw new Error(`seeding failed (${seedTool}): ${r.stderr || r.error}`);
  console.log(`  ${r.stdout.trim()} in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  return home;
}

// One switch measured in the page: from the call to the frame after the
// charts were drawn, plus the module's own split (answer, drawing).
async function measure(page, window, key) {
  return page.evaluate(
    async ({ window, key }) => {
      const c = globalThis.talvo.charts();
      const before = JSON.stringify(c.timings()[key]);
      const t0 = performance.now();
      c.selectWindow(window);
      for (;;) {
        await new Promise((r) => setTimeout(r, 5));
        if (JSON.stringify(c.timings()[key]) !== before) break;
        if (performance.now() - t0 > 60_000) throw new Error('no answer within 60 s');
      }
      await new Promise((r) => requestAnimationFrame(() => r()));
      const seen = performance.now() - t0;
      const t = c.timings()[key];
      const points = globalThis.talvo.liveCharts().charts.get('download').chart.data.datasets[0].data.length;
      return { ...t, seen, points, rebuildMs: c.timings().rebuild?.ms ?? 0 };
    },
    { window, key },
  );
}

async function scenario(days) {
  console.log(`\n${days} day(s) of 1 Hz samples stored`);
  const home = await seededHome(days);
  const fake = await startFakeDevice('live');
  if (!fake) throw new Error('fake_device is not built next to the binary');
  const env = {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_DOWNLOAD_DIR: path.join(home, 'Downloads'),
    TALVO_DISH_ADDRESS: `http://${fake.dish}`,
    TALVO_ROUTER_ADDRESS: `http://${fake.router}`,
  };
  const serve = await startServe({ env });
  const browser = await openBrowser();
  const out = {};
  try {
    const page = await browser.newPage();
    await page.goto(serve.url);
    await enterLiveView(page, { timeoutMs: 60_000 });
    await page.waitForFunction((id) => globalThis.talvo.telemetry().getTerminalId() === id, kTerminal, {
      timeout: 30_000,
    });
    for (const [window, key] of [
      [1440, 'snapshot'],
      ['archive', 'archive'],
    ]) {
      const runs = [];
      for (let i = 0; i < kRuns; i++) {
        runs.push(await measure(page, window, key));
        await page.evaluate(() => globalThis.talvo.charts().selectWindow(15));
        await page.waitForTimeout(300);
      }
      const m = (f) => median(runs.map(f));
      out[key] = {
        answer: m((r) => r.queryMs),
        draw: m((r) => r.renderMs),
        rebuild: m((r) => r.rebuildMs),
        seen: m((r) => r.seen),
        points: runs[0].points,
        bucket: runs[0].bucketMs,
      };
    }
    browser.check();
  } finally {
    await browser.close();
    await serve.close();
    await fake.close();
    await rm(home, { recursive: true, force: true });
  }
  const s = out.snapshot;
  const a = out.archive;
  console.log(`  24-hour snapshot (bucket ${s.bucket} ms, ${s.points} points, median of ${kRuns}):`);
  console.log(
    `    charts rebuilt ${fmt(s.rebuild)} | answer ${fmt(s.answer)} | draw ${fmt(s.draw)} | answers and draws ${fmt(s.answer + s.draw)} | click to frame ${fmt(s.seen)}`,
  );
  console.log(`  60-day archive (overview bucket ${a.bucket} ms, ${a.points} points, median of ${kRuns}):`);
  console.log(`    answer ${fmt(a.answer)} | draw ${fmt(a.draw)} | answers and draws ${fmt(a.answer + a.draw)}`);
  console.log(`    click to frame with the 2 s minimum loading layer ${fmt(a.seen)}`);
  return out;
}

const oneDay = await scenario(1);
const month = await scenario(30);
const snapshotMs = oneDay.snapshot.seen;
const archiveMs = month.archive.answer + month.archive.draw;
console.log('\nTargets');
console.log(
  `  24-hour snapshot, one day stored, click to frame: ${fmt(snapshotMs)} (target < ${kSnapshotTargetMs} ms, ${(snapshotMs / kSnapshotTargetMs).toFixed(2)} of it) ${snapshotMs < kSnapshotTargetMs ? 'ok' : 'SLOW'}`,
);
console.log(
  `  60-day archive, 30 days stored, answers and draws: ${fmt(archiveMs)} (target < ${kArchiveTargetMs} ms, ${(archiveMs / kArchiveTargetMs).toFixed(2)} of it) ${archiveMs < kArchiveTargetMs ? 'ok' : 'SLOW'}`,
);
console.log(`  for comparison, 24-hour snapshot with 30 days stored: ${fmt(month.snapshot.seen)}`);
