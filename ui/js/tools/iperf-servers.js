// The Tools view's dialog of iPerf servers: the user's own servers to add,
// edit and delete, the public ones to show or hide. Mounted the first time
// it opens and wired once, on the Tools view's scope.
import { t } from '../i18n/i18n.js';
import { setInlineStatus } from '../core/inline-status.js';
import { showConfirm } from '../core/dialogs.js';
import { collectRefs, el } from '../core/dom.js';
import { kDefaultIperfPort } from './logic.js';
import { sensitive } from './cards.js';

export const ownServers = (config) => config.getIperfServers().filter((s) => !s.isDefault);
export const publicServers = (config) =>
  config.getShowPublicIperfServers() ? config.getIperfServers().filter((s) => s.isDefault) : [];

function modalStatus(dlg, type, message) {
  setInlineStatus(dlg.refs['form'], { type, message });
}

// A server's line in the dialog: its name and address; the address of one
// of the user's own servers is hidden in privacy mode.
function serverItem(s, className, { hideAddress = false } = {}) {
  const li = el('li', className);
  li.dataset.id = s.id;
  const address = el('span', 'iperf-server-address text-muted', `${s.server}:${s.port}`);
  const text = el('span', 'iperf-server-text');
  text.append(el('span', 'iperf-server-name', s.name), hideAddress ? sensitive(address) : address);
  li.append(text);
  return li;
}

function renderServerLists(dlg) {
  const own = ownServers(dlg.config);
  dlg.refs['own-count'].textContent = t('modals.iperfServers.count', { count: own.length });
  const ownRows = own.map((s) => {
    const li = serverItem(s, 'iperf-server-item', { hideAddress: true });
    const edit = el('button', 'btn btn-secondary btn-small', t('common.edit'));
    edit.type = 'button';
    edit.dataset.action = 'edit';
    const del = el('button', 'btn btn-secondary btn-small btn-danger-outline', t('common.delete'));
    del.type = 'button';
    del.dataset.action = 'delete';
    li.append(edit, del);
    return li;
  });
  dlg.refs['own-list'].replaceChildren(
    ...(ownRows.length ? ownRows : [el('li', 'text-muted', t('modals.iperfServers.noServers'))]),
  );
  const pub = dlg.config.getIperfServers().filter((s) => s.isDefault);
  const pubRows = pub.map((s) => {
    const li = serverItem(s, 'iperf-server-item is-public');
    li.append(el('span', 'text-sm text-muted', t('modals.iperfServers.limitedTo60s')));
    return li;
  });
  dlg.refs['public-list'].replaceChildren(
    ...(pubRows.length ? pubRows : [el('li', 'text-muted', t('modals.iperfServers.noPublicServers'))]),
  );
  dlg.refs['show-public'].checked = dlg.config.getShowPublicIperfServers();
}

function resetForm(dlg) {
  dlg.editingId = null;
  dlg.refs['form-name'].value = '';
  dlg.refs['form-host'].value = '';
  dlg.refs['form-port'].value = String(kDefaultIperfPort);
  dlg.refs['form-save'].textContent = t('modals.iperfServers.addServer');
}

async function saveServer(dlg) {
  const name = dlg.refs['form-name'].value.trim() || t('tools.iperf.defaultServerName');
  const server = dlg.refs['form-host'].value.trim();
  if (!server) {
    modalStatus(dlg, 'warning', t('tools.iperf.enterHostAddress'));
    return;
  }
  const text = dlg.refs['form-port'].value.trim();
  const port = /^-?\d+$/.test(text) ? parseInt(text, 10) : kDefaultIperfPort;
  if (!(port >= 1 && port <= 65535)) {
    modalStatus(dlg, 'warning', t('tools.iperf.invalidPort'));
    return;
  }
  try {
    if (dlg.editingId) {
      await dlg.config.updateIperfServer(dlg.editingId, { name, server, port });
      modalStatus(dlg, 'success', t('tools.iperf.serverUpdated', { name }));
    } else {
      await dlg.config.addIperfServer({ name, server, port });
      modalStatus(dlg, 'success', t('tools.iperf.serverAdded', { name }));
    }
  } catch (err) {
    modalStatus(dlg, 'error', String(err?.message ?? err));
    return;
  }
  resetForm(dlg);
  renderServerLists(dlg);
}

async function deleteServer(dlg, id) {
  const s = ownServers(dlg.config).find((x) => x.id === id);
  if (!s) return;
  const ok = await showConfirm(`"${s.name}"\n\n${t('session.cannotBeUndone')}`, {
    title: t('tools.iperf.deleteServerTitle'),
    confirmLabel: t('common.delete'),
    danger: true,
  });
  if (!ok) return;
  try {
    await dlg.config.deleteIperfServer(id);
    modalStatus(dlg, 'info', t('tools.iperf.serverDeleted', { name: s.name }));
  } catch (err) {
    modalStatus(dlg, 'error', String(err?.message ?? err));
  }
  if (dlg.editingId === id) resetForm(dlg);
  renderServerLists(dlg);
}

function wireModal(dlg) {
  dlg.scope.listen(dlg.refs['close'], 'click', () => close(dlg));
  dlg.scope.listen(dlg.refs['backdrop'], 'click', () => close(dlg));
  dlg.scope.listen(dlg.refs['form'], 'submit', (e) => {
    e.preventDefault();
    saveServer(dlg);
  });
  dlg.scope.listen(dlg.refs['form-host'], 'keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      saveServer(dlg);
    }
  });
  dlg.scope.listen(dlg.refs['own-list'], 'click', (e) => {
    const b = e.target.closest('button[data-action]');
    const id = b?.closest('[data-id]')?.dataset.id;
    if (!id) return;
    if (b.dataset.action === 'delete') deleteServer(dlg, id);
    else {
      const s = ownServers(dlg.config).find((x) => x.id === id);
      if (!s) return;
      dlg.editingId = id;
      dlg.refs['form-name'].value = s.name;
      dlg.refs['form-host'].value = s.server;
      dlg.refs['form-port'].value = String(s.port);
      dlg.refs['form-save'].textContent = t('modals.iperfServers.updateServer');
    }
  });
  dlg.scope.listen(dlg.refs['show-public'], 'change', () => {
    dlg.config
      .setShowPublicIperfServers(dlg.refs['show-public'].checked)
      .catch((err) => console.error('[Tools] Saving the public-server switch failed:', err));
  });
}

async function open(dlg) {
  if (!dlg.modal) {
    let modal = null;
    try {
      modal = await dlg.mountModal();
    } catch (err) {
      console.error('[Tools] Failed to load iPerf servers modal:', err);
      return;
    }
    if (!modal) {
      console.error('[Tools] Failed to load iPerf servers modal:', 'no element');
      return;
    }
    dlg.modal = modal;
    dlg.refs = collectRefs(modal);
    wireModal(dlg);
  }
  resetForm(dlg);
  modalStatus(dlg, 'info', '');
  renderServerLists(dlg);
  dlg.modal.classList.remove('hidden');
}

function close(dlg) {
  if (!dlg.modal || dlg.modal.classList.contains('hidden')) return;
  dlg.modal.classList.add('hidden');
  dlg.onClose();
}

// deps: config, mountModal() → the dialog's element, scope (the view's),
// onClose() (the view's server list and history drawn again).
export function createServerDialog({ config, mountModal, scope, onClose }) {
  const dlg = { config, mountModal, scope, onClose, modal: null, refs: null, editingId: null };
  return { open: () => open(dlg), close: () => close(dlg) };
}
