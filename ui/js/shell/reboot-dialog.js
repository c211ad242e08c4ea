// The dish reboot dialog: confirmation, a five-second countdown that can
// still be cancelled, then the reboot request.
import { t } from '../i18n/i18n.js';
import { createFocusTrap } from '../core/a11y.js';
import { countUsage } from '../core/usage.js';
import { createIcon } from '../core/icons.js';
import { el } from '../core/dom.js';

export const kRebootCountdownSeconds = 5;

// The device's own words once: a status name the message already starts
// with ("Unimplemented: Unimplemented: reboot") is not said twice.
export function failureText(err) {
  const text = String(err?.message ?? err ?? '').trim();
  const m = /^([A-Za-z]+): \1(: |$)/.exec(text);
  return m ? text.slice(m[1].length + 2) : text;
}

export function createRebootDialog({ reboot, container = document.body } = {}) {
  const root = el('div', 'reboot-dialog hidden');
  root.id = 'reboot-dialog';
  root.setAttribute('role', 'alertdialog');
  root.setAttribute('aria-modal', 'true');
  root.innerHTML = `
    <div class="reboot-backdrop" data-ref="backdrop"></div>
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
        <button type="button" class="btn hidden" data-ref="closeButton"></button>
      </div>
      <div class="reboot-buttons" data-ref="buttons">
        <button type="button" class="btn btn-secondary" data-ref="cancel"></button>
        <button type="button" class="btn btn-danger" data-ref="confirm"></button>
      </div>
    </div>`;
  const ref = (n) => root.querySelector(`[data-ref="${n}"]`);
  ref('warnIcon').append(createIcon('alerts', { size: 28 }));
  container.appendChild(root);

  let open = false;
  let counting = false;
  let timer = null;
  let closeTimer = null;
  let hideTimer = null;
  let trap = null;
  let count = kRebootCountdownSeconds;

  const texts = () => {
    ref('title').textContent = t('reboot.title');
    ref('description').textContent = t('reboot.description');
    ref('lost').textContent = t('reboot.activeConnectionsLost');
    ref('access').textContent = ` ${t('reboot.allDevicesLoseAccess')}`;
    ref('cancel').textContent = t('reboot.cancel');
    ref('confirm').textContent = t('reboot.confirm');
    ref('closeButton').textContent = t('common.close');
  };

  const stop = () => {
    clearInterval(timer);
    timer = null;
    counting = false;
  };

  function reset() {
    stop();
    clearTimeout(closeTimer);
    count = kRebootCountdownSeconds;
    texts();
    for (const n of ['countdown', 'progress', 'outcome']) ref(n).classList.add('hidden');
    ref('buttons').classList.remove('hidden');
    ref('cancel').disabled = false;
    ref('confirm').disabled = false;
    ref('closeButton').classList.add('hidden');
  }

  function close() {
    if (!open) return;
    open = false;
    stop();
    clearTimeout(closeTimer);
    root.classList.add('closing');
    clearTimeout(hideTimer);
    hideTimer = setTimeout(() => {
      root.classList.add('hidden');
      root.classList.remove('closing');
    }, 300);
    document.removeEventListener('keydown', onKey, true);
    trap?.deactivate();
    trap = null;
  }

  function onKey(e) {
    if (e.key === 'Escape' && open && !counting) {
      e.preventDefault();
      close();
    }
  }

  async function fire() {
    stop();
    ref('countdown').classList.add('hidden');
    ref('progress').classList.remove('hidden');
    ref('progressText').textContent = t('reboot.rebooting');
    // Nothing is left to cancel or confirm: the outcome has only Close.
    ref('buttons').classList.add('hidden');
    countUsage('reboot_triggered');
    try {
      await reboot();
      ref('progress').classList.add('hidden');
      ref('outcomeIcon').textContent = '✓';
      ref('outcomeTitle').textContent = t('reboot.commandSent');
      ref('outcomeText').textContent = t('reboot.terminalRestarting');
      ref('outcome').dataset.state = 'ok';
      ref('outcome').classList.remove('hidden');
      closeTimer = setTimeout(close, 2000);
    } catch (err) {
      ref('progress').classList.add('hidden');
      ref('outcomeIcon').textContent = '✕';
      ref('outcomeTitle').textContent = t('reboot.failed');
      ref('outcomeText').textContent = failureText(err);
      ref('outcome').dataset.state = 'failed';
      ref('closeButton').classList.remove('hidden');
      ref('outcome').classList.remove('hidden');
    }
  }

  function startCountdown() {
    if (counting) return;
    counting = true;
    ref('cancel').disabled = true;
    ref('confirm').disabled = true;
    ref('countdown').classList.remove('hidden');
    const render = () => {
      ref('count').textContent = String(count);
      ref('countText').textContent = t('reboot.countdown', { seconds: count });
      ref('bar').style.width = `${(count / kRebootCountdownSeconds) * 100}%`;
    };
    render();
    timer = setInterval(() => {
      count -= 1;
      render();
      if (count <= 0) fire();
    }, 1000);
  }

  ref('backdrop').addEventListener('click', () => {
    if (!counting) close();
  });
  ref('cancel').addEventListener('click', () => {
    if (!counting) close();
  });
  ref('confirm').addEventListener('click', startCountdown);
  ref('closeButton').addEventListener('click', close);

  return {
    element: root,
    open() {
      reset();
      open = true;
      // A fade-out still running from the last close must not hide it again.
      clearTimeout(hideTimer);
      root.classList.remove('hidden', 'closing');
      document.addEventListener('keydown', onKey, true);
      trap = createFocusTrap(ref('panel'), { initialFocus: ref('cancel') });
      trap.activate();
    },
    close,
    isOpen: () => open,
  };
}
