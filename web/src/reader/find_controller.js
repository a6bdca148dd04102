// Find in PDF: searching the document's text, stepping through matches and marking them
// in the text layers of drawn pages.
import { state, els } from '../frame/state.js';
import {
  findRangesInText, plainTextOfContent, stepIndex, slicesForSpans, searchOrder, matchesFromCounts, progressLabel,
} from './find_logic.js';
import { centeredScroll } from './page_layout.js';
import { jumpToPage } from './link_service.js';
import { renderPageIfNeeded } from './viewer.js';

export { findRangesInText };

const F = () => state.pdfFind;

export function resetFindForNewDocument() {
  const f = F();
  f.pageTextCache = new Map();
  f.matches = [];
  f.activeIndex = -1;
  f.progress = null;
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
  const el = els.pdfFindCount;
  if (!el) return;
  const p = f.progress;
  el.textContent = progressLabel(f.query, f.matches, f.activeIndex, p ? p.searched : 0, p ? p.total : 0);
  el.setAttribute('aria-busy', p ? 'true' : 'false');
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
  if (mark) bringIntoViewer(mark);
}

// Centres the match in the viewer by scrolling the viewer alone: scrollIntoView would also
// scroll every clipped ancestor, the page itself included.
function bringIntoViewer(mark) {
  const wrap = els.viewerWrap;
  if (!wrap) return;
  const w = wrap.getBoundingClientRect();
  const r = mark.getBoundingClientRect();
  const top = centeredScroll(wrap.scrollTop, r.top, r.height, w.top, wrap.clientHeight);
  const outside = r.left < w.left || r.right > w.left + wrap.clientWidth;
  const left = outside ? centeredScroll(wrap.scrollLeft, r.left, r.width, w.left, wrap.clientWidth) : wrap.scrollLeft;
  try { wrap.scrollTo({ top, left, behavior: 'smooth' }); } catch (_) { wrap.scrollTop = top; wrap.scrollLeft = left; }
}

// pdf.js's worker code runs on the page's own thread, and its text extraction answers in
// promise callbacks only: a search that just awaited page after page would keep the thread
// to itself until the last page, with no count painted and no key handled. So few pages
// are asked for ahead, and every slice of work gives the thread back to the page.
const LOOKAHEAD = 1;
const PROGRESS_EVERY_MS = 120;
const YIELD_EVERY_MS = 40;
const now = () => (globalThis.performance ? performance.now() : Date.now());
const giveBackThread = () => new Promise((resolve) => setTimeout(resolve, 0));

// Searches from the reading page on (then from page 1), so the match that becomes current
// is found first and shown at once; the count shows the matches so far and the share of
// pages searched until the last page is done. A few page texts are asked for ahead, so
// pdf.js always has the next one in hand.
export async function runPdfFind(query) {
  const f = F();
  f.query = String(query == null ? '' : query);
  const seq = ++f.searchSeq;
  const doc = state.pdfDoc;
  f.matches = [];
  f.activeIndex = -1;
  if (!f.query || !doc || !state.numPages) {
    f.progress = null;
    clearAllPdfFindMarks();
    updatePdfFindCountLabel();
    return;
  }
  const order = searchOrder(state.numPages, state.currentPage);
  const progress = { searched: 0, total: order.length };
  f.progress = progress;
  refreshAllRenderedPdfFindHighlights();
  updatePdfFindCountLabel();
  const texts = [];
  const ask = (upTo) => {
    while (texts.length < Math.min(order.length, upTo)) texts.push(getPagePlainText(order[texts.length]).catch(() => ''));
  };
  const counts = new Map();
  let shownAt = now();
  let yieldedAt = now();
  for (let k = 0; k < order.length; k += 1) {
    ask(k + 1 + LOOKAHEAD);
    const text = await texts[k];
    texts[k] = null;
    if (now() - yieldedAt > YIELD_EVERY_MS) {
      await giveBackThread();
      yieldedAt = now();
    }
    if (seq !== f.searchSeq || state.pdfDoc !== doc) return;
    const found = findRangesInText(text, f.query, f.caseSensitive).length;
    if (found) counts.set(order[k], found);
    progress.searched = k + 1;
    const first = found > 0 && f.activeIndex < 0;
    if (!first && k + 1 < order.length && now() - shownAt < PROGRESS_EVERY_MS) continue;
    shownAt = now();
    if (k + 1 === order.length) f.progress = null;
    publishMatches(counts, first ? { page: order[k], occIdx: 0 } : null);
    if (first) {
      refreshAllRenderedPdfFindHighlights();
      focusActivePdfMatch().catch(() => {});
    }
  }
  if (!f.matches.length) clearAllPdfFindMarks();
}

// The matches found so far in document order; the current match stays the same one.
function publishMatches(counts, newActive) {
  const f = F();
  const active = newActive || f.matches[f.activeIndex] || null;
  f.matches = matchesFromCounts(counts);
  f.activeIndex = active ? f.matches.findIndex((m) => m.page === active.page && m.occIdx === active.occIdx) : -1;
  updatePdfFindCountLabel();
}

export function stepPdfFind(delta) {
  const f = F();
  if (!f.matches.length) {
    const q = els.pdfFindInput ? els.pdfFindInput.value : '';
    // A search still under way goes on; its first match will be shown.
    if (q && !(f.progress && q === f.query)) runPdfFind(q);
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
  f.progress = null;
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
