// The built-in confirm and alert dialogs, built in code over everything.
// Titles and messages are inserted as text, never as markup.
import { t } from '../i18n/i18n.js';
import { createFocusTrap } from './a11y.js';
import { el } from './dom.js';

function buildDialog({ title, message }) {
  const root = el('div', 'talvo-dialog');
  root.setAttribute('role', 'alertdialog');
  root.setAttribute('aria-modal', 'true');
  const backdrop = el('div', 'talvo-dialog-backdrop');
  backdrop.dataset.ref = 'backdrop';
  const panel = el('div', 'talvo-dialog-panel max-w-sm');
  if (title) {
    const heading = el('h2', 'talvo-dialog-title', String(title));
    const text = el('p', 'talvo-dialog-message text-sm text-muted', String(message ?? ''));
    panel.append(heading, text);
  } else {
    const text = el('p', 'talvo-dialog-message text-lg', String(message ?? ''));
    panel.append(text);
  }
  const buttons = el('div', 'talvo-dialog-buttons');
  panel.append(buttons);
  root.append(backdrop, panel);
  return { root, backdrop, panel, buttons };
}

function button(label, className) {
  const b = el('button', className, label);
  b.type = 'button';
  return b;
}

function run(dialog, focusButton, wire) {
  return new Promise((resolve) => {
    const trap = createFocusTrap(dialog.panel, { initialFocus: focusButton });
    const finish = (value) => {
      document.removeEventListener('keydown', onKey, true);
      trap.deactivate();
      dialog.root.remove();
      resolve(value);
    };
    const onKey = (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        finish(wire.escape);
      }
    };
    document.addEventListener('keydown', onKey, true);
    dialog.backdrop.addEventListener('click', () => finish(wire.escape));
    for (const [el, value] of wire.buttons) el.addEventListener('click', () => finish(value));
    document.body.appendChild(dialog.root);
    trap.activate();
  });
}

export function showConfirm(message, { title, confirmLabel, cancelLabel, danger = false } = {}) {
  const dialog = buildDialog({ title, message });
  const cancel = button(cancelLabel ?? t('common.cancel'), 'btn btn-secondary');
  cancel.dataset.ref = 'cancel';
  const confirm = button(confirmLabel ?? t('common.ok'), danger ? 'btn btn-danger' : 'btn btn-accent');
  confirm.dataset.ref = 'confirm';
  dialog.buttons.append(cancel, confirm);
  return run(dialog, cancel, {
    escape: false,
    buttons: [
      [cancel, false],
      [confirm, true],
    ],
  });
}

export function showAlert(message, { title, okLabel } = {}) {
  const dialog = buildDialog({ title, message });
  const ok = button(okLabel ?? t('common.ok'), 'btn btn-accent');
  ok.dataset.ref = 'ok';
  dialog.buttons.append(ok);
  return run(dialog, ok, { escape: undefined, buttons: [[ok, undefined]] });
}
