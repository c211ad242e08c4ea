// The navigation rail: view tabs, the blur and screenshot actions and the
// settings item, with their single-key shortcuts.
import { BaseComponent } from '../core/base-component.js';
import { el } from '../core/dom.js';
import { t } from '../i18n/i18n.js';
import { createIcon } from '../core/icons.js';
import { isControlReady } from '../shell/ready-controls.js';
import { EVENTS } from '../events/names.js';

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
  {
    id: 'screenshot',
    action: 'take-screenshot',
    labelKey: 'nav.screenshot',
    key: null,
    icon: 'screenshot',
    ready: 'screenshot',
  },
]);

// Items whose work is not built yet are left out (see ready-controls.js).
export const shownItems = (items, ready = isControlReady) => items.filter((it) => !it.ready || ready(it.ready));
export const kRailFooter = Object.freeze([{ id: 'settings', labelKey: 'nav.settings', key: ',', icon: 'settings' }]);

// Typing in a field, or holding a modifier, never triggers a rail key.
export function isTypingTarget(node) {
  if (!node || node.nodeType !== 1) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || node.isContentEditable;
}

// A mouse press the desktop host has seen but the page has not yet had.
// The host passes key presses on at once but a mouse press only once the
// page has taken the pointer's last move, so a key typed right after a
// click can reach the page before the click that focuses a field. The
// host counts its presses in window.__TALVO_PRESSES__ (set before the
// press itself is passed on); the page counts the ones it has had.
export function createPressTracker(presses = () => Number(globalThis.__TALVO_PRESSES__) || 0) {
  let had = presses();
  return {
    // A press reached the page: every press the host has seen so far.
    pressed() {
      had = presses();
    },
    pending: () => presses() > had,
  };
}

// How long a key waits for a press on its way before it is taken as typed
// with nothing being clicked.
export const kPressWaitMs = 400;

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
    this._presses = createPressTracker();
    this._waiting = null; // keys held for a press on its way: { keys, timer }
    this._dialogs = new Set(); // ids of the open app-modal dialogs
  }

  onMount() {
    if (this.hasAttribute('active')) this._active = this.getAttribute('active');
    this._render();
    this.on(EVENTS.LANGUAGE_CHANGED, () => this._render());
    // A key pressed in an open dialog is the dialog's, not a switch of the
    // view behind it.
    this.on(EVENTS.APP_MODAL_OPEN, ({ id }) => this._dialogs.add(id));
    this.on(EVENTS.APP_MODAL_CLOSE, ({ id }) => this._dialogs.delete(id));
    // Attached once: the group's element outlives every re-render.
    this.listen(this.ref('views'), 'keydown', (e) => this._onTabKey(e));
    this._keyListener = (e) => this._onDocumentKey(e);
    this.listen(document, 'keydown', this._keyListener);
    // In the capture phase, before the press moves the focus; the held keys
    // are decided once it has (the focus moves after the listeners).
    this.listen(
      document,
      'mousedown',
      () => {
        this._presses.pressed();
        if (this._waiting) setTimeout(() => this._releaseKeys(), 0);
      },
      { capture: true },
    );
  }

  onUnmount() {
    if (this._waiting) clearTimeout(this._waiting.timer);
    this._waiting = null;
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
    const b = el('button', 'rail-item');
    b.type = 'button';
    b.dataset.item = item.id;
    if (item.action) b.dataset.action = item.action;
    const label = t(item.labelKey);
    b.dataset.hoverTip = item.key ? `${label} (${item.key})` : label;
    b.dataset.tipSide = 'right';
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
        this.emit(EVENTS.PRIVACY_TOGGLE, { enabled: this._privacy });
      } else if (item.action === 'take-screenshot') {
        this.emit(EVENTS.SCREENSHOT_CAPTURE);
      }
      return;
    }
    this.setActive(item.id);
    this.emit(EVENTS.RAIL_NAV_CHANGE, { view: item.id });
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
    this.emit(EVENTS.RAIL_NAV_CHANGE, { view: item.id });
  }

  _holdKey(key) {
    if (!this._waiting) this._waiting = { keys: [], timer: setTimeout(() => this._releaseKeys(), kPressWaitMs) };
    this._waiting.keys.push(key);
  }

  // The press has landed (or never came): keys typed for a field that it
  // focused are that field's text, in their order; otherwise they are the
  // shortcuts they looked like.
  _releaseKeys() {
    const waiting = this._waiting;
    if (!waiting) return;
    this._waiting = null;
    clearTimeout(waiting.timer);
    this._presses.pressed(); // a press that never reached the page is not waited for again
    const field = document.activeElement;
    if (isTypingTarget(field)) {
      const text = waiting.keys.map((k) => k.key).join('');
      if (field.tagName !== 'SELECT' && !field.readOnly && !field.disabled)
        document.execCommand('insertText', false, text);
      return;
    }
    for (const { item, group } of waiting.keys) this._activate(item, group);
  }

  _onDocumentKey(e) {
    if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey || this._dialogs.size) return;
    if (isTypingTarget(e.target) || isTypingTarget(document.activeElement)) return;
    for (const [group, items] of [
      ['views', this._views],
      ['actions', this._actions],
      ['footer', this._footer],
    ]) {
      const item = items.find((it) => it.key && it.key === e.key);
      if (item) {
        e.preventDefault();
        if (this._waiting || this._presses.pending()) {
          this._holdKey({ item, group, key: e.key });
          return;
        }
        this._activate(item, group);
        return;
      }
    }
  }
}
