// End to end: `talvo --headless --serve` against the fake dish, with a fake
// receiver on loopback (NMEA over UDP) that drives north at 14 m/s, loses
// its fix for a minute (void RMC, no GGA) and regains it, while a session
// records. Meanwhile the page shows the position as lost and stamps nothing
// with the last one; afterwards every stored sample of the lost minute has
// no position and every positioned one is where the receiver was in its own
// second, and so is every row of the saved session's CSV. With
// TALVO_SCREENSHOT_DIR set, the location card is photographed during the loss
// (dark and light).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { readFile } from 'node:fs/promises';
import { receiverDriver } from './fake-nmea.mjs';
import { openLiveServe, cleanupsAfterAll } from './harness.mjs';
import {
  enterLiveView,
  declineConsents,
  startRecording,
  stopRecording,
  exportCsv,
  openSavedSession,
} from './live-startup.mjs';

const shots = process.env.TALVO_SCREENSHOT_DIR || '';
const cleanups = cleanupsAfterAll();

const kSpeedMps = 14;
const kFixBeforeS = 20;
const kLostS = 60;
const kFixAfterS = 20;
// A datagram on loopback reaches the reader within this much, however late
// the page's machine is with its own timers.
const kDeliveryMs = 500;

test('a receiver that loses its fix for a minute: shown as lost, and no positions recorded for it', async (t) => {
  const live = await openLiveServe(t, cleanups);
  if (!live) return;
  const { serve, browser, page } = live;
  await page.goto(serve.url);
  await enterLiveView(page);

  const start = Math.floor(Date.now() / 1000);
  const route = (s) => ({ lat: 53.54 + ((s - start) * kSpeedMps) / 111_320, lon: 9.98 });
  const lostWindow = { from: Infinity, to: Infinity };
  const port = 43000 + Math.floor(Math.random() * 2000);
  await page.evaluate(
    (p) => window.talvo.location().geolocation.setSource({ source_type: 'nmea_udp', udp_port: p }),
    port,
  );
  const receiver = receiverDriver(port, {
    route,
    lost: (s) => s >= lostWindow.from && s < lostWindow.to,
    knots: kSpeedMps * 1.94384,
  });
  cleanups.push(() => receiver.stop());
  await page.waitForFunction(() => window.talvo.location().positionNow() !== null, null, { timeout: 20000 });

  const id = await startRecording(page, 'Lost fix');
  lostWindow.from = Math.floor(Date.now() / 1000) + kFixBeforeS;
  lostWindow.to = lostWindow.from + kLostS;

  // During the loss, sampled every few seconds: the card says so and the
  // recorder has no position to stamp.
  await page.waitForTimeout((lostWindow.from + 3) * 1000 - Date.now());
  await declineConsents(page);
  let looked = 0;
  while (Date.now() < (lostWindow.to - 2) * 1000) {
    const seen = await page.evaluate(() => ({
      now: window.talvo.location().positionNow(),
      card: document.querySelector('location-card [data-ref="coords"]')?.textContent,
      dot: document.querySelector('location-card [data-ref="sourceDot"]')?.dataset.state,
    }));
    assert.equal(seen.now, null, `${looked}: the recorder has no position during the loss`);
    assert.equal(seen.card, 'No fix', `${looked}: the card says the fix is lost`);
    assert.notEqual(seen.dot, 'green', `${looked}: the source dot is not green`);
    if (looked === 0 && shots) {
      for (const theme of ['dark', 'light']) {
        await page.evaluate((th) => window.talvo.theme.applyTheme(th), theme);
        await page.waitForTimeout(300);
        await page.locator('location-card').screenshot({ path: path.join(shots, `gps-lost-card-${theme}.png`) });
      }
      await page.evaluate(() => window.talvo.theme.applyTheme('dark'));
    }
    looked++;
    await page.waitForTimeout(5000);
  }
  assert.ok(looked >= 5, `looked ${looked} times during the loss`);
  await page.waitForFunction(() => window.talvo.location().positionNow() !== null, null, { timeout: 20000 });
  assert.notEqual(
    await page.evaluate(() => document.querySelector('location-card [data-ref="coords"]')?.textContent),
    'No fix',
  );
  await page.waitForTimeout(lostWindow.to * 1000 + kFixAfterS * 1000 - Date.now());

  await stopRecording(page, 30000);
  receiver.stop();

  // When the receiver said it had no fix: from its first void sentence
  // (and the moment that took to arrive) to its first fix again.
  const sent = [...receiver.sent.entries()].sort((a, b) => a[0] - b[0]);
  const lostSince = sent.find(([s]) => s === lostWindow.from)?.[1].at + kDeliveryMs;
  const regainedAt = sent.find(([s, x]) => s >= lostWindow.to && x.fix)?.[1].at;
  assert.ok(Number.isFinite(lostSince) && Number.isFinite(regainedAt), 'the receiver lost and regained its fix');
  const inLoss = (ts) => ts >= lostSince && ts < regainedAt;
  // The fixes a sample taken between `from` and `to` can hold: each second's
  // from when it was sent until the next one had arrived.
  const heldDuring = (from, to) =>
    sent
      .filter(([, x], i) => x.fix && x.at <= to && (sent[i + 1]?.[1].at ?? Infinity) + kDeliveryMs >= from)
      .map(([s]) => route(s));
  const heldAt = (ts) => heldDuring(ts, ts);
  // Within what the sentences' four decimals of minutes and the CSV's six
  // of degrees keep (a third of a metre); a second of the drive is 14 m.
  const near = (a, b) => Math.abs(a.lat - b.lat) < 3e-6 && Math.abs(a.lon - b.lon) < 3e-6;

  // The stored samples, one by one: every sample's time from the range, the
  // positioned ones from the session's track.
  const stored = await page.evaluate(async (sessionId) => {
    const parse = (v) => (typeof v === 'string' ? JSON.parse(v) : v);
    const range = parse(
      await window.talvo.invoke('get_session_range', { sessionId, fromTs: 0, toTs: Date.now() + 60_000 }),
    );
    const overview = parse(await window.talvo.invoke('get_session_overview', { sessionId }));
    return { samples: range.map((p) => p.timestamp), track: overview.gpsTrack };
  }, id);
  const positioned = new Map(stored.track.map((p) => [p.timestamp, p]));
  const lostSamples = stored.samples.filter(inLoss);
  assert.ok(lostSamples.length >= kLostS - 10, `${lostSamples.length} samples stored during the loss`);
  const when = (ms) => new Date(ms).toISOString();
  assert.deepEqual(
    lostSamples.filter((ts) => positioned.has(ts)).map((ts) => `${when(ts)} at ${positioned.get(ts).lat}`),
    [],
    `samples placed while the receiver had no fix (${when(lostSince)} to ${when(regainedAt)}; the drive ` +
      `starts at ${route(start).lat} at ${when(start * 1000)} and goes 14 m further each second)`,
  );
  assert.ok(stored.track.length >= kFixBeforeS + kFixAfterS - 10, `${stored.track.length} positioned samples`);
  for (const p of stored.track)
    assert.ok(
      heldAt(p.timestamp).some((q) => near(q, p)),
      `the sample at ${new Date(p.timestamp).toISOString()} is at ${p.lat}, ${p.lon}: not where the receiver was then`,
    );

  // The saved session reopened from the list, and its CSV: rows may be the
  // samples themselves or buckets of them, whose time is the bucket's.
  await openSavedSession(page, id);
  const download = await exportCsv(page);
  const rows = (await readFile(await download.path()))
    .toString('utf8')
    .replace(/\n$/, '')
    .split('\n')
    .slice(1)
    .map((r) => r.split(','));
  // A bucket's time is its start; its samples (and the one whose position it
  // shows) come up to its width later, well under this for a session this
  // short. A row is the same as a sample when there are no buckets.
  const kBucketMs = 1500;
  let lostRows = 0;
  let placedRows = 0;
  for (const r of rows) {
    const ts = Number(r[0]);
    const hasPosition = r[8] !== '' || r[9] !== '';
    if (inLoss(ts) && inLoss(ts + kBucketMs)) {
      lostRows++;
      assert.ok(!hasPosition, `CSV row at ${new Date(ts).toISOString()} has a position in the lost minute`);
    }
    if (!hasPosition) continue;
    placedRows++;
    const p = { lat: Number(r[8]), lon: Number(r[9]) };
    const held = heldDuring(ts - kBucketMs, ts + kBucketMs);
    assert.ok(
      held.some((q) => near(q, p)),
      `CSV row at ${new Date(ts).toISOString()} is at ${p.lat}, ${p.lon}: not where the receiver was then`,
    );
  }
  assert.ok(lostRows >= 20, `${lostRows} CSV rows in the lost minute`);
  assert.ok(placedRows >= 20, `${placedRows} CSV rows with a position`);

  await page.close();
  browser.check();
});
