// Translation mode: while it is on, every translated text of the page is
// underlined (buttons and form controls only get the hover label), a
// "Suggest edit" label follows the pointer, and the suggestion dialog sends
// a better text to the translation service. The controller turns the mode
// on and off; this module does the marking, the dialog and the sending.
import { createIcon } from '../core/icons.js';
import { elIn } from '../core/dom.js';
import { labelPosition, suggestionPayload } from './placement.js';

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

// The "Suggest edit" label that follows the pointer over marked texts; a
// click on it asks for the suggestion dialog of the text it is beside.
function createPopover({ doc, el, win, t }) {
  let popover = null;
  let label = null;
  let target = null;
  let hideTimer = null;

  const zoom = () => parseFloat(doc.documentElement.style.zoom) || 1;

  function ensure() {
    if (popover) return popover;
    popover = el('div', 'translation-popover hidden');
    popover.setAttribute('role', 'button');
    popover.tabIndex = -1;
    label = el('span', null, t('translationMode.popoverLabel'));
    popover.append(createIcon('translate', { size: 12, doc }), label);
    popover.addEventListener('mouseenter', cancelHide);
    popover.addEventListener('mouseleave', scheduleHide);
    popover.addEventListener('click', () => {
      const node = target;
      hide();
      if (!node) return;
      doc.body.dispatchEvent(
        new CustomEvent('translation:suggest', {
          bubbles: true,
          detail: {
            key: node.getAttribute('data-translation-key'),
            attrType: node.getAttribute('data-translation-attr'),
          },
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
    hideTimer = setTimeout(hide, kHideDelayMs);
  }

  function hide() {
    cancelHide();
    target?.classList.remove('translation-underline--hover');
    target = null;
    popover?.classList.add('hidden');
  }

  function remove() {
    hide();
    popover?.remove();
    popover = null;
    label = null;
  }

  // Beside the element's last line of text.
  function showFor(node) {
    cancelHide();
    const p = ensure();
    target?.classList.remove('translation-underline--hover');
    target = node;
    node.classList.add('translation-underline--hover');
    const range = doc.createRange();
    range.selectNodeContents(node);
    const rects = range.getClientRects();
    const box = rects.length ? rects[rects.length - 1] : node.getBoundingClientRect();
    p.classList.remove('hidden');
    const at = labelPosition(
      box,
      { width: p.offsetWidth, height: p.offsetHeight },
      {
        zoom: zoom(),
        viewportWidth: win.innerWidth,
      },
    );
    p.style.left = `${at.left}px`;
    p.style.top = `${at.top}px`;
  }

  function relabel() {
    if (label) label.textContent = t('translationMode.popoverLabel');
  }

  return { ensure, showFor, scheduleHide, hide, remove, relabel, isTarget: (node) => node === target };
}

// Marks and unmarks the page's translated texts, each with its hover label.
function createMarker({ doc }, popover) {
  const listeners = new Map();

  function candidates(root, attr) {
    const found = [...root.querySelectorAll(`[${attr}]`)];
    if (root.nodeType === 1 && root.hasAttribute(attr)) found.unshift(root);
    return found;
  }

  function mark(node, key, kind) {
    node.setAttribute('data-translation-active', '1');
    node.setAttribute('data-translation-key', key);
    node.setAttribute('data-translation-attr', kind);
    if (!kNotUnderlined.has(node.tagName) && !node.parentElement?.closest('button'))
      node.classList.add('translation-underline');
    const enter = () => popover.showFor(node);
    const leave = () => popover.scheduleHide();
    node.addEventListener('mouseenter', enter);
    node.addEventListener('mouseleave', leave);
    listeners.set(node, { enter, leave });
  }

  function markTranslatable(root = doc.body) {
    if (!root) return;
    for (const [attr, kind] of kMarkedAttributes) {
      for (const node of candidates(root, attr)) {
        const key = node.getAttribute(attr);
        if (!key || node.hasAttribute('data-translation-active') || node.closest(kExcluded)) continue;
        mark(node, key, kind);
      }
    }
  }

  function unmark(node) {
    node.classList.remove('translation-underline', 'translation-underline--hover');
    node.removeAttribute('data-translation-active');
    node.removeAttribute('data-translation-key');
    node.removeAttribute('data-translation-attr');
    const l = listeners.get(node);
    if (l) {
      node.removeEventListener('mouseenter', l.enter);
      node.removeEventListener('mouseleave', l.leave);
      listeners.delete(node);
    }
    if (popover.isTarget(node)) popover.hide();
  }

  function unmarkTranslatable(root = doc.body) {
    if (!root) return;
    for (const node of candidates(root, 'data-translation-active')) unmark(node);
    if (!doc.querySelector('[data-translation-active]')) {
      popover.remove();
      listeners.clear();
    }
  }

  return { markTranslatable, unmarkTranslatable };
}

function fillBar({ doc, el, deps }) {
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

// The address the user gave last, kept for the session.
function emailStore(storage) {
  return {
    read() {
      try {
        return storage?.getItem(kEmailStorageKey) || '';
      } catch {
        return '';
      }
    },
    keep(email) {
      try {
        storage?.setItem(kEmailStorageKey, email);
      } catch {
        // Storage refused: the address is simply asked for again.
      }
    },
  };
}

async function submitSuggestion({ deps, doFetch }, payload) {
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

function decorateHeader({ doc, el, deps }, m) {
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

// A labelled block: a <label> around an input, a <div> around a text.
function field(el, tag, labelText, control) {
  const block = el(tag, 'translation-field');
  block.append(el('div', 'translation-field-label', labelText), control);
  return block;
}

// The dialog's fields: the English text, the current one and the inputs.
function dialogFields({ el, deps, emails }, key, current) {
  const t = deps.t;
  const suggestion = el('textarea', 'translation-input');
  suggestion.id = 'translation-suggestion';
  suggestion.rows = 3;
  suggestion.placeholder = t('translationMode.suggestionPlaceholder');
  const email = el('input', 'translation-input');
  email.type = 'email';
  email.id = 'translation-email';
  email.autocomplete = 'email';
  email.placeholder = t('translationMode.emailPlaceholder');
  email.value = emails.read();
  const emailBlock = field(el, 'label', t('translationMode.emailLabel'), email);
  emailBlock.classList.add('translation-email-block');
  const nodes = [
    field(el, 'div', t('translationMode.originalLabel'), el('div', 'translation-text', deps.tEnglish(key))),
    field(
      el,
      'div',
      `${t('translationMode.currentLabel')} (${deps.languageName(deps.language())})`,
      el('div', 'translation-text', current),
    ),
    field(el, 'label', t('translationMode.suggestionLabel'), suggestion),
    emailBlock,
  ];
  return { nodes, suggestion, email };
}

function footerButton(el, className, text, ref, onClick) {
  const b = el('button', className, text);
  b.type = 'button';
  b.dataset.ref = ref;
  b.addEventListener('click', onClick);
  return b;
}

function showSendFailure({ el, deps }, content, send) {
  send.disabled = false;
  send.textContent = deps.t('translationMode.send');
  const box = el('div', 'translation-alert', deps.t('translationMode.sendFailed'));
  box.setAttribute('role', 'alert');
  const block = content.querySelector('.translation-email-block');
  if (block) block.after(box);
  else content.append(box);
}

function showThanks({ el, deps, modal }, content) {
  const m = modal();
  content.replaceChildren(
    el('h3', 'translation-thanks-title', deps.t('translationMode.thankYouTitle')),
    el('p', 'translation-thanks', deps.t('translationMode.thankYouMessage')),
  );
  const close = footerButton(el, 'btn btn-accent', deps.t('translationMode.close'), 'translation-close', () =>
    m?.close(),
  );
  m?.showFooter(close);
  close.focus();
}

async function sendFromDialog(ctx, { key, current, suggestion, email, send, content }) {
  const { deps } = ctx;
  const text = suggestion.value.trim();
  if (!text) return;
  if (!send.isConnected || send.disabled) return;
  const address = email.value.trim();
  if (address) ctx.emails.keep(address);
  const payload = suggestionPayload({
    key,
    locale: deps.language(),
    current,
    text,
    email: address,
    edition: deps.edition,
    source: kTranslationSource,
    version: deps.builtInVersion,
    now: Date.now(),
  });
  send.disabled = true;
  send.textContent = deps.t('translationMode.sending');
  content.querySelector('.translation-alert')?.remove();
  try {
    await submitSuggestion(ctx, payload);
  } catch (err) {
    console.warn('[TranslationMode] Submit failed:', err?.message ?? String(err));
    showSendFailure(ctx, content, send);
    return;
  }
  showThanks(ctx, content);
}

function openSuggestionDialog(ctx, key, attrType) {
  const { el, deps, doc } = ctx;
  const m = ctx.modal();
  const content = m?.getContent?.();
  if (!content) return;
  m.setTitle(deps.t('translationMode.modalTitle'));
  decorateHeader(ctx, m);
  const current = deps.t(key);
  const { nodes, suggestion, email } = dialogFields(ctx, key, current);
  content.replaceChildren(...nodes);

  const footer = doc.createDocumentFragment();
  const cancel = footerButton(el, 'btn btn-secondary', deps.t('translationMode.cancel'), 'translation-cancel', () =>
    m.close(),
  );
  const send = footerButton(el, 'btn btn-accent', deps.t('translationMode.send'), 'translation-send', () =>
    sendFromDialog(ctx, { key, attrType, current, suggestion, email, send, content }),
  );
  footer.append(cancel, send);
  m.showFooter(footer);
  m.open({ initialFocus: suggestion });
}

// deps: t, tEnglish, language() (current code), languageName(code),
// appVersion() (the host's version, else the built one), edition,
// onBarDisable() (the controller's side of the bar's Disable button),
// fetch, storage (session storage), serviceUrl, doc.
export function createTranslationMode(deps) {
  const doc = deps.doc ?? document;
  const win = doc.defaultView;
  const ctx = {
    deps,
    doc,
    win,
    el: elIn(doc),
    t: deps.t,
    doFetch: deps.fetch ?? ((...a) => win.fetch(...a)),
    emails: emailStore(deps.storage ?? win?.sessionStorage ?? null),
    modal: () => doc.getElementById('translation-modal'),
  };
  const popover = createPopover(ctx);
  const { markTranslatable, unmarkTranslatable } = createMarker(ctx, popover);
  let enabled = false;

  function enableTranslationMode() {
    enabled = true;
    popover.ensure();
    popover.relabel();
    fillBar(ctx)?.classList.remove('hidden');
    markTranslatable(doc.body);
  }

  function disableTranslationMode() {
    enabled = false;
    const bar = doc.getElementById('translation-bar');
    bar?.classList.add('hidden');
    bar?.replaceChildren();
    unmarkTranslatable(doc.body);
    popover.remove();
  }

  // The texts this module built itself follow a change of language.
  function retranslate() {
    if (!enabled) return;
    fillBar(ctx);
    popover.relabel();
  }

  doc.body.addEventListener('translation:suggest', (e) => {
    if (!e.detail?.key) return;
    openSuggestionDialog(ctx, e.detail.key, e.detail.attrType);
  });

  return {
    enableTranslationMode,
    disableTranslationMode,
    markTranslatable,
    unmarkTranslatable,
    openSuggestionDialog: (key, attrType) => openSuggestionDialog(ctx, key, attrType),
    submitTranslationSuggestion: (payload) => submitSuggestion(ctx, payload),
    retranslate,
    isEnabled: () => enabled,
  };
}
