// Accessibility: the live-region announcer and the focus trap of dialogs.
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { el } from './dom.js';

let regions = null;

function makeRegion(id, role, live) {
  const region = el('div', 'sr-only');
  region.id = id;
  region.setAttribute('role', role);
  region.setAttribute('aria-live', live);
  region.setAttribute('aria-atomic', 'true');
  document.body.appendChild(region);
  return region;
}

export function initAnnouncer() {
  if (regions) return;
  regions = {
    polite: makeRegion('a11y-announcer', 'status', 'polite'),
    assertive: makeRegion('a11y-alert', 'alert', 'assertive'),
  };
  bus.on(EVENTS.A11Y_ANNOUNCE, (payload) => {
    if (payload?.message) announce(payload.message, payload.priority);
  });
}

// Cleared first and written on the next frame, so that the same message
// repeated is announced again.
export function announce(message, priority = 'polite') {
  if (!regions) initAnnouncer();
  const region = priority === 'assertive' ? regions.assertive : regions.polite;
  region.textContent = '';
  requestAnimationFrame(() => {
    region.textContent = String(message);
  });
}

const kFocusable = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable]:not([contenteditable="false"])',
].join(',');

export function focusableElements(container) {
  return [...container.querySelectorAll(kFocusable)].filter(
    (el) => !el.closest('[aria-hidden="true"]') && el.getClientRects().length > 0,
  );
}

export function createFocusTrap(container, { initialFocus = null, returnFocusTo = null } = {}) {
  let remembered = null;
  let active = false;

  function onKeyDown(e) {
    if (e.key !== 'Tab') return;
    const items = focusableElements(container);
    if (items.length === 0) {
      e.preventDefault();
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  }

  return {
    activate() {
      if (active) return;
      active = true;
      remembered = document.activeElement;
      container.addEventListener('keydown', onKeyDown);
      // A control named for the first focus takes it at once, so that
      // nothing typed or cleared right after the dialog shows lands
      // elsewhere. The frame after, the focus goes in only if it is not
      // there yet: a control still hidden at activation, or the dialog's
      // first control when none is named.
      initialFocus?.focus();
      requestAnimationFrame(() => {
        if (!active || container.contains(document.activeElement)) return;
        const target = initialFocus || focusableElements(container)[0];
        target?.focus();
      });
    },
    deactivate() {
      if (!active) return;
      active = false;
      container.removeEventListener('keydown', onKeyDown);
      const back = returnFocusTo || remembered;
      if (back && typeof back.focus === 'function') back.focus();
    },
  };
}
