// The notice at the top of the strip while the collector cannot write what
// it records: why (a full disk, a read-only one, another failure), how many
// samples wait in memory for the next write and how many of the oldest were
// given up. It goes by itself once the writes succeed again.
import { el } from '../core/dom.js';

const count = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.round(v) : 0);

// The notice's texts for a "collector:recording" payload (text or object),
// or null when nothing fails.
export function recordingNotice(payload, t) {
  let p = payload;
  if (typeof p === 'string') {
    try {
      p = JSON.parse(p);
    } catch {
      return null;
    }
  }
  if (!p || typeof p !== 'object' || p.failing !== true) return null;
  const folder = typeof p.folder === 'string' && p.folder !== '' ? p.folder : '—';
  const error = typeof p.error === 'string' ? p.error : '';
  const key = { full: 'recording.diskFull', 'read-only': 'recording.readOnly' }[p.reason] ?? 'recording.writeFailed';
  const detail = [t('recording.held', { held: count(p.held) })];
  if (count(p.dropped) > 0) detail.push(t('recording.dropped', { dropped: count(p.dropped) }));
  return { reason: key === 'recording.writeFailed' ? 'failed' : p.reason, text: t(key, { folder, error }), detail };
}

// deps: listen(event, handler), invoke (for the collector's status, so that
// a page loaded while writes fail says so at once), t, addLog(level, text),
// onLanguage(fn).
export function createRecordingNotice(box, { listen, invoke, t, addLog, onLanguage }) {
  let last = null;

  function render() {
    if (!box) return;
    const notice = recordingNotice(last, t);
    box.classList.toggle('hidden', !notice);
    if (!notice) {
      box.replaceChildren();
      delete box.dataset.reason;
      return;
    }
    box.dataset.reason = notice.reason;
    box.replaceChildren(
      el('div', 'recording-notice-text', notice.text),
      ...notice.detail.map((line) => el('div', 'recording-notice-detail', line)),
    );
  }

  function take(payload) {
    const was = recordingNotice(last, t);
    last = payload;
    const now = recordingNotice(last, t);
    if (now && !was) addLog?.('error', now.text);
    else if (!now && was) addLog?.('success', t('recording.resumed'));
    render();
  }

  onLanguage?.(render);
  let heard = false;
  Promise.resolve()
    .then(() =>
      listen('collector:recording', (e) => {
        heard = true;
        take(e?.payload ?? null);
      }),
    )
    .then(() => invoke?.('get_collector_status'))
    .then((status) => {
      const failure = (typeof status === 'string' ? JSON.parse(status) : status)?.writeFailure;
      if (failure && !heard) take(failure);
    })
    .catch((err) => console.error('[Recording] Failed to follow the write notice:', err));
  return { take, render };
}
