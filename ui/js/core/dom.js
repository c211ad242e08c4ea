// The page's small DOM helpers: one element builder (and its SVG
// counterpart), one collector of a template's data-ref nodes, one placement
// of a hover tip. Text goes in as text, never as markup.

// A new element with its class and text; text null or undefined leaves it empty.
export function el(tag, className, text, doc = globalThis.document) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// el() bound to another document (a view given its document, a report's
// frame).
export const elIn = (doc) => (tag, className, text) => el(tag, className, text, doc);

const kSvgNs = 'http://www.w3.org/2000/svg';

// A new SVG element with its attributes, each value written as text.
export function svg(tag, attrs = {}, doc = globalThis.document) {
  const node = doc.createElementNS(kSvgNs, tag);
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, String(v));
  return node;
}

// Every [data-ref] under root by its name (a later duplicate replaces an
// earlier one); names in `skip` are left out, for refs a part of the page
// wires itself.
export function collectRefs(root, { skip = [] } = {}) {
  const refs = Object.create(null);
  for (const node of root.querySelectorAll('[data-ref]')) {
    if (!skip.includes(node.dataset.ref)) refs[node.dataset.ref] = node;
  }
  return refs;
}

// Puts a shown tip (position: fixed) 6 px above its anchor, or below it when
// it would come within 4 px of the window's top; side "right" puts it 6 px
// beside the anchor, or on its left when the window ends first. It is kept
// 8 px inside the window.
export function placeTip(tip, anchor, win = globalThis.window, { side = 'above' } = {}) {
  const r = anchor.getBoundingClientRect();
  const w = tip.offsetWidth;
  const h = tip.offsetHeight;
  let left;
  let top;
  if (side === 'right') {
    left = r.right + 6 + w > win.innerWidth - 8 ? r.left - 6 - w : r.right + 6;
    top = r.top + r.height / 2 - h / 2;
  } else {
    top = r.top - 6 - h;
    if (top < 4) top = r.bottom + 6;
    left = r.left + r.width / 2 - w / 2;
  }
  left = Math.max(8, Math.min(left, win.innerWidth - 8 - w));
  top = Math.max(8, Math.min(top, win.innerHeight - 8 - h));
  tip.style.position = 'fixed';
  tip.style.left = `${Math.round(left)}px`;
  tip.style.top = `${Math.round(top)}px`;
}

// Marks `tab` as the chosen one of a tab row (its button's data-tab) and
// shows only its pane (data-pane); `tabs` and `panes` narrow which elements
// of `root` take part.
export function selectTab(root, tab, { tabs = '[data-tab]', panes = '[data-pane]' } = {}) {
  for (const b of root.querySelectorAll(tabs)) {
    const on = b.dataset.tab === tab;
    b.classList.toggle('is-active', on);
    b.setAttribute('aria-selected', String(on));
  }
  for (const p of root.querySelectorAll(panes)) p.classList.toggle('hidden', p.dataset.pane !== tab);
}
