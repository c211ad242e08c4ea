#!/usr/bin/env node
// Pictures of one language for a translator's review: the splash once the
// dish has answered, the live view and the settings view's General section,
// taken from `talvo --headless --serve` against `fake_device --scenario live`
// in Chromium (every request off loopback is blocked).
//
//   node tests/ui/tools/locale-screens.mjs <code> <out-dir> [--width N] [--theme dark|light]
//
// Writes <out-dir>/<code>-<theme>-<width>-{splash,live,settings-general}.png
// and lists, per picture, the elements whose text is cut off or runs out of
// the window, texts equal to a catalogue key, and (outside English) keyed
// texts that still read as in English. Uses build/talvo (or
// TALVO_BINARY): rebuild after changing a catalogue.
import path from 'node:path';
import { mkdir, readFile } from 'node:fs/promises';
import { openLiveServe } from '../browser/harness.mjs';
import { enterLiveView } from '../browser/live-startup.mjs';
import { kSupportedLanguages } from '../../../ui/js/i18n/languages.js';

function usage(message) {
  if (message) console.error(`locale-screens: ${message}`);
  console.error('usage: node tests/ui/tools/locale-screens.mjs <code> <out-dir> [--width N] [--theme dark|light]');
  process.exit(2);
}

function parseArgs(argv) {
  const positional = [];
  const opts = { width: 1400, theme: 'dark' };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--width') {
      opts.width = Number(argv[++i]);
      if (!Number.isInteger(opts.width) || opts.width < 320 || opts.width > 4000)
        usage('--width takes a whole number of pixels (320 to 4000)');
    } else if (a === '--theme') {
      opts.theme = argv[++i];
      if (!['dark', 'light'].includes(opts.theme)) usage('--theme takes dark or light');
    } else if (a.startsWith('--')) {
      usage(`unknown option ${a}`);
    } else {
      positional.push(a);
    }
  }
  if (positional.length !== 2) usage();
  const [code, outDir] = positional;
  if (!kSupportedLanguages.includes(code))
    usage(`${code} is not a supported language (${kSupportedLanguages.join(', ')})`);
  return { code, outDir: path.resolve(outDir), ...opts };
}

// The English catalogue, flattened: a text equal to one of its keys is a
// raw key on screen, and a keyed element still showing its English text is
// worth a look in another language (some words rightly stay the same).
function flatten(obj, prefix = '', out = {}) {
  for (const [k, v] of Object.entries(obj)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v !== null && typeof v === 'object') flatten(v, key, out);
    else out[key] = v;
  }
  return out;
}
const english = flatten(
  JSON.parse(await readFile(new URL('../../../ui/js/i18n/locales/en.json', import.meta.url), 'utf8')),
);

// Elements inside `scope` whose own text is wider or taller than their box
// while they clip it, or that stick out of the window; texts that are a
// catalogue key; keyed texts still in English.
async function layoutFaults(page, scope, code) {
  return page.evaluate(
    ({ sel, en, checkEnglish }) => {
      const root = document.querySelector(sel) || document.body;
      const out = [];
      const describe = (el) => {
        const key = el.getAttribute('data-i18n') || el.getAttribute('data-i18n-html') || '';
        const id = el.id ? `#${el.id}` : '';
        const cls =
          typeof el.className === 'string' && el.className ? `.${el.className.trim().split(/\s+/).join('.')}` : '';
        return `${el.tagName.toLowerCase()}${id}${cls}${key ? ` [${key}]` : ''} "${el.textContent.trim().slice(0, 60)}"`;
      };
      const visible = (el) => {
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return false;
        const s = getComputedStyle(el);
        return s.visibility !== 'hidden' && s.display !== 'none';
      };
      const ownText = (el) => [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
      for (const el of root.querySelectorAll('*')) {
        if (!ownText(el) || !visible(el)) continue;
        const s = getComputedStyle(el);
        const clips = ['hidden', 'clip'].includes(s.overflowX) || s.textOverflow === 'ellipsis';
        if (clips && el.scrollWidth > el.clientWidth + 1) out.push(`cut off: ${describe(el)}`);
        else if (clips && el.scrollHeight > el.clientHeight + 1 && s.overflowY !== 'visible')
          out.push(`cut off (height): ${describe(el)}`);
        const r = el.getBoundingClientRect();
        if (r.right > window.innerWidth + 1) out.push(`past the window's edge: ${describe(el)}`);
        const text = el.textContent.trim();
        if (Object.hasOwn(en, text)) out.push(`raw key: ${describe(el)}`);
        const key = el.getAttribute('data-i18n');
        if (checkEnglish && key && en[key] && text === en[key]) out.push(`same as English: ${describe(el)}`);
      }
      return out;
    },
    { sel: scope, en: english, checkEnglish: code !== 'en' },
  );
}

async function shoot(page, file, scope, code) {
  await page.waitForTimeout(400);
  await page.screenshot({ path: file });
  const faults = await layoutFaults(page, scope, code);
  console.log(`${file}${faults.length ? '' : ': no text cut off, overflowing or left as a key'}`);
  for (const f of faults) console.log(`  ${f}`);
}

async function main() {
  const { code, outDir, width, theme } = parseArgs(process.argv.slice(2));
  await mkdir(outDir, { recursive: true });
  const cleanups = [];
  try {
    const live = await openLiveServe(null, cleanups, {
      browser: { colorScheme: theme, viewport: { width, height: 900 } },
    });
    if (!live) throw new Error('fake_device is not built (build/tests/fakes/fake_device); run scripts/build first');
    const { page, browser } = live;
    const base = path.join(outDir, `${code}-${theme}-${width}`);
    await page.goto(live.serve.url);

    // The splash's own picker, as a user would choose: it stores the
    // language, saves the settings file and re-translates the splash.
    await page.waitForSelector('app-splash [data-ref="enter"]:visible', { timeout: 40000 });
    // The theme as the Display section sets it: stored, saved, applied.
    await page.evaluate(async (th) => {
      window.talvo.config.setTheme(th);
      await window.talvo.config.saveConfig();
      window.talvo.theme.setThemePreference(th);
    }, theme);
    await page.evaluate((c) => {
      const picker = document.querySelector('app-splash [data-ref="picker"]');
      picker.dispatchEvent(new CustomEvent('language-picker:change', { bubbles: true, detail: { code: c } }));
    }, code);
    await page.waitForFunction((c) => document.documentElement.lang === c, code, { timeout: 5000 });
    await shoot(page, `${base}-splash.png`, 'app-splash', code);

    await enterLiveView(page);
    await page.waitForTimeout(2500);
    await shoot(page, `${base}-live.png`, '.app-row', code);

    await page.evaluate(() => globalThis.talvo.controller().switchView('settings'));
    await page.waitForSelector('#settings-general:not(.hidden)', { timeout: 10000 });
    await shoot(page, `${base}-settings-general.png`, '#panel-settings', code);
    browser.check();
  } finally {
    for (const c of cleanups.reverse()) await c().catch(() => {});
  }
}

main().catch((err) => {
  console.error(`locale-screens: ${err.message}`);
  process.exit(1);
});
