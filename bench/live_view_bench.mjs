#!/usr/bin/env node
// The live page's cost in the browser: `talvo --headless --serve` against the
// live fake dish and router (one poll a second), the main window's page in
// Chromium for --minutes (default 10), sampled once a minute through the
// DevTools protocol. Prints the main thread's busy share per minute and
// overall, twice: as its CPU time over wall time (ThreadTime, what the bound
// is checked on) and as its task time over wall time (TaskDuration, which a
// loaded machine inflates with the time the thread waited for a core); and the
// JS heap after a garbage collection at the end of minute 1 and at the end;
// and what the page allocated a second (the sampling heap profiler, garbage
// included), by script.
// Bounds: busy < 10 %, heap growth <= 20 %; the exit status is 1 past either,
// 2 when the run could not be made.
//
//   node bench/live_view_bench.mjs [--minutes N] [--build DIR]
//
// DIR (default build, or $TALVO_BUILD_DIR) holds talvo and tests/fakes/fake_device.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kBusyBound = 0.1;
const kHeapGrowthBound = 0.2;

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..');

function parseArgs(argv) {
  const out = { minutes: 10, build: process.env.TALVO_BUILD_DIR || path.join(repo, 'build') };
  for (let i = 0; i < argv.length; i++) {
    const [key, inline] = argv[i].split('=', 2);
    const value = inline ?? argv[++i];
    if (key === '--minutes') out.minutes = Number(value);
    else if (key === '--build') out.build = path.resolve(value);
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  if (!Number.isFinite(out.minutes) || out.minutes < 1) throw new Error('--minutes wants a number of at least 1');
  return out;
}

// The sampled allocation profile's bytes by the script of the allocating
// function (a bundle's hash dropped from its name).
function allocationsByScript(profile) {
  const out = new Map();
  const walk = (node) => {
    if (node.selfSize) {
      const file = (node.callFrame.url.split('/').pop() || '(no script)').replace(/-[A-Z0-9]{8}\.js$/, '.js');
      out.set(file, (out.get(file) ?? 0) + node.selfSize);
    }
    for (const child of node.children ?? []) walk(child);
  };
  walk(profile.head);
  return out;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (bytes) => (bytes / 1048576).toFixed(2);
const pct = (share) => `${(share * 100).toFixed(2)} %`;

async function main() {
  const args = parseArgs(process.argv.slice(2));
  process.env.TALVO_BINARY ||= path.join(args.build, 'talvo');
  const { openLiveServe } = await import('../tests/ui/browser/harness.mjs');
  const { enterLiveView, declineConsents } = await import('../tests/ui/browser/live-startup.mjs');

  const cleanups = [];
  const cleanup = async () => {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  };
  process.on('SIGINT', () => cleanup().then(() => process.exit(130)));
  try {
    const live = await openLiveServe(null, cleanups);
    if (!live) throw new Error(`fake_device not found next to ${process.env.TALVO_BINARY}`);
    const { serve, browser, page } = live;
    await page.goto(serve.url);
    await enterLiveView(page);
    // A start-up question asked late is answered before the measurement starts.
    await page.waitForTimeout(10000);
    await declineConsents(page);

    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () =>
      Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    const heapAfterGc = async () => {
      await cdp.send('HeapProfiler.collectGarbage');
      return (await metrics()).JSHeapUsedSize;
    };
    // How many distinct download values the strip showed in a minute: the page must keep moving.
    await page.evaluate(() => {
      window.__benchSeen = new Set();
      setInterval(() => window.__benchSeen.add(document.getElementById('strip-download')?.getAttribute('value')), 250);
    });

    console.log(`live view bench: ${args.minutes} min, fake dish ${live.fake.dish}, 1 poll/s`);
    console.log('minute  cpu       tasks     heap(MB)  strip values');
    // What the page allocates, garbage included: what the engine's allocator
    // and collector must keep up with every second.
    await cdp.send('HeapProfiler.enable');
    await cdp.send('HeapProfiler.startSampling', {
      samplingInterval: 32768,
      includeObjectsCollectedByMajorGC: true,
      includeObjectsCollectedByMinorGC: true,
    });
    let previous = await metrics();
    let wallPrev = Date.now();
    const first = { task: previous.TaskDuration, cpu: previous.ThreadTime, wall: wallPrev };
    let heapMinute1 = null;
    let heapEnd = null;
    let stalled = false;
    for (let minute = 1; minute <= args.minutes; minute++) {
      await sleep(60000 - (Date.now() - wallPrev));
      const m = await metrics();
      const wall = Date.now();
      const seconds = (wall - wallPrev) / 1000;
      const busy = (m.TaskDuration - previous.TaskDuration) / seconds;
      const cpu = (m.ThreadTime - previous.ThreadTime) / seconds;
      const seen = await page.evaluate(() => {
        const n = window.__benchSeen.size;
        window.__benchSeen.clear();
        return n;
      });
      if (seen < 10) stalled = true;
      let heap = m.JSHeapUsedSize;
      const collected = minute === 1 || minute === args.minutes;
      if (collected) heap = await heapAfterGc();
      if (minute === 1) heapMinute1 = heap;
      if (minute === args.minutes) heapEnd = heap;
      console.log(
        `${String(minute).padStart(6)}  ${pct(cpu).padEnd(8)}  ${pct(busy).padEnd(8)}  ${mb(heap).padStart(8)}${collected ? '*' : ' '} ${seen}`,
      );
      previous = await metrics();
      wallPrev = Date.now();
      browser.check();
    }
    const span = (wallPrev - first.wall) / 1000;
    const { profile } = await cdp.send('HeapProfiler.stopSampling');
    const busyAll = (previous.TaskDuration - first.task) / span;
    const cpuAll = (previous.ThreadTime - first.cpu) / span;
    const growth = (heapEnd - heapMinute1) / heapMinute1;
    const busyOk = cpuAll < kBusyBound;
    const heapOk = growth <= kHeapGrowthBound;
    console.log('(* after a garbage collection)');
    console.log(
      `main thread CPU: ${pct(cpuAll)} of wall time (bound < ${pct(kBusyBound)}) ${busyOk ? 'ok' : 'PAST THE BOUND'}`,
    );
    console.log(`main thread task time: ${pct(busyAll)} of wall time (includes waiting for a core)`);
    console.log(
      `JS heap after GC: minute 1 ${mb(heapMinute1)} MB, end ${mb(heapEnd)} MB, growth ${pct(growth)} (bound <= ${pct(kHeapGrowthBound)}) ${heapOk ? 'ok' : 'PAST THE BOUND'}`,
    );
    const allocated = allocationsByScript(profile);
    const total = [...allocated.values()].reduce((a, b) => a + b, 0);
    const scripts = [...allocated.entries()]
      .sort((a, b) => b[1] - a[1])
      .slice(0, 4)
      .map(([script, bytes]) => `${script} ${Math.round(bytes / span / 1024)}`)
      .join(', ');
    console.log(`JS allocated (sampled): ${Math.round(total / span / 1024)} KB/s; by script (KB/s): ${scripts}`);
    if (stalled) console.log('the strip stopped moving during the run');
    await cleanup();
    process.exitCode = busyOk && heapOk && !stalled ? 0 : 1;
  } catch (err) {
    console.error(`live view bench failed: ${err?.stack || err}`);
    await cleanup();
    process.exitCode = 2;
  }
}

main();
