// Browser bridge of the headless host: one WebSocket on loopback; calls go
// out as text frames, answers and events come back the same way. Calls
// made before the socket opens wait for it; a closed socket fails every
// pending call and reconnects on the next call.
import { createMessageCarrier } from './message-carrier.js';

const kClosedMessage = 'Bridge connection closed';

export function createSocketCarrier(url, WebSocketImpl = globalThis.WebSocket) {
  let socket = null;
  let opened = null;
  let carrier = null;

  function connect() {
    if (opened) return opened;
    opened = new Promise((resolve, reject) => {
      const ws = new WebSocketImpl(url);
      socket = ws;
      ws.onopen = () => resolve(ws);
      ws.onmessage = (e) => {
        let message;
        try {
          message = JSON.parse(e.data);
        } catch {
          console.error('[Bridge] Ignored a message that is not JSON');
          return;
        }
        carrier.receive(message);
      };
      ws.onerror = () => reject(kClosedMessage);
      ws.onclose = () => {
        if (socket === ws) {
          socket = null;
          opened = null;
        }
        reject(kClosedMessage);
        carrier.failAll(kClosedMessage);
      };
    });
    return opened;
  }

  carrier = createMessageCarrier(async (call) => {
    const ws = await connect();
    ws.send(JSON.stringify(call));
  });
  // Events flow only while the socket is open: open it at once.
  connect().catch(() => {});
  return { kind: 'websocket', invoke: carrier.invoke, listen: carrier.listen, ready: () => connect() };
}
