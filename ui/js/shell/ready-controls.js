// Controls whose work is not built yet stay out of the window: a button
// that cannot do anything is worse than none. Each has one switch here,
// which whoever builds the view or command behind it turns on.
const ready = {
  // The rail's Screenshot item and its Ctrl/Cmd+Shift+C shortcut.
  screenshot: true,
  // The offline banner's Diagnose button: needs the debug view's network
  // diagnosis.
  diagnose: true,
  // The live view's alerts-banner View button (and the banner's click).
  alertsView: true,
};

export const isControlReady = (name) => ready[name] === true;

// For a view that arrives later in the page's life (and for tests): the
// live banner and the offline banner read the switch each time they show.
export function setControlReady(name, on) {
  if (Object.hasOwn(ready, name)) ready[name] = Boolean(on);
}
