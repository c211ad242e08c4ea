// The report options: the choices read from the dialog, what is kept for
// every session and what for one, the fields when it opens again, and the
// device identities with their placeholders dropped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readChoices, keptChoices, shownChoices, deviceInfoFrom } from '../../../ui/js/reports/report-options-model.js';

const typed = {
  preparedByName: '  Ada  ',
  preparedByCompany: '',
  preparedForCustomer: 'Harbour Ltd',
  preparedForRef: '   ',
  reportedIssue: 'drops at dusk',
  findings: 'tree to the west',
};

test('blank fields read as null, and the issue and findings only for a diagnostic report', () => {
  const diag = readChoices('diagnostic', typed);
  assert.deepEqual(diag, {
    reportType: 'diagnostic',
    preparedByName: 'Ada',
    preparedByCompany: null,
    preparedForCustomer: 'Harbour Ltd',
    preparedForRef: null,
    reportedIssue: 'drops at dusk',
    findings: 'tree to the west',
  });
  const survey = readChoices('survey', typed);
  assert.deepEqual([survey.reportType, survey.reportedIssue, survey.findings], ['survey', null, null]);
  assert.equal(readChoices('forged', typed).reportType, 'installation', 'an unknown type is an installation report');
  assert.equal(readChoices('installation', { preparedByName: undefined }).preparedByName, null);
});

test('what is kept comes back into the fields, the session’s own choices over the defaults', () => {
  const { defaults, meta } = keptChoices(readChoices('diagnostic', typed));
  assert.deepEqual(defaults, { preparedByName: 'Ada', preparedByCompany: '', lastReportType: 'diagnostic' });
  assert.equal(meta.preparedForCustomer, 'Harbour Ltd');
  const shown = shownChoices(defaults, meta);
  assert.equal(shown.type, 'diagnostic');
  assert.deepEqual(shown.values, {
    preparedByName: 'Ada',
    preparedByCompany: '',
    preparedForCustomer: 'Harbour Ltd',
    preparedForRef: '',
    reportedIssue: 'drops at dusk',
    findings: 'tree to the west',
  });
  for (const [defaultsIn, metaIn, type] of [
    [{ lastReportType: 'survey' }, {}, 'survey'],
    [{ lastReportType: 'survey' }, { reportType: 'diagnostic' }, 'diagnostic'],
    [{}, {}, 'installation'],
  ])
    assert.equal(shownChoices(defaultsIn, metaIn).type, type);
  assert.equal(shownChoices({ preparedByName: 42 }, {}).values.preparedByName, '', 'only text goes into a field');
});

test('device identities drop what the live record holds as a placeholder', () => {
  const info = deviceInfoFrom({
    device: { id: 'ut-1', hardwareVersion: 'UNKNOWN', softwareVersion: '—', uptime: 0 },
    bootcount: 12,
    countryCode: '',
    router: { id: 'rt-1', clients: [] },
  });
  assert.deepEqual(
    [info.dish.id, info.dish.hardwareVersion, info.dish.softwareVersion, info.dish.uptime, info.dish.bootcount],
    ['ut-1', null, null, null, 12],
  );
  assert.deepEqual([info.dish.country, info.router.id, info.router.clients], [null, 'rt-1', null]);
  assert.equal(deviceInfoFrom({ router: { clients: [{}, {}] } }).router.clients, 2);
  assert.equal(deviceInfoFrom(null).dish.id, null);
});
