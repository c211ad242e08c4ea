// The main window's activity log: at most 500 human-readable entries,
// oldest first, kept in memory for the life of the page.
import { clockTime } from './format.js';

export const kMaxLogEntries = 500;

const kLevelColours = {
  info: 'text-blue',
  success: 'text-success',
  warn: 'text-warning',
  error: 'text-error',
};

const entries = [];
let onLogAdded = null;

export function addLog(level, message, now = new Date()) {
  const time = clockTime(now);
  const text = String(message ?? '');
  const entry = {
    time,
    level,
    message: text,
    text: `[${time}] ${text}`,
    color: kLevelColours[level] ?? 'text-text-muted',
  };
  entries.push(entry);
  if (entries.length > kMaxLogEntries) entries.shift();
  if (onLogAdded) {
    try {
      onLogAdded(entry);
    } catch (err) {
      console.error('[ActivityLog] Error in log-added callback:', err);
    }
  }
  return entry;
}

export function getLogs() {
  return entries.slice();
}

export function clearLogs() {
  entries.length = 0;
}

export function setOnLogAdded(callback) {
  onLogAdded = typeof callback === 'function' ? callback : null;
}
