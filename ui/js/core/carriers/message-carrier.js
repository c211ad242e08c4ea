// What both host carriers share: calls matched to their answers by id and
// events handed to the listeners of their name.
import { failureOf } from '../failure.js';

export function createMessageCarrier(send) {
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function receive(message) {
    if (!message || typeof message !== 'object') return;
    if (typeof message.event === 'string') {
      const set = listeners.get(message.event);
      if (!set) return;
      for (const handler of [...set]) {
        try {
          handler({ event: message.event, payload: message.payload });
        } catch (err) {
          console.error(`[Bridge] Error in listener for "${message.event}":`, err);
        }
      }
      return;
    }
    if (!pending.has(message.id)) return;
    const { resolve, reject } = pending.get(message.id);
    pending.delete(message.id);
    if (message.ok) resolve(message.value ?? null);
    else reject(failureOf(message.value, message.code));
  }

  function invoke(cmd, args) {
    const id = nextId++;
    const call = args === undefined ? { id, cmd } : { id, cmd, args };
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      Promise.resolve()
        .then(() => send(call))
        .then((answer) => {
          if (answer && typeof answer === 'object' && 'ok' in answer) receive({ ...answer, id });
        })
        .catch((err) => {
          if (!pending.has(id)) return;
          pending.delete(id);
          reject(String(err && err.message ? err.message : err));
        });
    });
  }

  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    // The same handler may be listened twice; each unlisten drops its own.
    const entry = (e) => handler(e);
    set.add(entry);
    return () => {
      set.delete(entry);
      if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
    };
  }

  function failAll(message) {
    for (const { reject } of pending.values()) reject(message);
    pending.clear();
  }

  return { invoke, listen, receive, failAll, pendingCount: () => pending.size };
}
