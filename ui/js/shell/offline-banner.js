// The floating connection banner: red and pulsing while the dish is lost,
// green once it is back. Its texts are set as text.
import { t } from '../i18n/i18n.js';
import { el } from '../core/dom.js';

// `canDiagnose()`: whether a Diagnose button has somewhere to lead.
export function createOfflineBanner(banner, { onDiagnose, canDiagnose = () => Boolean(onDiagnose) } = {}) {
  // The banner floats over the bottom of every view, an outage long: while it
  // is shown, the views that scroll keep room for it below their end
  // (`--floating-banner-space`), so that their last lines can be scrolled
  // above it. Its height follows its wrapping at the window's width.
  const root = banner?.ownerDocument.documentElement;
  const reserve = () => {
    if (!banner || !root) return;
    if (banner.classList.contains('hidden')) {
      root.style.removeProperty('--floating-banner-space');
      return;
    }
    // Layout sizes, not on-screen ones: the UI scale zooms the root, and the
    // property is used inside it.
    const below = Math.max(banner.offsetHeight, root.clientHeight - banner.offsetTop);
    root.style.setProperty('--floating-banner-space', `${Math.ceil(below)}px`);
  };
  if (banner && typeof ResizeObserver === 'function') new ResizeObserver(reserve).observe(banner);
  function show(state, text) {
    if (!banner) return;
    banner.replaceChildren();
    const label = el('span', 'offline-banner-text', text);
    banner.append(label);
    // Without somewhere to diagnose, no Diagnose button.
    if (state === 'lost' && onDiagnose && canDiagnose()) {
      const diagnose = el('button', 'btn btn-secondary', t('debug.networkDiagnose'));
      diagnose.type = 'button';
      diagnose.addEventListener('click', () => onDiagnose());
      banner.append(diagnose);
    }
    const dismiss = el('button', 'offline-banner-dismiss', '×');
    dismiss.type = 'button';
    dismiss.setAttribute('aria-label', t('common.dismiss'));
    dismiss.addEventListener('click', hide);
    banner.append(dismiss);
    banner.dataset.state = state;
    banner.classList.remove('hidden');
    reserve();
  }
  function hide() {
    banner?.classList.add('hidden');
    reserve();
  }
  return { lost: (text) => show('lost', text), restored: (text) => show('reconnected', text), hide };
}
