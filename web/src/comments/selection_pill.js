// The floating "✎ Comment" pill offered over a text selection on a page.
import { els, state } from '../frame/state.js';
import { normalizeBoundingRect, normalizeLineRects, pillPlacement } from './rules.js';
import { cropRegionFromCanvas } from './page_crop.js';
import { openComposer } from './composer.js';

const plain = (r) => ({ left: r.left, top: r.top, width: r.width, height: r.height });

export function extractNormalizedRangeRects(range, shellRect) {
  return normalizeLineRects([...range.getClientRects()].map(plain), plain(shellRect));
}

export function hideSelectionPill() {
  state.pendingSelection = null;
  if (els.selPill) els.selPill.classList.remove('visible');
}

function shellOf(node) {
  const el = node && (node.nodeType === 1 ? node : node.parentElement);
  return el && el.closest ? el.closest('.page-shell') : null;
}

function pageOf(shell) {
  return Number(shell.dataset.pageNumber || shell.dataset.page || 0);
}

export function checkSelectionForPill() {
  const sel = globalThis.getSelection ? globalThis.getSelection() : null;
  const text = sel ? String(sel).trim() : '';
  if (!sel || !text || !sel.rangeCount) return hideSelectionPill();
  const range = sel.getRangeAt(0);
  const shell = shellOf(range.commonAncestorContainer) || shellOf(sel.anchorNode);
  const bounds = range.getBoundingClientRect();
  if (!shell || !bounds.width || !bounds.height) return hideSelectionPill();
  const shellRect = shell.getBoundingClientRect();
  const lines = [...range.getClientRects()];
  state.pendingSelection = {
    page: pageOf(shell),
    quote: text.slice(0, 1200),
    rect: normalizeBoundingRect(plain(bounds), plain(shellRect)),
    rects: extractNormalizedRangeRects(range, shellRect),
    clientRect: plain(bounds),
    firstClientRect: lines.length ? plain(lines[0]) : null,
  };
  const pill = els.selPill;
  if (!pill) return undefined;
  const pos = pillPlacement(state.pendingSelection.firstClientRect, plain(bounds), globalThis.innerWidth);
  pill.style.left = `${pos.left}px`;
  pill.style.top = `${pos.top}px`;
  pill.classList.add('visible');
  return undefined;
}

export function onPillClick() {
  const sel = state.pendingSelection;
  hideSelectionPill();
  if (!sel) return;
  const rs = state.pageRenderState.get(sel.page);
  openComposer({
    page: sel.page,
    rect: sel.rect,
    rects: sel.rects && sel.rects.length ? sel.rects : null,
    quote: sel.quote,
    imageDataUrl: cropRegionFromCanvas(rs && rs.canvas, sel.rect),
    anchorRect: { ...sel.clientRect, right: sel.clientRect.left + sel.clientRect.width, bottom: sel.clientRect.top + sel.clientRect.height },
    kind: 'Selection',
  });
}

// Mouse releases anywhere but on the composer and the pill look at the selection shortly after.
export function installSelectionWatch() {
  const doc = globalThis.document;
  doc.addEventListener('mouseup', (e) => {
    const t = e.target;
    if (t && t.closest && (t.closest('#composerCard') || t.closest('#selPill'))) return;
    setTimeout(checkSelectionForPill, 10);
  });
  if (els.selPill) {
    els.selPill.addEventListener('mousedown', (e) => e.preventDefault());  // keep the selection
    els.selPill.addEventListener('click', onPillClick);
  }
}
