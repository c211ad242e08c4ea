// The page's own hover tips in Chromium with the fake bridge: the rail's,
// the live charts' expand buttons' and the disabled Reboot's, at both window
// widths: shown inside the window on hover and keyboard focus, gone on a
// press (with the pointer still there), on leaving and on Escape.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startupDone, sharedApp } from './shell-support.mjs';

const { ctx, openApp } = sharedApp();

// The shown tip's text and box, the window's size; null while none is shown.
const shownTip = (page) =>
  page.evaluate(() => {
    const box = [...document.querySelectorAll('[role="tooltip"]')].find((n) => n.checkVisibility());
    if (!box) return null;
    const r = box.getBoundingClientRect();
    return {
      text: box.textContent,
      rect: { left: r.left, right: r.right, top: r.top, bottom: r.bottom },
      win: { width: innerWidth, height: innerHeight },
    };
  });

const rectOf = (page, selector) =>
  page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }, selector);
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

const kAnchors = [
  { name: 'a rail item', selector: '.rail-item[data-item="session"]', text: 'Session (2)', label: 'Session' },
  { name: 'an expand button', selector: '[data-expand="download"]', text: 'Expand chart', label: 'Expand chart' },
  { name: 'the offline Reboot', selector: '#btn-reboot-live', text: 'Reboot unavailable', label: null },
];

for (const width of [1024, 1600]) {
  test(`hover tips at ${width} px: inside the window, off their anchor, and gone on a press`, async () => {
    const page = await openApp({ extra: { is_autostart_launch: true, dish_request: '{}', set_glance_identity: null } });
    await page.setViewportSize({ width, height: 800 });
    await startupDone(page);
    await page.waitForFunction(() => window.talvo.liveView() && document.getElementById('btn-reboot-live').disabled);
    for (const { name, selector, text, label } of kAnchors) {
      await page.mouse.move(1, 790);
      assert.equal(await shownTip(page), null, `no tip before hovering ${name}`);
      await page.hover(selector, { force: true });
      const tip = await shownTip(page);
      assert.ok(tip, `${name} shows a tip`);
      assert.ok(tip.text.startsWith(text), `${name}: ${tip.text}`);
      const { rect, win } = tip;
      assert.ok(
        rect.left >= 0 && rect.top >= 0 && rect.right <= win.width && rect.bottom <= win.height,
        `${name}'s tip inside the window: ${JSON.stringify(rect)}`,
      );
      assert.ok(!overlaps(rect, await rectOf(page, selector)), `${name}'s tip leaves it readable`);
      // No toolkit tip beside the page's own; the accessible name stays.
      const attrs = await page.evaluate((s) => {
        const n = document.querySelector(s);
        return { title: n.getAttribute('title'), label: n.getAttribute('aria-label') };
      }, selector);
      assert.deepEqual(attrs, { title: null, label }, name);
    }
    await page.mouse.move(1, 790);
    assert.equal(await shownTip(page), null, 'leaving hides the tip');

    // A click on a rail item: the tip goes at the press and stays gone while
    // the pointer rests there and the item keeps the focus.
    await page.hover('.rail-item[data-item="session"]');
    assert.ok(await shownTip(page));
    await page.click('.rail-item[data-item="session"]');
    await page.waitForFunction(
      () =>
        document.getElementById('panel-session') &&
        !document.getElementById('panel-session').classList.contains('hidden'),
    );
    await page.waitForTimeout(200);
    assert.equal(await shownTip(page), null, 'no tip over the view after the click');

    // The keyboard's focus shows the tip of the tab it reaches; Escape hides it.
    await page.keyboard.press('ArrowDown');
    const keyed = await shownTip(page);
    assert.ok(keyed?.text.startsWith('Ping Dashboard'), JSON.stringify(keyed));
    await page.keyboard.press('Escape');
    assert.equal(await shownTip(page), null);
    await page.close();
    ctx.browser.check();
  });
}
