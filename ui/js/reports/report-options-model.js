// What the report options decide without the page: the dish and router
// identities of the live state, the choices read from the dialog's fields,
// what of them is kept for every session and what for this one, and the
// fields' values when the dialog opens again.
import { kDash } from '../core/format.js';

export const kReportTypes = Object.freeze(['installation', 'diagnostic', 'survey']);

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
      uptimeSeconds: present(d.uptimeSeconds),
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
      uptimeSeconds: present(r.uptimeSeconds),
      clients: Array.isArray(r.clients) && r.clients.length ? r.clients.length : null,
    },
  };
}

// The dialog's text fields: the choice each holds.
export const kFields = Object.freeze({
  preparedByName: 'report-options-by-name',
  preparedByCompany: 'report-options-by-company',
  preparedForCustomer: 'report-options-for-customer',
  preparedForRef: 'report-options-for-ref',
  reportedIssue: 'report-options-issue',
  findings: 'report-options-findings',
});

// The choices from the checked type and the fields' texts (by choice):
// blanks are null, and the issue and findings belong to a diagnostic report.
export function readChoices(type, values) {
  const field = (k) => orNull(values[k]);
  const diagnostic = type === 'diagnostic';
  return {
    reportType: kReportTypes.includes(type) ? type : 'installation',
    preparedByName: field('preparedByName'),
    preparedByCompany: field('preparedByCompany'),
    preparedForCustomer: field('preparedForCustomer'),
    preparedForRef: field('preparedForRef'),
    reportedIssue: diagnostic ? field('reportedIssue') : null,
    findings: diagnostic ? field('findings') : null,
  };
}

// Who prepared it is kept for every session (with the last type); for whom
// and why for this session only.
export function keptChoices(options) {
  return {
    defaults: {
      preparedByName: options.preparedByName ?? '',
      preparedByCompany: options.preparedByCompany ?? '',
      lastReportType: options.reportType,
    },
    meta: {
      reportType: options.reportType,
      preparedForCustomer: options.preparedForCustomer,
      preparedForRef: options.preparedForRef,
      reportedIssue: options.reportedIssue,
      findings: options.findings,
    },
  };
}

// The fields' texts and the type to check when the dialog opens: this
// session's choices, else the ones kept for every session.
export function shownChoices(defaults = {}, meta = {}) {
  const str = (v) => (typeof v === 'string' ? v : '');
  return {
    type: meta.reportType || defaults.lastReportType || 'installation',
    values: {
      preparedByName: str(defaults.preparedByName),
      preparedByCompany: str(defaults.preparedByCompany),
      preparedForCustomer: str(meta.preparedForCustomer),
      preparedForRef: str(meta.preparedForRef),
      reportedIssue: str(meta.reportedIssue),
      findings: str(meta.findings),
    },
  };
}
