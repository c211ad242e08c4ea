// The settings view's Ping Targets section: the user's own addresses that
// are pinged beside the router's list. Addresses and labels are the user's
// texts and are set as text. The collector checks an address when it pings
// it; the page only trims it and keeps it unique.
import * as cfg from '../config/config.js';
import { bus } from '../events/bus.js';
import { EVENTS } from '../events/names.js';
import { addLog } from '../core/activity-log.js';
import { countUsage } from '../core/usage.js';
import { showAlert, showConfirm } from '../core/dialogs.js';
import { el } from '../core/dom.js';

// Adds (no id) or updates one target; errors come back as their message.
export async function savePingTarget({ id, address, label }, t) {
  const a = String(address ?? '').trim();
  if (!a) return { ok: false, message: t('log.pleaseEnterAddress') };
  const l = String(label ?? '').trim();
  try {
    if (id) {
      await cfg.updatePingTarget(id, { address: a, label: l });
      addLog('info', t('log.pingTargetUpdated', { address: a }));
    } else {
      await cfg.addPingTarget(l ? { address: a, label: l } : { address: a });
      addLog('success', t('log.pingTargetAdded', { address: a }));
      countUsage('ping_custom_added');
    }
  } catch (err) {
    return { ok: false, message: String(err?.message ?? err) };
  }
  bus.emit(EVENTS.PING_TARGETS_CHANGED);
  return { ok: true };
}

export function createPingTargetsSection(root, { t, confirm = showConfirm, alert = showAlert } = {}) {
  const $ = (ref) => root.querySelector(`[data-ref="${ref}"]`);
  let editing = null;

  function setMode(target) {
    editing = target?.id ?? null;
    $('ping-target-form-title').textContent = t(
      editing ? 'settings.pingTargets.editTarget' : 'settings.pingTargets.addTarget',
    );
    $('ping-target-save').textContent = t(editing ? 'common.save' : 'settings.pingTargets.addBtn');
    $('ping-target-cancel').classList.toggle('hidden', !editing);
    $('ping-target-address').value = target?.address ?? '';
    $('ping-target-label').value = target?.label ?? '';
    refreshLimit();
  }

  function refreshLimit() {
    const full = cfg.getCustomPingTargets().length >= cfg.kMaxCustomPingTargets;
    $('ping-target-save').disabled = !editing && full;
  }

  function fill() {
    const list = cfg.getCustomPingTargets();
    $('ping-target-count').textContent = t('settings.pingTargets.nOfMax', {
      n: list.length,
      max: cfg.kMaxCustomPingTargets,
    });
    const ul = $('ping-target-list');
    const doc = root.ownerDocument;
    if (!list.length) {
      const li = el('li', 'ping-target-empty', t('log.noCustomTargetsYet'), doc);
      ul.replaceChildren(li);
    } else {
      ul.replaceChildren(
        ...list.map((target) => {
          const li = el('li', 'ping-target-item', null, doc);
          li.dataset.id = target.id;
          const text = el('div', 'ping-target-text', null, doc);
          const address = el('span', 'ping-target-address', target.address, doc);
          text.append(address);
          if (target.label) {
            const label = el('span', 'ping-target-label', target.label, doc);
            text.append(label);
          }
          const edit = el('button', 'btn btn-secondary btn-small', t('common.edit'), doc);
          edit.type = 'button';
          edit.dataset.action = 'edit';
          const del = el('button', 'btn btn-danger btn-small', t('common.delete'), doc);
          del.type = 'button';
          del.dataset.action = 'delete';
          li.append(text, edit, del);
          return li;
        }),
      );
    }
    refreshLimit();
  }

  async function submit() {
    const r = await savePingTarget(
      { id: editing, address: $('ping-target-address').value, label: $('ping-target-label').value },
      t,
    );
    if (!r.ok) {
      await alert(r.message);
      return;
    }
    setMode(null);
    fill();
  }

  async function remove(target) {
    const body = `"${target.address}"${target.label ? ` (${target.label})` : ''}\n\n${t('session.cannotBeUndone')}`;
    const ok = await confirm(body, {
      title: t('log.deletePingTargetTitle'),
      confirmLabel: t('common.delete'),
      danger: true,
    });
    if (!ok) return;
    try {
      await cfg.deletePingTarget(target.id);
    } catch (err) {
      await alert(String(err?.message ?? err));
      return;
    }
    addLog('info', t('log.pingTargetDeleted', { address: target.address }));
    if (editing === target.id) setMode(null);
    fill();
    bus.emit(EVENTS.PING_TARGETS_CHANGED);
  }

  function wire() {
    $('ping-target-form').addEventListener('submit', (ev) => {
      ev.preventDefault();
      submit();
    });
    $('ping-target-address').addEventListener('keydown', (ev) => {
      if (ev.key !== 'Enter') return;
      ev.preventDefault();
      submit();
    });
    $('ping-target-cancel').addEventListener('click', () => setMode(null));
    $('ping-target-list').addEventListener('click', (ev) => {
      const b = ev.target.closest?.('[data-action]');
      const id = b?.closest('[data-id]')?.dataset.id;
      const target = cfg.getCustomPingTargets().find((x) => x.id === id);
      if (!target) return;
      if (b.dataset.action === 'edit') setMode(target);
      else remove(target);
    });
  }

  return {
    fill: () => {
      setMode(null);
      fill();
    },
    wire,
  };
}
