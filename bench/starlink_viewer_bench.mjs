#!/usr/bin/env node
// The Satellites view's cost in Chromium with its software WebGL: the main
// window's page on the fake bridge, the view shown in the balanced mode,
// first with no satellites (the baseline: the globe alone) and then with
// 8,000 propagated every 2 s and drawn on every frame. For each run the
// main thread's CPU time over wall time (ThreadTime) and its task time over
// wall time (TaskDuration, which a loaded machine inflates with waits for a
// core) over --seconds (default 60), and the time of one propagation pass
// (median of 9). Bound: main thread CPU < 25 % with 8,000 satellites; the
// exit status is 1 past it, 2 when the run could not be made.
//
//   node bench/starlink_viewer_bench.mjs [--seconds N] [--satellites N]
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kBusyBound = 0.25;
const here = path.dirname(fileURLToPath(import.meta.url));

function parseArgs(argv) {
  const out = { seconds: 60, satellites: 8000 };
  for (let i = 0; i < argv.length; i++) {
    const [key, inline] = argv[i].split('=', 2);
    const value = Number(inline ?? argv[++i]);
    if (key === '--seconds') out.seconds = value;
    else if (key === '--satellites') out.satellites = value;
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!(out.seconds >= 5) || !(out.satellites >= 1)) throw new Error('--seconds wants at least 5, --satellites at least 1');
  return out;
}

// A constellation of n satellites over the seven shells' inclinations,
// spread over planes and phases, epoch now.
function constellation(n, now) {
  const epoch = new Date(now).toISOString().replace('Z', '');
  const inclinations = [97.6, 70, 53.05, 53.2, 43, 33, 53.16];
  const records = [];
  for (let i = 0; i < n; i++) {
    records.push({
      OBJECT_NAME: `BENCH-${i}`,
      OBJECT_ID: `2024-${String(1 + (i % 200)).padStart(3, '0')}A`,
      NORAD_CAT_ID: i < n - 40 ? 40_000 + i : 799_500 + i,
      EPOCH: epoch,
      MEAN_MOTION: 15.05 + (i % 7) * 0.01,
      ECCENTRICITY: 0.0001,
      INCLINATION: inclinations[i % inclinations.length],
      RA_OF_ASC_NODE: (i * 7.3) % 360,
      ARG_OF_PERICENTER: 90,
      MEAN_ANOMALY: (i * 37.1) % 360,
      BSTAR: 0.0001,
      MEAN_MOTION_DOT: 0.00001,
      MEAN_MOTION_DDOT: 0,
      REV_AT_EPOCH: 1000,
    });
  }
  return { fetchedAt: now, source: 'bench', freshness: 'fresh', newestEpoch: epoch, records };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (share) => `${(share * 100).toFixed(2)} %`;

async function run(ctx, satellites, seconds) {
  const { appOpener, startupDone } = await import('../tests/ui/browser/shell-support.mjs');
  const openApp = appOpener(ctx);
  const page = await openApp({
    extra: { dish_request: '{}', set_glance_identity: null, is_autostart_launch: true, fetch_tle_data: JSON.stringify(constellation(satellites, Date.now())) },
    script: "localStorage.setItem('talvo-cesium-imagery', 'local');",
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('starlink'));
  await page.evaluate(async () => (window.__viewer = (await window.talvo.loadChunk('starlink-viewer')).__viewer));
  await page.waitForFunction(() => window.__viewer.running(), null, { timeout: 120_000 });
  // A known position, so that the matching pass does its full work too.
  await page.evaluate(() => window.talvo.bus.emit('location:manual-set', { lat: 47.6, lon: -122.3, alt: 50 }));
  await sleep(5000);
  const pass = await page.evaluate(() => {
    const times = [];
    for (let i = 0; i < 9; i++) {
      const t0 = performance.now();
      window.__viewer.propagateAll();
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    return { median: times[4], count: window.__viewer.state.sats.length };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await metrics();
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const b = await metrics();
  const wall = (Date.now() - t0) / 1000;
  const frames = await page.evaluate(() => window.__viewer.viewer().scene.frameState.frameNumber);
  await page.close();
  return { cpu: (b.ThreadTime - a.ThreadTime) / wall, tasks: (b.TaskDuration - a.TaskDuration) / wall, pass, frames };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const { startServer, openBrowser } = await import(path.join(here, '..', 'tests', 'ui', 'browser', 'harness.mjs'));
  const ctx = {};
  try {
    ctx.server = await startServer();
    ctx.browser = await openBrowser({ args: ['--enable-unsafe-swiftshader'] });
    console.log(`satellite viewer bench: balanced mode, ${args.seconds} s per run`);
    const base = await run(ctx, 1, args.seconds);
    const full = await run(ctx, args.satellites, args.seconds);
    ctx.browser.check();
    console.log('satellites  cpu       tasks     pass(ms)  frames');
    for (const [n, r] of [
      [base.pass.count, base],
      [full.pass.count, full],
    ]) {
      console.log(`${String(n).padStart(10)}  ${pct(r.cpu).padEnd(8)}  ${pct(r.tasks).padEnd(8)}  ${r.pass.median.toFixed(2).padStart(8)}  ${r.frames}`);
    }
    const ok = full.cpu < kBusyBound;
    console.log(`main thread CPU with ${full.pass.count} satellites: ${pct(full.cpu)} of wall time (bound < ${pct(kBusyBound)}) ${ok ? 'ok' : 'PAST THE BOUND'}`);
    console.log(`against the baseline (${base.pass.count} satellite): ${(full.cpu / Math.max(base.cpu, 1e-9)).toFixed(2)}x CPU`);
    console.log(`one propagation pass of ${full.pass.count} satellites: ${full.pass.median.toFixed(2)} ms`);
    process.exitCode = ok ? 0 : 1;
  } catch (err) {
    console.error(`satellite viewer bench failed: ${err?.stack || err}`);
    process.exitCode = 2;
  } finally {
    await ctx.browser?.close();
    await ctx.server?.close();
  }
}

main();
