// The page's state store: dotted paths, exact-path subscribers notified
// from the changed path outwards, and batches that defer notification.

const isObject = (v) => v !== null && typeof v === 'object';

export class Store {
  constructor(initial = {}) {
    this._state = initial;
    this._subscribers = new Map();
    this._batchDepth = 0;
    this._pending = [];
  }

  getState() {
    return this._state;
  }

  get(path, fallback = undefined) {
    if (!path) return this._state;
    let node = this._state;
    for (const step of path.split('.')) {
      if (!isObject(node) || !(step in node)) return fallback;
      node = node[step];
    }
    return node === undefined ? fallback : node;
  }

  set(path, value) {
    const steps = path.split('.');
    let node = this._state;
    for (const step of steps.slice(0, -1)) {
      if (!isObject(node[step])) node[step] = {};
      node = node[step];
    }
    node[steps[steps.length - 1]] = value;
    this._changed(path);
  }

  update(path, partial) {
    const current = this.get(path);
    this.set(path, { ...(isObject(current) ? current : {}), ...partial });
  }

  subscribe(path, handler) {
    if (!this._subscribers.has(path)) this._subscribers.set(path, new Set());
    this._subscribers.get(path).add(handler);
    return () => {
      const set = this._subscribers.get(path);
      if (!set) return;
      set.delete(handler);
      if (set.size === 0) this._subscribers.delete(path);
    };
  }

  batch(work) {
    this._batchDepth++;
    try {
      return work();
    } finally {
      this._batchDepth--;
      if (this._batchDepth === 0) {
        const pending = this._pending;
        this._pending = [];
        for (const path of pending) this._notify(path);
      }
    }
  }

  reset(state = {}) {
    this._state = state;
    this._call('*', this._state);
  }

  _changed(path) {
    if (this._batchDepth > 0) {
      if (!this._pending.includes(path)) this._pending.push(path);
      return;
    }
    this._notify(path);
  }

  _notify(path) {
    this._call(path, this.get(path), path);
    const steps = path.split('.');
    for (let n = steps.length - 1; n > 0; n--) {
      const outer = steps.slice(0, n).join('.');
      this._call(outer, this.get(outer), outer);
    }
    this._call('*', this._state, path);
  }

  _call(key, value, path = key) {
    const set = this._subscribers.get(key);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(value, path);
      } catch (err) {
        console.error(`[State] Error in subscriber for "${key}":`, err);
      }
    }
  }
}

export function initialState() {
  return {
    telemetry: {
      dishOnline: false,
      routerOnline: false,
      download: 0,
      upload: 0,
      latency: 0,
      dropRate: 0,
      power: 0,
      satellites: 0,
    },
    session: { recording: false, duration: 0, dataPoints: 0 },
    ui: { currentView: 'live', showRouteMap: false, privacyMode: false },
  };
}
