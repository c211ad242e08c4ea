// Every text a user reads, in the user's language: `talvo --headless --serve`
// against the live fake dish and router (an outage in its history, a
// recording running), one page in English and one in each of a few other
// languages, side by side. Each page walks every view, every settings
// section and the dialogs, and collects the visible text nodes and the
// title, placeholder and aria-label of each visible element, keyed by the
// element's place in the page. A text identical to the English page's for
// the same place is an untranslated text, unless the list beside this test
// (page-language.same.mjs) names it with the reason it is the same.
// The weather card and dialog need a key in the secret store and a reply:
// this file runs inside a private D-Bus session with a keyring of its own
// (tests/host/with-keyring.sh), the weather service faked on loopback.
// With TALVO_SCREENSHOT_DIR set the pages are also photographed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeWeather } from './fake-weather.mjs';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openBrowser, startServe, startFakeDevice } from '../browser/harness.mjs';
import { sameInEveryLanguage, sameIn, isQuantity, isGivenName } from './page-language.same.mjs';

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
let weatherTurn = Promise.resolve();

// The weather service: the current weather for the one key, rain and wind
// enough that the dialog shows its risks.
const kWeatherKey = 'page-language-weather-key';
const kWeatherReply = {
  coord: { lon: -3.1715, lat: 55.9761 },
  weather: [{ id: 501, main: 'Rain', description: 'moderate rain', icon: '10d' }],
  main: { temp: 7.4, feels_like: 4.9, temp_min: 6.1, temp_max: 8.2, pressure: 1004, humidity: 87 },
  visibility: 8000,
  wind: { speed: 12.5, deg: 230, gust: 17.8 },
  rain: { '1h': 3.4 },
  clouds: { all: 75 },
  dt: 1765800000,
  sys: { sunrise: 1765785600, sunset: 1765813200 },
  name: 'Leith',
};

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

// The satellites view read once its globe and elements are loaded (or its
// failure is shown), not while it still says it is loading.
const globeReady = (page) =>
  page.waitForFunction(
    () => {
      const layer = document.getElementById('starlink-loading');
      return !layer || layer.classList.contains('hidden') || layer.classList.contains('is-error');
    },
    null,
    { timeout: 120000 },
  );

// The language chosen as a user chooses it in Settings, General.
// The section may draw its picker again while it fills: the list opened
// and the choice pressed through the DOM, again until the page takes it.
async function chooseLanguage(page, code) {
  await switchView(page, 'settings');
  await page.evaluate(() => document.querySelector('.settings-nav-item[data-section="settings-general"]').click());
  const until = Date.now() + 30000;
  while (!(await page.evaluate((c) => document.documentElement.lang === c, code))) {
    if (Date.now() > until) throw new Error(`the language ${code} was not taken`);
    await page.evaluate((c) => {
      document.querySelector('#setting-language .language-picker-button')?.click();
      document.querySelector(`#setting-language button[data-code="${c}"]`)?.click();
    }, code);
    await settle(page, 500);
  }
}

async function switchView(page, view) {
  await page.evaluate((v) => window.talvo.controller().switchView(v), view);
  await page.waitForFunction((v) => document.getElementById(`panel-${v}`)?.checkVisibility(), view, {
    timeout: 60000,
  });
}

// Declines the consent questions on screen; answers the texts of each
// question read before it was declined, by its dialog's id.
async function declineConsents(page) {
  const asked = await page.evaluate(() =>
    [...document.querySelectorAll('[data-choice="decline"]')]
      .filter((b) => b.checkVisibility())
      .map((b) => b.closest('[id]')?.id || ''),
  );
  const read = {};
  for (const id of asked) {
    if (id) read[`dialog ${id}`] = await page.evaluate(collectTexts, `#${id}`);
    await page.evaluate((i) => {
      const scope = (i && document.getElementById(i)) || document;
      for (const b of scope.querySelectorAll('[data-choice="decline"]')) if (b.checkVisibility()) b.click();
    }, id);
  }
  return read;
}

// Brings the page through the splash in `language` to the live view;
// answers the texts of the splash and of the questions asked on the way.
async function start(page, url, language) {
  await page.goto(url, { waitUntil: 'domcontentloaded', timeout: 60000 });
  await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 40000 });
  // Chosen as a user chooses it, in the splash's picker.
  if (language !== 'en') {
    await page.click('app-splash language-picker [data-ref="button"]');
    await page.click(`app-splash language-picker button[data-code="${language}"]`);
  }
  await page.waitForFunction((code) => document.documentElement.lang === code, language, { timeout: 20000 });
  await settle(page, 300);
  const seen = { splash: await page.evaluate(collectTexts, 'app-splash') };
  await page.click('app-splash [data-ref="enter"]');
  const until = Date.now() + 40000;
  while (!(await page.evaluate(() => document.documentElement.dataset.startup === 'done'))) {
    if (Date.now() > until) throw new Error(`[${language}] start-up did not finish`);
    Object.assign(seen, await declineConsents(page));
    await settle(page, 200);
  }
  await page.waitForFunction(() => document.getElementById('strip-download')?.getAttribute('value') !== null, null, {
    timeout: 20000,
  });
  return seen;
}

// Walks the page; answers { place: text } per stop. A page in another
// language first draws every view in English and then takes its language
// back in Settings, as a user who changes the language does: what a view
// drew before the change must not stay in English after it.
async function walk(page, language, seen) {
  if (language !== 'en') {
    await chooseLanguage(page, 'en');
    for (const view of kViews) {
      await switchView(page, view);
      if (view === 'starlink') await globeReady(page);
      await settle(page, 400);
    }
    await chooseLanguage(page, language);
  }
  const read = async (stop, root = 'body') => {
    Object.assign(seen, await declineConsents(page));
    seen[stop] = await page.evaluate(collectTexts, root);
  };
  // Each tab of the tab lists under `root` in turn, then the first again.
  const readTabs = async (stop, root) => {
    const count = await page.$$eval(`${root} [role="tab"]`, (tabs) => tabs.length);
    for (let i = 0; i < count; i++) {
      const shown = await page.$$eval(
        `${root} [role="tab"]`,
        (tabs, n) => {
          if (!tabs[n].checkVisibility() || tabs[n].disabled) return false;
          tabs[n].click();
          return true;
        },
        i,
      );
      if (!shown) continue;
      await settle(page, 400);
      await read(`${stop}, tab ${i + 1}`);
    }
    await page.$$eval(`${root} [role="tab"]`, (tabs) => tabs.find((b) => b.checkVisibility())?.click());
    await settle(page, 200);
  };
  const photograph = async (name) => {
    if (shots && (language === 'de' || language === 'ja')) {
      await page.bringToFront();
      await page.screenshot({ path: path.join(shots, `${name}-${language}.png`), timeout: 60000 });
    }
  };
  // The weather on, with its key through the secret store, as a user turns
  // it on in Settings; the card on the live view then fills from the fake.
  await switchView(page, 'settings');
  await page.waitForFunction(
    () => Number(document.getElementById('panel-settings')?.dataset.settingsShown) >= 1,
    null,
    { timeout: 30000 },
  );
  await page.evaluate(() => document.querySelector('.settings-nav-item[data-section="settings-weather"]').click());
  await page.waitForSelector('#settings-weather:not(.hidden)', { timeout: 30000 });
  // One page at a time: the pages share the one secret store, and a key
  // read while another page writes it may come back as it was.
  const turn = weatherTurn;
  let done;
  weatherTurn = new Promise((resolve) => (done = resolve));
  await turn;
  let saved;
  try {
    if (!(await page.isChecked('#weather-enabled'))) await page.check('#weather-enabled');
    await page.waitForSelector('#weather-settings:not(.hidden)');
    // The section fills the field from the store once it has read it.
    await settle(page, 500);
    await page.fill('#weather-api-key', kWeatherKey);
    await page.click('#btn-save-weather');
    // The keyring's daemon answers late on a full machine.
    await page.waitForSelector('#weather-save-status:not(.hidden)', { timeout: 120000 });
    saved = await page.$eval('#weather-save-status', (n) => [n.dataset.statusType, n.textContent]);
  } finally {
    done();
  }
  assert.equal(saved[0], 'success', `[${language}] weather: ${saved[1]}`);
  // The weather is fetched for the dish's position, which may come after
  // the first try: refreshed as a user refreshes the card until it shows.
  await switchView(page, 'live');
  const until = Date.now() + 90000;
  while (!(await page.evaluate(() => document.getElementById('weather-widget')?.getAttribute('temp')?.includes('7')))) {
    if (Date.now() > until) {
      const state = await page.evaluate(() => ({
        card: document.getElementById('weather-widget')?.outerHTML.slice(0, 300),
        position: document.querySelector('location-card [data-ref="coords"]')?.textContent,
      }));
      throw new Error(`[${language}] the weather card stayed empty: ${JSON.stringify(state)}`);
    }
    await page.$eval('#weather-widget [data-ref="refresh"]', (b) => b.click()).catch(() => {});
    await settle(page, 2000);
  }
  for (const view of kViews) {
    await switchView(page, view);
    // The satellites view read once its globe and elements are loaded (or
    // its failure is shown), not while it still says it is loading.
    if (view === 'starlink') await globeReady(page);
    await settle(page, view === 'starlink' ? 1500 : 400);
    await read(`view ${view}`);
    // The dish's label is drawn on the globe, where no text node holds it.
    if (view === 'starlink')
      seen['view starlink, globe'] = {
        'dish label': await page.evaluate(async () =>
          (await window.talvo.loadChunk('starlink-viewer')).dishLabelText(),
        ),
      };
    if (['network', 'tools', 'debug'].includes(view)) await readTabs(`view ${view}`, `#panel-${view}`);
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
    ['weather', () => page.click('#weather-widget'), 'live'],
    // Only asked, never answered: the dialog is cancelled below.
    ['reboot', () => page.click('#btn-reboot-live'), 'live'],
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
      document
        .querySelectorAll(
          '.talvo-dialog:not(.hidden) [data-ref="close"], #weather-modal:not([hidden]) [data-close], #reboot-dialog:not(.hidden) [data-ref="cancel"]',
        )
        .forEach((b) => b.checkVisibility() && b.click()),
    );
    await settle(page, 200);
  };
  for (const dialog of dialogs) await readDialog(dialog);
  // A reboot the fake dish refuses: the dialog's outcome, closed by its
  // button.
  await switchView(page, 'live');
  await page.click('#btn-reboot-live');
  await page.click('#reboot-dialog [data-ref="confirm"]');
  await page.waitForSelector('#reboot-dialog [data-ref="outcome"]:not(.hidden)', { timeout: 30000 });
  await read('dialog reboot refused', '#reboot-dialog');
  await page.click('#reboot-dialog [data-ref="closeButton"]');
  await settle(page, 400);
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
  // The recordings' side panel, each of its tabs.
  await page.click('#btn-sessions-panel');
  await page.waitForSelector('#sessions-panel:not(.hidden)', { timeout: 30000 });
  await readTabs('session recorded, sessions panel', '#sessions-panel');
  // A saved recording's delete question, cancelled.
  await page.click('#sessions-panel [data-panel-tab="saved"]');
  // Its button shows on hover: pressed through the DOM.
  await page.$eval('#panel-sessions-list [data-action="delete"]', (b) => b.click());
  const question = 'body > .talvo-dialog:not([id])';
  await page.waitForSelector(`${question} [data-ref="cancel"]`, { timeout: 30000 });
  await read('dialog delete recording');
  await page.click(`${question} [data-ref="cancel"]`);
  await page.waitForSelector(question, { state: 'detached', timeout: 30000 });
  await page.click('#btn-sessions-panel');
  await readTabs('session recorded', '#session-view-tabs');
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
    // Its folded groups opened, as a user opens them.
    await page.$$eval(`#${section} details:not([open]) > summary`, (all) => all.forEach((x) => x.click()));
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
    if (!process.env.DBUS_SESSION_BUS_ADDRESS) {
      t.skip('needs the private keyring session of tests/host/with-keyring.sh');
      return;
    }
    const weather = await startFakeWeather({ key: kWeatherKey, reply: kWeatherReply });
    cleanups.push(() => weather.close());
    const fake = await startFakeDevice('live', { args: ['--outage', 'OBSTRUCTED:120'] });
    if (!fake) {
      t.skip('fake_device is not built in this tree');
      return;
    }
    cleanups.push(() => fake.close());
    const serve = await startServe({
      env: {
        TALVO_DISH_ADDRESS: `http://${fake.dish}`,
        TALVO_ROUTER_ADDRESS: `http://${fake.router}`,
        TALVO_WEATHER_SERVICE_URL: weather.url,
        DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS,
      },
    });
    cleanups.push(() => serve.close());
    // The element service is a closed port: the satellites view fills from
    // the back end's cache, satellites over the seven shells with their epoch
    // now, a few of them new (past the catalogue's usual numbers).
    const app = path.join(serve.home, 'data', 'com.talvoapp.pro');
    await mkdir(app, { recursive: true });
    const now = Date.now();
    const epoch = new Date(now).toISOString().replace('Z', '');
    const inclinations = [97.6, 70, 53.05, 53.2, 43, 33, 53.16];
    const records = Array.from({ length: 300 }, (_, i) => ({
      OBJECT_NAME: `TALVO-SAT ${i}`,
      OBJECT_ID: `2024-${String(1 + (i % 90)).padStart(3, '0')}A`,
      NORAD_CAT_ID: i < 290 ? 40000 + i : 799500 + i,
      EPOCH: epoch,
      MEAN_MOTION: 15.05,
      ECCENTRICITY: 0.0001,
      INCLINATION: inclinations[i % 7],
      RA_OF_ASC_NODE: (i * 7.3) % 360,
      ARG_OF_PERICENTER: 90,
      MEAN_ANOMALY: (i * 37.1) % 360,
      BSTAR: 0.0001,
      MEAN_MOTION_DOT: 0.00001,
      MEAN_MOTION_DDOT: 0,
      REV_AT_EPOCH: 1000,
    }));
    await writeFile(
      path.join(app, 'tle-cache.json'),
      JSON.stringify({ records, fetched_at: now - 600000, source: 'cache', newest_epoch: epoch }),
    );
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
    const walkOne = async (code, i) => walk(pages[i], code, await start(pages[i], serve.url, code));
    // Side by side; one after the other when photographing, since a page
    // behind others may wait long for its fonts before a screenshot.
    const walks = [];
    if (shots) for (const [i, code] of languages.entries()) walks.push(await walkOne(code, i));
    else walks.push(...(await Promise.all(languages.map(walkOne))));
    const english = walks[0];
    // Each page reached what a walk that stopped early would miss.
    for (const [i, code] of languages.entries())
      for (const stop of [
        'splash',
        'dialog weather',
        'dialog reboot',
        'dialog reboot refused',
        'view starlink, globe',
        'dialog delete recording',
        'view tools, tab 5',
        'session recorded, sessions panel, tab 3',
      ])
        assert.ok(Object.keys(walks[i][stop] ?? {}).length > 0, `[${code}] read nothing at ${stop}`);
    // One line per untranslated text and place, at the first stop it was seen.
    const faults = new Map();
    for (const [i, code] of languages.slice(1).entries()) {
      for (const [stop, texts] of Object.entries(walks[i + 1])) {
        for (const [place, text] of Object.entries(texts)) {
          if (english[stop]?.[place] !== text) continue;
          if (isQuantity(text, code) || isGivenName(text)) continue;
          if (sameInEveryLanguage.has(text) || sameIn[code]?.has(text)) continue;
          const id = `[${code}] ${place}: ${JSON.stringify(text)}`;
          if (!faults.has(id)) faults.set(id, `${id} (${stop})`);
        }
      }
    }
    console.log(`[page-language] walked ${languages.length} pages in ${Date.now() - began} ms`);
    assert.deepEqual([...faults.values()], [], [...faults.values()].join('\n'));
    browser.check();
  },
);
