// Base of every custom element of the page. No shadow tree: templates are
// appended as ordinary children so page styles and translation reach them.
import { bus } from '../events/bus.js';
import { collectRefs } from './dom.js';
import { createViewScope, wireActions } from './view.js';
import { getCachedTemplate, hasCachedTemplate, loadTemplate, createFragment } from './template-loader.js';

// Writes the text only when it differs: components updated once a second
// mostly repeat themselves, and writing the same text again still has the web
// view lay out and repaint.
export function setText(el, text) {
  if (el && el.textContent !== text) el.textContent = text;
}

export class BaseComponent extends HTMLElement {
  static tagName = 'base-component';
  static templateName = null;
  static get observedAttributes() {
    return [];
  }

  constructor() {
    super();
    this._scope = null;
    this._refs = Object.create(null);
    this._mounted = false;
    this._attachCount = 0;
    this._rendered = false;
  }

  get mounted() {
    return this._mounted;
  }

  static register() {
    if (!customElements.get(this.tagName)) customElements.define(this.tagName, this);
  }

  async connectedCallback() {
    const attach = ++this._attachCount;
    this._live();
    const name = this.constructor.templateName;
    // Rendered once: an element moved elsewhere in the page keeps its content.
    if (name && !this._rendered) {
      try {
        const html = hasCachedTemplate(name) ? getCachedTemplate(name) : await loadTemplate(name);
        // Removed (or re-attached) while the template was loading.
        if (attach !== this._attachCount || !this.isConnected) return;
        this.appendChild(createFragment(html));
        this._rendered = true;
      } catch (err) {
        console.error(`[${this.localName}] Failed to render template:`, err);
        if (attach !== this._attachCount || !this.isConnected) return;
      }
    }
    this._collectRefs();
    this._wireActions();
    for (const attr of this.constructor.observedAttributes) {
      if (this.hasAttribute(attr)) this.bind(attr, this.getAttribute(attr));
    }
    this._mounted = true;
    this.onMount();
  }

  disconnectedCallback() {
    this._attachCount++;
    const wasMounted = this._mounted;
    this._mounted = false;
    if (wasMounted) this.onUnmount();
    this._scope?.dispose();
    this._scope = null;
    this._refs = Object.create(null);
  }

  attributeChangedCallback(name, oldValue, newValue) {
    if (oldValue === newValue) return;
    if (!this._mounted) return;
    this.bind(name, newValue);
    this.onAttributeChanged(name, oldValue, newValue);
  }

  onMount() {}
  onUnmount() {}
  onAttributeChanged() {}

  // Listeners, actions and subscriptions live until the element leaves the page.
  _live() {
    if (!this._scope) this._scope = createViewScope();
    return this._scope;
  }

  _collectRefs() {
    this._refs = collectRefs(this);
  }

  _wireActions() {
    wireActions(this, this, this._live().signal);
  }

  ref(name) {
    return this._refs[name] ?? null;
  }

  bind(name, value) {
    const text = value === null || value === undefined ? '' : String(value);
    for (const el of this.querySelectorAll(`[data-bind="${CSS.escape(name)}"]`)) el.textContent = text;
  }

  setAttr(name, value) {
    this.setAttribute(name, String(value));
  }

  listen(target, event, handler, options) {
    if (typeof target === 'string') {
      options = handler;
      handler = event;
      event = target;
      target = this;
    }
    this._live().listen(target, event, handler, options);
  }

  on(event, handler) {
    return this._live().on(event, handler);
  }

  emit(event, payload) {
    bus.emit(event, payload);
  }
}
