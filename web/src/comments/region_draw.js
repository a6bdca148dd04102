// Box annotation: the switch, dragging a box on a page, cropping its screenshot and
// reading the text under it; a Ctrl-click asks SyncTeX for the source line instead.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, showStatus, state } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { joinTextPieces, spanPiece } from './rules.js';
import { closeComposer, openComposer } from './composer.js';
import { hideSelectionPill } from './selection_pill.js';
import { cropRegionFromCanvas } from './page_crop.js';

export function setAnnotateMode(on, { silent = false } = {}) {
  state.annotateMode = !!on;
  const btn = els.btnAnnotate;
  if (btn) {
    btn.classList.toggle('active', state.annotateMode);
    btn.setAttribute('aria-pressed', state.annotateMode ? 'true' : 'false');
    btn.title = tr(state.annotateMode
      ? 'Box Annotate: ON (click to disable box-selection; drag blank space or Shift+drag to box formulas)'
      : 'Box Annotate: OFF (click to enable formula box-selection)');
  }
  if (els.viewerWrap) els.viewerWrap.classList.toggle('box-annotate-on', state.annotateMode);
  if (!state.annotateMode) callArea('reader', 'hidePreviewImmediate');
  if (!silent) showStatus(tr(state.annotateMode ? 'Box Annotate: ON' : 'Box Annotate: OFF'), 1300);
}

function rectOf(el) {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
}

// Each character's box through a range over the span's text node.
function charBoxesOf(span) {
  const node = span.firstChild;
  const doc = globalThis.document;
  return (i) => {
    if (!node || node.nodeType !== 3 || i >= node.length) return null;
    const range = doc.createRange();
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const r = range.getBoundingClientRect();
    return { left: r.left, width: r.width };
  };
}

export function extractTextInRegion(shell, normRect) {
  const layer = shell && shell.querySelector('.textLayer');
  if (!layer || !normRect) return '';
  const s = shell.getBoundingClientRect();
  const box = {
    left: s.left + normRect.x * s.width,
    top: s.top + normRect.y * s.height,
    right: s.left + (normRect.x + normRect.w) * s.width,
    bottom: s.top + (normRect.y + normRect.h) * s.height,
  };
  const pieces = [];
  for (const span of layer.querySelectorAll('span')) {
    if (span.children.length) continue;  // only spans that hold text themselves
    const piece = spanPiece({ rect: rectOf(span), text: span.textContent || '' }, box, charBoxesOf(span));
    if (piece) pieces.push(piece);
  }
  return joinTextPieces(pieces);
}

function overSelectableText(shell, x, y) {
  for (const span of shell.querySelectorAll('.textLayer span.has-text')) {
    if (!span.textContent || !span.textContent.trim()) continue;
    const r = span.getBoundingClientRect();
    if (x >= r.left - 2 && x <= r.right + 2 && y >= r.top - 2 && y <= r.bottom + 2) return true;
  }
  return false;
}

function clearSelection() {
  try { globalThis.getSelection().removeAllRanges(); } catch (_) { /* no selection */ }
}

function onPress(e, shell, pageNum) {
  if (e.button !== 0) return;
  const onLinkOrBox = e.target.closest && e.target.closest('.pdf-link, .ann-box');
  if ((e.ctrlKey || e.metaKey) && !onLinkOrBox) {
    e.preventDefault();
    clearSelection();
    hideSelectionPill();
    const r = shell.getBoundingClientRect();
    if (r.width && r.height) {
      const x = ((e.clientX - r.left) / r.width) * state.basePageWidth;
      const y = ((e.clientY - r.top) / r.height) * state.basePageHeight;
      callArea('editor', 'triggerInverseSync', pageNum, x, y);
    }
    return;
  }
  if (!state.annotateMode) return;
  if (!e.shiftKey && (onLinkOrBox || overSelectableText(shell, e.clientX, e.clientY))) return;

  const start = shell.getBoundingClientRect();
  const clampX = (x) => Math.min(Math.max(x, 0), start.width);
  const clampY = (y) => Math.min(Math.max(y, 0), start.height);
  const x0 = clampX(e.clientX - start.left);
  const y0 = clampY(e.clientY - start.top);
  let drawn = null;
  let box = null;
  const win = globalThis;

  const move = (ev) => {
    const r = shell.getBoundingClientRect();
    const x1 = Math.min(Math.max(ev.clientX - r.left, 0), r.width);
    const y1 = Math.min(Math.max(ev.clientY - r.top, 0), r.height);
    if (!drawn) {
      if (Math.hypot(ev.clientX - (start.left + x0), ev.clientY - (start.top + y0)) <= 4) return;
      clearSelection();
      hideSelectionPill();
      callArea('reader', 'hidePreviewImmediate');
      closeComposer();
      drawn = globalThis.document.createElement('div');
      drawn.className = 'draw-rect';
      shell.appendChild(drawn);
      if (els.viewerWrap) els.viewerWrap.classList.add('drawing-box');
    }
    box = { left: Math.min(x0, x1), top: Math.min(y0, y1), width: Math.abs(x1 - x0), height: Math.abs(y1 - y0) };
    Object.assign(drawn.style, { left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` });
    ev.preventDefault();
  };
  const up = () => {
    win.removeEventListener('mousemove', move, true);
    win.removeEventListener('mouseup', up, true);
    if (els.viewerWrap) els.viewerWrap.classList.remove('drawing-box');
    if (!drawn || !box || box.width < 10 || box.height < 10) {
      if (drawn) drawn.remove();
      return;
    }
    const r = shell.getBoundingClientRect();
    const rect = { x: box.left / r.width, y: box.top / r.height, w: box.width / r.width, h: box.height / r.height };
    const rs = state.pageRenderState.get(pageNum);
    openComposer({
      page: pageNum,
      rect,
      quote: extractTextInRegion(shell, rect),
      imageDataUrl: cropRegionFromCanvas(rs && rs.canvas, rect),
      anchorRect: { left: r.left + box.left, top: r.top + box.top, right: r.left + box.left + box.width, bottom: r.top + box.top + box.height },
      kind: 'Region',
      // The drawn box marks the region until the composer closes.
      mark: drawn,
    });
  };
  win.addEventListener('mousemove', move, true);
  win.addEventListener('mouseup', up, true);
}

// One listener on the pages' column serves every page shell, those placed later included.
export function wireRegionDraw(column) {
  if (!column || column.dataset.regionHandlers) return;
  column.dataset.regionHandlers = '1';
  column.addEventListener('mousedown', (e) => {
    const shell = e.target.closest && e.target.closest('.page-shell');
    if (shell && column.contains(shell)) onPress(e, shell, Number(shell.getAttribute('data-page')));
  });
}
