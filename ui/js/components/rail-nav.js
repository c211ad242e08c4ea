// The navigation rail: view tabs, the blur and screenshot actions and the
// settings item, with their single-key shortcuts.
import { BaseComponent } from '../core/base-component.js';
import { t } from '../i18n/i18n.js';
import { createIcon } from '../core/icons.js';
import { isControlReady } from '../shell/ready-controls.js';

export const kRailViews = Object.freeze([
  { id: 'live', labelKey: 'nav.live', key: '1', icon: 'live' },
  { id: 'session', labelKey: 'nav.session', key: '2', icon: 'session' },
  { id: 'network', labelKey: 'nav.network', key: '3', icon: 'network' },
  { id: 'tools', labelKey: 'nav.tools', key: '4', icon: 'tools' },
  { id: 'devices', labelKey: 'nav.devices', key: '5', icon: 'devices' },
  { id: 'router', labelKey: 'nav.router', key: '6', icon: 'router' },
  { id: 'starlink', labelKey: 'nav.starlink', key: '7', icon: 'starlink' },
  { id: 'alerts', labelKey: 'nav.alerts', key: '8', icon: 'alerts' },
  { id: 'debug', labelKey: 'nav.debug', key: '9', icon: 'debug' },
]);
export const kRailActions = Object.freeze([
  { id: 'blur', action: 'toggle-privacy', labelKey: 'nav.blur', key: '0', icon: 'blur' },
  { id: 'screenshot', action: 'take-screenshot', labelKey: 'nav.screenshot', key: null, icon: 'screenshot', ready: 'screenshot' },
]);

// Items whose work is not built yet are left out (see ready-controls.js).
export const shownItems = (items, ready = isControlReady) => items.filter((it) => !it.ready || ready(it.ready));
export const kRailFooter = Object.freeze([{ id: 'settings', labelKey: 'nav.settings', key: ',', icon: 'settings' }]);

// Typing in a field, or holding a modifier, never triggers a rail key.
export function isTypingTarget(el) {
  if (!el || el.nodeType !== 1) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
}

export class RailNav extends BaseComponent {
  static tagName = 'rail-nav';
  static templateName = 'components/rail-nav';
  static get observedAttributes() {
    return ['active'];
  }

  constructor() {
    super();
    this._views = [...kRailViews];
    this._actions = shownItems(kRailActions);
    this._footer = [...kRailFooter];
    this._active = 'live';
    this._privacy = false;
    this._keyListener = null;
  }

  onMount() {
    if (this.hasAttribute('active')) this._active = this.getAttribute('active');
    this._render();
    this.on('i18n:languageChanged', () => this._render());
    // Attached once: the group's element outlives every re-render.
    this.ref('views')?.addEventListener('keydown', (e) => this._onTabKey(e), { signal: this._abort?.signal });
    this._keyListener = (e) => this._onDocumentKey(e);
    this.listen(document, 'keydown', this._keyListener);
  }

  onAttributeChanged(name, _old, value) {
    if (name === 'active' && value) this.setActive(value);
  }

  setItems({ views, footer, actions } = {}) {
    if (views) this._views = views;
    if (footer) this._footer = footer;
    if (actions) this._actions = actions;
    this._render();
  }

  getActive() {
    return this._active;
  }

  setActive(view) {
    this._active = view;
    this._renderState();
  }

  setPrivacyActive(on) {
    this._privacy = Boolean(on);
    this._renderState();
  }

  _button(item, group) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'rail-item';
    b.dataset.item = item.id;
    if (item.action) b.dataset.action = item.action;
    const label = t(item.labelKey);
    b.title = item.key ? `${label} (${item.key})` : label;
    b.setAttribute('aria-label', label);
    b.appendChild(createIcon(item.icon));
    if (group === 'views') {
      b.id = `tab-${item.id}`;
      b.setAttribute('role', 'tab');
      b.setAttribute('aria-controls', `panel-${item.id}`);
    }
    b.addEventListener('click', () => this._activate(item, group));
    return b;
  }

  _render() {
    const groups = { views: this._views, actions: this._actions, footer: this._footer };
    for (const [name, items] of Object.entries(groups)) {
      const box = this.ref(name);
      if (!box) continue;
      box.replaceChildren(...items.map((item) => this._button(item, name)));
    }
    this._renderState();
  }

  _renderState() {
    for (const b of this.querySelectorAll('.rail-item')) {
      const id = b.dataset.item;
      if (b.getAttribute('role') === 'tab') {
        const on = id === this._active;
        b.classList.toggle('active', on);
        b.setAttribute('aria-selected', on ? 'true' : 'false');
        b.tabIndex = on ? 0 : -1;
      } else if (id === 'settings') {
        b.classList.toggle('active', this._active === 'settings');
      } else if (id === 'blur') {
        b.classList.toggle('active', this._privacy);
        b.setAttribute('aria-pressed', this._privacy ? 'true' : 'false');
      }
    }
  }

  _activate(item, group) {
    if (group === 'actions') {
      if (item.action === 'toggle-privacy') {
        this.setPrivacyActive(!this._privacy);
        this.emit('privacy:toggle', { enabled: this._privacy });
      } else if (item.action === 'take-screenshot') {
        this.emit('screenshot:capture');
      }
      return;
    }
    this.setActive(item.id);
    this.emit('rail-nav:change', { view: item.id });
  }

  _onTabKey(e) {
    const ids = this._views.map((v) => v.id);
    const i = ids.indexOf(document.activeElement?.dataset?.item);
    if (i < 0) return;
    let next = null;
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') next = (i + 1) % ids.length;
    else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') next = (i - 1 + ids.length) % ids.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = ids.length - 1;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    const item = this._views[next];
    this.setActive(item.id);
    this.querySelector(`#tab-${CSS.escape(item.id)}`)?.focus();
    this.emit('rail-nav:change', { view: item.id });
  }

  _onDocumentKey(e) {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
    if (isTypingTarget(e.target) || isTypingTarget(document.activeElement)) return;
    for (const [group, items] of [
      ['views', this._views],
      ['actions', this._actions],
      ['footer', this._footer],
    ]) {
      const item = items.find((it) => it.key && it.key === e.key);
      if (item) {
        e.preventDefault();
        this._activate(item, group);
        return;
      }
    }
  }
}
