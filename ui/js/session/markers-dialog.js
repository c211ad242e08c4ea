// The marker-kinds dialog: list, add, edit, delete and restore the built-in
// kinds. Built once on first use, on one scope that holds its refs and
// listeners; its list is wired with one delegated listener, and every label
// is set as text.
import { kMarkerColourNames, colourHex, shownLabel, markerKindId, markerIcon } from './markers.js';
import { createFocusTrap } from '../core/a11y.js';
import { el } from '../core/dom.js';
import { createViewScope } from '../core/view.js';

function kindItem(k, t, doc) {
  const li = el('li', 'markers-settings-item', null, doc);
  li.dataset.kind = k.id;
  const sw = el('span', 'marker-swatch', null, doc);
  sw.style.backgroundColor = colourHex(k.color);
  const icon = el('span', 'marker-icon', k.icon ?? '', doc);
  const label = el('span', 'marker-label', shownLabel(k, t), doc);
  const edit = el('button', 'btn btn-small', t('common.edit'), doc);
  edit.type = 'button';
  edit.dataset.action = 'edit';
  const del = el('button', 'btn btn-small btn-danger-outline', t('common.delete'), doc);
  del.type = 'button';
  del.dataset.action = 'delete';
  li.append(sw, icon, label, edit, del);
  return li;
}

function colourSwatch(name, chosen, doc) {
  const b = el('button', 'marker-colour-swatch', null, doc);
  b.type = 'button';
  b.dataset.colour = name;
  b.title = name;
  b.setAttribute('role', 'radio');
  b.setAttribute('aria-label', name);
  b.setAttribute('aria-checked', String(name === chosen));
  b.style.backgroundColor = colourHex(name);
  return b;
}

// The dialog's buttons, form and list, wired once when it is first built.
function wireDialog(scope, root, act, d) {
  const { refs, listen } = scope;
  listen(refs.close, 'click', act.close);
  listen(refs.backdrop, 'click', act.close);
  listen(refs.add, 'click', () => act.showForm(null));
  listen(refs.reset, 'click', act.reset);
  listen(refs['form-cancel'], 'click', act.hideForm);
  listen(refs.form, 'submit', (e) => {
    e.preventDefault();
    act.save();
  });
  listen(refs.colours, 'click', (e) => {
    const b = e.target.closest('[data-colour]');
    if (b) act.pickColour(b.dataset.colour);
  });
  listen(refs.list, 'click', (e) => {
    const b = e.target.closest('button[data-action]');
    const id = b?.closest('[data-kind]')?.dataset.kind;
    if (!id) return;
    if (b.dataset.action === 'edit') act.showForm(d.config.getMarkers().find((k) => k.id === id));
    else act.remove(id);
  });
  listen(root, 'keydown', (e) => {
    // A confirm or alert over the dialog takes its own Escape.
    if (e.key === 'Escape' && !d.doc.querySelector('.talvo-dialog[role="alertdialog"]:not(.hidden)')) act.close();
  });
}

// The changes to the kinds: each asks first where it cannot be undone, and
// an error from the settings is shown and leaves the dialog as it was.
function kindChanges(d, ui) {
  const { t } = d;
  const attempt = async (change) => {
    try {
      await change();
      return true;
    } catch (err) {
      await d.showAlert(String(err?.message ?? err));
      return false;
    }
  };
  async function save() {
    const { refs } = ui;
    const label = refs.label.value.trim();
    if (!label) {
      await d.showAlert(t('log.pleaseEnterMarkerLabel'));
      return false;
    }
    const icon = markerIcon(refs.icon.value);
    const { editing, colour } = ui.form;
    const ok = await attempt(async () => {
      if (editing) {
        await d.config.updateMarker(editing, { label, color: colour, icon });
        d.addLog('info', t('log.markerUpdated'));
      } else {
        const id = markerKindId(label, d.config.getMarkers());
        await d.config.addMarker({ id, label, color: colour, ...(icon ? { icon } : {}) });
        d.addLog('info', t('log.markerAdded', { label }));
      }
    });
    if (!ok) return false;
    ui.hideForm();
    ui.rerender();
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
    const done =
      ok &&
      (await attempt(async () => {
        await d.config.deleteMarker(id);
        d.addLog('info', t('log.markerDeleted'));
      }));
    if (!done) return;
    if (ui.form.editing === id) ui.hideForm();
    ui.rerender();
  }
  async function reset() {
    const ok = await d.showConfirm(`${t('log.resetMarkersBody')} ${t('session.cannotBeUndone')}`, {
      title: t('log.resetMarkersTitle'),
      confirmLabel: t('common.reset'),
    });
    const done =
      ok &&
      (await attempt(async () => {
        await d.config.resetMarkers();
        d.addLog('info', t('log.markersResetToDefaults'));
      }));
    if (!done) return;
    ui.hideForm();
    ui.rerender();
  }
  return { save, remove, reset };
}

// deps: mount() (the dialog element), t, translate(root), config {getMarkers,
//       addMarker, updateMarker, deleteMarker, resetMarkers}, addLog,
//       showAlert, showConfirm, renderMarkerButtons, renderMarkersPalette, doc
export function createMarkersDialog(deps) {
  const d = { doc: document, addLog: () => {}, renderMarkerButtons: () => {}, renderMarkersPalette: () => {}, ...deps };
  const { t } = d;
  let root = null;
  let scope = null;
  let trap = null;
  const form = { editing: null, colour: 'cyan' };

  const ui = {
    // The dialog's data-ref nodes, once it is built.
    get refs() {
      return scope.refs;
    },
    form,
    renderList() {
      const kinds = d.config.getMarkers();
      ui.refs.count.textContent = `${kinds.length} ${t('modals.markers.configured')}`;
      ui.refs.list.replaceChildren(...kinds.map((k) => kindItem(k, t, d.doc)));
    },
    rerender() {
      ui.renderList();
      d.renderMarkersPalette();
      d.renderMarkerButtons();
    },
    showForm(kind) {
      form.editing = kind ? kind.id : null;
      form.colour = kind?.color ?? 'cyan';
      const { refs } = ui;
      refs['form-title'].textContent = t(kind ? 'modals.markers.editMarker' : 'modals.markers.addMarker');
      refs.label.value = kind ? shownLabel(kind, t) : '';
      refs.icon.value = kind?.icon ?? '';
      refs.colours.replaceChildren(...kMarkerColourNames.map((n) => colourSwatch(n, form.colour, d.doc)));
      refs.form.classList.remove('hidden');
      refs.label.focus();
    },
    hideForm() {
      form.editing = null;
      ui.refs.form.classList.add('hidden');
    },
    pickColour(name) {
      form.colour = name;
      for (const s of ui.refs.colours.children) s.setAttribute('aria-checked', String(s.dataset.colour === name));
    },
  };
  const changes = kindChanges(d, ui);

  function close() {
    if (!root || root.classList.contains('hidden')) return;
    ui.hideForm();
    trap?.deactivate();
    trap = null;
    root.classList.add('hidden');
    d.renderMarkersPalette();
  }

  async function open() {
    if (!root) {
      root = await d.mount();
      if (!root) return false;
      d.translate?.(root);
      scope = createViewScope(root);
      wireDialog(scope, root, { ...ui, ...changes, close }, d);
    }
    ui.renderList();
    ui.hideForm();
    root.classList.remove('hidden');
    trap = createFocusTrap(ui.refs.panel);
    trap.activate();
    return true;
  }

  return { open, close, ...changes, isOpen: () => Boolean(root && !root.classList.contains('hidden')) };
}
