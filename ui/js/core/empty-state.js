// What a view still to be built shows: one box and one wording for all.
import { t } from '../i18n/i18n.js';
import { el } from './dom.js';

export function renderEmptyState(container, name) {
  if (!container) return null;
  const box = el('div', 'empty-state', t('common.comingSoon'));
  box.dataset.emptyState = name;
  box.dataset.i18n = 'common.comingSoon';
  container.replaceChildren(box);
  return box;
}
