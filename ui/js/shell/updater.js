// Application updates: the check through the host's updater, the pending
// update that the banner, the About section's card and the background check
// share, and its download with progress.
import { escapeHtml } from '../core/format.js';

// Release notes are plain text: escaped first, then "### " headings,
// "- " bullets and **bold** become markup.
export function renderReleaseNotes(notes) {
  const bold = (s) => s.replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
  return String(notes ?? '')
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const text = escapeHtml(line);
      if (text.startsWith('### ')) return `<strong>${text.slice(4)}</strong>`;
      if (text.startsWith('- ')) return `• ${bold(text.slice(2))}`;
      return bold(text);
    })
    .join('<br>');
}

const errorText = (err) => String(err?.message ?? err ?? '');

// `updater`: the host plugin ({ check, downloadAndInstall(update, onEvent) });
// `opener`: the link opener ({ openUrl }), for an update that is not
// installed in place but fetched from its download page.
export function createUpdater({ updater, opener } = {}) {
  let pending = null;

  async function check() {
    if (!updater) return { available: false };
    let update;
    try {
      update = await updater.check();
    } catch (err) {
      if (!errorText(err).includes('does not have any endpoints')) console.error('[Updater] Check failed:', err);
      throw err;
    }
    if (!update) return { available: false };
    pending = {
      version: String(update.version ?? ''),
      notes: update.body ?? update.notes ?? '',
      date: update.date ?? '',
      raw: update,
    };
    return { available: true, version: pending.version, notes: pending.notes, date: pending.date };
  }

  // `onProgress(percent)`: 0 while the total is unknown, 100 at the end.
  async function downloadAndInstall(onProgress) {
    if (!pending) throw new Error('No update available. Call checkForUpdate() first.');
    // Where the host cannot install in place, the new version comes from its
    // download page, in the browser; nothing is downloaded here.
    if (pending.raw?.installable === false) {
      if (!opener?.openUrl) throw new Error('Cannot open the download page');
      await opener.openUrl(pending.raw.downloadPage);
      return { openedPage: true };
    }
    let total = 0;
    let done = 0;
    try {
      await updater.downloadAndInstall(pending.raw, (event) => {
        if (event?.event === 'Started') {
          total = Number(event.data?.contentLength) || 0;
          done = 0;
          onProgress?.(0);
        } else if (event?.event === 'Progress') {
          done += Number(event.data?.chunkLength) || 0;
          onProgress?.(total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0);
        } else if (event?.event === 'Finished') {
          onProgress?.(100);
        }
      });
    } catch (err) {
      console.error('[Updater] Download/install failed:', err);
      throw err;
    }
    return { openedPage: false };
  }

  return { check, downloadAndInstall, pending: () => pending };
}
