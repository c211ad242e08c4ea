// Translation mode's rules that need no page: where the hover label goes
// beside a text and what a suggestion sends.
export const kGap = 6;
export const kEdgeMargin = 8;

// The label beside the text's last line box (client units), in the page's
// unzoomed units since the page is zoomed as a whole, the label with it:
// right of the text, or left of it when it would pass the window's edge and
// there is room there. label: { width, height } of the shown label.
export function labelPosition(box, label, { zoom = 1, viewportWidth }) {
  const left = box.left / zoom;
  const right = box.right / zoom;
  const top = box.top / zoom;
  const height = box.height / zoom;
  const viewport = viewportWidth / zoom;
  let x = right + kGap;
  if (x + label.width > viewport - kEdgeMargin) {
    const before = left - kGap - label.width;
    if (before >= kEdgeMargin) x = before;
  }
  return { left: x, top: top + height / 2 - label.height / 2 };
}

// The suggestion as the service takes it; an empty address is left out.
export function suggestionPayload({ key, locale, current, text, email, edition, source, version, now }) {
  const payload = {
    key,
    locale,
    currentValue: current,
    suggestion: text,
    edition,
    source,
    appVersion: version,
    timestamp: new Date(now).toISOString(),
  };
  if (email) payload.email = email;
  return payload;
}
