// The settings view's Data Storage section: the database overview, the two
// retention choices and the three maintenance buttons.
import { commands, failureText, codedFailureText } from '../core/bridge.js';
import * as cfg from '../config/config.js';
import { formatFixed, formatInteger } from '../core/format.js';
import { t } from '../i18n/i18n.js';
import { el } from '../core/dom.js';

const kByteUnits = ['B', 'KB', 'MB', 'GB', 'TB'];
const kDayMs = 86400000;

// Powers of 1,000, one decimal above bytes; anything past TB stays in TB.
export function formatBytes(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n <= 0) return '0 B';
  let unit = 0;
  while (unit < kByteUnits.length - 1 && n >= 1000 ** (unit + 1)) unit++;
  const value = n / 1000 ** unit;
  return `${unit === 0 ? Math.round(value) : formatFixed(value, 1)} ${kByteUnits[unit]}`;
}

// Counts with the page language's digit grouping, as every other number
// of the page (German writes 2.217, not 2,217).
export function formatCount(n) {
  return formatInteger(Number(n ?? 0));
}

// A counted text whose count is shown grouped: the plain number picks the
// plural form, the grouped one is what the text shows.
const counted = (key, n) => {
  const count = Number(n ?? 0);
  return t(key, { count, replace: { count: formatCount(count) } });
};

export function telemetryText(stats) {
  let text = counted('settings.dataStorage.overview.samples', stats?.telemetryCount);
  const oldest = Number(stats?.oldestTimestamp);
  const newest = Number(stats?.newestTimestamp);
  if (
    stats?.oldestTimestamp != null &&
    stats?.newestTimestamp != null &&
    Number.isFinite(oldest) &&
    Number.isFinite(newest)
  ) {
    text += ` · ${counted('settings.dataStorage.overview.days', Math.max(1, Math.round((newest - oldest) / kDayMs)))}`;
  }
  return text;
}

export function cleanupText({ deletedRows, beforeBytes, afterBytes } = {}) {
  let text = counted('settings.dataStorage.maintenance.rowsDeleted', deletedRows);
  const freed = Number(beforeBytes) - Number(afterBytes);
  if (freed > 0) text += ` · ${t('settings.dataStorage.maintenance.freed', { size: formatBytes(freed) })}`;
  return text;
}

export function optimiseText({ beforeBytes, afterBytes } = {}) {
  const reclaimed = Number(beforeBytes) - Number(afterBytes);
  if (!(reclaimed > 0)) return t('settings.dataStorage.maintenance.alreadyOptimised');
  return t('settings.dataStorage.maintenance.reclaimed', {
    size: formatBytes(reclaimed),
    before: formatBytes(beforeBytes),
    after: formatBytes(afterBytes),
  });
}

// Saved first, then sent; a failure is logged and the choice stays as set.
export async function saveBackgroundRetention(days) {
  try {
    const d = Math.trunc(Number(days));
    cfg.setBackgroundRetentionDays(d);
    await cfg.saveConfig();
    await commands.setRetentionConfig(d);
    return true;
  } catch (err) {
    console.error('[Index] Failed to save background retention settings:', err);
    return false;
  }
}

export async function saveSessionRetention(days) {
  try {
    const d = Math.trunc(Number(days));
    cfg.setSessionRetentionDays(d);
    await cfg.saveConfig();
    await commands.setSessionRetentionConfig(d);
    return true;
  } catch (err) {
    console.error('[Index] Failed to save session retention settings:', err);
    return false;
  }
}

// A value the list does not offer is shown as a plain number of days
// rather than as another choice.
function showChoice(select, days) {
  if (!select) return;
  const value = String(days);
  if (![...select.options].some((o) => o.value === value)) {
    const o = el('option', null, value);
    o.value = value;
    o.dataset.reported = '1';
    select.append(o);
  }
  select.value = value;
}

// A failure keeps whatever the overview showed before.
async function refreshOverview(values) {
  try {
    const s = await commands.getDbStats();
    values.size.textContent = formatBytes(s?.dbSizeBytes);
    values.telemetry.textContent = telemetryText(s);
    values.sessions.textContent = formatCount(s?.sessionCount);
    values.ping.textContent = formatCount(s?.pingCount);
  } catch (err) {
    console.error('[Index] Failed to load data storage overview:', err);
  }
}

// The maintenance buttons: the command each runs, its result's text, the
// log line of a failure and whether the overview is read again after.
const kMaintenance = [
  {
    button: 'data-btn-cleanup',
    result: 'data-cleanup-result',
    run: () => commands.runRetentionCleanup(),
    text: cleanupText,
    failure: '[Index] Cleanup failed:',
    refresh: true,
  },
  {
    button: 'data-btn-optimise',
    result: 'data-optimise-result',
    run: () => commands.vacuumDb(),
    text: optimiseText,
    failure: '[Index] Optimise failed:',
    refresh: true,
  },
  {
    button: 'data-btn-export',
    result: 'data-export-result',
    run: () => commands.exportDbBackup(),
    text: (path) => t('settings.dataStorage.maintenance.saved', { path }),
    failure: '[Index] Export failed:',
    refresh: false,
    showFailure: (err) => failureText(err, 'settings.dataStorage.maintenance.exportFailed'),
  },
];

// Maintenance buttons are disabled while their command runs. A failure
// with a code, and any with `showFailure`, is told in the page's words,
// the back end's own message as its detail, in the result's place.
function wireMaintenance(scope, job, refresh) {
  const button = scope.refs[job.button];
  const result = scope.refs[job.result];
  scope.listen(button, 'click', async () => {
    button.disabled = true;
    try {
      const answer = await job.run();
      result.textContent = job.text(answer);
      result.classList.remove('is-error');
      result.classList.remove('hidden');
      if (job.refresh) await refresh();
    } catch (err) {
      console.error(job.failure, err);
      const shown = job.showFailure ? job.showFailure(err) : codedFailureText(err);
      if (shown && result) {
        result.textContent = shown;
        result.classList.add('is-error');
        result.classList.remove('hidden');
      }
    } finally {
      button.disabled = false;
    }
  });
}

// The choices show the settings file's periods. The back end keeps its
// own until it is told one (14 days and "keep all" on a fresh install), so
// where it reports another period it is sent the file's: what the user
// reads here is what is applied.
async function fillRetention(background, sessions) {
  const r = cfg.getRetention();
  showChoice(background, r.backgroundDays);
  showChoice(sessions, r.sessionDays);
  const [bg, se] = await Promise.all([
    commands.getRetentionConfig().catch(() => null),
    commands.getSessionRetentionConfig().catch(() => null),
  ]);
  const differs = (reported, stored) => reported !== null && reported !== undefined && Number(reported) !== stored;
  try {
    if (differs(bg, r.backgroundDays)) await commands.setRetentionConfig(r.backgroundDays);
    if (differs(se, r.sessionDays)) await commands.setSessionRetentionConfig(r.sessionDays);
  } catch (err) {
    console.error('[Index] Failed to save background retention settings:', err);
  }
}

export function createStorageSection(scope) {
  const { refs } = scope;
  const background = refs['data-retention-background'];
  const sessions = refs['data-retention-sessions'];
  const values = {
    size: refs['data-overview-db-size'],
    telemetry: refs['data-overview-telemetry'],
    sessions: refs['data-overview-sessions'],
    ping: refs['data-overview-ping'],
  };
  const refresh = () => refreshOverview(values);

  function wire() {
    scope.listen(refs['data-overview-refresh'], 'click', () => refresh());
    scope.listen(background, 'change', () => saveBackgroundRetention(background.value));
    scope.listen(sessions, 'change', () => saveSessionRetention(sessions.value));
    for (const job of kMaintenance) wireMaintenance(scope, job, refresh);
  }

  return { wire, fillRetention: () => fillRetention(background, sessions), refreshOverview: refresh };
}
