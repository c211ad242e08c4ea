// Every text a user reads, in the user's language: `talvo --headless --serve`
// against the live fake dish and router (an outage in its history, a
// recording running), one page in English and one in each of a few other
// languages, side by side. Each page walks every view, every settings
// section and the dialogs, and collects the visible text nodes and the
// title, placeholder and aria-label of each visible element, keyed by the
// element's place in the page. A text identical to the English page's for
// the same place is an untranslated text, unless the list beside this test
// (page-language.same.mjs) names it with the reason it is the same.
// With TALVO_SCREENSHOT_DIR set the pages are also photographed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openBrowser, startServe, startFakeDevice } from './harness.mjs';
import { declineConsents } from './live-startup.mjs';
import { sameInEveryLanguage, sameIn, isQuantity } from './page-language.same.mjs';

const kLanguages = ['de', 'ja', 'th', 'pl'];
const shots = process.env.TALVO_SCREENSHOT_DIR || null;

const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse()) await c().catch(() => {});
});

// Runs in the page: the visible texts under `root`, keyed by place. A place
// is the element's path from the nearest ancestor with an id (tag and rank
// among its siblings of that tag), then the text node's rank or the
// attribute's name.
function collectTexts(rootSelector) {
  const root = document.querySelector(rootSelector) || document.body;
  const out = {};
  const shown = (el) =>
    el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
  const placeOf = (el) => {
    const parts = [];
    for (let e = el; e && e !== document.documentElement; e = e.parentElement) {
      if (e.id) {
        parts.unshift(`#${e.id}`);
        break;
      }
      let rank = 1;
      for (let s = e.previousElementSibling; s; s = s.previousElementSibling) if (s.tagName === e.tagName) rank++;
      parts.unshift(`${e.tagName.toLowerCase()}${rank}`);
    }
    return parts.join('>');
  };
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const ranks = new Map();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    if (!el || ['SCRIPT', 'STYLE', 'TEMPLATE', 'NOSCRIPT'].includes(el.tagName)) continue;
    // A <pre> holds raw device or tool output (the debug view's telemetry
    // dump), shown as the device gives it in every language.
    if (el.closest('pre')) continue;
    const text = n.textContent.replace(/\s+/g, ' ').trim();
    if (!text || !shown(el)) continue;
    const rank = (ranks.get(el) ?? 0) + 1;
    ranks.set(el, rank);
    out[`${placeOf(el)}/${rank}`] = text;
  }
  for (const el of root.querySelectorAll('[title], [placeholder], [aria-label]')) {
    if (!shown(el)) continue;
    for (const attr of ['title', 'placeholder', 'aria-label']) {
      const text = (el.getAttribute(attr) || '').replace(/\s+/g, ' ').trim();
      if (text) out[`${placeOf(el)}@${attr}`] = text;
    }
  }
  return out;
}

const settle = (page, ms = 250) => page.waitForTimeout(ms);

// The places to read, each reached from the live view: every view, every
// settings section, the dialogs a user opens from them.
const kViews = ['live', 'session', 'network', 'tools', 'devices', 'router', 'starlink', 'alerts', 'debug'];
const kSettingsSections = [
  'settings-general',
  'settings-data',
  'settings-display',
  'settings-notifications',
  'settings-weather',
  'settings-geolocation',
  'settings-ping',
  'settings-network',
  'settings-about',
];

async function switchView(page, view) {
  await page.evaluate((v) => window.talvo.controller().switchView(v), view);
  await page.waitForFunction((v) => document.getElementById(`panel-${v}`)?.checkVisibility(), view, {
    timeout: 60000,
  });
}

// Brings the page through the splash in `language` to the live view.
async function start(page, url, language) {
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 60000 });
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 40000 });
  await page.evaluate((code) => document.querySelector('app-splash')._chooseLanguage(code), language);
  await page.click('app-splash [data-ref="enter"]');
  await page.waitForFunction(
    () => {
      for (const b of document.querySelectorAll('[data-choice="decline"]')) if (b.checkVisibility()) b.click();
      return document.documentElement.dataset.startup === 'done';
    },
    null,
    { timeout: 40000, polling: 200 },
  );
  await page.waitForFunction(() => document.getElementById('strip-download')?.getAttribute('value') !== null, null, {
    timeout: 20000,
  });
}

// Walks the page; answers { place: text } per stop.
async function walk(page, language) {
  const seen = {};
  const read = async (stop, root = 'body') => {
    await declineConsents(page);
    seen[stop] = await page.evaluate(collectTexts, root);
  };
  const photograph = async (name) => {
    if (shots && (language === 'de' || language === 'ja')) {
      await page.bringToFront();
      await page.screenshot({ path: path.join(shots, `${name}-${language}.png`), timeout: 60000 });
    }
  };
  for (const view of kViews) {
    await switchView(page, view);
    await settle(page, view === 'starlink' ? 1500 : 400);
    await read(`view ${view}`);
    if (['router', 'starlink', 'alerts'].includes(view)) await photograph(view);
    // The satellites view's information panels, one open at a time.
    if (view === 'starlink')
      for (const panel of ['sat', 'polar', 'shells', 'imagery', 'perf']) {
        // Through the DOM: the globe's loading notice lies over the
        // toggles while a busy machine draws its first frames.
        await page.$eval(`#starlink-${panel}-info-toggle`, (b) => b.click());
        await settle(page, 200);
        await read(`view starlink, ${panel} information`, `#starlink-${panel}-info`);
      }
  }
  // The dialogs, each opened as a user opens it and closed with Escape.
  const dialogs = [
    [
      'chart',
      () => page.evaluate(() => document.querySelector('.live-chart-expand[data-expand="download"]').click()),
      'live',
    ],
    ['obstruction', () => page.evaluate(() => window.talvo.obstructionModal().open()), 'live'],
    ['location', () => page.evaluate(() => window.talvo.bus.emit('location-card:map-click')), 'live'],
    ['markers', () => page.evaluate(() => window.talvo.bus.emit('session:open-markers-settings')), 'session'],
  ];
  // A dialog read as a user opens it and closed with Escape. Five pages
  // share one browser: a key may reach a page whose focus is elsewhere, so
  // what is still open is then closed as a user would, by its button.
  const readDialog = async ([name, open, view]) => {
    await switchView(page, view);
    await open();
    await settle(page, 600);
    await read(`dialog ${name}`);
    await page.keyboard.press('Escape');
    await settle(page, 200);
    await page.evaluate(() =>
      document.querySelectorAll('.talvo-dialog:not(.hidden) [data-ref="close"]').forEach((b) => b.click()),
    );
    await settle(page, 200);
  };
  for (const dialog of dialogs) await readDialog(dialog);
  // A recording: the session view while it runs, its stop question and the
  // view once it stopped, then the report's options for it and the tools'
  // iPerf servers, each opened as a user opens them.
  await switchView(page, 'session');
  await page.click('#btn-session-record');
  await page.waitForFunction(() => window.talvo.session().isRecording(), null, { timeout: 30000 });
  await settle(page, 6000);
  await read('session recording');
  await page.click('#btn-session-record');
  await page.waitForSelector('#session-stop-confirm.visible [data-ref="confirm"]', { timeout: 30000 });
  await read('dialog session stop');
  await page.click('#session-stop-confirm [data-ref="confirm"]');
  await page.waitForFunction(() => !window.talvo.session().isRecording() && window.talvo.session().summary(), null, {
    timeout: 60000,
  });
  await settle(page, 800);
  await read('session recorded');
  const more = [
    [
      'report options',
      async () => {
        await page.click('#btn-session-export');
        await page.click('#session-export-menu [data-export="pdf"]');
        await page.waitForSelector('#report-options-modal:not(.hidden)', { timeout: 30000 });
      },
      'session',
    ],
    [
      'iperf servers',
      async () => {
        await page.click('.tools-tab[data-tool="iperf"]');
        await page.click('[data-ref="iperf-manage"]');
        await page.waitForSelector('#iperf-servers-modal:not(.hidden)', { timeout: 30000 });
      },
      'tools',
    ],
  ];
  for (const dialog of more) await readDialog(dialog);
  await switchView(page, 'settings');
  for (const section of kSettingsSections) {
    await page.evaluate((s) => document.querySelector(`.settings-nav-item[data-section="${s}"]`).click(), section);
    await settle(page);
    await read(`settings ${section}`);
  }
  // Data Storage after a clean-up, with its result.
  await page.evaluate(() => document.querySelector('.settings-nav-item[data-section="settings-data"]').click());
  await page.evaluate(() => document.getElementById('data-btn-cleanup').click());
  await page.waitForFunction(() => document.getElementById('data-cleanup-result')?.textContent, null, {
    timeout: 60000,
  });
  await read('settings data after maintenance');
  await photograph('data-storage');
  return seen;
}

test(
  'every visible text differs from the English page in German, Japanese, Thai and Polish, but for the reviewed list',
  { timeout: 540_000 },
  async (t) => {
    const fake = await startFakeDevice('live', { args: ['--outage', 'OBSTRUCTED:120'] });
    if (!fake) {
      t.skip('fake_device is not built in this tree');
      return;
    }
    cleanups.push(() => fake.close());
    const serve = await startServe({
      env: { TALVO_DISH_ADDRESS: `http://${fake.dish}`, TALVO_ROUTER_ADDRESS: `http://${fake.router}` },
    });
    cleanups.push(() => serve.close());
    const browser = await openBrowser();
    cleanups.push(() => browser.close());
    // The globe's imagery from the page itself: the dark theme's default
    // layer is an outside host.
    await browser.context.addInitScript(() => {
      try {
        localStorage.setItem('talvo-cesium-imagery', 'local');
      } catch {
        // A page without storage (about:blank) has no globe either.
      }
    });
    const began = Date.now();

    // Photographs are of German and Japanese only.
    const languages = ['en', ...(shots ? ['de', 'ja'] : kLanguages)];
    const pages = await Promise.all(languages.map(() => browser.newPage()));
    const walkOne = async (code, i) => {
      await start(pages[i], serve.url, code);
      return walk(pages[i], code);
    };
    // Side by side; one after the other when photographing, since a page
    // behind others may wait long for its fonts before a screenshot.
    const walks = [];
    if (shots) for (const [i, code] of languages.entries()) walks.push(await walkOne(code, i));
    else walks.push(...(await Promise.all(languages.map(walkOne))));
    const english = walks[0];
    // One line per untranslated text and place, at the first stop it was seen.
    const faults = new Map();
    for (const [i, code] of languages.slice(1).entries()) {
      for (const [stop, texts] of Object.entries(walks[i + 1])) {
        for (const [place, text] of Object.entries(texts)) {
          if (english[stop]?.[place] !== text) continue;
          if (isQuantity(text, code)) continue;
          if (sameInEveryLanguage.has(text) || sameIn[code]?.has(text)) continue;
          const id = `[${code}] ${place}: ${JSON.stringify(text)}`;
          if (!faults.has(id)) faults.set(id, `${id} (${stop})`);
        }
      }
    }
    console.log(`[page-language] walked ${languages.length} pages in ${Date.now() - began} ms`);
    assert.deepEqual([...faults.values()], []);
    browser.check();
  },
);
