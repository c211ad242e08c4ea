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

function targetItem({ t, doc }, target) {
  const li = el('li', 'ping-target-item', null, doc);
  li.dataset.id = target.id;
  const text = el('div', 'ping-target-text', null, doc);
  text.append(el('span', 'ping-target-address', target.address, doc));
  if (target.label) text.append(el('span', 'ping-target-label', target.label, doc));
  const edit = el('button', 'btn btn-secondary btn-small', t('common.edit'), doc);
  edit.type = 'button';
  edit.dataset.action = 'edit';
  const del = el('button', 'btn btn-danger btn-small', t('common.delete'), doc);
  del.type = 'button';
  del.dataset.action = 'delete';
  li.append(text, edit, del);
  return li;
}

// The Add button waits for a free place; an edit never does.
function refreshLimit(ctx) {
  const full = cfg.getCustomPingTargets().length >= cfg.kMaxCustomPingTargets;
  ctx.refs['ping-target-save'].disabled = !ctx.editing && full;
}

function setMode(ctx, target) {
  const { refs, t } = ctx;
  ctx.editing = target?.id ?? null;
  refs['ping-target-form-title'].textContent = t(
    ctx.editing ? 'settings.pingTargets.editTarget' : 'settings.pingTargets.addTarget',
  );
  refs['ping-target-save'].textContent = t(ctx.editing ? 'common.save' : 'settings.pingTargets.addBtn');
  refs['ping-target-cancel'].classList.toggle('hidden', !ctx.editing);
  refs['ping-target-address'].value = target?.address ?? '';
  refs['ping-target-label'].value = target?.label ?? '';
  refreshLimit(ctx);
}

function fillList(ctx) {
  const { refs, t, doc } = ctx;
  const list = cfg.getCustomPingTargets();
  refs['ping-target-count'].textContent = t('settings.pingTargets.nOfMax', {
    n: list.length,
    max: cfg.kMaxCustomPingTargets,
  });
  const items = list.length
    ? list.map((target) => targetItem(ctx, target))
    : [el('li', 'ping-target-empty', t('log.noCustomTargetsYet'), doc)];
  refs['ping-target-list'].replaceChildren(...items);
  refreshLimit(ctx);
}

async function submit(ctx) {
  const { refs } = ctx;
  const r = await savePingTarget(
    { id: ctx.editing, address: refs['ping-target-address'].value, label: refs['ping-target-label'].value },
    ctx.t,
  );
  if (!r.ok) {
    await ctx.alert(r.message);
    return;
  }
  setMode(ctx, null);
  fillList(ctx);
}

async function remove(ctx, target) {
  const { t } = ctx;
  const body = `"${target.address}"${target.label ? ` (${target.label})` : ''}\n\n${t('session.cannotBeUndone')}`;
  const ok = await ctx.confirm(body, {
    title: t('log.deletePingTargetTitle'),
    confirmLabel: t('common.delete'),
    danger: true,
  });
  if (!ok) return;
  try {
    await cfg.deletePingTarget(target.id);
  } catch (err) {
    await ctx.alert(String(err?.message ?? err));
    return;
  }
  addLog('info', t('log.pingTargetDeleted', { address: target.address }));
  if (ctx.editing === target.id) setMode(ctx, null);
  fillList(ctx);
  bus.emit(EVENTS.PING_TARGETS_CHANGED);
}

function wire(ctx) {
  const { refs, scope } = ctx;
  scope.listen(refs['ping-target-form'], 'submit', (ev) => {
    ev.preventDefault();
    submit(ctx);
  });
  scope.listen(refs['ping-target-address'], 'keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    submit(ctx);
  });
  scope.listen(refs['ping-target-cancel'], 'click', () => setMode(ctx, null));
  scope.listen(refs['ping-target-list'], 'click', (ev) => {
    const b = ev.target.closest?.('[data-action]');
    const id = b?.closest('[data-id]')?.dataset.id;
    const target = cfg.getCustomPingTargets().find((x) => x.id === id);
    if (!target) return;
    if (b.dataset.action === 'edit') setMode(ctx, target);
    else remove(ctx, target);
  });
}

export function createPingTargetsSection(root, scope, { t, confirm = showConfirm, alert = showAlert } = {}) {
  const ctx = {
    t,
    confirm,
    alert,
    doc: root.ownerDocument,
    editing: null,
    scope,
    refs: scope.refs,
  };
  return {
    fill: () => {
      setMode(ctx, null);
      fillList(ctx);
    },
    wire: () => wire(ctx),
  };
}
