#!/usr/bin/env node
// The Satellites view's cost in Chromium with its software WebGL: the main
// window's page on the fake bridge, the view shown in the balanced mode.
// Three runs: the globe alone (1 satellite), 8,000 satellites propagated
// every 2 s as the view draws them, and the same 8,000 drawn on every frame
// the display offers with multisampling (the view before its resting frame
// rate; the baseline of the ratios), each measured at rest once the camera
// has flown to a position and the tiles of that view are in. For each run
// the main thread's busy share (its task time over wall time; on software
// WebGL it includes the waits for the rasteriser to finish a frame), its CPU
// time over wall time, the frames drawn per second, and the time of one
// propagation pass (median of 9). Bound: busy share < 25 % with 8,000
// satellites; the exit status is 1 past it, 2 when the run could not be
// made. Numbers from a machine that is busy with other work are slower
// frames and higher shares.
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
  if (!(out.seconds >= 5) || !(out.satellites >= 1))
    throw new Error('--seconds wants at least 5, --satellites at least 1');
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

async function run(ctx, satellites, seconds, { everyFrame = false } = {}) {
  const { appOpener, startupDone } = await import('../tests/ui/browser/shell-support.mjs');
  const openApp = appOpener(ctx);
  const page = await openApp({
    extra: {
      dish_request: '{}',
      set_glance_identity: null,
      is_autostart_launch: true,
      fetch_tle_data: JSON.stringify(constellation(satellites, Date.now())),
    },
    script: "localStorage.setItem('talvo-cesium-imagery', 'local');",
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('starlink'));
  await page.evaluate(async () => (window.__viewer = (await window.talvo.loadChunk('starlink-viewer')).__viewer));
  await page.waitForFunction(() => window.__viewer.running(), null, { timeout: 120_000 });
  // A known position, so that the matching pass does its full work too.
  await page.evaluate(() => window.talvo.bus.emit('location:manual-set', { lat: 47.6, lon: -122.3, alt: 50 }));
  const renderer = await page.evaluate((every) => {
    const v = window.__viewer;
    if (every) {
      v.viewer().targetFrameRate = undefined;
      // The view sets its resting rate after every frame: keep it out.
      Object.defineProperty(v.viewer(), 'targetFrameRate', { configurable: true, get: () => undefined, set: () => {} });
      v.viewer().scene.msaaSamples = 4;
    }
    return `${v.state.softwareGl ? 'software' : 'hardware'}, a frame costs the page ${v.state.frameCostMs.toFixed(0)} ms`;
  }, everyFrame);
  await sleep(5000);
  // Measured at rest: once the flight to the position is over and the
  // globe's tiles for that view are in (both run at the full frame rate).
  await page.waitForFunction(
    () => !window.__viewer.state.flying && window.__viewer.viewer().scene.globe.tilesLoaded,
    null,
    { timeout: 180_000, polling: 500 },
  );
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
  const metrics = async () =>
    Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const frameNumber = () => page.evaluate(() => window.__viewer.viewer().scene.frameState.frameNumber);
  const a = await metrics();
  const f0 = await frameNumber();
  const t0 = Date.now();
  await sleep(seconds * 1000);
  const b = await metrics();
  const f1 = await frameNumber();
  const wall = (Date.now() - t0) / 1000;
  await page.close();
  return {
    cpu: (b.ThreadTime - a.ThreadTime) / wall,
    tasks: (b.TaskDuration - a.TaskDuration) / wall,
    pass,
    fps: (f1 - f0) / wall,
    renderer,
  };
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
    const every = await run(ctx, args.satellites, args.seconds, { everyFrame: true });
    ctx.browser.check();
    console.log(`WebGL: ${full.renderer}`);
    console.log('run                      busy      cpu       frames/s  pass(ms)');
    for (const [name, r] of [
      [`globe alone (${base.pass.count})`, base],
      [`${full.pass.count} satellites`, full],
      [`${every.pass.count}, every frame`, every],
    ]) {
      console.log(
        `${name.padEnd(24)} ${pct(r.tasks).padEnd(9)} ${pct(r.cpu).padEnd(9)} ${r.fps.toFixed(2).padStart(8)}  ${r.pass.median.toFixed(2).padStart(8)}`,
      );
    }
    const ok = full.tasks < kBusyBound;
    console.log(
      `main thread busy with ${full.pass.count} satellites: ${pct(full.tasks)} of wall time (bound < ${pct(kBusyBound)}) ${ok ? 'ok' : 'PAST THE BOUND'}`,
    );
    console.log(
      `against drawing every frame: ${(full.tasks / Math.max(every.tasks, 1e-9)).toFixed(2)}x busy, ${(full.cpu / Math.max(every.cpu, 1e-9)).toFixed(2)}x CPU`,
    );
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
