// One view of the main canvas: loads its template on first show and shows
// itself when the view changes to its own.
import { BaseComponent } from '../core/base-component.js';
import { loadTemplate, createFragment } from '../core/template-loader.js';
import { EVENTS } from '../events/names.js';

export class ViewPanel extends BaseComponent {
  static tagName = 'view-panel';
  static get observedAttributes() {
    return ['view-id', 'template', 'active'];
  }

  constructor() {
    super();
    this._loaded = false;
    this._loading = null;
    this._visible = false;
  }

  onMount() {
    const id = this.getViewId();
    this.id = `panel-${id}`;
    this.setAttribute('role', 'tabpanel');
    this.setAttribute('aria-labelledby', `tab-${id}`);
    this.classList.add('view-panel');
    if (!this._visible) this.classList.add('hidden');
    this.on(EVENTS.VIEW_CHANGE, ({ view }) => (view === id ? this.show() : this.hide()));
    if (this.hasAttribute('active')) this.show();
  }

  onAttributeChanged(name, _old, value) {
    if (name === 'active') {
      if (value === null) this.hide();
      else this.show();
    }
  }

  getViewId() {
    return this.getAttribute('view-id');
  }

  isVisible() {
    return this._visible;
  }

  isLoaded() {
    return this._loaded;
  }

  _load() {
    if (this._loaded) return Promise.resolve(true);
    if (this._loading) return this._loading;
    const name = this.getAttribute('template');
    if (!name) {
      this._loaded = true;
      return Promise.resolve(true);
    }
    this._loading = loadTemplate(name)
      .then((html) => {
        this.replaceChildren(createFragment(html));
        this._collectRefs();
        this._loaded = true;
        this.emit(EVENTS.VIEW_PANEL_READY, { viewId: this.getViewId() });
        return true;
      })
      .catch((err) => {
        console.error(`[ViewPanel] Failed to load template "${name}":`, err);
        return false;
      })
      .finally(() => {
        this._loading = null;
      });
    return this._loading;
  }

  async show() {
    const wasVisible = this._visible;
    this._visible = true;
    await this._load();
    if (!this._visible) return;
    this.classList.remove('hidden');
    if (!wasVisible) this.emit(EVENTS.VIEW_PANEL_SHOW, { viewId: this.getViewId() });
  }

  hide() {
    if (!this._visible) {
      this.classList.add('hidden');
      return;
    }
    this._visible = false;
    this.classList.add('hidden');
    this.emit(EVENTS.VIEW_PANEL_HIDE, { viewId: this.getViewId() });
  }

  async reload() {
    if (this._loading) await this._loading;
    this._loaded = false;
    this.replaceChildren();
    return this._load();
  }
}
