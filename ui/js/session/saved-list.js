// The side panel's list of saved sessions: search, rename in place, view
// and delete. Names and terminals are set as text.
import { clockHms } from './summary.js';
import { recoveryDate } from './view.js';
import { applySavedRowExtensions } from './extensions.js';
import { parse, num, filterSessions } from './saved-model.js';
import { elIn } from '../core/dom.js';

function button(el, className, action, text) {
  const b = el('button', className, text);
  b.type = 'button';
  b.dataset.action = action;
  return b;
}

// One saved session's row; `recordingId` is the recording running now.
function savedRow(entry, { el, t, untitled, terminalName, locale, recordingId }) {
  const node = el('div', 'saved-session-row');
  node.dataset.sessionId = String(entry.id ?? '');
  const recording = entry.status === 'recording';
  const icon = el('span', `saved-session-icon${recording ? ' recording' : ''}`, recording ? '!' : '▤');
  icon.setAttribute('aria-hidden', 'true');
  const name = button(el, 'saved-session-name', 'rename', entry.name || untitled());
  name.dataset.hoverTip = t('session.clickToRename');
  const parts = [recoveryDate(entry.startTime, locale, t)];
  if (num(entry.durationMs) > 0) parts.push(clockHms(entry.durationMs));
  const main = el('div', 'saved-session-main');
  main.append(name, el('span', 'saved-session-meta', parts.join(' · ')));
  // A session left recording by an earlier run (not the one running now).
  if (recording && entry.id !== recordingId)
    name.after(el('span', 'saved-session-badge incomplete', t('session.incomplete')));
  const terminal = terminalName(entry);
  if (terminal) {
    const tn = el('span', 'saved-session-terminal', terminal);
    tn.dataset.privacy = 'sensitive';
    main.append(tn);
  }
  const actions = el('div', 'saved-session-actions');
  actions.append(
    button(el, 'btn btn-small', 'view', t('session.viewSession')),
    button(el, 'btn btn-small btn-danger', 'delete', t('common.delete')),
  );
  node.append(icon, main, actions);
  applySavedRowExtensions(node, entry);
  return node;
}

// The name turns into a field: Enter or leaving it saves a changed name,
// Escape keeps the old one; the list is read again either way.
function startRename(node, entry, { el, call, renamed, reload }) {
  const nameButton = node.querySelector('[data-action="rename"]');
  if (!nameButton) return;
  const input = el('input', 'saved-session-rename');
  input.type = 'text';
  input.value = entry.name || '';
  nameButton.replaceWith(input);
  input.focus();
  input.select();
  let finished = false;
  const finish = async (save) => {
    if (finished) return;
    finished = true;
    const text = input.value.trim();
    if (save && text && text !== (entry.name || '')) {
      try {
        await call('update_session_bookmark', { id: entry.id, name: text });
        renamed(entry.id, text);
      } catch (err) {
        console.error('[Session] Failed to rename session:', err);
      }
    }
    await reload();
  };
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== 'Escape') return;
    e.preventDefault();
    if (e.key === 'Escape') e.stopPropagation();
    finish(e.key === 'Enter');
  });
  input.addEventListener('blur', () => finish(true));
}

// ctx: d (createSavedSessions' deps), call(name, args), nodes() → the
// panel's nodes, untitled(); on: view(id), remove(id), renamed(id, name).
export function createSavedList(ctx, on) {
  const { d, call, untitled } = ctx;
  const { t, session } = d;
  const el = elIn(d.doc);
  let list = [];
  const terminalName = (entry) => d.deviceName?.(entry.deviceId) || entry.terminalHardware || '';

  async function reload() {
    try {
      const answer = parse(await call('list_sessions_cmd'));
      list = Array.isArray(answer) ? answer : [];
    } catch (err) {
      console.error('[Session] Failed to list sessions:', err);
      list = [];
    }
    render();
    return list;
  }

  function render() {
    const { list: box, search } = ctx.nodes();
    if (!box) return;
    const query = (search?.value ?? '').trim();
    const shown = filterSessions(list, query, terminalName);
    if (shown.length === 0) {
      const text = t(query ? 'session.noSessionsMatchSearch' : 'session.emptyState');
      box.replaceChildren(el('div', 'empty-state saved-sessions-empty', text));
      return;
    }
    const parts = { el, t, untitled, terminalName, locale: d.locale?.(), recordingId: session.recordingId() };
    box.replaceChildren(...shown.map((entry) => savedRow(entry, parts)));
  }

  function onClick(e) {
    const target = e.target.closest('[data-action]');
    const node = e.target.closest('.saved-session-row');
    if (!target || !node) return;
    const entry = list.find((x) => String(x.id) === node.dataset.sessionId);
    if (!entry) return;
    if (target.dataset.action === 'rename') startRename(node, entry, { el, call, renamed: on.renamed, reload });
    else if (target.dataset.action === 'view') on.view(entry.id);
    else if (target.dataset.action === 'delete') confirmDelete(entry.id);
  }

  async function confirmDelete(id) {
    const yes = await d.showConfirm(t('session.cannotBeUndone'), {
      title: t('session.deleteSessionTitle'),
      confirmLabel: t('common.delete'),
      cancelLabel: t('common.cancel'),
      danger: true,
    });
    if (yes) await on.remove(id);
  }

  return { reload, render, onClick, confirmDelete, entries: () => list.slice() };
}
