// The core modules in Chromium: components, templates, dialogs, focus and
// announcements. The page loads only the core test entry and the style sheet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { startServer, openBrowser, distDir } from './harness.mjs';

let server;
let browser;
let page;

before(async () => {
  const index = await fs.readFile(path.join(distDir, 'index.html'), 'utf8');
  const css = /href="(css\/index-[^"]+\.css)"/.exec(index)[1];
  server = await startServer({
    pages: {
      '/core-test.html': `<!doctype html><html lang="en"><head><meta charset="utf-8"><link rel="stylesheet" href="${css}"></head><body><script src="/__test__/core.js"></script></body></html>`,
    },
  });
  browser = await openBrowser();
  page = await browser.newPage();
  await page.goto(`${server.origin}/core-test.html`);
  await page.waitForFunction(() => window.__core);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

test('component mount: refs, actions, bindings, attribute changes and clean-up on removal', async () => {
  const result = await page.evaluate(async () => {
    const { BaseComponent, bus } = window.__core;
    const calls = [];
    class TestThing extends BaseComponent {
      static tagName = 'test-thing';
      static get observedAttributes() {
        return ['label'];
      }
      onMount() {
        calls.push('mount');
        this.on('test:ping', () => calls.push('bus'));
        this.listen(document, 'custom-doc', () => calls.push('doc'));
      }
      onUnmount() {
        calls.push('unmount');
      }
      onAttributeChanged(name, oldV, newV) {
        calls.push(`attr:${name}:${oldV}->${newV}`);
      }
      handleClick() {
        calls.push('click');
      }
      handleKey() {
        calls.push('key');
      }
    }
    TestThing.register();
    TestThing.register();
    const el = document.createElement('test-thing');
    el.setAttribute('label', 'first');
    el.innerHTML = `
      <span data-ref="dup" id="one"></span><span data-ref="dup" id="two"></span>
      <button data-ref="btn" data-action="click:handleClick; keydown:handleKey; mouseover:noSuchMethod"></button>
      <b data-bind="label"></b><i data-bind="label"></i>`;
    document.body.appendChild(el);
    await new Promise((r) => setTimeout(r, 0));
    const out = {};
    out.mounted = el.mounted;
    out.dup = el.ref('dup').id;
    out.missingRef = el.ref('nothing');
    out.boundAtMount = [...el.querySelectorAll('[data-bind]')].map((n) => n.textContent);
    el.ref('btn').click();
    el.ref('btn').dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    el.ref('btn').dispatchEvent(new MouseEvent('mouseover'));
    el.setAttribute('label', '<em>second</em>');
    el.setAttribute('label', '<em>second</em>');
    out.boundAfter = el.querySelector('b').innerHTML;
    bus.emit('test:ping');
    document.dispatchEvent(new Event('custom-doc'));
    const btn = el.ref('btn');
    el.remove();
    out.mountedAfterRemove = el.mounted;
    btn.click();
    bus.emit('test:ping');
    document.dispatchEvent(new Event('custom-doc'));
    out.busListeners = bus.listenerCount('test:ping');
    out.calls = calls;
    return out;
  });
  assert.equal(result.mounted, true);
  assert.equal(result.dup, 'two', 'a later duplicate ref replaces the earlier one');
  assert.equal(result.missingRef, null);
  assert.deepEqual(result.boundAtMount, ['first', 'first']);
  assert.equal(result.boundAfter, '&lt;em&gt;second&lt;/em&gt;', 'bindings are text');
  assert.equal(result.mountedAfterRemove, false);
  assert.equal(result.busListeners, 0);
  assert.deepEqual(result.calls, [
    'mount',
    'click',
    'key',
    'attr:label:first-><em>second</em>',
    'bus',
    'doc',
    'unmount',
  ]);
});

test('a failed template is logged and mounting goes on', async () => {
  const result = await page.evaluate(async () => {
    const { BaseComponent } = window.__core;
    const logs = [];
    const warn = console.warn;
    const error = console.error;
    console.warn = (...a) => logs.push(String(a[0]));
    console.error = (...a) => logs.push(String(a[0]));
    try {
      class Broken extends BaseComponent {
        static tagName = 'broken-thing';
        static templateName = 'components/does-not-exist';
        onMount() {
          this.mountedFlag = true;
        }
      }
      Broken.register();
      const el = document.createElement('broken-thing');
      document.body.appendChild(el);
      for (let i = 0; i < 50 && !el.mounted; i++) await new Promise((r) => setTimeout(r, 20));
      return { mounted: el.mounted, logs };
    } finally {
      console.warn = warn;
      console.error = error;
    }
  });
  assert.equal(result.mounted, true);
  assert.ok(result.logs.includes('[TemplateLoader] Failed to load template "components/does-not-exist":'));
  assert.ok(result.logs.includes('[broken-thing] Failed to render template:'));
});

test('template loader: exact messages, cache, and mount-once loading a dialog once', async () => {
  const before = server.requests.filter((p) => p === '/templates/components/app-modal.html').length;
  const result = await page.evaluate(async () => {
    const { templates } = window.__core;
    const out = {};
    try {
      templates.getCachedTemplate('modals/chart-modal');
    } catch (e) {
      out.uncached = e.message;
    }
    const error = console.error;
    console.error = () => {};
    try {
      await templates.loadTemplate('views/nope');
    } catch (e) {
      out.missing = e.message;
    } finally {
      console.error = error;
    }
    out.missingCached = templates.hasCachedTemplate('views/nope');
    const host = document.createElement('div');
    host.innerHTML = '<div id="app-modal"></div>';
    const first = await templates.mountOnce('components/app-modal', document.body);
    const second = await templates.mountOnce('components/app-modal', document.body);
    out.sameElement = first === second;
    out.firstIsNullBecauseNoId = first === null;
    out.isMounted = templates.isMounted('components/app-modal');
    out.cached = templates.hasCachedTemplate('components/app-modal');
    const frag = templates.createFragment('  <p>a</p><p>b</p>  ');
    out.fragmentChildren = frag.childNodes.length;
    return out;
  });
  assert.equal(result.uncached, 'Template "modals/chart-modal" not in cache. Call loadTemplate() first.');
  assert.equal(result.missing, 'Template not found: ./templates/views/nope.html (404)');
  assert.equal(result.missingCached, false);
  assert.equal(result.isMounted, true);
  assert.equal(result.cached, true);
  assert.equal(result.fragmentChildren, 2);
  const after = server.requests.filter((p) => p === '/templates/components/app-modal.html').length;
  assert.ok(after - before <= 1, 'mount-once of the same name twice loads it at most once');
});

test('app-modal: open, close, Escape, backdrop, size and the bus events', async () => {
  const result = await page.evaluate(async () => {
    const { AppModal, bus } = window.__core;
    AppModal.register();
    const events = [];
    bus.on('app-modal:open', (p) => events.push(['open', p.id]));
    bus.on('app-modal:close', (p) => events.push(['close', p.id]));
    const make = async (id, attrs = '') => {
      const holder = document.createElement('div');
      holder.innerHTML = `<app-modal id="${id}" title="Hello &lt;b&gt;" width="30rem" ${attrs}><p class="inside">Body</p></app-modal>`;
      document.body.appendChild(holder);
      const m = holder.firstElementChild;
      for (let i = 0; i < 50 && !m.mounted; i++) await new Promise((r) => setTimeout(r, 20));
      return m;
    };
    const out = {};
    const m = await make('m1');
    out.title = m.querySelector('[data-bind="title"]').textContent;
    out.width = m.ref('panel').style.getPropertyValue('--modal-width');
    out.contentMoved = m.getContent().querySelector('.inside') !== null;
    out.hiddenAtStart = m.ref('wrapper').classList.contains('hidden');
    m.open();
    out.openAfterOpen = m.isOpen();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    out.openAfterEscape = m.isOpen();
    m.open();
    m.querySelector('.app-modal-backdrop').click();
    out.openAfterBackdrop = m.isOpen();
    m.setAttribute('height', '50vh');
    out.height = m.ref('panel').style.getPropertyValue('--modal-height');
    m.setTitle('New title');
    out.newTitle = m.querySelector('[data-bind="title"]').textContent;
    m.showFooter('<button class="ok">OK</button>');
    out.footerShown = !m.ref('footer').classList.contains('hidden');
    m.hideFooter();
    out.footerHidden = m.ref('footer').classList.contains('hidden');

    const sticky = await make('m2', 'no-escape-close no-backdrop-close');
    sticky.open();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    sticky.querySelector('.app-modal-backdrop').click();
    out.stickyOpen = sticky.isOpen();
    sticky.querySelector('.app-modal-close').click();
    out.stickyClosedByButton = !sticky.isOpen();
    sticky.toggle();
    out.toggled = sticky.isOpen();
    sticky.toggle();
    out.events = events;
    return out;
  });
  assert.equal(result.title, 'Hello <b>');
  assert.equal(result.width, '30rem');
  assert.equal(result.height, '50vh');
  assert.equal(result.contentMoved, true);
  assert.equal(result.hiddenAtStart, true);
  assert.equal(result.openAfterOpen, true);
  assert.equal(result.openAfterEscape, false);
  assert.equal(result.openAfterBackdrop, false);
  assert.equal(result.newTitle, 'New title');
  assert.equal(result.footerShown, true);
  assert.equal(result.footerHidden, true);
  assert.equal(result.stickyOpen, true);
  assert.equal(result.stickyClosedByButton, true);
  assert.equal(result.toggled, true);
  assert.deepEqual(result.events, [
    ['open', 'm1'],
    ['close', 'm1'],
    ['open', 'm1'],
    ['close', 'm1'],
    ['open', 'm2'],
    ['close', 'm2'],
    ['open', 'm2'],
    ['close', 'm2'],
  ]);
});

test('confirm resolves true only on its confirm button; message and title stay text', async () => {
  const outcomes = {};
  for (const how of ['confirm', 'cancel', 'escape', 'backdrop']) {
    outcomes[how] = await page.evaluate(async (how) => {
      const { dialogs } = window.__core;
      const p = dialogs.showConfirm('Line one\n<img src=x onerror="window.__pwned=1">', {
        title: '<b>Reboot?</b>',
        danger: true,
      });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const root = document.querySelector('.talvo-dialog');
      const info = {
        focused: document.activeElement?.dataset.ref,
        title: root.querySelector('.talvo-dialog-title').textContent,
        imgs: root.querySelectorAll('img').length,
        danger: root.querySelector('[data-ref="confirm"]').classList.contains('btn-danger'),
        labels: [...root.querySelectorAll('button')].map((b) => b.textContent),
      };
      if (how === 'confirm') root.querySelector('[data-ref="confirm"]').click();
      if (how === 'cancel') root.querySelector('[data-ref="cancel"]').click();
      if (how === 'escape') document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      if (how === 'backdrop') root.querySelector('.talvo-dialog-backdrop').click();
      info.value = await p;
      info.removed = document.querySelector('.talvo-dialog') === null;
      info.pwned = window.__pwned === 1;
      return info;
    }, how);
  }
  assert.equal(outcomes.confirm.value, true);
  assert.equal(outcomes.cancel.value, false);
  assert.equal(outcomes.escape.value, false);
  assert.equal(outcomes.backdrop.value, false);
  for (const o of Object.values(outcomes)) {
    assert.equal(o.focused, 'cancel', 'focus starts on the cancel button');
    assert.equal(o.title, '<b>Reboot?</b>');
    assert.equal(o.imgs, 0);
    assert.equal(o.pwned, false);
    assert.equal(o.danger, true);
    assert.deepEqual(o.labels, ['Cancel', 'OK']);
    assert.equal(o.removed, true);
  }
  const alert = await page.evaluate(async () => {
    const { dialogs } = window.__core;
    const p = dialogs.showAlert('Saved', { okLabel: 'Fine' });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const focused = document.activeElement?.textContent;
    const bigText = document.querySelector('.talvo-dialog .talvo-dialog-message').classList.contains('text-lg');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await p;
    return { focused, bigText, gone: !document.querySelector('.talvo-dialog') };
  });
  assert.deepEqual(alert, { focused: 'Fine', bigText: true, gone: true });
});

test('focus trap wraps Tab and Shift+Tab and returns focus; announcer repeats a message', async () => {
  const trap = await page.evaluate(async () => {
    const { a11y } = window.__core;
    const outside = document.createElement('button');
    outside.textContent = 'outside';
    document.body.appendChild(outside);
    outside.focus();
    const box = document.createElement('div');
    box.innerHTML = `<button id="f1">1</button><input id="f2"><button id="f3" disabled>3</button>
      <div aria-hidden="true"><button id="f4">4</button></div><a id="f5" href="#x">5</a><span id="f6" tabindex="-1">6</span>`;
    document.body.appendChild(box);
    const t = a11y.createFocusTrap(box);
    t.activate();
    await new Promise((r) => requestAnimationFrame(r));
    const out = { initial: document.activeElement.id };
    out.focusable = a11y.focusableElements(box).map((e) => e.id);
    document.getElementById('f5').focus();
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    out.afterTabOnLast = document.activeElement.id;
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true }));
    out.afterShiftTabOnFirst = document.activeElement.id;
    t.deactivate();
    out.returned = document.activeElement === outside;
    box.remove();
    outside.remove();
    return out;
  });
  assert.deepEqual(trap, {
    initial: 'f1',
    focusable: ['f1', 'f2', 'f5'],
    afterTabOnLast: 'f1',
    afterShiftTabOnFirst: 'f5',
    returned: true,
  });

  const spoken = await page.evaluate(async () => {
    const { a11y, bus } = window.__core;
    a11y.initAnnouncer();
    const region = document.getElementById('a11y-announcer');
    const seen = [];
    new MutationObserver(() => seen.push(region.textContent)).observe(region, {
      childList: true,
      characterData: true,
      subtree: true,
    });
    a11y.announce('Connection lost');
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    a11y.announce('Connection lost');
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    bus.emit('a11y:announce', { message: 'Outage', priority: 'assertive' });
    bus.emit('a11y:announce', { message: '' });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const alertRegion = document.getElementById('a11y-alert');
    return {
      writes: seen.filter((s) => s === 'Connection lost').length,
      politeRole: region.getAttribute('role') + '/' + region.getAttribute('aria-live'),
      alert: alertRegion.textContent,
      alertRole: alertRegion.getAttribute('role') + '/' + alertRegion.getAttribute('aria-live'),
      regions: document.querySelectorAll('#a11y-announcer').length,
    };
  });
  assert.deepEqual(spoken, {
    writes: 2,
    politeRole: 'status/polite',
    alert: 'Outage',
    alertRole: 'alert/assertive',
    regions: 1,
  });
});

test('inline status and busy buttons', async () => {
  const result = await page.evaluate(() => {
    const { inline } = window.__core;
    const box = document.createElement('div');
    document.body.appendChild(box);
    const r1 = inline.setInlineStatus(box, { type: 'error', messageKey: 'common.error' });
    const first = {
      text: r1.textContent,
      type: r1.dataset.statusType,
      hidden: r1.classList.contains('hidden'),
      live: r1.getAttribute('aria-live'),
    };
    const r2 = inline.setInlineStatus(box, { message: '<b>x</b>' });
    const second = { same: r1 === r2, text: r2.textContent, type: r2.dataset.statusType, html: r2.innerHTML };
    inline.setInlineStatus(box, { message: '' });
    const cleared = { hidden: r2.classList.contains('hidden'), text: r2.textContent };
    const b = document.createElement('button');
    b.textContent = 'Run';
    box.appendChild(b);
    inline.setBusy(b, true, 'common.loading');
    const busy = {
      text: b.textContent,
      disabled: b.disabled,
      cls: b.classList.contains('is-busy'),
      aria: b.getAttribute('aria-busy'),
    };
    inline.setBusy(b, false);
    const idle = {
      text: b.textContent,
      disabled: b.disabled,
      cls: b.classList.contains('is-busy'),
      aria: b.getAttribute('aria-busy'),
    };
    box.remove();
    return { first, second, cleared, busy, idle };
  });
  assert.deepEqual(result.first, { text: 'Error', type: 'error', hidden: false, live: 'polite' });
  assert.deepEqual(result.second, { same: true, text: '<b>x</b>', type: 'info', html: '&lt;b&gt;x&lt;/b&gt;' });
  assert.deepEqual(result.cleared, { hidden: true, text: '' });
  assert.deepEqual(result.busy, { text: 'Loading…', disabled: true, cls: true, aria: 'true' });
  assert.deepEqual(result.idle, { text: 'Run', disabled: false, cls: false, aria: null });
  browser.check();
});
