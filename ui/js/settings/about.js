// The settings view's About section: version, edition and platform, the
// update card, the links, the support address, the place of the
// diagnostics form and the connected hardware.
import { plugins, appVersion } from '../core/bridge.js';
import { osName } from '../shell/analytics.js';
import { addLog } from '../core/activity-log.js';
import { loadChunk } from '../core/chunks.js';
import { t } from '../i18n/i18n.js';
import { renderReleaseNotes } from '../shell/controller.js';

const kDash = '—';
export const kCopiedMs = 1500;
export const kUpToDateMs = 5000;
export const kSupportEmail = 'support@talvo.app';
export const kAboutLinks = Object.freeze({
  documentation: 'https://talvo.app/docs',
  releaseNotes: 'https://talvo.app/changelog',
  reportIssue: 'https://talvo.app/support/report',
  privacyPolicy: 'https://talvo.app/privacy',
  visitSupport: 'https://talvo.app/support',
});
export const kUpdateStates = ['idle', 'checking', 'uptodate', 'available', 'downloading', 'ready', 'error'];

const present = (v) => (v === null || v === undefined || v === '' || v === kDash ? kDash : String(v));

// "Linux (x86_64)", else the web view's own platform text, else a dash.
export async function platformText() {
  try {
    const [type, arch] = await Promise.all([plugins.os.type(), plugins.os.arch()]);
    if (type) return arch ? `${osName(type)} (${arch})` : osName(type);
  } catch {
    // The web view's platform below.
  }
  return (typeof navigator !== 'undefined' && navigator.platform) || kDash;
}

export function hardwareTexts(state) {
  return {
    terminalModel: present(state?.device?.hardwareVersion),
    terminalFirmware: present(state?.device?.softwareVersion),
    routerModel: present(state?.router?.hardwareVersion),
    routerFirmware: present(state?.router?.softwareVersion),
  };
}

// The update card: its states, and the check and the install it runs.
function createUpdateCard({ refs, controller }) {
  const card = refs['settings-update-card'];
  const stateEl = (s) => refs[`update-${s}`];
  let upToDateTimer = null;

  function showUpdateState(state) {
    for (const s of kUpdateStates) stateEl(s)?.classList.toggle('hidden', s !== state);
    if (card) card.dataset.state = state;
  }

  function showAvailable(update) {
    const version = refs['update-version'];
    const notes = refs['update-notes'];
    if (version) version.textContent = `v${update.version}`;
    if (notes) notes.innerHTML = renderReleaseNotes(update.notes);
    showUpdateState('available');
  }

  function showError(err) {
    const text = refs['update-error-text'];
    if (text) text.textContent = String(err?.message ?? err ?? '');
    showUpdateState('error');
  }

  async function manualCheck() {
    clearTimeout(upToDateTimer);
    showUpdateState('checking');
    addLog('info', t('log.updateChecking'));
    try {
      const r = await controller.checkForUpdate();
      if (r?.available) {
        showAvailable(r);
        addLog('success', t('log.updateAvailable', { version: r.version }));
        controller.showUpdateBanner?.(r.version);
      } else {
        showUpdateState('uptodate');
        addLog('info', t('log.updateUpToDate'));
        upToDateTimer = setTimeout(() => showUpdateState('idle'), kUpToDateMs);
      }
    } catch (err) {
      showError(err);
      addLog('warn', t('log.updateCheckFailed', { error: String(err?.message ?? err) }));
    }
  }

  async function install() {
    const bar = refs['update-progress-bar'];
    const percent = refs['update-progress-text'];
    const report = (p) => {
      if (bar) bar.style.width = `${p}%`;
      if (percent) percent.textContent = `${p}%`;
    };
    report(0);
    showUpdateState('downloading');
    addLog('info', t('log.updateDownloading'));
    try {
      const done = await controller.downloadAndInstall(report);
      // The download page is open in the browser: the card keeps offering it.
      if (done?.openedPage) {
        showUpdateState('available');
        return;
      }
      showUpdateState('ready');
      addLog('success', t('log.updateReady'));
    } catch (err) {
      showError(err);
      addLog('warn', t('log.updateDownloadFailed', { error: String(err?.message ?? err) }));
    }
  }

  return { showUpdateState, showAvailable, manualCheck, install };
}

async function openLink(url) {
  if (!plugins.opener?.openUrl) return;
  try {
    await plugins.opener.openUrl(url);
  } catch (err) {
    console.error('[Index] Failed to open link:', err);
  }
}

async function copyEmail(button) {
  try {
    await navigator.clipboard.writeText(kSupportEmail);
  } catch (err) {
    console.error('[Index] Failed to copy the support address:', err);
    return;
  }
  button.textContent = t('common.copied');
  setTimeout(() => (button.textContent = t('common.copy')), kCopiedMs);
}

async function initDiagnosticsForm({ refs, scope, telemetryState }) {
  const container = refs['settings-diagnostics'];
  if (!container) return;
  try {
    const chunk = await loadChunk('diagnostics');
    if (chunk.initDiagnostics)
      chunk.initDiagnostics(container, { scope, telemetryState: () => telemetryState?.() ?? null });
    else chunk.mount?.(container);
  } catch {
    // The chunk loader has logged it; the form stays empty.
  }
}

function wireLinks({ refs, root, scope }) {
  scope.listen(refs['update-release-notes-link'], 'click', (e) => {
    e.preventDefault();
    openLink(kAboutLinks.releaseNotes);
  });
  for (const link of root.querySelectorAll('[data-about-link]')) {
    const url = kAboutLinks[link.dataset.aboutLink];
    if (!url) continue;
    link.setAttribute('href', url);
    scope.listen(link, 'click', (e) => {
      e.preventDefault();
      openLink(url);
    });
  }
  const email = refs['about-support-email'];
  if (email) email.textContent = kSupportEmail;
  const copy = refs['about-copy-email'];
  scope.listen(copy, 'click', () => copyEmail(copy));
}

async function fill({ refs, telemetryState }) {
  const year = refs['about-year'];
  if (year) year.textContent = String(new Date().getFullYear());
  try {
    const version = await appVersion();
    refs['about-version'].textContent = version || kDash;
    refs['about-platform'].textContent = await platformText();
    const hw = hardwareTexts(telemetryState?.());
    refs['about-terminal-model'].textContent = hw.terminalModel;
    refs['about-terminal-firmware'].textContent = hw.terminalFirmware;
    refs['about-router-model'].textContent = hw.routerModel;
    refs['about-router-firmware'].textContent = hw.routerFirmware;
  } catch (err) {
    console.error('[Index] Failed to load about section:', err);
  }
}

export function createAboutSection(root, scope, { controller, telemetryState } = {}) {
  const ctx = { root, scope, refs: scope.refs, controller, telemetryState };
  const card = createUpdateCard(ctx);

  function wire() {
    const { refs } = ctx;
    scope.listen(refs['update-check-btn'], 'click', card.manualCheck);
    scope.listen(refs['update-retry-btn'], 'click', card.manualCheck);
    scope.listen(refs['update-install-btn'], 'click', card.install);
    scope.listen(refs['update-restart-btn'], 'click', () => controller.relaunch());
    wireLinks(ctx);
    card.showUpdateState('idle');
    initDiagnosticsForm(ctx);
  }

  return { wire, fill: () => fill(ctx), showAvailable: card.showAvailable, showUpdateState: card.showUpdateState };
}
