// The custom title bar: the window has no system decorations, so the page's top bar carries
// the window buttons, moves the window when dragged and maximises on a double click.
import { tr } from '../frame/ui_lang.js';
import { els } from '../frame/state.js';

const MAX_GLYPH = '\u25A1';
const RESTORE_GLYPH = '\u2750';

// Elements inside which a press on the title bar is the element's own, not a window drag.
const NO_DRAG_SELECTOR = 'button, input, select, textarea, a, .seg-btn, #winControls, [draggable="true"]';

export function isTitleBarDragTarget(target) {
  if (!target || typeof target.closest !== 'function') return true;
  return !target.closest(NO_DRAG_SELECTOR);
}

async function syncMaxGlyph(win) {
  const btn = els.btnWinMax;
  if (!btn || !win || typeof win.isMaximized !== 'function') return;
  try {
    const max = await win.isMaximized();
    btn.textContent = max ? RESTORE_GLYPH : MAX_GLYPH;
    btn.title = tr(max ? 'Restore' : 'Maximize');
  } catch (_) { /* leave the glyph as it is */ }
}

const ignore = (p) => Promise.resolve(p).catch(() => {});

export async function initShellFramelessWindow() {
  const g = globalThis;
  const win = g.__SHELL_WIN__;
  if (g.__SHELL_DESKTOP__ !== true || !win) return;
  g.document.body.classList.add('shell-frameless');
  // The window manager may report the new state a little after the resize, so ask once more.
  const sync = () => {
    setTimeout(() => { syncMaxGlyph(win); }, 250);
    return syncMaxGlyph(win);
  };
  const toggleMax = async () => {
    try { await win.toggleMaximize(); } catch (_) { /* ignored */ }
    await sync();
  };
  if (els.btnWinMin) els.btnWinMin.addEventListener('click', () => { try { ignore(win.minimize()); } catch (_) { /* ignored */ } });
  if (els.btnWinMax) els.btnWinMax.addEventListener('click', toggleMax);
  if (els.btnWinClose) els.btnWinClose.addEventListener('click', () => { try { ignore(win.close()); } catch (_) { /* ignored */ } });
  try { ignore(win.onResized(() => { sync(); })); } catch (_) { /* ignored */ }
  sync();
  const bar = g.document.querySelector('.toolbar');
  if (!bar) return;
  bar.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !isTitleBarDragTarget(e.target)) return;
    // The second press of a double click must not start a drag, or the drag eats it.
    if (e.detail > 1) return;
    try { ignore(win.startDragging()); } catch (_) { /* ignored */ }
  });
  bar.addEventListener('dblclick', (e) => {
    if (!isTitleBarDragTarget(e.target)) return;
    toggleMax();
  });
}
