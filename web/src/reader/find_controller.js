// Find in PDF: searching the document's text, stepping through matches and marking them
// in the text layers of drawn pages.
import { state, els } from '../frame/state.js';
import { findRangesInText, plainTextOfContent, firstMatchFrom, stepIndex, countLabel, slicesForSpans } from './find_logic.js';
import { jumpToPage } from './link_service.js';
import { renderPageIfNeeded } from './viewer.js';

export { findRangesInText };

const F = () => state.pdfFind;

export function resetFindForNewDocument() {
  const f = F();
  f.pageTextCache = new Map();
  f.matches = [];
  f.activeIndex = -1;
  f.searchSeq += 1;
  if (els.pdfFindCount) els.pdfFindCount.textContent = '';
}

export async function getPagePlainText(pageNum) {
  const f = F();
  if (f.pageTextCache.has(pageNum)) return f.pageTextCache.get(pageNum);
  const doc = state.pdfDoc;
  const page = await doc.getPage(pageNum);
  const text = plainTextOfContent(await page.getTextContent());
  if (state.pdfDoc === doc) f.pageTextCache.set(pageNum, text);
  return text;
}

export function updatePdfFindCountLabel() {
  const f = F();
  if (els.pdfFindCount) els.pdfFindCount.textContent = countLabel(f.query, f.matches, f.activeIndex);
}

export function clearPdfFindMarksOnPage(pageNum) {
  const rs = state.pageRenderState.get(pageNum);
  if (rs) unwrapMarks(rs.shell);
}

function unwrapMarks(root) {
  const parents = new Set();
  for (const m of root.querySelectorAll('mark.pdf-find-hit')) {
    const parent = m.parentNode;
    parent.replaceChild(document.createTextNode(m.textContent), m);
    parents.add(parent);
  }
  for (const p of parents) p.normalize();
}

export function clearAllPdfFindMarks() {
  if (els.pagesColumn) unwrapMarks(els.pagesColumn);
}

// Wraps [start, end) of a span's text in a mark, cutting across the text nodes that
// earlier marks left.
function wrapSlice(span, start, end, current) {
  const walker = document.createTreeWalker(span, NodeFilter.SHOW_TEXT);
  let pos = 0;
  const pieces = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const len = node.data.length;
    const s = Math.max(start, pos);
    const e = Math.min(end, pos + len);
    if (s < e) pieces.push({ node, s: s - pos, e: e - pos });
    pos += len;
  }
  for (let i = pieces.length - 1; i >= 0; i -= 1) {
    const { node, s, e } = pieces[i];
    if (node.parentNode && node.parentNode.nodeName === 'MARK') continue;
    const mid = s > 0 ? node.splitText(s) : node;
    mid.splitText(e - s);
    const mark = document.createElement('mark');
    mark.className = current ? 'pdf-find-hit current' : 'pdf-find-hit';
    mid.parentNode.replaceChild(mark, mid);
    mark.appendChild(mid);
  }
}

export function applyPdfFindHighlightsToPage(pageNum) {
  const rs = state.pageRenderState.get(pageNum);
  if (!rs) return;
  unwrapMarks(rs.shell);
  const f = F();
  if (!f.open || !f.query || rs.renderedScale !== state.scale) return;
  const layer = rs.shell.querySelector('.textLayer');
  if (!layer) return;
  const spans = [...layer.querySelectorAll('span')].filter((s) => s.textContent.length > 0 && !s.querySelector('span'));
  if (!spans.length) return;
  const active = f.matches[f.activeIndex];
  const currentOcc = active && active.page === pageNum ? active.occIdx : -1;
  const slices = slicesForSpans(spans.map((s) => s.textContent), f.query, f.caseSensitive);
  slices.forEach((list, k) => {
    for (let i = list.length - 1; i >= 0; i -= 1) wrapSlice(spans[k], list[i].start, list[i].end, list[i].occ === currentOcc);
  });
}

export function refreshAllRenderedPdfFindHighlights() {
  for (const [n, rs] of state.pageRenderState) if (rs.renderedScale === state.scale) applyPdfFindHighlightsToPage(n);
}

export async function focusActivePdfMatch() {
  updatePdfFindCountLabel();
  const f = F();
  const m = f.matches[f.activeIndex];
  if (!m) return;
  if (m.page !== state.currentPage) await jumpToPage(m.page, { recordHistory: true, flash: false });
  await renderPageIfNeeded(m.page);
  applyPdfFindHighlightsToPage(m.page);
  const rs = state.pageRenderState.get(m.page);
  const mark = rs && rs.shell.querySelector('mark.pdf-find-hit.current');
  if (!mark) return;
  try { mark.scrollIntoView({ block: 'center', behavior: 'smooth' }); } catch (_) { mark.scrollIntoView(); }
}

export async function runPdfFind(query) {
  const f = F();
  f.query = String(query == null ? '' : query);
  const seq = ++f.searchSeq;
  const doc = state.pdfDoc;
  if (!f.query || !doc || !state.numPages) {
    f.matches = [];
    f.activeIndex = -1;
    clearAllPdfFindMarks();
    updatePdfFindCountLabel();
    return;
  }
  const matches = [];
  for (let p = 1; p <= state.numPages; p += 1) {
    if (seq !== f.searchSeq) return;
    const text = await getPagePlainText(p);
    if (seq !== f.searchSeq || state.pdfDoc !== doc) return;
    findRangesInText(text, f.query, f.caseSensitive).forEach((_, occIdx) => matches.push({ page: p, occIdx }));
  }
  f.matches = matches;
  if (!matches.length) {
    f.activeIndex = -1;
    clearAllPdfFindMarks();
    updatePdfFindCountLabel();
    return;
  }
  f.activeIndex = firstMatchFrom(matches, state.currentPage);
  refreshAllRenderedPdfFindHighlights();
  await focusActivePdfMatch();
}

export function stepPdfFind(delta) {
  const f = F();
  if (!f.matches.length) {
    const q = els.pdfFindInput ? els.pdfFindInput.value : '';
    if (q) runPdfFind(q);
    return;
  }
  f.activeIndex = stepIndex(f.activeIndex, delta, f.matches.length);
  refreshAllRenderedPdfFindHighlights();
  focusActivePdfMatch();
}

export function openPdfFindBar() {
  const f = F();
  f.open = true;
  if (els.pdfFindBar) els.pdfFindBar.style.display = 'flex';
  if (els.btnPdfFind) els.btnPdfFind.classList.add('active');
  const input = els.pdfFindInput;
  if (!input) return;
  let sel = '';
  try { sel = String(window.getSelection() || '').trim(); } catch (_) { sel = ''; }
  if (sel && sel.length <= 120 && !/[\r\n]/.test(sel)) input.value = sel;
  input.focus();
  input.select();
  if (input.value) runPdfFind(input.value);
}

export function closePdfFindBar() {
  const f = F();
  f.open = false;
  f.searchSeq += 1;
  if (els.pdfFindBar) els.pdfFindBar.style.display = 'none';
  if (els.btnPdfFind) els.btnPdfFind.classList.remove('active');
  clearAllPdfFindMarks();
}

export function rerunFindIfOpen() {
  const f = F();
  if (f.open && f.query) runPdfFind(f.query);
}

let typeTimer = null;
export function wireFindControls() {
  const input = els.pdfFindInput;
  if (input) {
    input.addEventListener('input', () => {
      if (typeTimer) clearTimeout(typeTimer);
      typeTimer = setTimeout(() => { typeTimer = null; runPdfFind(input.value); }, 140);
    });
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        if (typeTimer) { clearTimeout(typeTimer); typeTimer = null; }
        if (input.value !== F().query) runPdfFind(input.value); else stepPdfFind(e.shiftKey ? -1 : 1);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closePdfFindBar();
      }
    });
  }
  const on = (id, fn) => { if (els[id]) els[id].addEventListener('click', fn); };
  on('btnPdfFindCase', () => {
    const f = F();
    f.caseSensitive = !f.caseSensitive;
    els.btnPdfFindCase.classList.toggle('active', f.caseSensitive);
    runPdfFind(input ? input.value : f.query);
  });
  on('btnPdfFindPrev', () => stepPdfFind(-1));
  on('btnPdfFindNext', () => stepPdfFind(1));
  on('btnPdfFindClose', () => closePdfFindBar());
  on('btnPdfFind', () => (F().open ? closePdfFindBar() : openPdfFindBar()));
}
