// A text selection begun in the viewer's margin beside a page. Left to the engine it is
// anchored at the start of the nearest text layer's content, so it takes in the whole page
// above the pointer; here it is anchored at the line beside the press instead: its first
// character when the press is left of the page, its last when right of it.
import { els } from '../frame/state.js';

// The text node and offset a selection starts at for a press at height `y` beside `shell`
// (`before`: the press is left of the page), or null when no text line is at that height.
export function lineAnchor(shell, y, before) {
  let best = null;
  for (const span of shell.querySelectorAll('.textLayer span.has-text')) {
    const r = span.getBoundingClientRect();
    if (y < r.top || y > r.bottom || !span.firstChild) continue;
    if (!best || (before ? r.left < best.left : r.right > best.right)) best = { span, left: r.left, right: r.right };
  }
  if (!best) return null;
  const node = best.span.firstChild;
  return { node, offset: before ? 0 : node.length };
}

function shellAt(y) {
  for (const shell of els.pagesColumn ? els.pagesColumn.querySelectorAll('.page-shell') : []) {
    const r = shell.getBoundingClientRect();
    if (y >= r.top && y <= r.bottom) return { shell, rect: r };
  }
  return null;
}

function caretAt(doc, x, y) {
  if (typeof doc.caretRangeFromPoint === 'function') {
    const r = doc.caretRangeFromPoint(x, y);
    return r ? { node: r.startContainer, offset: r.startOffset } : null;
  }
  if (typeof doc.caretPositionFromPoint === 'function') {
    const p = doc.caretPositionFromPoint(x, y);
    return p ? { node: p.offsetNode, offset: p.offset } : null;
  }
  return null;
}

export function wireMarginSelection(wrap) {
  wrap.addEventListener('mousedown', (e) => {
    // Only a press on the viewer itself or the page column, not on a page or a scrollbar.
    if (e.button !== 0 || (e.target !== wrap && e.target !== els.pagesColumn)) return;
    if (e.clientX - wrap.getBoundingClientRect().left >= wrap.clientWidth) return;
    const hit = shellAt(e.clientY);
    e.preventDefault();
    const doc = wrap.ownerDocument;
    const sel = doc.getSelection();
    if (sel) sel.removeAllRanges();
    const anchor = hit && lineAnchor(hit.shell, e.clientY, e.clientX < hit.rect.left);
    if (!anchor || !sel) return;
    const move = (ev) => {
      const focus = caretAt(doc, ev.clientX, ev.clientY);
      if (!focus || !focus.node.parentElement || !focus.node.parentElement.closest('.textLayer')) return;
      try { sel.setBaseAndExtent(anchor.node, anchor.offset, focus.node, focus.offset); } catch (_) { /* a node went away */ }
    };
    const up = () => {
      doc.removeEventListener('mousemove', move, true);
      doc.removeEventListener('mouseup', up, true);
    };
    doc.addEventListener('mousemove', move, true);
    doc.addEventListener('mouseup', up, true);
  });
}
