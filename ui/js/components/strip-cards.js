// The telemetry strip's cards. Values arrive as numbers or texts and are
// always written as text. Numeric attributes stay in the machine form (the
// bars and peak comparisons read them back); only what is shown follows the
// language's number format.
import { BaseComponent, setText } from '../core/base-component.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { localizeNumberText, formatPercent } from '../core/format.js';

const kColours = ['cyan', 'yellow', 'green', 'red', 'blue', 'amber', 'emerald'];

// The strip is fed every second with mostly the same texts; writing an
// attribute again re-renders the card for nothing.
function setAttr(el, name, value) {
  const text = String(value);
  if (el.getAttribute(name) !== text) el.setAttribute(name, text);
}

export class MetricCard extends BaseComponent {
  static tagName = 'metric-card';
  static templateName = 'components/metric-card';
  static get observedAttributes() {
    return ['label', 'value', 'peak', 'peak-glyph', 'colour', 'max', 'unit'];
  }

  onMount() {
    // Its label (value and unit) is read out as one.
    if (!this.hasAttribute('role')) this.setAttribute('role', 'group');
    this.on(EVENTS.LANGUAGE_CHANGED, () => {
      this.bind('value', this.getAttribute('value'));
      this._render();
    });
    this._render();
  }

  onAttributeChanged() {
    this._render();
  }

  bind(name, value) {
    super.bind(name, name === 'value' ? localizeNumberText(value) : value);
  }

  _render() {
    const colour = kColours.includes(this.getAttribute('colour')) ? this.getAttribute('colour') : 'cyan';
    if (this.dataset.colour !== colour) this.dataset.colour = colour;
    setText(this.ref('peakGlyph'), this.getAttribute('peak-glyph') || '▲');
    const peak = this.getAttribute('peak');
    const unit = this.getAttribute('unit') || '';
    const peakEl = this.ref('peak');
    if (peakEl) {
      const numeric = peak !== null && peak !== '' && Number.isFinite(Number(peak));
      const shown = localizeNumberText(peak);
      setText(peakEl, peak === null ? '' : numeric && unit ? `${shown} ${unit}` : shown);
      const line = this.ref('peakLine');
      const hide = peak === null || peak === '';
      if (line && line.classList.contains('hidden') !== hide) line.classList.toggle('hidden', hide);
    }
    const value = this.getAttribute('value');
    if (value !== null) {
      const max = Number(this.getAttribute('max')) || 100;
      const n = Number(value);
      const pct = Number.isFinite(n) ? Math.min((n / max) * 100, 100) : 0;
      const bar = this.ref('bar');
      const width = `${Math.max(0, pct)}%`;
      if (bar && bar.style.width !== width) bar.style.width = width;
      const meter = this.ref('meter');
      if (meter) {
        setAttr(meter, 'aria-valuenow', Math.round(Number.isFinite(n) ? n : 0));
        setAttr(meter, 'aria-valuemax', max);
      }
      setAttr(this, 'aria-label', `${this.getAttribute('label') || ''}: ${localizeNumberText(value)} ${unit}`.trim());
    }
  }

  // The value is written every time, even when it is the same text: it is
  // the card's sign of life (its re-render writes nothing unchanged).
  setValue(v) {
    this.setAttribute('value', String(v));
  }

  setPeak(v) {
    setAttr(this, 'peak', v);
  }

  setNote(text) {
    const note = this.ref('note');
    if (!note) return;
    if (note.textContent !== (text || '')) note.textContent = text || '';
    note.classList.toggle('hidden', !text);
  }

  update(value, lowerIsBetter = false) {
    this.setValue(value);
    const n = Number(value);
    const shown = this.getAttribute('peak');
    const peak = Number(shown);
    if (n > 0 && (shown === null || shown === '' || !Number.isFinite(peak) || (lowerIsBetter ? n < peak : n > peak)))
      this.setPeak(value);
  }
}

export class PowerCard extends BaseComponent {
  static tagName = 'power-card';
  static templateName = 'components/power-card';
  static get observedAttributes() {
    return ['label', 'value', 'peak', 'avg', 'daily', 'max'];
  }

  onMount() {
    this.on(EVENTS.LANGUAGE_CHANGED, () => {
      for (const name of ['value', 'peak', 'avg'])
        if (this.hasAttribute(name)) this.bind(name, this.getAttribute(name));
    });
    this._bar();
  }

  bind(name, value) {
    super.bind(name, name === 'value' || name === 'peak' || name === 'avg' ? localizeNumberText(value) : value);
  }

  onAttributeChanged(name) {
    if (name === 'value' || name === 'max') this._bar();
  }

  _bar() {
    const max = Number(this.getAttribute('max')) || 150;
    const n = Number(this.getAttribute('value'));
    const bar = this.ref('bar');
    const width = `${Number.isFinite(n) ? Math.max(0, Math.min((n / max) * 100, 100)) : 0}%`;
    if (bar && bar.style.width !== width) bar.style.width = width;
  }

  setValue(v) {
    this.setAttribute('value', String(v));
  }
  setPeak(v) {
    setAttr(this, 'peak', v);
  }
  setAvg(v) {
    setAttr(this, 'avg', v);
  }
  setDaily(v) {
    setAttr(this, 'daily', v);
  }
  update({ value, peak, avg, daily } = {}) {
    if (value !== undefined) this.setValue(value);
    if (peak !== undefined) this.setPeak(peak);
    if (avg !== undefined) this.setAvg(avg);
    if (daily !== undefined) this.setDaily(daily);
  }
}

export class ObstructionCard extends BaseComponent {
  static tagName = 'obstruction-card';
  static templateName = 'components/obstruction-card';
  static get observedAttributes() {
    return ['label', 'status', 'percent'];
  }

  onMount() {
    // The whole card is the way into the obstruction dialog, by pointer or key.
    this.setAttribute('role', 'button');
    if (!this.hasAttribute('tabindex')) this.tabIndex = 0;
    this.listen('click', () => bus.emit(EVENTS.OBSTRUCTION_CARD_DETAIL_CLICK));
    this.listen('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      bus.emit(EVENTS.OBSTRUCTION_CARD_DETAIL_CLICK);
    });
    for (const name of ['status', 'percent'])
      if (this.hasAttribute(name)) this.onAttributeChanged(name, null, this.getAttribute(name));
  }

  onAttributeChanged(name, _old, value) {
    const el = this.ref(name);
    if (!el || (name !== 'status' && name !== 'percent')) return;
    // A status given from outside no longer follows the catalogue's "Clear".
    if (name === 'status') el.removeAttribute('data-i18n');
    el.textContent = value ?? '';
  }

  setStatus(text) {
    setAttr(this, 'status', text ?? '');
  }

  setPercent(p) {
    setAttr(this, 'percent', typeof p === 'number' && Number.isFinite(p) ? formatPercent(p, 1) : String(p ?? ''));
  }

  setQuality(q) {
    const quality = this.ref('quality');
    const impact = this.ref('impact');
    if (quality && quality.textContent !== (q?.label ?? '—')) quality.textContent = q?.label ?? '—';
    if (impact && impact.textContent !== (q?.impact ?? '')) impact.textContent = q?.impact ?? '';
  }

  update({ status, percent, quality } = {}) {
    if (status !== undefined) this.setStatus(status);
    if (percent !== undefined) this.setPercent(percent);
    if (quality !== undefined) this.setQuality(quality);
  }

  getCanvas() {
    return this.ref('canvas');
  }

  getCanvasContext() {
    return this.ref('canvas')?.getContext('2d') ?? null;
  }
}

export class StripFooter extends BaseComponent {
  static tagName = 'strip-footer';
  static templateName = 'components/strip-footer';
  static get observedAttributes() {
    return ['hardware', 'software', 'uptime', 'wan', 'public-ip'];
  }

  update({ hardware, software, uptime, wan, publicIp } = {}) {
    const set = (attr, v) => v !== undefined && setAttr(this, attr, v);
    set('hardware', hardware);
    set('software', software);
    set('uptime', uptime);
    set('wan', wan);
    set('public-ip', publicIp);
  }
}

export const kStripCards = [MetricCard, PowerCard, ObstructionCard, StripFooter];
