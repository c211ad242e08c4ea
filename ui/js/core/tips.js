// The page's own hover tips: an element with data-hover-tip shows that text
// in one box kept inside the window (placeTip), while the pointer is over it
// or the keyboard has focused it. A press, the pointer or the focus leaving,
// Escape and a scroll hide it. A title tip is drawn by the desktop toolkit
// instead: the page cannot keep it inside the window or off the element's
// neighbours, and after a click it stays until the focus moves.
import { el, placeTip } from './dom.js';

export const kTipAttribute = 'data-hover-tip';

// Installs the tips on `doc` once; returns their box and hide().
export function installHoverTips(doc = globalThis.document) {
  if (doc.$hoverTips) return doc.$hoverTips;
  const box = el('div', 'hover-tip', null, doc);
  box.setAttribute('role', 'tooltip');
  box.hidden = true;
  doc.body.append(box);
  let anchor = null;
  const hide = () => {
    anchor = null;
    box.hidden = true;
  };
  const show = (node) => {
    const text = node.getAttribute(kTipAttribute);
    if (!text) return hide();
    anchor = node;
    box.textContent = text;
    box.hidden = false;
    placeTip(box, node, doc.defaultView, { side: node.dataset.tipSide });
  };
  const tipOf = (target) => target?.closest?.(`[${kTipAttribute}]`) ?? null;
  doc.addEventListener('mouseover', (e) => {
    const node = tipOf(e.target);
    if (node && node !== anchor) show(node);
  });
  doc.addEventListener('mouseout', (e) => {
    if (anchor && !anchor.contains(e.relatedTarget)) hide();
  });
  // Only a focus the keyboard moved: a click's focus would show the tip the
  // press has just hidden.
  doc.addEventListener('focusin', (e) => {
    const node = tipOf(e.target);
    if (node && e.target.matches(':focus-visible')) show(node);
  });
  doc.addEventListener('focusout', (e) => {
    if (anchor?.contains(e.target)) hide();
  });
  doc.addEventListener('pointerdown', hide, true);
  doc.addEventListener('keydown', (e) => e.key === 'Escape' && hide(), true);
  doc.addEventListener('scroll', hide, true);
  doc.$hoverTips = { box, hide };
  return doc.$hoverTips;
}
