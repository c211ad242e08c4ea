// The page-wide event bus for page-internal events ("area:kebab-word").
// Back-end events arrive through the command bridge, not here.

export class EventBus {
  constructor() {
    this._handlers = new Map();
  }

  on(name, handler) {
    if (!this._handlers.has(name)) this._handlers.set(name, new Set());
    this._handlers.get(name).add(handler);
    return () => this.off(name, handler);
  }

  once(name, handler) {
    const wrapper = (payload) => {
      this.off(name, wrapper);
      handler(payload);
    };
    return this.on(name, wrapper);
  }

  off(name, handler) {
    const set = this._handlers.get(name);
    if (!set) return;
    set.delete(handler);
    if (set.size === 0) this._handlers.delete(name);
  }

  emit(name, payload) {
    const set = this._handlers.get(name);
    if (!set) return;
    // A snapshot: handlers added or removed while emitting take effect on
    // the next emit, so a `once` handler cannot run twice.
    for (const handler of [...set]) {
      if (!set.has(handler)) continue;
      try {
        handler(payload);
      } catch (err) {
        console.error(`[EventBus] Error in handler for "${name}":`, err);
      }
    }
  }

  clear(name) {
    if (name === undefined) this._handlers.clear();
    else this._handlers.delete(name);
  }

  listenerCount(name) {
    return this._handlers.get(name)?.size ?? 0;
  }
}

export const bus = new EventBus();
