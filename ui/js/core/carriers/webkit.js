// Desktop host: the web view's script message handler answers each posted
// call with its answer object; events arrive through window.__talvoReceive.
import { createMessageCarrier } from './message-carrier.js';

export function createWebKitCarrier(win = window) {
  const handler = win.webkit?.messageHandlers?.talvo;
  if (!handler) throw new Error('The desktop bridge is missing (no script message handler "talvo")');
  const carrier = createMessageCarrier((call) => handler.postMessage(JSON.stringify(call)));
  win.__talvoReceive = (message) => carrier.receive(typeof message === 'string' ? JSON.parse(message) : message);
  return { kind: 'webkit', invoke: carrier.invoke, listen: carrier.listen };
}
