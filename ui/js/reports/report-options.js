// The PDF report's options dialog and generation flow: the session view's
// PDF entry opens the dialog, which remembers who prepared the report (for
// all sessions) and for whom (per session), then hands the session and the
// choices to the report builder and tells the user how it went.
import { t } from '../i18n/i18n.js';
import { kDash } from '../core/format.js';

export const kReportTypes = Object.freeze(['installation', 'diagnostic', 'survey']);
const kModal = 'modals/report-options-modal';

const text = (v) => (typeof v === 'string' ? v.trim() : '');
const orNull = (v) => (text(v) === '' ? null : text(v));
const present = (v) =>
  v === undefined || v === null || v === '' || v === 0 || v === kDash || v === 'UNKNOWN' ? null : v;

// The dish and router identities from the live state; anything absent,
// empty or 0 is null.
export function deviceInfoFrom(state) {
  const d = state?.device ?? {};
  const r = state?.router ?? {};
  return {
    dish: {
      id: present(d.id),
      hardwareVersion: present(d.hardwareVersion),
      softwareVersion: present(d.softwareVersion),
      uptime: present(d.uptime),
      bootcount: present(state?.bootcount),
      country: present(state?.countryCode),
      classOfService: present(state?.classOfService),
      mobilityClass: present(state?.mobilityClass),
      ethSpeedMbps: present(state?.ethSpeedMbps),
    },
    router: {
      id: present(r.id),
      hardwareVersion: present(r.hardwareVersion),
      softwareVersion: present(r.softwareVersion),
      networkName: present(r.networkName),
      wanIp: present(r.wanIp),
      uptime: present(r.uptime),
      clients: Array.isArray(r.clients) && r.clients.length ? r.clients.length : null,
    },
  };
}

// deps: config (report defaults and per-session choices), mountModal (the
// dialog's element, translated), loadBuilder (the chunk's exportPDFReport),
// addLog, banner(text, type, duration), countUsage, liveState, pingResults.
export function createReportOptions(deps) {
  const d = { doc: globalThis.document, ...deps };
  let modal = null;
  let context = null;
  let running = false;

  const $ = (id) => d.doc.getElementById(id);
  const checkedType = () => modal?.querySelector('input[name="report-type"]:checked')?.value ?? 'installation';
  const showDiagnostic = () =>
    $('report-options-diagnostic')?.classList.toggle('hidden', checkedType() !== 'diagnostic');
  const isOpen = () => Boolean(modal) && !modal.classList.contains('hidden');
  const hide = () => modal?.classList.add('hidden');

  function noData() {
    const message = t('session.noSessionData');
    d.addLog('warn', message);
    d.banner(message, 'error');
  }

  function setBusy(busy) {
    const button = $('report-options-generate');
    if (!button) return;
    button.disabled = busy;
    button.setAttribute('aria-busy', busy ? 'true' : 'false');
  }

  function bind() {
    for (const id of ['report-options-close', 'report-options-cancel', 'report-options-backdrop'])
      $(id)?.addEventListener('click', hide);
    d.doc.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && isOpen()) hide();
    });
    for (const radio of modal.querySelectorAll('input[name="report-type"]'))
      radio.addEventListener('change', showDiagnostic);
    $('report-options-generate')?.addEventListener('click', () => {
      if (running) return;
      const options = readReportOptions();
      hide();
      rememberReportOptions(options);
      runReportGeneration(options);
    });
  }

  function readReportOptions() {
    const type = checkedType();
    const field = (id) => orNull($(id)?.value);
    const diagnostic = type === 'diagnostic';
    return {
      reportType: kReportTypes.includes(type) ? type : 'installation',
      preparedByName: field('report-options-by-name'),
      preparedByCompany: field('report-options-by-company'),
      preparedForCustomer: field('report-options-for-customer'),
      preparedForRef: field('report-options-for-ref'),
      reportedIssue: diagnostic ? field('report-options-issue') : null,
      findings: diagnostic ? field('report-options-findings') : null,
    };
  }

  function rememberReportOptions(options) {
    const stored = Promise.resolve(
      d.config.setReportDefaults({
        preparedByName: options.preparedByName ?? '',
        preparedByCompany: options.preparedByCompany ?? '',
        lastReportType: options.reportType,
      }),
    );
    const id = context?.sessionId;
    const perSession = id
      ? Promise.resolve(
          d.config.setReportMeta(id, {
            reportType: options.reportType,
            preparedForCustomer: options.preparedForCustomer,
            preparedForRef: options.preparedForRef,
            reportedIssue: options.reportedIssue,
            findings: options.findings,
          }),
        )
      : Promise.resolve();
    return Promise.all([stored, perSession]).catch((err) =>
      console.error('[Index] Saving the report choices failed:', err),
    );
  }

  async function openReportOptions() {
    if (!modal) {
      modal = await d.mountModal(kModal);
      if (!modal) return null;
      bind();
    }
    const defaults = d.config.getReportDefaults() ?? {};
    const meta = context?.sessionId ? (d.config.getReportMeta(context.sessionId) ?? {}) : {};
    const fill = (id, v) => {
      const el = $(id);
      if (el) el.value = typeof v === 'string' ? v : '';
    };
    fill('report-options-by-name', defaults.preparedByName);
    fill('report-options-by-company', defaults.preparedByCompany);
    fill('report-options-for-customer', meta.preparedForCustomer);
    fill('report-options-for-ref', meta.preparedForRef);
    fill('report-options-issue', meta.reportedIssue);
    fill('report-options-findings', meta.findings);
    const type = meta.reportType || defaults.lastReportType || 'installation';
    const radio = [...modal.querySelectorAll('input[name="report-type"]')].find((r) => r.value === type);
    if (radio) radio.checked = true;
    showDiagnostic();
    setBusy(running);
    modal.classList.remove('hidden');
    modal.querySelector('input[name="report-type"]:checked')?.focus();
    return modal;
  }

  // The session view's PDF entry: context holds the session it shows.
  function requestPdfReport(sessionContext) {
    context = sessionContext ?? null;
    if (!context?.sessionData?.length) {
      noData();
      return Promise.resolve(null);
    }
    return openReportOptions();
  }

  async function runReportGeneration(options = {}) {
    const session = context;
    if (!session?.sessionData?.length) {
      noData();
      return null;
    }
    if (running) return null;
    running = true;
    setBusy(true);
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
