// The strip's card elements and the strip renderer in Chromium, on a page
// that holds only the cards (their templates come from the built front end).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser, distDir } from './harness.mjs';

const page0 = (
  css,
) => `<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="/${css}"></head><body>
<div id="strip-terminal-name"></div>
<metric-card id="strip-download" colour="cyan" unit="Mbps" max="300"></metric-card>
<metric-card id="strip-upload" colour="cyan" unit="Mbps" max="40"></metric-card>
<metric-card id="strip-latency" colour="yellow" unit="ms" max="100" peak-glyph="▼" value="0"></metric-card>
<metric-card id="strip-droprate" colour="green" unit="%" max="10" value="0.00"></metric-card>
<power-card id="strip-power" max="150"></power-card>
<metric-card id="strip-satellites" colour="cyan" max="30"></metric-card>
<obstruction-card id="strip-obstruction"></obstruction-card>
<strip-footer id="strip-footer"></strip-footer>
<metric-card id="plain"></metric-card>
<metric-card id="probe" label="Upload" colour="cyan" unit="Mbps" max="40"></metric-card>
<script src="/__test__/strip-cards.js"></script></body></html>`;

let server;
let browser;
let page;

before(async () => {
  // The page's own style sheet, under its hashed name.
  const css = /href="(css\/index[^"]*\.css)"/.exec(await fs.readFile(path.join(distDir, 'index.html'), 'utf8'))[1];
  server = await startServer({ pages: { '/strip-cards-test.html': page0(css) } });
  browser = await openBrowser();
  page = await browser.newPage();
  await page.goto(`${server.origin}/strip-cards-test.html`);
  await page.waitForFunction(
    () =>
      window.__strip &&
      [...document.querySelectorAll('metric-card, power-card, obstruction-card, strip-footer')].every((c) => c.mounted),
  );
  await page.evaluate(() => window.__strip.labelStrip());
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('metric card: bar capped at its maximum, meter and label, peak line, note, colours', async () => {
  const r = await page.evaluate(() => {
    const card = document.getElementById('probe');
    const read = (c = card) => ({
      value: c.querySelector('[data-ref="value"]').textContent,
      bar: c.querySelector('[data-ref="bar"]').style.width,
      now: c.querySelector('[data-ref="meter"]').getAttribute('aria-valuenow'),
      max: c.querySelector('[data-ref="meter"]').getAttribute('aria-valuemax'),
      label: c.getAttribute('aria-label'),
      role: c.getAttribute('role'),
      peak: c.querySelector('[data-ref="peakLine"]').classList.contains('hidden')
        ? null
        : c.querySelector('[data-ref="peakLine"]').textContent,
      colour: getComputedStyle(c.querySelector('[data-ref="value"]')).color,
      barColour: getComputedStyle(c.querySelector('[data-ref="bar"]')).backgroundColor,
    });
    const out = {};
    out.initial = read();
    card.setValue('55');
    out.over = read();
    card.setValue('10.5');
    card.setPeak('12.25');
    out.quarter = read();
    card.setPeak('—');
    out.textPeak = read().peak;
    const plain = document.getElementById('plain');
    plain.setAttribute('label', 'Thing');
    plain.setValue('250');
    plain.setPeak('7');
    out.plain = read(plain);
    plain.setAttribute('colour', 'mauve');
    out.unknownColour = plain.dataset.colour;
    out.colours = {};
    for (const c of ['cyan', 'yellow', 'green', 'red', 'blue', 'amber', 'emerald']) {
      plain.setAttribute('colour', c);
      const now = read(plain);
      out.colours[c] = now.colour === now.barColour ? now.colour : `${now.colour} / ${now.barColour}`;
    }
    const note = plain.querySelector('[data-ref="note"]');
    plain.setNote('GPS hardware fault');
    out.note = [note.textContent, note.classList.contains('hidden')];
    plain.setNote('');
    out.noteCleared = note.classList.contains('hidden');
    out.glyphs = [document.getElementById('strip-latency'), plain].map(
      (c) => c.querySelector('[data-ref="peakGlyph"]').textContent,
    );
    return out;
  });
  assert.deepEqual(r.initial.peak, null, 'no peak line before a peak');
  assert.equal(r.initial.value, '');
  assert.deepEqual(
    [r.over.value, r.over.bar, r.over.now, r.over.max, r.over.label, r.over.role],
    ['55', '100%', '55', '40', 'Upload: 55 Mbps', 'group'],
  );
  assert.deepEqual([r.quarter.bar, r.quarter.now, r.quarter.peak], ['26.25%', '11', '▲ 12.25 Mbps']);
  assert.equal(r.textPeak, '▲ —', 'a peak that is no number is shown as it is');
  assert.deepEqual(
    [r.plain.bar, r.plain.max, r.plain.label, r.plain.peak],
    ['100%', '100', 'Thing: 250', '▲ 7'],
    'defaults: maximum 100, no unit',
  );
  assert.equal(r.unknownColour, 'cyan');
  assert.equal(
    new Set(Object.values(r.colours)).size,
    7,
    `seven distinct colours, value and bar alike: ${JSON.stringify(r.colours)}`,
  );
  assert.deepEqual(r.note, ['GPS hardware fault', false]);
  assert.equal(r.noteCleared, true);
  assert.deepEqual(r.glyphs, ['▼', '▲']);
});

test('metric card update: the peak follows the highest value, or the lowest with lower-is-better', async () => {
  const r = await page.evaluate(() => {
    const run = (values, lower) => {
      const c = document.getElementById('plain');
      c.removeAttribute('peak');
      return values.map((v) => {
        c.update(v, lower);
        return c.getAttribute('peak');
      });
    };
    return { latency: run(['35', '30', '40'], true), sats: run(['0', '9', '12', '7'], false) };
  });
  assert.deepEqual(r.latency, ['35', '30', '30'], 'best latency 30');
  assert.deepEqual(r.sats, [null, '9', '12', '12'], 'a 0 reading sets no peak');
});

test('the strip from the live record: decimals, peaks, drop-rate colour, power, obstruction bands, footer', async () => {
  const r = await page.evaluate(() => {
    const { renderStrip, createTelemetryState } = window.__strip;
    const s = createTelemetryState();
    Object.assign(s, {
      download: 123.456,
      upload: 0,
      latency: 28.6,
      dropRate: 0.49,
      power: 47.6,
      satellites: 13.6,
      powerPeak: '52W',
      powerAvg: '45W',
      powerDaily: '1.14 kWh/day',
    });
    s.device = {
      id: 'ut-1',
      hardwareVersion: 'rev4_prod1',
      softwareVersion: '2025.1.2',
      uptime: '2h 1m',
      uptimeSeconds: 7260,
    };
    s.router.wanIp = '100.64.0.2';
    s.rawDishData = { dishGetStatus: {} };
    s.dishOnline = true;
    const peaks = { download: 200.5, upload: 0, dropRate: 0.49, power: 52, latencyBest: 21.2 };
    const a = (id, attr) => document.getElementById(id).getAttribute(attr);
    const out = { bands: [], drop: [] };
    renderStrip(s, peaks, '🇩🇪 203.0.113.7');
    out.values = ['strip-download', 'strip-upload', 'strip-latency', 'strip-droprate', 'strip-satellites'].map((id) => [
      a(id, 'value'),
      a(id, 'peak'),
    ]);
    out.power = [
      a('strip-power', 'value'),
      a('strip-power', 'peak'),
      a('strip-power', 'avg'),
      document.querySelector('#strip-power .metric-card-value').textContent,
      document.querySelector('#strip-power [data-ref="bar"]').style.width,
    ];
    out.footer = ['hardware', 'software', 'uptime', 'wan', 'public-ip'].map((k) => a('strip-footer', k));
    out.footerShown = [...document.querySelectorAll('#strip-footer dd')].map((d) => [
      d.textContent,
      d.dataset.privacy ?? '',
    ]);
    for (const drop of [0, 0.49, 0.5, 3]) {
      s.dropRate = drop;
      renderStrip(s, peaks, '');
      out.drop.push(a('strip-droprate', 'colour'));
    }
    const ob = document.getElementById('strip-obstruction');
    const card = () => [
      ob.querySelector('[data-ref="status"]').textContent,
      ob.querySelector('[data-ref="percent"]').textContent,
      ob.querySelector('[data-ref="quality"]').textContent,
      ob.querySelector('[data-ref="impact"]').textContent,
    ];
    // A record no dish answer ever reached rates and measures nothing.
    s.rawDishData = null;
    s.dishOnline = false;
    renderStrip(s, peaks, '');
    out.unseen = card();
    out.unseenValues = [
      'strip-download',
      'strip-upload',
      'strip-latency',
      'strip-droprate',
      'strip-satellites',
      'strip-power',
    ].map((id) => a(id, 'value'));
    // Peaks reset (a dish switch): no peak line stays.
    renderStrip(s, { download: 0, upload: 0, dropRate: 0, power: 0, latencyBest: Infinity }, '');
    out.resetPeaks = ['strip-download', 'strip-upload', 'strip-latency', 'strip-droprate'].map((id) => a(id, 'peak'));
    s.rawDishData = { dishGetStatus: {} };
    s.dishOnline = true;
    for (const p of [0, 0.99, 1, 5, 5.01, 10, 10.5]) {
      s.obstruction.fractionObstructed = p;
      renderStrip(s, peaks, '');
      out.bands.push([
        ob.querySelector('[data-ref="status"]').textContent,
        ob.querySelector('[data-ref="percent"]').textContent,
        ob.querySelector('[data-ref="quality"]').textContent,
        ob.querySelector('[data-ref="impact"]').textContent,
      ]);
    }
    s.selfTest = { status: 'FAILED', codes: ['GPS_ANTENNA'] };
    renderStrip(s, peaks, '');
    out.gpsNote = document.querySelector('#strip-satellites [data-ref="note"]').textContent;
    s.selfTest = { status: 'FAILED', codes: ['THERMAL'] };
    renderStrip(s, peaks, '');
    out.otherNote = document.querySelector('#strip-satellites [data-ref="note"]').textContent;
    return out;
  });
  assert.deepEqual(r.values, [
    ['123.46', '200.50'],
    ['0.00', ''],
    ['29', '21'],
    ['0.49', '0.49'],
    ['14', '14'],
  ]);
  assert.deepEqual(r.power, ['48', '52W', null, '48 watts', '32%'], "avg and daily are not the strip's to show");
  assert.deepEqual(r.footer, ['rev4_prod1', '2025.1.2', '2h 1m', '100.64.0.2', '🇩🇪 203.0.113.7']);
  assert.deepEqual(
    r.footerShown.map((d) => d[1]),
    ['', '', '', 'sensitive', 'sensitive'],
  );
  assert.deepEqual(r.drop, ['green', 'green', 'red', 'red']);
  assert.deepEqual(r.unseen, ['—', '—', '—', '']);
  // Power comes with its own event: a reading is shown even before a status.
  assert.deepEqual(r.unseenValues, ['—', '—', '—', '—', '—', '48']);
  assert.deepEqual(r.resetPeaks, ['', '', '', '']);
  assert.deepEqual(r.bands, [
    ['Clear', '0.0%', 'Excellent', 'No drops expected'],
    ['Clear', '1.0%', 'Excellent', 'No drops expected'],
    ['Minor', '1.0%', 'Good', 'Minor drops possible'],
    ['Minor', '5.0%', 'Good', 'Minor drops possible'],
    ['Significant', '5.0%', 'Moderate', 'Frequent drops likely'],
    ['Significant', '10.0%', 'Moderate', 'Frequent drops likely'],
    ['Severe', '10.5%', 'Poor', 'Severe connectivity issues'],
  ]);
  assert.equal(r.gpsNote, 'GPS hardware fault');
  assert.equal(r.otherNote, '');
});

test("terminal name: friendly names that follow the language, the user's own name, hidden while unknown", async () => {
  const r = await page.evaluate(() => {
    const { renderStrip, createTelemetryState } = window.__strip;
    const label = document.getElementById('strip-terminal-name');
    const peaks = { download: 0, upload: 0, dropRate: 0, power: 0, latencyBest: Infinity };
    const devices = { 'ut-named': { name: '<b>Roof</b> dish' } };
    return [
      ['ut-1', 'mini1_prod2'],
      ['ut-1', 'hp1_aviation_1'],
      ['ut-1', 'rev4_hp1_proto'],
      ['ut-1', 'hp1_proto1'],
      ['ut-1', 'rev4_prod3'],
      ['ut-1', 'rev3_proto2'],
      ['ut-1', 'rev2_proto3'],
      ['ut-1', 'REV1_PRE_PROD'],
      ['ut-1', 'zz9_plural'],
      ['ut-named', 'rev4_prod3'],
      ['ut-1', '—'],
    ].map(([id, hw]) => {
      const s = createTelemetryState();
      s.device.id = id;
      s.device.hardwareVersion = hw;
      renderStrip(s, peaks, '', { devices });
      return [label.textContent, label.dataset.i18n ?? null, label.style.visibility, label.children.length];
    });
  });
  assert.deepEqual(r, [
    ['Mini', 'utils.terminal.mini', 'visible', 0],
    ['HP Aviation', 'utils.terminal.hpAviation', 'visible', 0],
    ['High Performance', 'utils.terminal.highPerformance', 'visible', 0],
    ['High Performance', 'utils.terminal.highPerformance', 'visible', 0],
    ['Standard', 'utils.terminal.standard', 'visible', 0],
    ['Standard Actuated', 'utils.terminal.standardActuated', 'visible', 0],
    ['Round', 'utils.terminal.round', 'visible', 0],
    ['Round', 'utils.terminal.round', 'visible', 0],
    ['zz9_plural', null, 'visible', 0],
    ['<b>Roof</b> dish', null, 'visible', 0],
    ['', null, 'hidden', 0],
  ]);
});

test('obstruction card: initial texts, click and keys open the detail, a given status survives re-translation', async () => {
  const r = await page.evaluate(async () => {
    const { bus, i18n } = window.__strip;
    const card = document.getElementById('strip-obstruction');
    const clicks = [];
    const off = bus.on('obstruction-card:detail-click', () => clicks.push(1));
    const fresh = document.createElement('obstruction-card');
    document.body.append(fresh);
    await new Promise((res) => requestAnimationFrame(res));
    const initial = [
      fresh.querySelector('[data-ref="status"]').textContent,
      fresh.querySelector('[data-ref="percent"]').textContent,
      fresh.querySelector('[data-ref="quality"]').textContent,
    ];
    const canvas = fresh.getCanvas();
    const size = [
      canvas.width,
      canvas.height,
      getComputedStyle(canvas).borderRadius,
      Boolean(fresh.getCanvasContext()),
    ];
    card.click();
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    card.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    off();
    card.update({ status: 'Severe', percent: 12.345, quality: undefined });
    i18n.translatePage(document.body);
    const afterTranslate = [
      card.querySelector('[data-ref="status"]').textContent,
      card.querySelector('[data-ref="percent"]').textContent,
    ];
    card.setQuality(null);
    const noQuality = [
      card.querySelector('[data-ref="quality"]').textContent,
      card.querySelector('[data-ref="impact"]').textContent,
    ];
    fresh.remove();
    return {
      initial,
      size,
      clicks: clicks.length,
      role: card.getAttribute('role'),
      tab: card.tabIndex,
      title: card.querySelector('[title]')?.title,
      afterTranslate,
      noQuality,
    };
  });
  // Until the dish has answered the card rates nothing.
  assert.deepEqual(r.initial, ['—', '—', '—']);
  assert.deepEqual(r.size, [44, 44, '50%', true]);
  assert.equal(r.clicks, 2);
  assert.deepEqual([r.role, r.tab, r.title], ['button', 0, 'Click to expand']);
  assert.deepEqual(r.afterTranslate, ['Severe', '12.3%']);
  assert.deepEqual(r.noQuality, ['—', '']);
});

test('SNR thumbnail: missing and negative cells stay transparent, values follow the ramp', async () => {
  const px = await page.evaluate(() => {
    const canvas = document.getElementById('strip-obstruction').getCanvas();
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    window.__strip.renderSnrHeatmap(ctx, 44, [-1, 0.25, 1, null], 2, 2);
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    return { neg: at(14, 14), quarter: at(30, 14), one: at(14, 30), missing: at(30, 30), corner: at(0, 0) };
  });
  assert.deepEqual(px.neg, [0, 0, 0, 0]);
  assert.deepEqual(px.quarter, [245, 158, 11, 255]);
  assert.deepEqual(px.one, [0, 211, 238, 255]);
  assert.deepEqual(px.missing, [0, 0, 0, 0]);
  assert.deepEqual(px.corner, [0, 0, 0, 0], 'clipped to the circle');
  browser.check();
});

test('SNR thumbnail: a new map of the same size is drawn into the buffers of the last one', async () => {
  const r = await page.evaluate(() => {
    const canvas = document.getElementById('strip-obstruction').getCanvas();
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    window.__strip.renderSnrHeatmap(ctx, 44, [1, 1, 1, 1], 2, 2);
    // From here on: how often image data is made and a canvas resized.
    const counts = { images: 0, sizes: 0 };
    const proto = CanvasRenderingContext2D.prototype;
    const make = proto.createImageData;
    proto.createImageData = function (...args) {
      counts.images++;
      return make.apply(this, args);
    };
    const sizes = ['width', 'height'].map((k) => [k, Object.getOwnPropertyDescriptor(HTMLCanvasElement.prototype, k)]);
    for (const [k, d] of sizes)
      Object.defineProperty(HTMLCanvasElement.prototype, k, {
        ...d,
        set(v) {
          counts.sizes++;
          d.set.call(this, v);
        },
      });
    try {
      // A cell that had a colour and is now missing must not keep it.
      window.__strip.renderSnrHeatmap(ctx, 44, [0.25, -1, 1, null], 2, 2);
      const second = { quarter: at(14, 14), neg: at(30, 14), one: at(14, 30), missing: at(30, 30) };
      const same = { ...counts };
      window.__strip.renderSnrHeatmap(ctx, 44, [1, 1, 1, 1, 1, 1], 2, 3);
      return { second, same, resized: { ...counts }, wider: at(40, 14) };
    } finally {
      proto.createImageData = make;
      for (const [k, d] of sizes) Object.defineProperty(HTMLCanvasElement.prototype, k, d);
    }
  });
  assert.deepEqual(r.second, {
    quarter: [245, 158, 11, 255],
    neg: [0, 0, 0, 0],
    one: [0, 211, 238, 255],
    missing: [0, 0, 0, 0],
  });
  assert.deepEqual(r.same, { images: 0, sizes: 0 }, 'same size: no new image data, no resize');
  assert.deepEqual(r.resized, { images: 1, sizes: 1 }, 'a wider map gets buffers of its size');
  assert.deepEqual(r.wider, [0, 211, 238, 255]);
  browser.check();
});

test('the strip shows its numbers in the language chosen, and English again after switching back', async () => {
  const r = await page.evaluate(async () => {
    const { renderStrip, createTelemetryState, i18n } = window.__strip;
    const s = createTelemetryState();
    Object.assign(s, { download: 1234.5, upload: 12.5, latency: 28.6, dropRate: 0.75, power: 47.6, satellites: 13 });
    s.rawDishData = { dishGetStatus: {} };
    s.dishOnline = true;
    s.obstruction.fractionObstructed = 7.25;
    const peaks = { download: 1500.25, upload: 20, dropRate: 1.5, power: 52, latencyBest: 21.2 };
    const text = (sel) => document.querySelector(sel).textContent;
    const read = () => ({
      download: [text('#strip-download [data-ref="value"]'), text('#strip-download [data-ref="peak"]')],
      upload: document.getElementById('strip-upload').getAttribute('aria-label'),
      drop: [text('#strip-droprate [data-ref="value"]'), text('#strip-droprate [data-ref="peak"]')],
      obstruction: text('#strip-obstruction [data-ref="percent"]'),
      // What the bars and peak comparisons read stays the machine form.
      attrs: [
        document.getElementById('strip-download').getAttribute('value'),
        document.getElementById('strip-droprate').getAttribute('peak'),
      ],
    });
    renderStrip(s, peaks, '');
    const out = { en: read() };
    await i18n.changeLanguage('de');
    // A language change alone re-shows the cards' values...
    out.deBefore = read().download;
    // ...and the next reading shows the rest.
    renderStrip(s, peaks, '');
    out.de = read();
    await i18n.changeLanguage('en');
    renderStrip(s, peaks, '');
    out.back = read();
    return out;
  });
  const en = {
    download: ['1234.50', '1500.25 Mbps'],
    upload: 'Upload: 12.50 Mbps',
    drop: ['0.75', '1.50 %'],
    obstruction: '7.3%',
    attrs: ['1234.50', '1.50'],
  };
  assert.deepEqual(r.en, en);
  assert.deepEqual(r.deBefore, ['1234,50', '1500,25 Mbps']);
  assert.deepEqual(r.de, {
    download: ['1234,50', '1500,25 Mbps'],
    upload: `${r.de.upload.split(':')[0]}: 12,50 Mbps`,
    drop: ['0,75', '1,50 %'],
    obstruction: '7,3\u00a0%',
    attrs: ['1234.50', '1.50'],
  });
  assert.deepEqual(r.back, en);
});
