// Stand-alone widgets in Chromium: the page loads only the widgets entry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, openBrowser } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  server = await startServer({
    pages: {
      '/widgets-test.html':
        '<!doctype html><html lang="en"><head><meta charset="utf-8"></head><body><div id="g"></div><script src="/__test__/widgets.js"></script></body></html>',
    },
  });
  browser = await openBrowser();
  page = await browser.newPage();
  await page.goto(`${server.origin}/widgets-test.html`);
  await page.waitForFunction(() => window.__widgets);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('speed gauge: clamped needle, value text, highest marker, reset and accessibility', async () => {
  const r = await page.evaluate(async () => {
    const g = window.__widgets.createSpeedGauge(document.getElementById('g'), { metric: 'download', maxValue: 500 });
    const el = g.getElement();
    const text = () => el.querySelector('.speed-gauge-value').textContent;
    const maxText = () => el.querySelector('.speed-gauge-max').textContent;
    const marker = () => el.querySelector('line[stroke-linecap="round"]').getAttribute('visibility');
    const tip = () => el.querySelector('polygon').getAttribute('points').split(' ')[0].split(',').map(Number);
    const labels = [...el.querySelectorAll('text')].map((t) => t.textContent);
    const start = { text: text(), max: maxText(), marker: marker() };
    g.setValue(750);
    const over = {
      text: text(),
      tip: tip(),
      max: maxText(),
      marker: marker(),
      aria: [el.getAttribute('aria-valuenow'), el.getAttribute('aria-label')],
    };
    g.setValue(99.96);
    const small = { text: text(), max: maxText() };
    g.hideMax();
    const hidden = marker();
    g.showMax();
    const shownAgain = marker();
    g.update(120.4, 50);
    await new Promise((res) => setTimeout(res, 300));
    const animated = text();
    g.reset();
    await new Promise((res) => setTimeout(res, 400));
    return {
      labels,
      start,
      over,
      small,
      hidden,
      shownAgain,
      animated,
      reset: { text: text(), max: maxText(), marker: marker(), value: g.getValue() },
    };
  });
  assert.deepEqual(r.labels, ['0', '100', '200', '300', '400', '500']);
  assert.deepEqual(r.start, { text: '0.0', max: 'MAX—', marker: 'hidden' });
  // The end of the sweep (495°, i.e. 135°) at needle length 70 from (130, 130).
  const end = (135 - 90) * (Math.PI / 180);
  assert.ok(
    Math.abs(r.over.tip[0] - (130 + 70 * Math.cos(end))) < 1e-6 &&
      Math.abs(r.over.tip[1] - (130 + 70 * Math.sin(end))) < 1e-6,
    String(r.over.tip),
  );
  assert.deepEqual([r.over.text, r.over.max, r.over.marker], ['750', 'MAX750.0', 'visible']);
  assert.deepEqual(r.over.aria, ['750', 'download speed: 750.0 Mbps']);
  assert.deepEqual(r.small, { text: '100.0', max: 'MAX750.0' });
  assert.equal(r.hidden, 'hidden');
  assert.equal(r.shownAgain, 'visible');
  assert.equal(r.animated, '120');
  assert.deepEqual(r.reset, { text: '0.0', max: 'MAX—', marker: 'hidden', value: 0 });
  browser.check();
});
