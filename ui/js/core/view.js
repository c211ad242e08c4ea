// What every view of the page owns, whether a custom element
// (BaseComponent) or a panel built by a create*View factory: its refs, its
// data-action handlers, its bus subscriptions and listeners, and the one
// teardown that releases them all. A view makes one scope when it builds
// its panel and, for what it does only while shown, a child scope that its
// leave() disposes.
import { bus as pageBus } from '../events/bus.js';
import { collectRefs } from './dom.js';

// data-action="click:handleClick; keydown:handleKey": each pair calls the
// named handler; a name with no handler is passed over.
export function wireActions(root, handlers, signal) {
  for (const node of root.querySelectorAll('[data-action]')) {
    for (const pair of node.dataset.action.split(';')) {
      const [event, name] = pair.split(':').map((s) => s && s.trim());
      const handler = event && name ? handlers[name] : null;
      if (typeof handler !== 'function') continue;
      node.addEventListener(event, (e) => handler.call(handlers, e), { signal });
    }
  }
}

export function createViewScope(root = null, { bus = pageBus, actions = null, skipRefs = [], siblings = null } = {}) {
  const abort = new AbortController();
  const offs = [];
  const children = new Set();
  const refs = root ? collectRefs(root, { skip: skipRefs }) : Object.create(null);
  if (root && actions) wireActions(root, actions, abort.signal);
  const scope = {
    refs,
    signal: abort.signal,
    get disposed() {
      return abort.signal.aborted;
    },
    on(event, handler) {
      const off = bus.on(event, handler);
      offs.push(off);
      return off;
    },
    listen(target, event, handler, options = {}) {
      target?.addEventListener(event, handler, { ...options, signal: abort.signal });
    },
    child() {
      const c = createViewScope(null, { bus, siblings: children });
      children.add(c);
      return c;
    },
    dispose() {
      // A child that goes first leaves its parent's list: a dialog opened a
      // thousand times in one window is not a thousand dead scopes held.
      siblings?.delete(scope);
      for (const c of [...children]) c.dispose();
      children.clear();
      abort.abort();
      for (const off of offs.splice(0)) off();
    },
  };
  return scope;
}
