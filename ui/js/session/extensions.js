// Seams between the session view and the features that hang off it: the
// saved reports add rows under each saved session, and the PDF report
// builder answers the export menu's PDF entry. Neither is known to the
// session view itself, so each registers here.
const rowExtensions = new Set();
let pdfReportOpener = null;

// fn(rowElement, session) runs each time a saved-session row is drawn.
export function registerSavedRowExtension(fn) {
  rowExtensions.add(fn);
  return () => rowExtensions.delete(fn);
}

export function applySavedRowExtensions(rowElement, session) {
  for (const fn of rowExtensions) {
    try {
      fn(rowElement, session);
    } catch (e) {
      console.error('[Session] A saved-row extension failed:', e);
    }
  }
}

// fn(context) opens the report options for the session in context.
export function setPdfReportOpener(fn) {
  pdfReportOpener = typeof fn === 'function' ? fn : null;
}

export function pdfReportOpenerOf() {
  return pdfReportOpener;
}
