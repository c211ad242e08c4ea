// The floating connection banner: red and pulsing while the dish is lost,
// green once it is back. Its texts are set as text.
import { t } from '../i18n/i18n.js';

// `canDiagnose()`: whether a Diagnose button has somewhere to lead.
export function createOfflineBanner(el, { onDiagnose, canDiagnose = () => Boolean(onDiagnose) } = {}) {
  // The banner floats over the bottom of every view, an outage long: while it
  // is shown, the views that scroll keep room for it below their end
  // (`--floating-banner-space`), so that their last lines can be scrolled
  // above it. Its height follows its wrapping at the window's width.
  const root = el?.ownerDocument.documentElement;
  const reserve = () => {
    if (!el || !root) return;
    if (el.classList.contains('hidden')) {
      root.style.removeProperty('--floating-banner-space');
      return;
    }
    // Layout sizes, not on-screen ones: the UI scale zooms the root, and the
    // property is used inside it.
    const below = Math.max(el.offsetHeight, root.clientHeight - el.offsetTop);
    root.style.setProperty('--floating-banner-space', `${Math.ceil(below)}px`);
  };
  if (el && typeof ResizeObserver === 'function') new ResizeObserver(reserve).observe(el);
  function show(state, text) {
    if (!el) return;
    el.replaceChildren();
    const label = document.createElement('span');
    label.className = 'offline-banner-text';
    label.textContent = text;
    el.append(label);
    // Without somewhere to diagnose, no Diagnose button.
    if (state === 'lost' && onDiagnose && canDiagnose()) {
      const diagnose = document.createElement('button');
      diagnose.type = 'button';
      diagnose.className = 'btn btn-secondary';
      diagnose.textContent = t('debug.networkDiagnose');
      diagnose.addEventListener('click', () => onDiagnose());
      el.append(diagnose);
    }
    const dismiss = document.createElement('button');
    dismiss.type = 'button';
    dismiss.className = 'offline-banner-dismiss';
    dismiss.setAttribute('aria-label', t('common.dismiss'));
    dismiss.textContent = '×';
    dismiss.addEventListener('click', hide);
    el.append(dismiss);
    el.dataset.state = state;
    el.classList.remove('hidden');
    reserve();
  }
  function hide() {
    el?.classList.add('hidden');
    reserve();
  }
  return { lost: (text) => show('lost', text), restored: (text) => show('reconnected', text), hide };
}
