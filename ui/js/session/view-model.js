// What the session view decides without the page: the record button's and
// the mini charts' mode, which side-panel tabs are open and which is shown,
// and the texts of the panel's figures and of a saved session's summary.
import { clockHms } from './summary.js';
import { formatFixed } from '../core/format.js';

const fixed = (v, n) => (typeof v === 'number' && Number.isFinite(v) ? formatFixed(v, n) : null);
const orDash = (v, n) => fixed(v, n) ?? '—';

// The command bar's state: a recording, a saved session being viewed, or
// neither; each with the record button's label and the mini charts' mode.
export function barMode({ recording, viewingSaved }) {
  if (recording)
    return { state: 'recording', mode: 'recording', label: 'session.stop', modeLabel: 'session.recording' };
  if (viewingSaved)
    return { state: 'saved', mode: 'saved', label: 'session.newSession', modeLabel: 'session.savedSession' };
  return { state: 'idle', mode: 'ready', label: 'session.record', modeLabel: 'session.ready' };
}

// The tab a panel opens on: what is recording, else the saved session on
// screen, else the list.
export function openingPanelTab({ recording, viewingSaved }) {
  if (recording) return 'current';
  return viewingSaved ? 'summary' : 'saved';
}

// The tabs that can be shown now, and the one shown: a tab that closed
// (the recording ended, the saved session left) falls back to the list.
export function panelTabs({ recording, viewingSaved, panelTab }) {
  const allowed = { current: recording, summary: viewingSaved, saved: true };
  return { allowed, tab: allowed[panelTab] ? panelTab : 'saved' };
}

// The Current tab's figures: a recording's progress while there is one,
// else the summary's.
export function panelStats({ recording, elapsedMs, points, progress, summary }) {
  const down = progress ? progress.avgDown : summary?.avgDownload;
  const lat = progress ? progress.avgLatency : summary?.avgLatency;
  return {
    duration: clockHms(recording ? elapsedMs : (summary?.duration ?? 0)),
    points: String(points),
    download: `${orDash(down, 1)} Mbps`,
    latency: `${orDash(lat, 0)} ms`,
  };
}

// A saved session's summary card, by its data-summary keys.
export function summaryTexts(sum) {
  return {
    duration: clockHms(sum.duration ?? 0),
    points: String(sum.dataPoints ?? 0),
    download: `${orDash(sum.avgDownload, 1)} / ${orDash(sum.peakDownload, 1)} Mbps`,
    upload: `${orDash(sum.avgUpload, 1)} Mbps`,
    latency: `${orDash(sum.avgLatency, 0)} ms`,
    dropRate: `${orDash(sum.avgDropRate, 2)} %`,
  };
}
