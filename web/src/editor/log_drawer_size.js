// The compile drawer's height, dragged at its top edge for this page's life: at least a
// head and two problem rows, at most what leaves the editor a few lines.
export const LOG_DRAWER_MIN = 90;
export const EDITOR_KEEPS = 120;

export function clampDrawerHeight(height, paneHeight) {
  const max = Math.max(LOG_DRAWER_MIN, (Number(paneHeight) || 0) - EDITOR_KEEPS);
  return Math.round(Math.min(max, Math.max(LOG_DRAWER_MIN, Number(height) || LOG_DRAWER_MIN)));
}

export function wireLogDrawerResizer(handle, drawer, pane) {
  if (!handle || !drawer) return;
  handle.addEventListener('mousedown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = drawer.getBoundingClientRect().height;
    const doc = handle.ownerDocument;
    handle.classList.add('dragging');
    const move = (ev) => {
      const paneHeight = pane ? pane.getBoundingClientRect().height : 0;
      drawer.style.height = `${clampDrawerHeight(startHeight + (startY - ev.clientY), paneHeight)}px`;
    };
    const up = () => {
      handle.classList.remove('dragging');
      doc.removeEventListener('mousemove', move);
      doc.removeEventListener('mouseup', up);
    };
    doc.addEventListener('mousemove', move);
    doc.addEventListener('mouseup', up);
  });
}
