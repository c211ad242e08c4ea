// The language picker: a button with the current language's native name
// and a searchable panel of all languages. It only reports the choice
// ("language-picker:change"); its listeners change the language.
import { BaseComponent } from '../core/base-component.js';
import { el } from '../core/dom.js';
import { createIcon } from '../core/icons.js';

export class LanguagePicker extends BaseComponent {
  static tagName = 'language-picker';

  constructor() {
    super();
    this._i18n = null;
    this._config = null;
    this._open = false;
    this._built = false;
  }

  configure({ i18n, config } = {}) {
    this._i18n = i18n || null;
    this._config = config || null;
    if (this.mounted) this._build();
  }

  get value() {
    return this._i18n?.getCurrentLanguage?.() || 'en';
  }

  onMount() {
    if (this._i18n) this._build();
  }

  _build() {
    const { getSupportedLanguages, LANGUAGE_NAMES, t } = this._i18n;
    this.replaceChildren();
    const button = el('button', 'language-picker-button');
    button.type = 'button';
    button.dataset.ref = 'button';
    button.setAttribute('aria-haspopup', 'true');
    button.setAttribute('aria-expanded', 'false');
    const globe = createIcon('globe', { size: 16 });
    const label = el('span');
    label.dataset.ref = 'label';
    const chevron = createIcon('chevronDown', { size: 14 });
    button.append(globe, label, chevron);

    const backdrop = el('div', 'language-picker-backdrop hidden');
    const panel = el('div', 'language-picker-panel hidden');
    panel.setAttribute('role', 'dialog');
    const search = el('input', 'language-picker-search');
    search.type = 'search';
    search.autocomplete = 'off';
    search.placeholder = t('languagePicker.search');
    const grid = el('div', 'language-picker-grid');
    for (const code of getSupportedLanguages()) {
      const b = el('button', null, LANGUAGE_NAMES[code] || code);
      b.type = 'button';
      b.dataset.code = code;
      grid.appendChild(b);
    }
    panel.append(search, grid);
    this.append(button, backdrop, panel);
    this._els = { button, label, backdrop, panel, search, grid };
    this._collectRefs();
    this._built = true;

    this.listen(button, 'click', () => (this._open ? this.close() : this.open()));
    this.listen(backdrop, 'click', () => this.close(true));
    this.listen(panel, 'keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        this.close(true);
      }
    });
    this.listen(search, 'input', () => this._filter(search.value));
    this.listen(grid, 'click', (e) => {
      const choice = e.target.closest('button[data-code]');
      if (!choice) return;
      const code = choice.dataset.code;
      this.close();
      this.dispatchEvent(new CustomEvent('language-picker:change', { bubbles: true, detail: { code } }));
      this.refresh(code);
    });
    this.refresh();
  }

  refresh(code = this.value) {
    if (!this._built) return;
    const names = this._i18n.LANGUAGE_NAMES;
    this._els.label.textContent = names[code] || names.en;
    for (const b of this._els.grid.children) b.classList.toggle('active', b.dataset.code === code);
  }

  _filter(text) {
    const needle = String(text).trim().toLowerCase();
    for (const b of this._els.grid.children)
      b.classList.toggle('hidden', needle !== '' && !b.textContent.toLowerCase().includes(needle));
  }

  visibleLanguages() {
    if (!this._built) return [];
    return [...this._els.grid.children].filter((b) => !b.classList.contains('hidden')).map((b) => b.dataset.code);
  }

  open() {
    if (!this._built || this._open) return;
    this._open = true;
    this._els.search.value = '';
    this._filter('');
    this._els.backdrop.classList.remove('hidden');
    this._els.panel.classList.remove('hidden');
    this._els.button.setAttribute('aria-expanded', 'true');
    this._els.search.focus();
  }

  close(focusButton = false) {
    if (!this._open) return;
    this._open = false;
    this._els.backdrop.classList.add('hidden');
    this._els.panel.classList.add('hidden');
    this._els.button.setAttribute('aria-expanded', 'false');
    if (focusButton) this._els.button.focus();
  }
}
