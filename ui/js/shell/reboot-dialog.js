// The dish reboot dialog: confirmation, a five-second countdown that can
// still be cancelled, then the reboot request.
import { t } from '../i18n/i18n.js';
import { createFocusTrap } from '../core/a11y.js';
import { countUsage } from '../core/usage.js';
import { createIcon } from '../core/icons.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

export const kRebootCountdownSeconds = 5;

// What the dish's answer status means for the user, in the user's words.
const kStatusReasons = Object.freeze({
  Unimplemented: 'reboot.notSupported',
  Unavailable: 'reboot.notAnswering',
  DeadlineExceeded: 'reboot.notAnswering',
  PermissionDenied: 'reboot.refused',
  Unauthenticated: 'reboot.refused',
});

// The back end words a refused request "gRPC error: <status>: <message>",
// and the dish's message may start with the status again. A status with a
// meaning of its own is said in the user's language; otherwise the device's
// own words, once.
export function failureText(err) {
  const text = String(err?.message ?? err ?? '')
    .trim()
    .replace(/^gRPC error: /, '');
  const status = /^([A-Za-z]+)(?:: |$)/.exec(text)?.[1];
  if (status && Object.hasOwn(kStatusReasons, status)) return t(kStatusReasons[status]);
  const m = /^([A-Za-z]+): \1(: |$)/.exec(text);
  return m ? text.slice(m[1].length + 2) : text;
}

const kTemplate = `
    <div class="reboot-backdrop" data-ref="backdrop" data-action="click:dismiss"></div>
    <div class="reboot-panel" data-ref="panel">
      <div class="reboot-icon" aria-hidden="true" data-ref="warnIcon"></div>
      <h2 data-ref="title"></h2>
      <p data-ref="description"></p>
      <div class="reboot-warning"><strong data-ref="lost"></strong><span data-ref="access"></span></div>
      <div class="reboot-countdown hidden" data-ref="countdown">
        <div class="reboot-count" data-ref="count"></div>
        <div data-ref="countText"></div>
        <div class="reboot-bar"><div class="reboot-bar-fill" data-ref="bar"></div></div>
      </div>
      <div class="reboot-progress hidden" data-ref="progress">
        <span class="reboot-spinner" aria-hidden="true"></span><span data-ref="progressText"></span>
      </div>
      <div class="reboot-outcome hidden" data-ref="outcome">
        <span data-ref="outcomeIcon" aria-hidden="true"></span>
        <strong data-ref="outcomeTitle"></strong>
        <span data-ref="outcomeText"></span>
        <button type="button" class="btn hidden" data-ref="closeButton" data-action="click:close"></button>
      </div>
      <div class="reboot-buttons" data-ref="buttons">
        <button type="button" class="btn btn-secondary" data-ref="cancel" data-action="click:dismiss"></button>
        <button type="button" class="btn btn-danger" data-ref="confirm" data-action="click:confirm"></button>
      </div>
    </div>`;

function buildRoot() {
  const root = el('div', 'reboot-dialog hidden');
  root.id = 'reboot-dialog';
  root.setAttribute('role', 'alertdialog');
  root.setAttribute('aria-modal', 'true');
  root.innerHTML = kTemplate;
  return root;
}

function fillTexts(refs) {
  refs.title.textContent = t('reboot.title');
  refs.description.textContent = t('reboot.description');
  refs.lost.textContent = t('reboot.activeConnectionsLost');
  refs.access.textContent = ` ${t('reboot.allDevicesLoseAccess')}`;
  refs.cancel.textContent = t('reboot.cancel');
  refs.confirm.textContent = t('reboot.confirm');
  refs.closeButton.textContent = t('common.close');
}

// The start of every opening: buttons back, countdown and outcome gone.
function resetPanel(refs) {
  fillTexts(refs);
  for (const n of ['countdown', 'progress', 'outcome']) refs[n].classList.add('hidden');
  refs.buttons.classList.remove('hidden');
  refs.cancel.disabled = false;
  refs.confirm.disabled = false;
  refs.closeButton.classList.add('hidden');
}

function renderCount(refs, count) {
  refs.count.textContent = String(count);
  refs.countText.textContent = t('reboot.countdown', { seconds: count });
  refs.bar.style.width = `${(count / kRebootCountdownSeconds) * 100}%`;
}

function showProgress(refs) {
  refs.countdown.classList.add('hidden');
  refs.progress.classList.remove('hidden');
  refs.progressText.textContent = t('reboot.rebooting');
  // Nothing is left to cancel or confirm: the outcome has only Close.
  refs.buttons.classList.add('hidden');
}

// A sent reboot closes the dialog by itself; a refused one waits for Close.
function showOutcome(refs, err) {
  const ok = err === undefined;
  refs.progress.classList.add('hidden');
  refs.outcomeIcon.textContent = ok ? '✓' : '✕';
  refs.outcomeTitle.textContent = t(ok ? 'reboot.commandSent' : 'reboot.failed');
  refs.outcomeText.textContent = ok ? t('reboot.terminalRestarting') : failureText(err);
  refs.outcome.dataset.state = ok ? 'ok' : 'failed';
  if (!ok) refs.closeButton.classList.remove('hidden');
  refs.outcome.classList.remove('hidden');
}

// Escape closes an open dialog whose countdown has not begun.
const escapeCloses = (s, close) => (e) => {
  if (e.key === 'Escape' && s.open && !s.counting) {
    e.preventDefault();
    close();
  }
};

export function createRebootDialog({ reboot, container = document.body } = {}) {
  const root = buildRoot();
  const s = { open: false, counting: false, timer: null, closeTimer: null, hideTimer: null, trap: null, shown: null };
  let count = kRebootCountdownSeconds;

  const stop = () => {
    clearInterval(s.timer);
    s.timer = null;
    s.counting = false;
  };

  // No countdown and no pending close left running.
  const halt = () => {
    stop();
    clearTimeout(s.closeTimer);
  };

  function close() {
    if (!s.open) return;
    s.open = false;
    halt();
    root.classList.add('closing');
    clearTimeout(s.hideTimer);
    s.hideTimer = setTimeout(() => {
      root.classList.add('hidden');
      root.classList.remove('closing');
    }, 300);
    s.shown?.dispose();
    s.shown = null;
    s.trap?.deactivate();
    s.trap = null;
  }

  async function fire() {
    stop();
    showProgress(refs);
    countUsage('reboot_triggered');
    try {
      await reboot();
      showOutcome(refs);
      s.closeTimer = setTimeout(close, 2000);
    } catch (err) {
      showOutcome(refs, err);
    }
  }

  function startCountdown() {
    if (s.counting) return;
    s.counting = true;
    refs.cancel.disabled = true;
    refs.confirm.disabled = true;
    refs.countdown.classList.remove('hidden');
    renderCount(refs, count);
    s.timer = setInterval(() => {
      count -= 1;
      renderCount(refs, count);
      if (count <= 0) fire();
    }, 1000);
  }

  // Backdrop, Cancel and Escape close it until the countdown has begun.
  const dismiss = () => s.counting || close();
  const scope = createViewScope(root, { actions: { dismiss, confirm: startCountdown, close } });
  const { refs } = scope;
  refs.warnIcon.append(createIcon('alerts', { size: 28 }));
  container.appendChild(root);

  return {
    element: root,
    open() {
      halt();
      count = kRebootCountdownSeconds;
      resetPanel(refs);
      s.open = true;
      // A fade-out still running from the last close must not hide it again.
      clearTimeout(s.hideTimer);
      root.classList.remove('hidden', 'closing');
      s.shown?.dispose();
      s.shown = scope.child();
      s.shown.listen(document, 'keydown', escapeCloses(s, close), { capture: true });
      s.trap = createFocusTrap(refs.panel, { initialFocus: refs.cancel });
      s.trap.activate();
    },
    close,
    isOpen: () => s.open,
  };
}
