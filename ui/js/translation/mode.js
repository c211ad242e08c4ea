// Translation mode: while it is on, every translated text of the page is
// underlined (buttons and form controls only get the hover label), a
// "Suggest edit" label follows the pointer, and the suggestion dialog sends
// a better text to the translation service. The controller turns the mode
// on and off; this module does the marking, the dialog and the sending.
import { createIcon } from '../core/icons.js';
import { elIn } from '../core/dom.js';

/* global __TALVO_TRANSLATION_SERVICE_URL__, __TALVO_TRANSLATION_SOURCE__ */
// Build settings (ui/CMakeLists.txt): the service's base address and the
// name of this build that the service files a suggestion under.
export const kTranslationServiceUrl =
  typeof __TALVO_TRANSLATION_SERVICE_URL__ === 'string'
    ? __TALVO_TRANSLATION_SERVICE_URL__
    : 'https://api.talvoapp.pro';
export const kTranslationSource =
  typeof __TALVO_TRANSLATION_SOURCE__ === 'string' ? __TALVO_TRANSLATION_SOURCE__ : 'talvo-desktop';

export const kSuggestPath = '/translations/suggest';
export const kSubmitTimeoutMs = 15000;
export const kHideDelayMs = 180;
export const kEmailStorageKey = 'talvo-translation-email';
const kGap = 6;
const kEdgeMargin = 8;

// The text-key attributes and the kind each stands for, in marking order.
export const kMarkedAttributes = Object.freeze([
  ['data-i18n', 'text'],
  ['data-i18n-html', 'html'],
  ['data-i18n-js', 'text'],
]);
const kExcluded = '#translation-bar, #translation-modal, #translation-modal-inline';
const kNotUnderlined = new Set(['BUTTON', 'INPUT', 'SELECT', 'OPTION']);

export function suggestUrl(base = kTranslationServiceUrl) {
  return `${String(base).replace(/\/+$/, '')}${kSuggestPath}`;
}

// deps: t, tEnglish, language() (current code), languageName(code),
// appVersion() (the host's version, else the built one), edition,
// onBarDisable() (the controller's side of the bar's Disable button),
// fetch, storage (session storage), serviceUrl, doc.
export function createTranslationMode(deps) {
  const doc = deps.doc ?? document;
  const el = elIn(doc);
  const win = doc.defaultView;
  const storage = deps.storage ?? win?.sessionStorage ?? null;
  const doFetch = deps.fetch ?? ((...a) => win.fetch(...a));
  const listeners = new Map();
  let enabled = false;
  let popover = null;
  let popoverLabel = null;
  let popoverTarget = null;
  let hideTimer = null;

  const zoom = () => parseFloat(doc.documentElement.style.zoom) || 1;

  // Popover.
  function ensurePopover() {
    if (popover) return popover;
    popover = el('div', 'translation-popover hidden');
    popover.setAttribute('role', 'button');
    popover.tabIndex = -1;
    popoverLabel = el('span', null, deps.t('translationMode.popoverLabel'));
    popover.append(createIcon('translate', { size: 12, doc }), popoverLabel);
    popover.addEventListener('mouseenter', cancelHide);
    popover.addEventListener('mouseleave', scheduleHide);
    popover.addEventListener('click', () => {
      const el = popoverTarget;
      hidePopover();
      if (!el) return;
      doc.body.dispatchEvent(
        new CustomEvent('translation:suggest', {
          bubbles: true,
          detail: { key: el.getAttribute('data-translation-key'), attrType: el.getAttribute('data-translation-attr') },
        }),
      );
    });
    doc.body.append(popover);
    return popover;
  }

  function cancelHide() {
    clearTimeout(hideTimer);
    hideTimer = null;
  }

  function scheduleHide() {
    cancelHide();
    hideTimer = setTimeout(hidePopover, kHideDelayMs);
  }

  function hidePopover() {
    cancelHide();
    popoverTarget?.classList.remove('translation-underline--hover');
    popoverTarget = null;
    popover?.classList.add('hidden');
  }

  function removePopover() {
    hidePopover();
    popover?.remove();
    popover = null;
    popoverLabel = null;
  }

  // The label sits beside the element's last line of text, in the page's
  // unzoomed units: the page is zoomed as a whole, the label with it.
  function showPopoverFor(el) {
    cancelHide();
    const p = ensurePopover();
    popoverTarget?.classList.remove('translation-underline--hover');
    popoverTarget = el;
    el.classList.add('translation-underline--hover');
    const range = doc.createRange();
    range.selectNodeContents(el);
    const rects = range.getClientRects();
    const box = rects.length ? rects[rects.length - 1] : el.getBoundingClientRect();
    const z = zoom();
    const left = box.left / z;
    const right = box.right / z;
    const top = box.top / z;
    const height = box.height / z;
    p.classList.remove('hidden');
    const w = p.offsetWidth;
    const h = p.offsetHeight;
    const viewport = win.innerWidth / z;
    let x = right + kGap;
    if (x + w > viewport - kEdgeMargin) {
      const before = left - kGap - w;
      if (before >= kEdgeMargin) x = before;
    }
    p.style.left = `${x}px`;
    p.style.top = `${top + height / 2 - h / 2}px`;
  }

  // Marking.
  function candidates(root, attr) {
    const found = [...root.querySelectorAll(`[${attr}]`)];
    if (root.nodeType === 1 && root.hasAttribute(attr)) found.unshift(root);
    return found;
  }

  function mark(el, key, kind) {
    el.setAttribute('data-translation-active', '1');
    el.setAttribute('data-translation-key', key);
    el.setAttribute('data-translation-attr', kind);
    if (!kNotUnderlined.has(el.tagName) && !el.parentElement?.closest('button'))
      el.classList.add('translation-underline');
    const enter = () => showPopoverFor(el);
    const leave = () => scheduleHide();
    el.addEventListener('mouseenter', enter);
    el.addEventListener('mouseleave', leave);
    listeners.set(el, { enter, leave });
  }

  function markTranslatable(root = doc.body) {
    if (!root) return;
    for (const [attr, kind] of kMarkedAttributes) {
      for (const el of candidates(root, attr)) {
        const key = el.getAttribute(attr);
        if (!key || el.hasAttribute('data-translation-active') || el.closest(kExcluded)) continue;
        mark(el, key, kind);
      }
    }
  }

  function unmarkTranslatable(root = doc.body) {
    if (!root) return;
    for (const el of candidates(root, 'data-translation-active')) {
      el.classList.remove('translation-underline', 'translation-underline--hover');
      el.removeAttribute('data-translation-active');
      el.removeAttribute('data-translation-key');
      el.removeAttribute('data-translation-attr');
      const l = listeners.get(el);
      if (l) {
        el.removeEventListener('mouseenter', l.enter);
        el.removeEventListener('mouseleave', l.leave);
        listeners.delete(el);
      }
      if (el === popoverTarget) hidePopover();
    }
    if (!doc.querySelector('[data-translation-active]')) {
      removePopover();
      listeners.clear();
    }
  }

  // The bar.
  function fillBar() {
    const bar = doc.getElementById('translation-bar');
    if (!bar) return null;
    const text = el('span', 'translation-bar-text', deps.t('translationMode.barText'));
    text.title = text.textContent;
    const off = el('button', 'btn btn-secondary translation-bar-disable', deps.t('translationMode.disable'));
    off.type = 'button';
    off.addEventListener('click', () => deps.onBarDisable?.());
    bar.replaceChildren(createIcon('translate', { size: 14, doc }), text, off);
    return bar;
  }

  function enableTranslationMode() {
    enabled = true;
    ensurePopover();
    popoverLabel.textContent = deps.t('translationMode.popoverLabel');
    fillBar()?.classList.remove('hidden');
    markTranslatable(doc.body);
  }

  function disableTranslationMode() {
    enabled = false;
    const bar = doc.getElementById('translation-bar');
    bar?.classList.add('hidden');
    bar?.replaceChildren();
    unmarkTranslatable(doc.body);
    removePopover();
  }

  // The texts this module built itself follow a change of language.
  function retranslate() {
    if (!enabled) return;
    fillBar();
    if (popoverLabel) popoverLabel.textContent = deps.t('translationMode.popoverLabel');
  }

  // Sending.
  async function submitTranslationSuggestion(payload) {
    const body = { ...payload };
    try {
      const version = await deps.appVersion?.();
      if (version) body.appVersion = version;
    } catch {
      // The payload keeps the version it was built with.
    }
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), kSubmitTimeoutMs);
    try {
      const res = await doFetch(suggestUrl(deps.serviceUrl), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
        signal: controller.signal,
      });
      if (!res.ok) throw new Error(`Translation submit failed: ${res.status}`);
      return await res.json();
    } finally {
      clearTimeout(timer);
    }
  }

  function readEmail() {
    try {
      return storage?.getItem(kEmailStorageKey) || '';
    } catch {
      return '';
    }
  }

  function keepEmail(email) {
    try {
      storage?.setItem(kEmailStorageKey, email);
    } catch {
      // Storage refused: the address is simply asked for again.
    }
  }

  function modal() {
    return doc.getElementById('translation-modal');
  }

  function decorateHeader(m) {
    const title = m.querySelector('.app-modal-title');
    if (!title) return;
    let subtitle = m.querySelector('.translation-modal-subtitle');
    if (!subtitle) {
      const head = el('div', 'translation-modal-head');
      title.replaceWith(head);
      const words = el('div', 'translation-modal-titles');
      subtitle = el('p', 'translation-modal-subtitle');
      words.append(title, subtitle);
      head.append(createIcon('translate', { size: 18, doc }), words);
    }
    subtitle.textContent = deps.t('translationMode.modalSubtitle');
  }

  function openSuggestionDialog(key, attrType) {
    const m = modal();
    const content = m?.getContent?.();
    if (!content) return;
    m.setTitle(deps.t('translationMode.modalTitle'));
    decorateHeader(m);
    const code = deps.language();
    const current = deps.t(key);

    const original = el('div', 'translation-field');
    original.append(
      el('div', 'translation-field-label', deps.t('translationMode.originalLabel')),
      el('div', 'translation-text', deps.tEnglish(key)),
    );
    const now = el('div', 'translation-field');
    now.append(
      el('div', 'translation-field-label', `${deps.t('translationMode.currentLabel')} (${deps.languageName(code)})`),
      el('div', 'translation-text', current),
    );
    const suggestionBlock = el('label', 'translation-field');
    const suggestion = el('textarea', 'translation-input');
    suggestion.id = 'translation-suggestion';
    suggestion.rows = 3;
    suggestion.placeholder = deps.t('translationMode.suggestionPlaceholder');
    suggestionBlock.append(el('div', 'translation-field-label', deps.t('translationMode.suggestionLabel')), suggestion);
    const emailBlock = el('label', 'translation-field translation-email-block');
    const email = el('input', 'translation-input');
    email.type = 'email';
    email.id = 'translation-email';
    email.autocomplete = 'email';
    email.placeholder = deps.t('translationMode.emailPlaceholder');
    email.value = readEmail();
    emailBlock.append(el('div', 'translation-field-label', deps.t('translationMode.emailLabel')), email);
    content.replaceChildren(original, now, suggestionBlock, emailBlock);

    const footer = doc.createDocumentFragment();
    const cancel = el('button', 'btn btn-secondary', deps.t('translationMode.cancel'));
    cancel.type = 'button';
    cancel.dataset.ref = 'translation-cancel';
    cancel.addEventListener('click', () => m.close());
    const send = el('button', 'btn btn-accent', deps.t('translationMode.send'));
    send.type = 'button';
    send.dataset.ref = 'translation-send';
    send.addEventListener('click', () => sendFromDialog({ key, attrType, current, suggestion, email, send, content }));
    footer.append(cancel, send);
    m.showFooter(footer);
    m.open();
    // The dialog's focus trap moves the focus to its first control on the
    // next frame; the suggestion field takes it after that.
    win.requestAnimationFrame(() => win.requestAnimationFrame(() => suggestion.isConnected && suggestion.focus()));
  }

  async function sendFromDialog({ key, current, suggestion, email, send, content }) {
    const text = suggestion.value.trim();
    if (!text) return;
    if (!send.isConnected || send.disabled) return;
    const address = email.value.trim();
    if (address) keepEmail(address);
    const payload = {
      key,
      locale: deps.language(),
      currentValue: current,
      suggestion: text,
      edition: deps.edition,
      source: kTranslationSource,
      appVersion: deps.builtInVersion,
      timestamp: new Date().toISOString(),
    };
    if (address) payload.email = address;

    send.disabled = true;
    send.textContent = deps.t('translationMode.sending');
    content.querySelector('.translation-alert')?.remove();
    try {
      await submitTranslationSuggestion(payload);
    } catch (err) {
      console.warn('[TranslationMode] Submit failed:', err?.message ?? String(err));
      send.disabled = false;
      send.textContent = deps.t('translationMode.send');
      const box = el('div', 'translation-alert', deps.t('translationMode.sendFailed'));
      box.setAttribute('role', 'alert');
      const block = content.querySelector('.translation-email-block');
      if (block) block.after(box);
      else content.append(box);
      return;
    }
    const m = modal();
    content.replaceChildren(
      el('h3', 'translation-thanks-title', deps.t('translationMode.thankYouTitle')),
      el('p', 'translation-thanks', deps.t('translationMode.thankYouMessage')),
    );
    const close = el('button', 'btn btn-accent', deps.t('translationMode.close'));
    close.type = 'button';
    close.dataset.ref = 'translation-close';
    close.addEventListener('click', () => m?.close());
    m?.showFooter(close);
    close.focus();
  }

  doc.body.addEventListener('translation:suggest', (e) => {
    if (!e.detail?.key) return;
    openSuggestionDialog(e.detail.key, e.detail.attrType);
  });

  return {
    enableTranslationMode,
    disableTranslationMode,
    markTranslatable,
    unmarkTranslatable,
    openSuggestionDialog,
    submitTranslationSuggestion,
    retranslate,
    isEnabled: () => enabled,
  };
}
