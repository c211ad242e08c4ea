// What the alerts view holds without the page: the dish's event log and
// outages as last received (placed on the wall clock once, as received:
// later rebuilds keep them), the page's own events (the newest
// kMaxPageEvents) and the merged, newest-first list.
import { dishEventEntries, outageEntries, pageEventEntry, mergeEntries, kMaxPageEvents } from './entries.js';

export function createAlertsLog({ now = () => Date.now() } = {}) {
  let eventLog = null;
  let outages = [];
  let dishRows = [];
  let outageRows = [];
  const pageRows = [];
  let merged = [];
  let outagesSeen = 0;

  const rebuild = () => (merged = mergeEntries(dishRows, outageRows, pageRows));

  return {
    // True when an outage came in since the last update (not on the first).
    update(log, list) {
      eventLog = log && typeof log === 'object' ? log : null;
      outages = Array.isArray(list) ? list : [];
      const newOutage = outages.length > outagesSeen && outagesSeen > 0;
      outagesSeen = outages.length;
      dishRows = dishEventEntries(eventLog, now());
      outageRows = outageEntries(outages);
      rebuild();
      return newOutage;
    },
    addPageEvent(event) {
      pageRows.push(pageEventEntry(event, now()));
      if (pageRows.length > kMaxPageEvents) pageRows.splice(0, pageRows.length - kMaxPageEvents);
      rebuild();
    },
    outages: () => outages,
    entries: () => merged,
    rawEvents: () => [...(Array.isArray(eventLog?.events) ? eventLog.events : []), ...outages],
    dishEntries: () => [...dishRows, ...outageRows],
    currentTimestampNs: () => eventLog?.currentTimestampNs ?? eventLog?.current_timestamp_ns ?? null,
  };
}
