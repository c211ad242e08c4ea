// The generic dialog: a title, a scrolling content area and an optional
// footer over a backdrop. Content placed inside the element before it
// mounts moves into the content area.
import { BaseComponent } from '../core/base-component.js';
import { createFocusTrap } from '../core/a11y.js';
import { EVENTS } from '../events/names.js';

let nextTitleId = 1;

export class AppModal extends BaseComponent {
  static tagName = 'app-modal';
  static templateName = 'components/app-modal';
  static get observedAttributes() {
    return ['title', 'width', 'height', 'no-backdrop-close', 'no-escape-close'];
  }

  constructor() {
    super();
    this._open = false;
    this._trap = null;
    this._onKey = null;
    this._slotted = null;
  }

  connectedCallback() {
    // Children the page wrote inside <app-modal> belong in the content area.
    if (!this._slotted && !this.mounted) this._slotted = [...this.childNodes];
    for (const n of this._slotted || []) n.remove();
    return super.connectedCallback();
  }

  onMount() {
    const wrapper = this.ref('wrapper');
    const title = this.ref('title');
    if (title && wrapper) {
      if (!title.id) title.id = `app-modal-title-${nextTitleId++}`;
      wrapper.setAttribute('aria-labelledby', title.id);
    }
    const content = this.ref('content');
    if (content && this._slotted) {
      content.append(...this._slotted);
      this._slotted = [];
    }
    this._applySize('width', this.getAttribute('width'));
    this._applySize('height', this.getAttribute('height'));
  }

  onUnmount() {
    if (this._open) this.close();
  }

  onAttributeChanged(name, _old, value) {
    if (name === 'width' || name === 'height') this._applySize(name, value);
  }

  _applySize(name, value) {
    const panel = this.ref('panel');
    if (!panel) return;
    if (value) panel.style.setProperty(`--modal-${name}`, value);
    else panel.style.removeProperty(`--modal-${name}`);
  }

  // `initialFocus`: the control that has the focus from the moment the
  // dialog shows (else its first control, a frame later).
  open({ initialFocus = null } = {}) {
    if (this._open) return;
    const wrapper = this.ref('wrapper');
    if (!wrapper) return;
    this._open = true;
    wrapper.classList.remove('hidden');
    if (!this.hasAttribute('no-escape-close')) {
      this._onKey = (e) => {
        if (e.key === 'Escape') {
          e.preventDefault();
          this.close();
        }
      };
      document.addEventListener('keydown', this._onKey);
    }
    this.emit(EVENTS.APP_MODAL_OPEN, { id: this.id });
    this._trap = createFocusTrap(this.ref('panel') || wrapper, { initialFocus });
    this._trap.activate();
  }

  close() {
    if (!this._open) return;
    this._open = false;
    this.ref('wrapper')?.classList.add('hidden');
    if (this._onKey) document.removeEventListener('keydown', this._onKey);
    this._onKey = null;
    this.emit(EVENTS.APP_MODAL_CLOSE, { id: this.id });
    this._trap?.deactivate();
    this._trap = null;
  }

  toggle() {
    if (this._open) this.close();
    else this.open();
  }

  isOpen() {
    return this._open;
  }

  setTitle(text) {
    this.setAttribute('title', String(text ?? ''));
  }

  showFooter(markup) {
    const footer = this.ref('footer');
    if (!footer) return;
    if (markup instanceof Node) footer.replaceChildren(markup);
    else footer.innerHTML = markup ?? '';
    footer.classList.remove('hidden');
  }

  hideFooter() {
    const footer = this.ref('footer');
    if (!footer) return;
    footer.classList.add('hidden');
    footer.replaceChildren();
  }

  getContent() {
    return this.ref('content');
  }

  handleBackdropClick() {
    if (!this.hasAttribute('no-backdrop-close')) this.close();
  }
}
