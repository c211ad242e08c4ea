// Inline status lines and busy buttons of forms and tool panels.
import { t } from '../i18n/i18n.js';
import { el } from './dom.js';

export function setInlineStatus(container, { type = 'info', messageKey, messageParams, message } = {}) {
  if (!container) return null;
  let region = container.querySelector('[data-ref="inline-action-status"]');
  if (!region) {
    region = el('div', 'inline-action-status');
    region.dataset.ref = 'inline-action-status';
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    container.appendChild(region);
  }
  const text = message ?? (messageKey ? t(messageKey, messageParams) : '');
  region.textContent = text;
  if (text) {
    region.dataset.statusType = type;
    region.classList.remove('hidden');
  } else {
    delete region.dataset.statusType;
    region.classList.add('hidden');
  }
  return region;
}

const originals = new WeakMap();

export function setBusy(button, busy, busyLabelKey, busyLabelParams) {
  if (!button) return;
  if (!originals.has(button)) originals.set(button, { text: button.textContent, disabled: button.disabled });
  const original = originals.get(button);
  if (busy) {
    button.disabled = true;
    button.classList.add('is-busy');
    button.setAttribute('aria-busy', 'true');
    if (busyLabelKey) button.textContent = t(busyLabelKey, busyLabelParams);
  } else {
    button.disabled = original.disabled;
    button.classList.remove('is-busy');
    button.removeAttribute('aria-busy');
    button.textContent = original.text;
  }
}
