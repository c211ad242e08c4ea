// The marker-kinds dialog: list, add, edit, delete and restore the built-in
// kinds. Built once on first use; its list is wired with one delegated
// listener, and every label is set as text.
import { kMarkerColourNames, colourHex, shownLabel, markerKindId } from './markers.js';
import { createFocusTrap } from '../core/a11y.js';
import { el } from '../core/dom.js';

// deps: mount() (the dialog element), t, translate(root), config {getMarkers,
//       addMarker, updateMarker, deleteMarker, resetMarkers}, addLog,
//       showAlert, showConfirm, renderMarkerButtons, renderMarkersPalette, doc
export function createMarkersDialog(deps) {
  const d = { doc: document, addLog: () => {}, renderMarkerButtons: () => {}, renderMarkersPalette: () => {}, ...deps };
  const { t } = d;
  let root = null;
  let trap = null;
  let editing = null;
  let colour = 'cyan';
  const q = (sel) => root.querySelector(sel);

  function rerender() {
    renderList();
    d.renderMarkersPalette();
    d.renderMarkerButtons();
  }

  function renderList() {
    const kinds = d.config.getMarkers();
    q('#markers-settings-count').textContent = `${kinds.length} ${t('modals.markers.configured')}`;
    q('#markers-settings-list').replaceChildren(
      ...kinds.map((k) => {
        const li = el('li', 'markers-settings-item', null, d.doc);
        li.dataset.kind = k.id;
        const sw = el('span', 'marker-swatch', null, d.doc);
        sw.style.backgroundColor = colourHex(k.color);
        const icon = el('span', 'marker-icon', k.icon ?? '', d.doc);
        const label = el('span', 'marker-label', shownLabel(k, t), d.doc);
        const edit = el('button', 'btn btn-small', t('common.edit'), d.doc);
        edit.type = 'button';
        edit.dataset.action = 'edit';
        const del = el('button', 'btn btn-small btn-danger-outline', t('common.delete'), d.doc);
        del.type = 'button';
        del.dataset.action = 'delete';
        li.append(sw, icon, label, edit, del);
        return li;
      }),
    );
  }

  function renderColours() {
    q('#markers-form-colours').replaceChildren(
      ...kMarkerColourNames.map((name) => {
        const b = el('button', 'marker-colour-swatch', null, d.doc);
        b.type = 'button';
        b.dataset.colour = name;
        b.title = name;
        b.setAttribute('role', 'radio');
        b.setAttribute('aria-label', name);
        b.setAttribute('aria-checked', String(name === colour));
        b.style.backgroundColor = colourHex(name);
        return b;
      }),
    );
  }

  function showForm(kind) {
    editing = kind ? kind.id : null;
    colour = kind?.color ?? 'cyan';
    q('[data-ref="form-title"]').textContent = t(kind ? 'modals.markers.editMarker' : 'modals.markers.addMarker');
    q('#markers-form-label').value = kind ? shownLabel(kind, t) : '';
    q('#markers-form-icon').value = kind?.icon ?? '';
    renderColours();
    q('#markers-settings-form').classList.remove('hidden');
    q('#markers-form-label').focus();
  }
  function hideForm() {
    editing = null;
    q('#markers-settings-form').classList.add('hidden');
  }

  async function save() {
    const label = q('#markers-form-label').value.trim();
    if (!label) {
      await d.showAlert(t('log.pleaseEnterMarkerLabel'));
      return false;
    }
    const icon = [...q('#markers-form-icon').value.trim()].slice(0, 2).join('') || undefined;
    try {
      if (editing) {
        await d.config.updateMarker(editing, { label, color: colour, icon });
        d.addLog('info', t('log.markerUpdated'));
      } else {
        const id = markerKindId(label, d.config.getMarkers());
        await d.config.addMarker({ id, label, color: colour, ...(icon ? { icon } : {}) });
        d.addLog('info', t('log.markerAdded', { label }));
      }
    } catch (err) {
      await d.showAlert(String(err?.message ?? err));
      return false;
    }
    hideForm();
    rerender();
    return true;
  }

  async function remove(id) {
    const kind = d.config.getMarkers().find((k) => k.id === id);
    if (!kind) return;
    const ok = await d.showConfirm(`"${shownLabel(kind, t)}"\n\n${t('session.cannotBeUndone')}`, {
      title: t('log.deleteMarkerTitle'),
      confirmLabel: t('common.delete'),
      danger: true,
    });
    if (!ok) return;
    try {
      await d.config.deleteMarker(id);
      d.addLog('info', t('log.markerDeleted'));
    } catch (err) {
      await d.showAlert(String(err?.message ?? err));
      return;
    }
    if (editing === id) hideForm();
    rerender();
  }

  async function reset() {
    const ok = await d.showConfirm(`${t('log.resetMarkersBody')} ${t('session.cannotBeUndone')}`, {
      title: t('log.resetMarkersTitle'),
      confirmLabel: t('common.reset'),
    });
    if (!ok) return;
    try {
      await d.config.resetMarkers();
      d.addLog('info', t('log.markersResetToDefaults'));
    } catch (err) {
      await d.showAlert(String(err?.message ?? err));
      return;
    }
    hideForm();
    rerender();
  }

  function close() {
    if (!root || root.classList.contains('hidden')) return;
    hideForm();
    trap?.deactivate();
    trap = null;
    root.classList.add('hidden');
    d.renderMarkersPalette();
  }

  async function build() {
    if (root) return root;
    root = await d.mount();
    if (!root) return null;
    d.translate?.(root);
    q('[data-ref="close"]').addEventListener('click', close);
    q('[data-ref="backdrop"]').addEventListener('click', close);
    q('#btn-markers-add').addEventListener('click', () => showForm(null));
    q('#btn-markers-reset').addEventListener('click', reset);
    q('[data-ref="form-cancel"]').addEventListener('click', hideForm);
    q('#markers-settings-form').addEventListener('submit', (e) => {
      e.preventDefault();
      save();
    });
    q('#markers-form-colours').addEventListener('click', (e) => {
      const b = e.target.closest('[data-colour]');
      if (!b) return;
      colour = b.dataset.colour;
      for (const s of q('#markers-form-colours').children)
        s.setAttribute('aria-checked', String(s.dataset.colour === colour));
    });
    q('#markers-settings-list').addEventListener('click', (e) => {
      const b = e.target.closest('button[data-action]');
      const id = b?.closest('[data-kind]')?.dataset.kind;
      if (!id) return;
      if (b.dataset.action === 'edit') showForm(d.config.getMarkers().find((k) => k.id === id));
      else remove(id);
    });
    root.addEventListener('keydown', (e) => {
      if (e.key === 'Escape' && !d.doc.querySelector('.talvo-dialog[role="alertdialog"]:not(.hidden)')) close();
    });
    return root;
  }

  async function open() {
    if (!(await build())) return false;
    renderList();
    hideForm();
    root.classList.remove('hidden');
    trap = createFocusTrap(q('.talvo-dialog-panel'));
    trap.activate();
    return true;
  }

  return { open, close, save, remove, reset, isOpen: () => Boolean(root && !root.classList.contains('hidden')) };
}
