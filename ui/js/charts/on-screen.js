// Whether a view's realtime charts are in front of the user: the page is
// visible and the view is the one shown. Until the first view is shown no
// view is: the start-up splash covers the window while the live view is set
// up behind it. Charts that scroll where no one sees them keep the web view
// painting for nothing, so their owner pauses them while this is false.
export function createViewOnScreen(viewId, { pageVisible = true, onChange = () => {} } = {}) {
  let visible = Boolean(pageVisible);
  let current = null;
  let on = false;

  function update() {
    const next = visible && current === viewId;
    if (next === on) return;
    on = next;
    onChange(on);
  }

  return {
    onScreen: () => on,
    setPageVisible(value) {
      visible = Boolean(value);
      update();
    },
    setView(view) {
      current = view ?? null;
      update();
    },
  };
}
