// What a view still to be built shows: one box and one wording for all.
import { t } from '../i18n/i18n.js';

export function renderEmptyState(container, name) {
  if (!container) return null;
  const box = document.createElement('div');
  box.className = 'empty-state';
  box.dataset.emptyState = name;
  box.dataset.i18n = 'common.comingSoon';
  box.textContent = t('common.comingSoon');
  container.replaceChildren(box);
  return box;
}
