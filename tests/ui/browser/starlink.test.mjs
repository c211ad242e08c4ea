// The Satellites view in Chromium with its software WebGL: the globe drawn
// from the page's own imagery with nothing leaving loopback, one fake
// satellite overhead of a fake position matched with High confidence, the
// privacy blur hiding the dish and its link, and an empty sky when the
// orbital elements fail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';
import { appOpener, startupDone } from './shell-support.mjs';

const ctx = {};
const openApp = appOpener(ctx);

before(async () => {
  ctx.server = await startServer();
  ctx.browser = await openBrowser({ args: ['--enable-unsafe-swiftshader'] });
});

after(async () => {
  await ctx.browser?.close();
  await ctx.server?.close();
});

// One satellite in a 53° orbit with its epoch now, and a new launch.
function elements(now = Date.now()) {
  const epoch = new Date(now).toISOString().replace('Z', '');
  const base = {
    EPOCH: epoch,
    MEAN_MOTION: 15.06,
    ECCENTRICITY: 0.0001,
    INCLINATION: 53.05,
    RA_OF_ASC_NODE: 10,
    ARG_OF_PERICENTER: 90,
    MEAN_ANOMALY: 0,
    BSTAR: 0.0001,
    MEAN_MOTION_DOT: 0.00001,
    MEAN_MOTION_DDOT: 0,
    REV_AT_EPOCH: 100,
  };
  return {
    fetchedAt: now - 20 * 60_000,
    source: 'cache',
    freshness: 'fresh',
    newestEpoch: epoch,
    records: [
      { ...base, OBJECT_NAME: 'TALVO-TEST 1', NORAD_CAT_ID: 44713, OBJECT_ID: '2019-074A' },
      {
        ...base,
        OBJECT_NAME: 'TALVO-NEW <b>2</b>',
        NORAD_CAT_ID: 799_501,
        OBJECT_ID: '2026-301B',
        RA_OF_ASC_NODE: 190,
      },
    ],
  };
}

const dish = (alignment) => ({
  dishGetStatus: {
    deviceInfo: { id: 'ut01000000-00000000-00fa1e01', hardwareVersion: 'rev4_prod1' },
    popPingLatencyMs: 30,
    popPingDropRate: 0.005,
    downlinkThroughputBps: 8e7,
    uplinkThroughputBps: 1e7,
    alignmentStats: alignment,
  },
});

async function openViewer(extra) {
  const page = await openApp({
    extra: { dish_request: '{}', set_glance_identity: null, is_autostart_launch: true, ...extra },
    // The viewer's imagery choice: the layer the page ships.
    script: "localStorage.setItem('talvo-cesium-imagery', 'local');",
  });
  await startupDone(page);
  await page.evaluate(() => window.talvo.controller().switchView('starlink'));
  await page.evaluate(async () => (window.__viewer = (await window.talvo.loadChunk('starlink-viewer')).__viewer));
  await page.waitForFunction(() => window.__viewer.running(), null, { timeout: 60_000 });
  return page;
}

// Colours of the globe's own canvas, read back right after a frame.
const globePixels = (page) =>
  page.evaluate(async () => {
    const v = window.__viewer.viewer();
    const scene = v.scene;
    for (let i = 0; i < 200 && !scene.globe.tilesLoaded; i++) await new Promise((r) => setTimeout(r, 100));
    return new Promise((resolve) => {
      const remove = scene.postRender.addEventListener(() => {
        remove();
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.drawImage(scene.canvas, 0, 0, 64, 64);
        const d = g.getImageData(0, 0, 64, 64).data;
        const colours = new Set();
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) {
          colours.add(`${d[i] >> 4},${d[i + 1] >> 4},${d[i + 2] >> 4}`);
          if (d[i] + d[i + 1] + d[i + 2] > 120) lit += 1;
        }
        resolve({ colours: colours.size, lit, tilesLoaded: scene.globe.tilesLoaded });
      });
      window.__viewer.renderNow();
    });
  });

// Pixels of the link's green (#00ff66 and its glow) on the overlay.
const linkPixels = (page) =>
  page.evaluate(async () => {
    const v = window.__viewer.viewer();
    await new Promise((resolve) => {
      const remove = v.scene.postRender.addEventListener(() => {
        remove();
        resolve();
      });
      window.__viewer.renderNow();
    });
    const o = document.getElementById('starlink-overlay');
    const d = o.getContext('2d').getImageData(0, 0, o.width, o.height).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4)
      if (d[i] < 40 && d[i + 1] > 200 && d[i + 2] > 70 && d[i + 2] < 140 && d[i + 3] > 200) n += 1;
    return n;
  });

// The overlay follows the globe's frames: on a busy machine the first frame
// after a change can come before the overlay's own redraw, so the link is
// read again until it shows the expected state (at most 30 s).
async function linkPixelsUntil(page, wanted) {
  let n = 0;
  for (let i = 0; i < 120; i++) {
    n = await linkPixels(page);
    if (wanted(n)) break;
    await page.waitForTimeout(250);
  }
  return n;
}

test('the globe, the overhead match, and the blur over the dish and its link', async () => {
  const page = await openViewer({ fetch_tle_data: JSON.stringify(elements()) });
  const globe = await globePixels(page);
  assert.equal(globe.tilesLoaded, true);
  assert.ok(globe.colours > 20 && globe.lit > 200, `the globe is drawn: ${JSON.stringify(globe)}`);
  const requests = ctx.server.requests;
  assert.ok(
    requests.some((p) => p.startsWith('/js/vendor/cesium/Assets/Textures/NaturalEarthII/0/')),
    'the local imagery is asked for',
  );
  assert.ok(
    requests.some((p) => p.startsWith('/js/vendor/cesium/Workers/createVerticesFromHeightmap')),
    'the tile workers come from the page',
  );

  const text = (id) => page.$eval(`#${id}`, (e) => e.textContent.trim());
  assert.match(
    await text('starlink-status-bar'),
    /^2 satellites \(1 new\)TLE: 2\dm \(cache\)Epoch: \d+mChecked: \d\d:\d\d/,
  );
  // The catalogued satellite is counted in its shell; the new launch is not.
  assert.deepEqual(
    await page.$$eval('#starlink-bands .starlink-band', (bs) => bs.filter((b) => !b.hidden).map((b) => b.textContent)),
    ['53° · 1'],
  );

  // The dish points straight up, but its position is not known yet: no match,
  // no marker, no coordinates.
  const up = { boresightAzimuthDeg: -10, boresightElevationDeg: 89.9 };
  await page.evaluate((s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)), dish(up));
  await page.waitForFunction(() => window.talvo.telemetry().getTelemetry().dishOnline);
  await page.waitForFunction(() => document.getElementById('starlink-sat-norad').textContent === 'Searching...');
  const before = await page.evaluate(async () => {
    const v = window.__viewer;
    return {
      match: v.state.match,
      marker: v.viewer().entities.values[0].show,
      lat: document.getElementById('starlink-dish-lat').textContent,
      centre: document.getElementById('starlink-centre-dish').disabled,
    };
  });
  assert.deepEqual(before, { match: null, marker: false, lat: '—', centre: true });

  // The position under the satellite arrives: it becomes the match, High.
  await page.evaluate(async () => {
    const v = window.__viewer;
    v.propagateAll();
    const s = v.state.sats.find((x) => x.id === '44713');
    window.talvo.bus.emit('gps:update', { lat: s.lat, lon: s.lon, alt: 100, source: 'nmea' });
  });
  // The globe draws in software: on two busy cores a frame takes seconds.
  await page.waitForFunction(() => document.getElementById('starlink-sat-name').textContent === 'TALVO-TEST 1', null, {
    timeout: 60_000,
  });
  const matched = await page.evaluate(async () => {
    const v = window.__viewer;
    const badge = document.querySelector('#starlink-sat-norad [data-confidence]');
    return {
      confidence: badge.dataset.confidence,
      badge: badge.textContent,
      rtt: Boolean(document.querySelector('[data-rtt]')),
      id: v.state.match.norad_id,
      fields: [...document.querySelectorAll('#starlink-sat-grid [data-field]')].map((r) => r.dataset.field),
      latency: document.querySelector('#starlink-sat-grid [data-field="latency"] dd').textContent,
      marker: v.viewer().entities.values[0].show,
      boresightLabel: !document.getElementById('starlink-polar-boresight-label').classList.contains('hidden'),
      azimuth: v.state.boresight.az_deg,
    };
  });
  assert.deepEqual(matched, {
    confidence: 'High',
    badge: 'High',
    rtt: false,
    id: '44713',
    fields: ['azimuth', 'elevation', 'range', 'separation', 'latency', 'download', 'upload'],
    latency: '30 ms',
    marker: true,
    boresightLabel: true,
    azimuth: 350,
  });
  // The camera flies to the dish; once there the link is drawn.
  await page.waitForFunction(() => !window.__viewer.state.flying, null, { timeout: 60_000 });
  await page.waitForTimeout(700);
  assert.ok((await linkPixelsUntil(page, (n) => n > 20)) > 20, 'the link is drawn');

  // The blur hides the marker and the link, and blurs the coordinates.
  await page.evaluate(() => document.documentElement.classList.add('privacy-mode'));
  assert.equal(await linkPixelsUntil(page, (n) => n === 0), 0, 'no link under the blur');
  const blurred = await page.evaluate(async () => {
    const v = window.__viewer;
    return {
      marker: v.viewer().entities.values[0].show,
      filter: getComputedStyle(document.getElementById('starlink-dish-lat')).filter,
    };
  });
  assert.deepEqual(blurred, { marker: false, filter: 'blur(6px)' });
  await page.evaluate(() => document.documentElement.classList.remove('privacy-mode'));
  assert.ok((await linkPixelsUntil(page, (n) => n > 20)) > 20, 'the link is back');

  // Leaving the view stops the propagation; showing it again propagates at once.
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  const pausedAt = await page.evaluate(() => window.__viewer.state.propagatedAt);
  await page.waitForTimeout(2600);
  assert.equal(await page.evaluate(() => window.__viewer.state.propagatedAt), pausedAt, 'no propagation while hidden');
  await page.evaluate(() => window.talvo.controller().switchView('starlink'));
  assert.ok((await page.evaluate(() => window.__viewer.state.propagatedAt)) > pausedAt, 'propagated on return');
  await page.close();
  ctx.browser.check();
});

test('at rest the globe draws at its resting rate, and what the user does is drawn at once', async () => {
  const page = await openViewer({ fetch_tle_data: JSON.stringify(elements()) });
  await globePixels(page);
  // Resting: a capped rate, after the frames have told what they cost.
  await page.waitForFunction(
    () => window.__viewer.state.frameCostMs > 0 && window.__viewer.viewer().targetFrameRate > 0,
    null,
    { timeout: 30_000 },
  );
  assert.ok((await page.evaluate(() => window.__viewer.viewer().targetFrameRate)) <= 12);

  // However long the resting interval, a click on a shell is on screen at once.
  const drawn = await page.evaluate(async () => {
    const v = window.__viewer.viewer();
    v.targetFrameRate = 0.02;
    await new Promise((r) => setTimeout(r, 200));
    const t0 = performance.now();
    const frame = new Promise((resolve) => {
      const remove = v.scene.postRender.addEventListener(() => {
        remove();
        resolve(performance.now() - t0);
      });
    });
    document.querySelector('#starlink-bands .starlink-band:not([hidden])').click();
    return Promise.race([frame, new Promise((r) => setTimeout(() => r(null), 15_000))]);
  });
  assert.ok(drawn !== null, 'the click is drawn before the resting interval is over');

  // A flight runs at the full rate and rests again when it is over.
  await page.evaluate(() => window.talvo.bus.emit('location:manual-set', { lat: 52.5, lon: 13.4, alt: 30 }));
  await page.waitForFunction(
    () => window.__viewer.state.flying && window.__viewer.viewer().targetFrameRate === undefined,
    null,
    { timeout: 60_000 },
  );
  await page.waitForFunction(
    () => !window.__viewer.state.flying && window.__viewer.viewer().targetFrameRate > 0,
    null,
    { timeout: 60_000 },
  );
  await page.close();
  ctx.browser.check();
});

test('no request for an asset the page does not ship; off screen the globe asks for no imagery', async () => {
  const page = await openViewer({ fetch_tle_data: JSON.stringify(elements()) });
  await globePixels(page);
  const requests = ctx.server.requests;
  assert.ok(
    !requests.some((p) => p.includes('ion-credit')),
    requests.filter((p) => p.includes('Assets/Images')).join(' '),
  );
  const imagery = () => ctx.server.requests.filter((p) => p.includes('/Assets/Textures/')).length;
  await page.evaluate(() => window.talvo.controller().switchView('live'));
  const before = imagery();
  // A camera that moves off screen (a flight that was running, say) needs
  // new tiles: none are asked for while the view is not shown.
  const frames = await page.evaluate(async () => {
    const v = window.__viewer.viewer();
    let n = 0;
    const remove = v.scene.postRender.addEventListener(() => n++);
    v.camera.setView({ destination: window.Cesium.Cartesian3.fromDegrees(140, -35, 900_000) });
    await new Promise((r) => setTimeout(r, 1500));
    remove();
    return n;
  });
  // No frame drawn, so no tile of any imagery layer is asked for.
  assert.equal(frames, 0, 'no frame drawn off screen');
  assert.equal(imagery(), before, 'no imagery requested off screen');
  // Back on screen it draws (and loads) again.
  await page.evaluate(() => window.talvo.controller().switchView('starlink'));
  for (let i = 0; i < 40 && imagery() === before; i++) await page.waitForTimeout(250);
  assert.ok(imagery() > before, 'the new place is loaded once shown');
  await page.close();
  ctx.browser.check();
});

test('without orbital elements the sky is empty, the ages unknown and the panel says why', async () => {
  const page = await openViewer({ fetch_tle_data: { error: 'Orbital elements unavailable: no cache' } });
  await page.evaluate(
    (s) => window.__TALVO_FAKE_BRIDGE__.emit('collector:dish', JSON.stringify(s)),
    dish({ boresightAzimuthDeg: 10, boresightElevationDeg: 60 }),
  );
  await page.evaluate(() => window.talvo.bus.emit('location:manual-set', { lat: 52.5, lon: 13.4, alt: 30 }));
  // Not "Searching..." for ever: the elements could not be fetched.
  await page.waitForFunction(
    () =>
      document.getElementById('starlink-sat-norad').textContent ===
      'Satellite orbits could not be fetched (no internet connection?). Talvo keeps trying.',
  );
  const seen = await page.evaluate(() => ({
    status: document.getElementById('starlink-status-bar').textContent,
    bands: [...document.querySelectorAll('#starlink-bands .starlink-band')].filter((b) => !b.hidden).length,
    lat: document.getElementById('starlink-dish-lat').textContent,
    lon: document.getElementById('starlink-dish-lon').textContent,
    loading: document.getElementById('starlink-loading').classList.contains('is-error'),
  }));
  assert.match(seen.status, /^0 satellitesTLE: —Epoch: —Checked: —/);
  assert.deepEqual(
    { ...seen, status: undefined },
    { status: undefined, bands: 0, lat: '52.5000', lon: '13.4000', loading: false },
  );
  await page.close();
  ctx.browser.check();
});
