// What a panel shows while it has nothing to show yet.
import { t } from '../i18n/i18n.js';

export function renderEmptyState(container, name) {
  if (!container) return null;
  const box = document.createElement('div');
  box.className = 'empty-state';
  box.dataset.emptyState = name;
  box.textContent = t('common.noData');
  container.replaceChildren(box);
  return box;
}
