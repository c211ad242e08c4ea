// Lazily loaded part of the main window, fetched the first time it is needed.
import { renderEmptyState } from '../core/empty-state.js';

export function mount(container) {
  renderEmptyState(container, 'devices');
}
