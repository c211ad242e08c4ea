// The saved reports under each saved session: one row per index entry whose
// `sessionId` is the session's id, with open, download and delete. The
// session list draws the sessions; this module adds its rows to each one
// through the saved-row seam and keeps them in step with the store.
import { invoke, failureText } from '../core/bridge.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { addLog } from '../core/activity-log.js';
import { createIcon } from '../core/icons.js';
import { t } from '../i18n/i18n.js';
import { registerSavedRowExtension } from '../session/extensions.js';
import { el } from '../core/dom.js';

export const kReportBlockClass = 'session-reports';

// The store's entries; a failed call or an answer that does not parse is
// no reports (the sessions are still listed).
export async function loadSavedReports(call = invoke) {
  try {
    const text = await call('list_reports');
    const list = typeof text === 'string' ? JSON.parse(text) : text;
    return Array.isArray(list) ? list : [];
  } catch (err) {
    console.error('[Session] Failed to list reports:', err);
    return [];
  }
}

export const reportsOfSession = (reports, sessionId) =>
  reports.filter((r) => r && typeof r === 'object' && typeof r.sessionId === 'string' && r.sessionId === sessionId);

function iconButton(doc, className, icon, titleKey, id) {
  const b = el('button', `report-action ${className}`, null, doc);
  b.type = 'button';
  b.dataset.reportId = id;
  b.title = t(titleKey);
  b.setAttribute('aria-label', t(titleKey));
  b.appendChild(createIcon(icon, { size: 14, doc }));
  return b;
}

// The rows of one session, in index order (ids set as attributes through
// the DOM, so any character reaches the store unchanged).
export function renderReportRows(block, reports, doc = block.ownerDocument) {
  block.replaceChildren();
  block.hidden = reports.length === 0;
  for (const report of reports) {
    const id = typeof report.id === 'string' ? report.id : '';
    const row = el('div', 'session-report-row', null, doc);
    const label = el('span', 'session-report-label', null, doc);
    const icon = createIcon('file', { size: 14, doc });
    icon.classList.add('session-report-icon');
    const text = el('span', null, t('session.exportPdf'), doc);
    label.append(icon, text);
    const actions = el('span', 'session-report-actions', null, doc);
    actions.append(
      iconButton(doc, 'report-open-btn', 'eye', 'common.open', id),
      iconButton(doc, 'report-download-btn', 'download', 'common.download', id),
      iconButton(doc, 'report-delete-btn', 'trash', 'common.delete', id),
    );
    row.append(label, actions);
    block.append(row);
  }
}

// "Delete Report?": resolves true for Delete, false for Cancel or a click
// on the backdrop. The overlay exists only while it is open.
export function confirmReportDelete(doc = document) {
  return new Promise((resolve) => {
    const root = el('div', 'talvo-dialog report-delete-overlay', null, doc);
    root.setAttribute('role', 'alertdialog');
    root.setAttribute('aria-modal', 'true');
    const backdrop = el('div', 'talvo-dialog-backdrop', null, doc);
    const panel = el('div', 'talvo-dialog-panel max-w-sm', null, doc);
    const heading = el('h2', 'talvo-dialog-title', t('session.deleteReportTitle'), doc);
    const line = el('p', 'talvo-dialog-message text-sm text-muted', t('session.cannotBeUndone'), doc);
    const buttons = el('div', 'talvo-dialog-buttons report-delete-buttons', null, doc);
    const cancel = el('button', 'btn btn-secondary report-delete-cancel', t('common.cancel'), doc);
    cancel.type = 'button';
    const confirm = el('button', 'btn btn-danger report-delete-confirm', t('common.delete'), doc);
    confirm.type = 'button';
    buttons.append(cancel, confirm);
    panel.append(heading, line, buttons);
    root.append(backdrop, panel);
    const finish = (value) => {
      root.remove();
      resolve(value);
    };
    backdrop.addEventListener('click', () => finish(false));
    cancel.addEventListener('click', () => finish(false));
    confirm.addEventListener('click', () => finish(true));
    doc.body.appendChild(root);
    confirm.focus();
  });
}

// Opening or downloading a report: a failure is told in the banner, and so
// is a download that went to the downloads folder.
async function openReport(call, id) {
  try {
    await call('open_report', { id });
  } catch (err) {
    console.error('[Session] Failed to open report:', err);
    bus.emit(EVENTS.ACTION_BANNER, {
      text: failureText(err, 'reports.openFailed'),
      type: 'error',
    });
  }
}

async function downloadReport(call, id) {
  try {
    await call('export_report_to_downloads', { id });
    const text = t('log.reportExportedToDownloads');
    addLog('success', text);
    bus.emit(EVENTS.ACTION_BANNER, { text, type: 'success' });
  } catch (err) {
    console.error('[Session] Failed to download report:', err);
    bus.emit(EVENTS.ACTION_BANNER, {
      text: failureText(err, 'reports.exportFailed'),
      type: 'error',
    });
  }
}

// `refreshSessions`: the session list's own refresh (it draws the rows
// again through the seam); without it only this module's rows are redrawn.
export function installSavedReportRows({ call = invoke, refreshSessions = null, doc = document } = {}) {
  const blocks = new Map(); // block element → session id
  let pending = null;

  // One load per drawing of the list: every row drawn in the same turn
  // shares it.
  function currentReports() {
    if (!pending) {
      pending = loadSavedReports(call);
      setTimeout(() => {
        pending = null;
      }, 0);
    }
    return pending;
  }

  async function fill(block, sessionId) {
    const reports = await currentReports();
    renderReportRows(block, reportsOfSession(reports, sessionId), doc);
  }

  async function redrawOwnRows() {
    for (const [block] of blocks) if (!block.isConnected) blocks.delete(block);
    await Promise.all([...blocks].map(([block, id]) => fill(block, id)));
  }

  async function onDelete(id) {
    if (!(await confirmReportDelete(doc))) return;
    try {
      await call('delete_report', { id });
    } catch (err) {
      console.error('[Session] Failed to delete report:', err);
      addLog('error', t('log.deleteReportFailed', { error: err?.message ?? err }));
      return;
    }
    if (refreshSessions) await refreshSessions();
    else await redrawOwnRows();
    addLog('info', t('log.reportDeleted'));
  }

  function onClick(e) {
    const button = e.target.closest?.('.report-open-btn, .report-download-btn, .report-delete-btn');
    if (!button) return;
    const id = button.dataset.reportId ?? '';
    if (button.classList.contains('report-delete-btn')) {
      e.preventDefault();
      e.stopPropagation();
    }
    if (!id) return;
    if (button.classList.contains('report-open-btn')) openReport(call, id);
    else if (button.classList.contains('report-download-btn')) downloadReport(call, id);
    else onDelete(id);
  }

  const remove = registerSavedRowExtension((rowElement, session) => {
    if (!rowElement || !session || typeof session.id !== 'string') return;
    let block = rowElement.querySelector(`:scope > .${kReportBlockClass}`);
    if (!block) {
      block = el('div', kReportBlockClass, null, doc);
      block.hidden = true;
      block.addEventListener('click', onClick);
      rowElement.appendChild(block);
    }
    blocks.set(block, session.id);
    fill(block, session.id);
  });

  return { uninstall: remove, redraw: redrawOwnRows };
}
