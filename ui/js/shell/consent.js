// The two start-up consent questions: usage analytics and hardware
// insights. Each is asked once; the answer is stored with the time and the
// consent version, and an acceptance starts the module it allows. Nothing is
// collected or sent before the user has said yes.
import { loadTemplate, createFragment, hasCachedTemplate } from '../core/template-loader.js';
import { createFocusTrap } from '../core/a11y.js';
import { createViewScope } from '../core/view.js';

export const kConsentVersion = '1.0';
export const kLateAnalyticsMs = 5000;
export const kLateHardwareMs = 8000;

const kKinds = {
  analytics: { template: 'modals/analytics-consent', id: 'analytics-consent-modal' },
  hardware: { template: 'modals/hardware-consent', id: 'hardware-consent-modal' },
};

// The record an answer leaves in the settings file.
export function consentRecord(accepted, now = new Date()) {
  return {
    enabled: Boolean(accepted),
    consent_asked: true,
    consent_at: now.toISOString(),
    consent_version: kConsentVersion,
  };
}

// One question's dialog; resolves with the answer (Escape declines).
async function showQuestion({ template, id }, { translate, container }) {
  const html = await loadTemplate(template);
  const fragment = createFragment(html);
  const root = fragment.getElementById(id);
  if (!root) throw new Error(`Template "${template}" has no #${id}`);
  translate(root);
  const panel = root.querySelector('[data-ref="panel"]') || root;
  const decline = root.querySelector('[data-choice="decline"]');
  // A stray Enter never opts anyone in.
  const trap = createFocusTrap(panel, { initialFocus: decline });
  const scope = createViewScope(root);
  return new Promise((resolve) => {
    const finish = (accepted) => {
      scope.dispose();
      trap.deactivate();
      root.remove();
      resolve(accepted);
    };
    for (const b of root.querySelectorAll('[data-choice]')) {
      scope.listen(b, 'click', () => finish(b.dataset.choice === 'accept'), { once: true });
    }
    scope.listen(
      document,
      'keydown',
      (e) => {
        if (e.key !== 'Escape') return;
        e.preventDefault();
        e.stopPropagation();
        finish(false);
      },
      { capture: true },
    );
    container.appendChild(root);
    trap.activate();
  });
}

// `config`: getAnalytics, setAnalytics, getHardwareInsights, setHardwareInsights, save.
// `start`: { analytics, hardware } — what an acceptance starts (either may be absent).
export function createConsents({
  config,
  translate = () => {},
  start = {},
  container = document.body,
  now = () => new Date(),
} = {}) {
  const accessors = {
    analytics: { get: () => config.getAnalytics(), set: (r) => config.setAnalytics(r) },
    hardware: { get: () => config.getHardwareInsights(), set: (r) => config.setHardwareInsights(r) },
  };
  const asked = (kind) => accessors[kind].get()?.consent_asked === true;
  // One dialog at a time: a late check that fires while another question is
  // open waits its turn instead of stacking a second dialog on top.
  let queue = Promise.resolve();
  const open = new Set();
  const timers = [];

  async function ask(kind) {
    if (asked(kind) || open.has(kind)) return null;
    open.add(kind);
    try {
      const accepted = await showQuestion(kKinds[kind], { translate, container });
      accessors[kind].set(consentRecord(accepted, now()));
      await config.save();
      if (accepted) {
        try {
          await start[kind]?.();
        } catch (err) {
          console.error(`[Consent] Could not start ${kind}:`, err);
        }
      }
      return accepted;
    } finally {
      open.delete(kind);
    }
  }

  const enqueue = (kind) => {
    const next = queue.then(() => ask(kind));
    queue = next.catch(() => null);
    return next;
  };

  const needed = () => !asked('analytics') || !asked('hardware');

  // The start-up step: both questions that were never answered, in order.
  async function runStartup() {
    if (!needed()) return;
    const missing = Object.keys(kKinds).filter((k) => !asked(k) && !hasCachedTemplate(kKinds[k].template));
    await Promise.allSettled(missing.map((k) => loadTemplate(kKinds[k].template)));
    console.log('[Consent] Templates preloaded');
    for (const kind of Object.keys(kKinds)) {
      try {
        await enqueue(kind);
      } catch (err) {
        // A dialog that cannot be built leaves the question for the late check.
        console.error(`[Consent] Could not ask for ${kind}:`, err);
      }
    }
    console.log('[Consent] All consent screens complete');
  }

  // The late checks after start-up, for questions still unanswered then.
  function scheduleLate() {
    const late = (kind) => () => {
      if (!asked(kind)) enqueue(kind).catch((err) => console.error(`[Consent] Could not ask for ${kind}:`, err));
    };
    timers.push(setTimeout(late('analytics'), kLateAnalyticsMs), setTimeout(late('hardware'), kLateHardwareMs));
  }

  function cancelLate() {
    for (const t of timers.splice(0)) clearTimeout(t);
  }

  return { needed, asked, ask: enqueue, runStartup, scheduleLate, cancelLate, isOpen: (kind) => open.has(kind) };
}
