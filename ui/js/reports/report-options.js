// The PDF report's options dialog and generation flow: the session view's
// PDF entry opens the dialog, which remembers who prepared the report (for
// all sessions) and for whom (per session), then hands the session and the
// choices to the report builder and tells the user how it went.
import { t } from '../i18n/i18n.js';
import { createViewScope } from '../core/view.js';
import { kFields, deviceInfoFrom, readChoices, keptChoices, shownChoices } from './report-options-model.js';

const kModal = 'modals/report-options-modal';

export { kReportTypes, deviceInfoFrom } from './report-options-model.js';

// deps: config (report defaults and per-session choices), mountModal (the
// dialog's element, translated), loadBuilder (the chunk's exportPDFReport),
// addLog, banner(text, type, duration), countUsage, liveState, pingResults.
export function createReportOptions(deps) {
  const d = { doc: globalThis.document, ...deps };
  const scope = createViewScope();
  let modal = null;
  let context = null;
  let running = false;

  const $ = (id) => d.doc.getElementById(id);
  const checkedType = () => modal?.querySelector('input[name="report-type"]:checked')?.value ?? 'installation';
  const showDiagnostic = () =>
    $('report-options-diagnostic')?.classList.toggle('hidden', checkedType() !== 'diagnostic');
  const isOpen = () => Boolean(modal) && !modal.classList.contains('hidden');
  const hide = () => modal?.classList.add('hidden');
  const setBusy = (busy) => busyButton($('report-options-generate'), busy);

  const bind = () =>
    bindDialog(scope, $, modal, {
      doc: d.doc,
      hide,
      isOpen,
      showDiagnostic,
      generate() {
        if (running) return;
        const options = readReportOptions();
        hide();
        rememberReportOptions(options);
        runReportGeneration(options);
      },
    });

  const readReportOptions = () =>
    readChoices(checkedType(), Object.fromEntries(Object.entries(kFields).map(([k, id]) => [k, $(id)?.value])));

  function rememberReportOptions(options) {
    const { defaults, meta } = keptChoices(options);
    const id = context?.sessionId;
    return Promise.all([
      Promise.resolve(d.config.setReportDefaults(defaults)),
      id ? Promise.resolve(d.config.setReportMeta(id, meta)) : Promise.resolve(),
    ]).catch((err) => console.error('[Index] Saving the report choices failed:', err));
  }

  async function openReportOptions() {
    if (!modal) {
      modal = await d.mountModal(kModal);
      if (!modal) return null;
      bind();
    }
    const meta = context?.sessionId ? (d.config.getReportMeta(context.sessionId) ?? {}) : {};
    fillDialog($, modal, shownChoices(d.config.getReportDefaults() ?? {}, meta));
    showDiagnostic();
    setBusy(running);
    modal.classList.remove('hidden');
    modal.querySelector('input[name="report-type"]:checked')?.focus();
    return modal;
  }

  // A report needs points: without them the user is told so.
  const hasData = () => Boolean(context?.sessionData?.length) || (noData(d), false);

  // The session view's PDF entry: context holds the session it shows.
  function requestPdfReport(sessionContext) {
    context = sessionContext ?? null;
    return hasData() ? openReportOptions() : Promise.resolve(null);
  }

  async function runReportGeneration(options = {}) {
    const session = context;
    if (!hasData() || running) return null;
    running = true;
    setBusy(true);
    try {
      return await generate(d, session, options);
    } finally {
      running = false;
      setBusy(false);
    }
  }

  return {
    requestPdfReport,
    openReportOptions,
    readReportOptions,
    rememberReportOptions,
    runReportGeneration,
    isRunning: () => running,
  };
}

// Close, Cancel, the backdrop and Escape hide the dialog; the type shows
// or hides the diagnostic fields.
function bindDialog(scope, $, modal, on) {
  for (const id of ['report-options-close', 'report-options-cancel', 'report-options-backdrop'])
    scope.listen($(id), 'click', on.hide);
  scope.listen(on.doc, 'keydown', (e) => {
    if (e.key === 'Escape' && on.isOpen()) on.hide();
  });
  for (const radio of modal.querySelectorAll('input[name="report-type"]'))
    scope.listen(radio, 'change', on.showDiagnostic);
  scope.listen($('report-options-generate'), 'click', on.generate);
}

function fillDialog($, modal, shown) {
  for (const [k, id] of Object.entries(kFields)) {
    const el = $(id);
    if (el) el.value = shown.values[k];
  }
  const radio = [...modal.querySelectorAll('input[name="report-type"]')].find((r) => r.value === shown.type);
  if (radio) radio.checked = true;
}

function noData(d) {
  const message = t('session.noSessionData');
  d.addLog('warn', message);
  d.banner(message, 'error');
}

function busyButton(button, busy) {
  if (!button) return;
  button.disabled = busy;
  button.setAttribute('aria-busy', busy ? 'true' : 'false');
}

// One report from the builder, told in the log and the banner; the file's
// name, or null when it failed.
async function generate(d, session, options) {
  const starting = t('log.generatingPdfReport');
  d.addLog('info', starting);
  d.banner(starting, 'info', 0);
  try {
    const exportPDFReport = await d.loadBuilder();
    const { filename } = await exportPDFReport({
      sessionName: session.sessionName || 'Untitled Session',
      sessionData: session.sessionData,
      sessionMarkers: session.sessionMarkers ?? [],
      sessionSummary: session.sessionSummary ?? null,
      pingData: d.pingResults?.() ?? null,
      sessionId: session.sessionId ?? null,
      deviceInfo: deviceInfoFrom(d.liveState?.()),
      ...options,
    });
    d.addLog('success', t('log.pdfReportSaved', { filename }));
    d.banner(t('log.pdfSavedToDownloads', { filename }), 'success');
    d.countUsage?.('session_exported_pdf');
    return filename;
  } catch (err) {
    console.error('[Index] PDF export error:', err);
    const error = err?.message ?? String(err);
    d.addLog('error', t('log.pdfExportFailed', { error }));
    d.banner(t('log.exportFailed', { error }), 'error');
    return null;
  }
}
