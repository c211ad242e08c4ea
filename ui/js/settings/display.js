// The settings view's Display section: the theme cards with the resolved
// line, and the UI-scale cards with a small picture of the window drawn at
// each card's scale in the current theme.
import { EVENTS } from '../events/names.js';
import { countUsage } from '../core/usage.js';
import * as cfg from '../config/config.js';
import * as theme from '../core/theme.js';
import { t, translateElement } from '../i18n/i18n.js';

export const kScaleCards = [80, 90, 100, 110, 120, 150];
export const kPreviewWidth = 200;
export const kPreviewHeight = 100;

// The card that stands for a scale between two cards is the lower one.
export function scaleCardFor(scale) {
  const s = Number(scale);
  let pick = kScaleCards[0];
  for (const v of kScaleCards) if (v <= s) pick = v;
  return pick;
}

// 150 % is drawn a little smaller so that its picture still fits.
export const previewFactor = (value) => (Number(value) === 150 ? 1.45 : Number(value) / 100);

// Pictures of both themes side by side, so they cannot be read from the
// page, which wears only one of them.
export const kPreviewPalettes = {
  dark: {
    background: '#0c1825',
    side: '#111f30',
    card: '#162640',
    accent: '#2dd4bf',
    text: 'rgba(255, 255, 255, 0.35)',
    chart: 'rgba(255, 255, 255, 0.04)',
    curves: ['rgba(45, 212, 191, 0.7)', 'rgba(96, 165, 250, 0.5)', 'rgba(250, 204, 21, 0.4)'],
  },
  light: {
    background: '#f0f4f8',
    side: '#e2e8f0',
    card: '#ffffff',
    accent: '#0d9488',
    text: 'rgba(0, 0, 0, 0.25)',
    chart: 'rgba(0, 0, 0, 0.03)',
    curves: ['rgba(45, 212, 191, 0.6)', 'rgba(96, 165, 250, 0.4)', 'rgba(250, 204, 21, 0.35)'],
  },
};

const kBottomMargin = 93;
const kFooterHeight = 5;
const kPanelStep = 31;
const kPanelHeight = 18;

// Where each part of the picture goes, in picture pixels.
export function previewLayout(value) {
  const f = previewFactor(value);
  const top = 8 * f;
  const stripWidth = 36 * f;
  const cards = [];
  for (let i = 0; i < 4; i++) {
    const y = top + 3 + i * (14 * f + 3);
    if (y + 12 * f > kBottomMargin) break;
    cards.push({ x: 3, y, w: stripWidth - 6, h: 12 * f });
  }
  const panels = [];
  const px = stripWidth + 4;
  for (let i = 0; i < 3; i++) {
    const y = top + 4 + i * kPanelStep;
    const h = kPanelHeight * f;
    if (y + h > kBottomMargin) break;
    panels.push({ x: px, y, w: kPreviewWidth - px - 4, h, label: { x: px + 4, y: y + 4, w: 30 * f, h: 3 * f } });
  }
  return {
    factor: f,
    topBar: { x: 0, y: 0, w: kPreviewWidth, h: top },
    strip: { x: 0, y: top, w: stripWidth, h: kPreviewHeight - top - kFooterHeight },
    cards,
    panels,
    footer: { x: 0, y: kPreviewHeight - kFooterHeight, w: kPreviewWidth, h: kFooterHeight },
  };
}

export function drawPreview(ctx, value, themeName) {
  const p = kPreviewPalettes[themeName] ?? kPreviewPalettes.dark;
  const l = previewLayout(value);
  const rect = (r, colour) => {
    ctx.fillStyle = colour;
    ctx.fillRect(r.x, r.y, r.w, r.h);
  };
  rect({ x: 0, y: 0, w: kPreviewWidth, h: kPreviewHeight }, p.background);
  rect(l.topBar, p.side);
  rect({ x: 0, y: l.topBar.h - 1, w: 24 * l.factor, h: 1 }, p.accent);
  rect(l.strip, p.side);
  for (const c of l.cards) rect(c, p.card);
  l.panels.forEach((panel, i) => {
    rect(panel, p.chart);
    rect(panel.label, p.text);
    const top = panel.label.y + panel.label.h + 1;
    const amp = Math.max(1, (panel.y + panel.h - 2 - top) / 2);
    const base = top + 2 * amp;
    const phase = i * 1.3;
    ctx.strokeStyle = p.curves[i % p.curves.length];
    ctx.lineWidth = Math.max(1, l.factor);
    ctx.beginPath();
    const steps = 6;
    const stepW = (panel.w - 8) / steps;
    const yAt = (k) => base - amp - amp * Math.sin(phase + k * 1.1);
    ctx.moveTo(panel.x + 4, yAt(0));
    for (let k = 1; k <= steps; k++) {
      const x0 = panel.x + 4 + (k - 1) * stepW;
      const x1 = x0 + stepW;
      ctx.bezierCurveTo(x0 + stepW / 2, yAt(k - 1), x0 + stepW / 2, yAt(k), x1, yAt(k));
    }
    ctx.stroke();
  });
  rect(l.footer, p.side);
}

export async function applyThemeChoice(value) {
  try {
    cfg.setTheme(value);
    await cfg.saveConfig();
    theme.setThemePreference(value);
    countUsage('theme_changed');
  } catch (err) {
    console.error('[Index] Failed to save appearance settings:', err);
  }
}

export function createDisplaySection(root, scope, { setUiScale }) {
  const themeCards = [...root.querySelectorAll('.theme-card')];
  const scaleCards = [...root.querySelectorAll('.scale-card')];
  const resolvedLine = scope.refs['theme-resolved-label'];

  const radioOf = (card) => card.querySelector('input[type="radio"]');
  const markTheme = (value) => {
    for (const c of themeCards) {
      const on = radioOf(c)?.value === value;
      c.classList.toggle('active', on);
      if (on) radioOf(c).checked = true;
    }
  };

  // Keeps its key and parameters in its attributes; the parameter is the
  // operating system's mode in the current language, so it is set again
  // whenever the language changes.
  function updateResolvedLine() {
    if (!resolvedLine) return;
    const system = cfg.getTheme() === 'system';
    resolvedLine.classList.toggle('hidden', !system);
    if (!system) return;
    const mode = theme.resolveTheme('system') === 'light' ? 'light' : 'dark';
    resolvedLine.setAttribute('data-i18n-html', 'settings.display.appearance.resolvedLabel');
    resolvedLine.setAttribute('data-i18n-params', JSON.stringify({ theme: t(`settings.display.appearance.${mode}`) }));
    translateElement(resolvedLine);
  }

  function drawPreviews() {
    const name = theme.currentTheme().resolved === 'light' ? 'light' : 'dark';
    for (const card of scaleCards) {
      const canvas = card.querySelector('canvas');
      const ctx = canvas?.getContext?.('2d');
      if (ctx) drawPreview(ctx, Number(card.dataset.scale), name);
    }
  }

  function fillScale() {
    const pick = scaleCardFor(cfg.getUiScale());
    for (const c of scaleCards) {
      const on = Number(c.dataset.scale) === pick;
      c.classList.toggle('active', on);
      const r = radioOf(c);
      if (r) r.checked = on;
    }
    drawPreviews();
  }

  function fillTheme() {
    markTheme(cfg.getTheme());
    updateResolvedLine();
  }

  function wire() {
    for (const card of themeCards) {
      scope.listen(radioOf(card), 'change', async () => {
        const value = radioOf(card).value;
        markTheme(value);
        await applyThemeChoice(value);
        updateResolvedLine();
        drawPreviews();
      });
    }
    for (const card of scaleCards) {
      scope.listen(radioOf(card), 'change', () => {
        for (const c of scaleCards) c.classList.toggle('active', c === card);
        setUiScale?.(Number(card.dataset.scale));
      });
    }
    scope.on(EVENTS.UI_SCALE_CHANGE, fillScale);
    scope.on(EVENTS.LANGUAGE_CHANGED, updateResolvedLine);
    scope.on(EVENTS.THEME_CHANGE, () => {
      updateResolvedLine();
      drawPreviews();
    });
  }

  return { wire, fillTheme, fillScale, drawPreviews };
}
