// Loading a PDF and keeping its pages: page shells, drawing only what is near the view,
// zoom, the reading position and reloads. It is the one writer of the viewing position.
// It calls no controller of its own: links, history, tabs, find, the outline, the Files
// tab and the comments follow what it announces (a document closing or loaded, a page
// drawn, the page changed), wired in reader/index.js and comments/index.js.
import { wireMarginSelection } from './margin_select.js';
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, formatBytes, base64ToBytes } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { dispatch, EVENTS } from '../frame/events.js';
import { syncPdfUnifiedBarVisibility } from './pdf_bar.js';
import { openLocalFileWithPicker, openLocalFolderWithPicker } from '../frame/workspace_requests.js';
import { callTool } from '../frame/app.js';
import { getShellInvoke } from '../frame/bridge.js';
import { baseName, normalizePdfTabId } from './paths.js';
import { cacheStore, cacheTake, BYTES_CACHE_MAX_SIZE } from './bytes_cache.js';
import { fetchPdfBytesWith, progressText } from './pdf_fetch.js';
import { startPdfStream } from './pdf_stream.js';
import { fitWidthScaleFor, clampScale, zoomPercentLabel } from './zoom.js';
import {
  pageAtLine, readingLine, pagesInBand, pagesToRelease, pointScrollPlan, anchorAt, scrollTopForAnchor, validAnchor,
  scrollShiftForResize,
} from './page_layout.js';
import { h, afterPaint } from './dom.js';
import { needLibrary } from '../../libs/need.js';

// pdf.js is evaluated when the first document opens, not before the first paint; every
// opening waits for it, and what runs on an open document finds it in.
const pdfjs = () => globalThis.__PDFJS__;
const OBSERVER_MARGIN = 950;
let observer = null;
let docSeq = 0;
// While the shells from page `from` on wait: {from, spacer, gap} (see buildPageShells).
let pendingShells = null;

export function fetchPdfBytes(path, { onProgress } = {}) {
  return fetchPdfBytesWith({
    readDirect: globalThis.__SHELL_READ_PDF__,
    callTool,
    decode: base64ToBytes,
  }, path, { onProgress });
}

function centerState(title, lines = [], extra = []) {
  const box = h('div', { className: 'center-state' }, [h('h3', { text: tr(title) })]);
  for (const l of lines) box.appendChild(typeof l === 'string' ? h('p', { text: tr(l) }) : l);
  for (const e of extra) box.appendChild(e);
  pendingShells = null;
  els.pagesColumn.replaceChildren(box);
  return box;
}

const samePath = (a, b) => String(a || '') === String(b || '');

// The viewer's width the fit-width scale was last computed for.
let fittedWidth = 0;

// Unsaved editor text must survive a switch to another PDF: it is saved silently, and when
// that fails the switch is refused rather than the text dropped.
async function editorAllowsSwitch(pdfPath) {
  if (!pdfPath || !state.path || samePath(pdfPath, state.path) || !state.editor.dirty) return true;
  let saved = false;
  try { saved = (await callArea('editor', 'saveTexFileSilently')) === true; } catch (_) { saved = false; }
  if (saved && !state.editor.dirty) return true;
  const file = state.editor.relPath || 'the open source file';
  showStatus(tr('Unsaved changes in {file} could not be saved; the PDF was not switched', { file }), 3600);
  callArea('editor', 'showUnsavedBanner');
  return false;
}

// The page's own current page: the page box follows, and the change is announced.
function setCurrentPage(n, { keepTypedInput = false } = {}) {
  const previous = state.currentPage;
  state.currentPage = n;
  const input = els.pageInput;
  if (input && !(keepTypedInput && document.activeElement === input)) input.value = String(n);
  if (n !== previous) dispatch(EVENTS.pageChanged, { pageNumber: n, previous });
}

// Settles when the load under way (if any) has finished, whatever its outcome.
let loadSettled = Promise.resolve();
export function whenLoadSettles() { return loadSettled; }

export async function loadPdfFromPath(path, opts = {}) {
  if (state.loading || !path) return;
  const { initialPage = null, preserveScroll = false, useCache = false } = opts;
  state.loading = true;
  let settle;
  loadSettled = new Promise((resolve) => { settle = resolve; });
  try {
    if (!(await editorAllowsSwitch(path))) return;
    const id = normalizePdfTabId(path);
    // A tab brought back from the last run opens where it was left, however it is opened,
    // unless a page is asked for.
    const tabRestore = opts.tabRestore
      || (!preserveScroll && initialPage == null ? state.openPdfTabs.find((t) => t.id === id && t.restorePending) : null)
      || null;
    dispatch(EVENTS.documentClosing, { path, sameDocument: id === normalizePdfTabId(state.path) });
    if (useCache && !preserveScroll) {
      const hit = cacheTake(state.pdfBytesCache, id);
      if (hit) {
        await openBytes(hit.bytes, { name: hit.name, totalSize: hit.totalSize, mtime: hit.mtime, pdfPath: path, initialPage, tabRestore });
        return;
      }
    }
    const name = baseName(path);
    let progressLine = null;
    if (!preserveScroll) {
      progressLine = h('p', { className: 'load-progress', text: name });
      centerState('Loading PDF...', [progressLine]);
    }
    const onProgress = (loaded, total) => { if (progressLine) progressLine.textContent = progressText(name, loaded, total, formatBytes); };
    const got = await readAndOpen(path, { name, pdfPath: path, initialPage, preserveScroll, tabRestore }, onProgress,
      { whole: !!opts.readWhole });
    if (got.rest) followRest(path, id, got.rest);
    else if (got.res.bytes) cacheStore(state.pdfBytesCache, id, got.res);
  } catch (e) {
    console.error('[tavrin] Load failed:', e);
    if (preserveScroll) {
      showStatus('Reload failed', 2200);
    } else {
      const retry = h('button', { className: 'btn primary', type: 'button', text: tr('Retry') });
      retry.addEventListener('click', () => loadPdfFromPath(path, { initialPage, tabRestore, preserveScroll: false }));
      centerState('Error loading PDF', [String((e && e.message) || e)], [retry]);
    }
  } finally {
    state.loading = false;
    settle();
  }
}

export async function loadPdfFromBytes(bytes, opts = {}) {
  if (opts.pdfPath && !(await editorAllowsSwitch(opts.pdfPath))) return false;
  await openBytes(bytes, opts);
  return true;
}

// The streamed read's tries before the whole file is read first, and the pause after a
// file that changed while it was read (as the poll's, so a compile can finish writing).
const STREAM_TRIES = 3;
const CHANGED_PAUSE_MS = 400;
const RANGE_CHUNK_SIZE = 65536;
const DOC_OPTIONS = { useSystemFonts: true, isEvalSupported: false };
// How long the rest of a streamed file waits for the pages in view to be drawn.
const REST_WAIT_MS = 1500;

// Those waiting for the document on show to have its first page drawn (or to fail at it).
let firstDrawWaiters = [];
function firstPageDrawn(ms) {
  const seq = docSeq;
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    firstDrawWaiters.push({ seq, done: () => { clearTimeout(timer); resolve(); } });
  });
}
function noteFirstDraw() {
  if (!firstDrawWaiters.length) return;
  const waiting = firstDrawWaiters;
  firstDrawWaiters = [];
  for (const w of waiting) if (w.seq === docSeq) w.done(); else firstDrawWaiters.push(w);
}

function streamDeps() {
  const invoke = (cmd, args, options) => getShellInvoke()(cmd, args, options);
  return {
    stat: (p) => invoke('stat_pdf_meta', { path: p }),
    readRange: (p, begin, end, v) => invoke('read_pdf_bytes', { path: p, offset: begin, length: end - begin, size: v.size, mtime: v.mtime }),
    readWhole: (p, v) => invoke('read_pdf_bytes', { path: p, size: v.size, mtime: v.mtime }, { stream: true }),
    makeTransport: (size) => new (pdfjs().PDFDataRangeTransport)(size, null),
  };
}

// One streamed read and open: {stream} once its document is on show (the rest of the file
// still arriving); else what went wrong: {changed, failed}.
async function openStreamed(path, opts, onProgress) {
  let stream;
  try {
    stream = await startPdfStream(streamDeps(), path, { onProgress, keepUpTo: BYTES_CACHE_MAX_SIZE });
  } catch (e) {
    return { failed: e };
  }
  const task = pdfjs().getDocument({
    ...DOC_OPTIONS, range: stream.transport, length: stream.version.size, rangeChunkSize: RANGE_CHUNK_SIZE,
  });
  let shown = false;
  let readError = null;
  stream.complete.catch((e) => {
    readError = e;
    if (!shown) task.destroy();
  });
  // A destroyed loading task never settles, so a failed read fails the opening itself.
  const opened = Promise.race([task.promise, stream.complete.then(() => task.promise)]);
  try {
    await openTask(opened, { ...opts, name: stream.name || opts.name, totalSize: stream.version.size, mtime: stream.version.mtime });
    shown = true;
    // pdf.js draws the first pages from the ranges it asks for; the rest of the file follows
    // once those in view are drawn.
    firstPageDrawn(REST_WAIT_MS)
      .then(() => Promise.race([drawChain, new Promise((r) => { setTimeout(r, REST_WAIT_MS); })]))
      .then(() => stream.release());
    return { stream };
  } catch (e) {
    stream.stop();
    task.destroy();
    // A broken file fails the load; a read that failed is tried another way.
    if (!readError) throw e;
    return { changed: !!readError.changed, failed: readError };
  }
}

// Streamed first, unless `whole`. A file that changed before its document could open is
// read again from the start; where the stream cannot be had (or the file keeps changing),
// the whole file is read first, as the bridge's direct read does. Answers {res} for a file
// read whole, or {rest}: the streamed document's remaining read, resolving to the file's
// bytes once all are in (null when the document went first).
async function readAndOpen(path, opts, onProgress, { whole = false } = {}) {
  await needLibrary('pdfjs');
  for (let attempt = 1; !whole && attempt < STREAM_TRIES; attempt += 1) {
    const r = await openStreamed(path, opts, onProgress);
    if (r.stream) return { rest: r.stream.complete };
    if (!r.changed) {
      console.warn('[tavrin] Streamed PDF read failed, reading it whole:', r.failed);
      break;
    }
    await new Promise((resolve) => { setTimeout(resolve, CHANGED_PAUSE_MS); });
  }
  const res = await fetchPdfBytes(path, { onProgress });
  await openBytes(res.bytes, { ...opts, name: res.name, totalSize: res.totalSize, mtime: res.mtime });
  return { res };
}

// The rest of a streamed document arrives after its load has ended, so the reader takes
// other loads meanwhile. All in: the bytes are kept for the tab. A file that changed on
// the way (or a read that broke) leaves a document that is not one whole version: it is
// read again in place, whole when the stream was what failed.
function followRest(path, id, rest) {
  const doc = state.pdfDoc;
  rest.then((res) => {
    if (res && res.bytes && state.pdfDoc === doc) cacheStore(state.pdfBytesCache, id, res);
  }, (e) => {
    if (state.pdfDoc !== doc) return;
    if (!e.changed) console.warn('[tavrin] Streamed PDF read failed part-way, reading it again:', e);
    setTimeout(() => {
      if (state.pdfDoc === doc) loadPdfFromPath(path, { preserveScroll: true, readWhole: !e.changed });
    }, CHANGED_PAUSE_MS);
  });
}

async function openBytes(bytes, opts) {
  await needLibrary('pdfjs');
  return openTask(pdfjs().getDocument({ ...DOC_OPTIONS, data: bytes }).promise, { ...opts, totalSize: opts.totalSize || bytes.length });
}

async function openTask(docPromise, opts) {
  const {
    name, totalSize, mtime, pdfPath, initialPage = null, preserveScroll = false, skipTexRefresh = false, tabRestore = null,
  } = opts;
  // The new document is parsed before the old one goes, so a failed reload leaves the
  // reader as it was.
  const doc = await docPromise;
  const old = state.pdfDoc;
  if (old) { try { await old.destroy(); } catch (_) { /* already gone */ } }
  globalThis.__TWV_PDF_LOADED__ = true;
  docSeq += 1;

  const wrap = els.viewerWrap;
  let restore = null;
  if (preserveScroll && wrap) restore = { top: wrap.scrollTop, left: wrap.scrollLeft };
  else if (tabRestore) {
    restore = { top: tabRestore.scrollTop || 0, left: tabRestore.scrollLeft || 0, anchor: validAnchor(tabRestore.anchor) };
  }

  if (pdfPath && !samePath(pdfPath, state.path)) {
    if (state.path && state.editor.dirty) await callArea('editor', 'saveTexFileSilently');
    callArea('editor', 'clearProjectState');
  }
  if (pdfPath) state.path = pdfPath;
  state.name = name || 'document.pdf';
  state.size = totalSize || 0;
  state.mtime = mtime || Date.now() / 1000;
  state.pdfDoc = doc;
  state.numPages = doc.numPages;
  state.destCache.clear();
  state.previewPageCache.clear();
  state.pageRenderState.clear();

  const first = await doc.getPage(1);
  const vp = first.getViewport({ scale: 1 });
  state.basePageWidth = vp.width;
  state.basePageHeight = vp.height;
  if (tabRestore) {
    state.fitWidth = tabRestore.fitWidth !== false;
    state.scale = state.fitWidth ? computeFitWidthScale() : clampScale(tabRestore.scale || state.scale);
  } else if (state.fitWidth) {
    state.scale = computeFitWidthScale();
  }
  updateZoomUI();

  if (els.docTitle) { els.docTitle.textContent = state.name; els.docTitle.title = state.path || state.name; }
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = `${state.name} \u00b7 ${state.numPages}p`;
  if (els.pageTotal) els.pageTotal.textContent = `/ ${state.numPages}`;
  if (els.pathInput && state.path) els.pathInput.value = state.path;
  syncPdfUnifiedBarVisibility();

  const jump = Number.isInteger(initialPage) && initialPage >= 1 && initialPage <= state.numPages;
  const fromTop = !(restore && wrap) && !jump;
  // The viewer's height does not depend on its pages: read before they go in, it costs no
  // layout of them ahead of the first page; so does the move to the top (set once the shells
  // are in, it laid them out at once).
  const viewHeight = wrap ? wrap.clientHeight : 0;
  if (fromTop && wrap) wrap.scrollTop = 0;
  buildPageShells({ firstView: fromTop, viewHeight });
  setupObserver();
  // The project's sources are looked up once the first page is drawn, and the other shells
  // placed: their work would otherwise come while it is drawn. Listeners that can wait get
  // the same promise. A hidden viewer draws nothing: nobody waits.
  const seq = docSeq;
  const drawn = wrap && viewHeight === 0 ? Promise.resolve() : firstPageDrawn(REST_WAIT_MS);
  // Before the view settles: the controllers reset for the new document and the comment
  // tools take its pages; find searches again once the position below is in place.
  dispatch(EVENTS.documentLoaded, { path: state.path, pdfDoc: doc, preserveScroll, tabRestore, firstPageDrawn: drawn });
  drawn.then(() => placeAllShellsAfterPaint(seq));
  if (!skipTexRefresh) {
    drawn.then(() => { if (seq === docSeq) callArea('editor', 'refreshWorkspaceAndTex', { keepOpenFile: preserveScroll }); });
  }

  if (restore && wrap) {
    // A tab's spot is its page and the place in it, whatever zoom or width it comes back at.
    wrap.scrollTop = restore.anchor ? scrollTopForAnchor(...geometryArrays(), restore.anchor) : restore.top;
    wrap.scrollLeft = restore.left;
    updateCurrentPageFromScroll();
    // The page box shows the page even when the restored spot is on the page it had before.
    setCurrentPage(state.currentPage, { keepTypedInput: true });
    renderVisiblePagesNow();
    if (preserveScroll) showStatus('PDF updated', 2200);
  } else if (jump) {
    scrollToPageOffset(initialPage, 0);
  } else {
    setCurrentPage(1);
    if (pendingShells) {
      // Page 1 is in view at the top: it starts drawing before anything reads the layout
      // (the observer and the pass after the first draw take its neighbours).
      renderPageIfNeeded(1, { inView: true });
      drawn.then(() => { if (seq === docSeq) renderVisiblePagesNow(); });
    } else {
      renderVisiblePagesNow();
    }
  }
}

function sizeShell(shell, w, hgt) {
  shell.style.width = `${Math.round(w)}px`;
  shell.style.height = `${Math.round(hgt)}px`;
}

// A page that takes its own size above the reading position would shift everything below
// it; the scroll offset follows, so the view stays on the same text.
function resizeShellKeepingView(shell, w, hgt) {
  // The size it has already (page 1's, say): nothing moves, and nothing needs a layout.
  if (shell.style.width === `${Math.round(w)}px` && shell.style.height === `${Math.round(hgt)}px`) return;
  const wrap = els.viewerWrap;
  const before = shell.getBoundingClientRect();
  sizeShell(shell, w, hgt);
  if (!wrap) return;
  const wrapTop = wrap.getBoundingClientRect().top;
  const delta = shell.getBoundingClientRect().height - before.height;
  const shift = scrollShiftForResize(before.top, before.height, wrapTop, delta);
  if (shift) wrap.scrollTop += shift;
}

function badge(n) { return h('div', { className: 'page-badge', text: String(n) }); }

// A page's drawing state. Its shell (sized as page 1 until the page is drawn at its own
// size) is made when first asked for: with a first view, only the shells that fill it are
// made before the first page is drawn.
class PageState {
  constructor(n) {
    this.n = n;
    this.madeShell = null;
    this.canvas = null;
    this.renderedScale = null;
    this.rendering = false;
    this.viewport = null;
    this.page = null;
    this.pageSize = null;
  }

  get shell() {
    if (!this.madeShell) {
      this.madeShell = h('div', { className: 'page-shell', 'data-page': String(this.n) });
      sizeShell(this.madeShell, state.basePageWidth * state.scale, state.basePageHeight * state.scale);
      this.madeShell.appendChild(badge(this.n));
    }
    return this.madeShell;
  }
}

// Every page gets its state, but with `firstView` only the shells that fill the first view
// go into the column before the first page is drawn, a spacer of the others' height after
// them: making and laying out a thousand shells would come before the first page. The rest
// take the spacer's place once the first page is painted, or as soon as a jump, a zoom or a
// scroll needs a shell beyond the spacer's edge.
export function buildPageShells({ firstView = false, viewHeight = null } = {}) {
  const col = els.pagesColumn;
  pendingShells = null;
  if (!col) return;
  col.replaceChildren();
  const hgt = state.basePageHeight * state.scale;
  for (let n = 1; n <= state.numPages; n += 1) state.pageRenderState.set(n, new PageState(n));
  const wrap = els.viewerWrap;
  const first = firstView && wrap ? shellsForFirstView(viewHeight ?? wrap.clientHeight, hgt, state.numPages) : state.numPages;
  const frag = document.createDocumentFragment();
  for (let n = 1; n <= first; n += 1) frag.appendChild(state.pageRenderState.get(n).shell);
  if (first < state.numPages) {
    const gap = parseFloat(getComputedStyle(col).rowGap) || 0;
    const rest = state.numPages - first;
    const spacer = h('div', { className: 'pages-spacer' });
    sizeShell(spacer, state.basePageWidth * state.scale, rest * hgt + (rest - 1) * gap);
    frag.appendChild(spacer);
    pendingShells = { from: first + 1, spacer, gap };
  }
  col.appendChild(frag);
}

// Enough shells to cover the view and the drawing margin below it, and one more.
function shellsForFirstView(viewHeight, pageHeight, numPages) {
  if (!(pageHeight > 0)) return numPages;
  return Math.min(numPages, Math.ceil((viewHeight + OBSERVER_MARGIN) / pageHeight) + 1);
}

// The waiting shells in place of the spacer, which had their height: nothing moves.
function placeAllShells() {
  const pending = pendingShells;
  if (!pending) return;
  pendingShells = null;
  const frag = document.createDocumentFragment();
  for (let n = pending.from; n <= state.numPages; n += 1) {
    const rs = state.pageRenderState.get(n);
    if (!rs) continue;
    frag.appendChild(rs.shell);
    if (observer) observer.observe(rs.shell);
  }
  pending.spacer.replaceWith(frag);
}

function spacerNearView() {
  const wrap = els.viewerWrap;
  return pendingShells.spacer.getBoundingClientRect().top <= wrap.getBoundingClientRect().bottom + OBSERVER_MARGIN;
}

function placeAllShellsAfterPaint(seq) {
  // After the frame that shows the first page.
  if (pendingShells) afterPaint(() => { if (seq === docSeq) placeAllShells(); });
}

function onShellDoubleClick(e) {
  const shell = e.target.closest && e.target.closest('.page-shell');
  if (!shell || !state.pdfDoc || e.target.closest('.pdf-link, .ann-box')) return;
  const pageNum = Number(shell.getAttribute('data-page'));
  const rect = shell.getBoundingClientRect();
  if (!rect.width || !rect.height) return;
  const layer = shell.querySelector('.textLayer');
  const hit = e.target.closest && e.target.closest('.textLayer span');
  let hint = '';
  if (layer) {
    const top = hit ? hit.getBoundingClientRect().top : e.clientY - 6;
    const spans = [...layer.querySelectorAll('span')]
      .filter((s) => s.textContent.trim() && Math.abs(s.getBoundingClientRect().top - top) <= 10)
      .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
    hint = spans.map((s) => s.textContent).join(' ').slice(0, 140);
    if (!hint && hit) hint = hit.textContent.slice(0, 140);
  }
  const clearSel = () => {
    try { window.getSelection().removeAllRanges(); } catch (_) { /* no selection */ }
    callArea('comments', 'hideSelectionPill');
  };
  clearSel();
  setTimeout(clearSel, 30);
  const x = ((e.clientX - rect.left) / rect.width) * state.basePageWidth;
  const y = ((e.clientY - rect.top) / rect.height) * state.basePageHeight;
  callArea('editor', 'triggerInverseSync', pageNum, x, y, hint);
}

export function setupObserver() {
  if (observer) observer.disconnect();
  observer = null;
  const wrap = els.viewerWrap;
  if (!wrap || typeof IntersectionObserver === 'undefined') return;
  observer = new IntersectionObserver((entries) => {
    for (const en of entries) {
      if (en.isIntersecting) renderPageIfNeeded(Number(en.target.getAttribute('data-page')));
    }
  }, { root: wrap, rootMargin: `${OBSERVER_MARGIN}px 0px ${OBSERVER_MARGIN}px 0px` });
  // The shells still waiting are watched once they are placed.
  const placed = pendingShells ? pendingShells.from - 1 : state.numPages;
  for (let n = 1; n <= placed; n += 1) {
    const rs = state.pageRenderState.get(n);
    if (rs) observer.observe(rs.shell);
  }
}

// Shell tops and heights within the viewer's scroll space, in page order; the shells still
// waiting lie where the spacer holds them, each as tall as page 1's.
function shellGeometry() {
  const wrap = els.viewerWrap;
  const base = wrap.getBoundingClientRect().top - wrap.scrollTop;
  const tops = [];
  const heights = [];
  const placed = pendingShells ? pendingShells.from - 1 : state.numPages;
  for (let n = 1; n <= placed; n += 1) {
    const rs = state.pageRenderState.get(n);
    if (!rs) break;
    const r = rs.shell.getBoundingClientRect();
    tops.push(r.top - base);
    heights.push(r.height);
  }
  if (pendingShells && tops.length === placed) {
    const { spacer, gap } = pendingShells;
    const hgt = state.basePageHeight * state.scale;
    let top = spacer.getBoundingClientRect().top - base;
    for (let n = placed + 1; n <= state.numPages; n += 1) {
      tops.push(top);
      heights.push(hgt);
      top += hgt + gap;
    }
  }
  return { tops, heights };
}

// The same, as the argument pair of page_layout's anchor functions.
function geometryArrays() {
  const { tops, heights } = shellGeometry();
  return [tops, heights];
}

function pagesNearView(above, below) {
  const wrap = els.viewerWrap;
  if (!wrap || !state.pdfDoc) return [];
  const { tops, heights } = shellGeometry();
  return pagesInBand(tops, heights, wrap.scrollTop - above, wrap.scrollTop + wrap.clientHeight + below);
}

export function renderVisiblePagesNow() {
  for (const n of pagesNearView(400, 600)) renderPageIfNeeded(n);
}

// Far pages give their canvases back, so memory stays bounded however far one scrolls; the
// observer draws them again when they come back into view.
function releaseFarPages() {
  const drawn = [];
  for (const [n, rs] of state.pageRenderState) if (rs.canvas && !rs.rendering) drawn.push(n);
  const keep = pagesNearView(OBSERVER_MARGIN, OBSERVER_MARGIN);
  for (const n of pagesToRelease(drawn, keep, state.currentPage)) releasePage(n);
}

// A released page gives back its canvas, its layers and what pdf.js keeps for drawing it
// (its operator list and page objects), as pdf.js's own viewer does for the pages it drops.
function releasePage(n) {
  const rs = state.pageRenderState.get(n);
  if (!rs || !rs.canvas) return;
  rs.canvas.width = 0;
  rs.canvas.height = 0;
  rs.canvas = null;
  rs.viewport = null;
  rs.renderedScale = null;
  rs.shell.replaceChildren(badge(n));
  if (rs.page) {
    try { rs.page.cleanup(); } catch (_) { /* document already gone */ }
    rs.page = null;
  }
  // The text layers measure their text on one canvas of pdf.js's, which keeps the shaping
  // of every string it measured (about 1 KB a string) until it is let go; the next text
  // layer makes a new one.
  try { pdfjs().TextLayer.cleanup(); } catch (_) { /* no text layer yet */ }
}

let drawChain = Promise.resolve();
function drawTurn() {
  let release;
  const mine = new Promise((r) => { release = r; });
  const turn = drawChain.then(() => release);
  drawChain = drawChain.then(() => mine);
  return turn;
}

function isNearView(shell) {
  const wrap = els.viewerWrap;
  if (!wrap) return true;
  if (!shell.isConnected) return false;
  const w = wrap.getBoundingClientRect();
  const r = shell.getBoundingClientRect();
  return r.bottom >= w.top - OBSERVER_MARGIN && r.top <= w.bottom + OBSERVER_MARGIN;
}

// `inView`: the caller knows the page is in view, so it is not measured.
export async function renderPageIfNeeded(pageNum, { inView = false } = {}) {
  const rs = state.pageRenderState.get(pageNum);
  const doc = state.pdfDoc;
  if (!doc || !rs || rs.rendering || rs.renderedScale === state.scale) return;
  const scale = state.scale;
  const seq = docSeq;
  const stale = () => seq !== docSeq || state.pdfDoc !== doc || state.scale !== scale;
  rs.rendering = true;
  const release = await drawTurn();
  try {
    // Pages are drawn one at a time, so the first visible page is not slowed by its
    // neighbours; a page scrolled far away while it waited is skipped.
    if (stale() || rs.renderedScale === scale || (!inView && !isNearView(rs.shell))) return;
    const page = await doc.getPage(pageNum);
    if (stale()) return;
    const ratio = Math.min(globalThis.devicePixelRatio || 1, 2.5);
    const viewport = page.getViewport({ scale });
    const shell = rs.shell;
    const canvas = document.createElement('canvas');
    canvas.width = Math.floor(viewport.width * ratio);
    canvas.height = Math.floor(viewport.height * ratio);
    canvas.style.width = `${Math.round(viewport.width)}px`;
    canvas.style.height = `${Math.round(viewport.height)}px`;
    const ctx = canvas.getContext('2d', { alpha: false });
    const params = { canvasContext: ctx, viewport };
    if (ratio !== 1) params.transform = [ratio, 0, 0, ratio, 0, 0];
    await page.render(params).promise;
    if (stale()) { canvas.width = 0; canvas.height = 0; return; }
    resizeShellKeepingView(shell, viewport.width, viewport.height);
    if (rs.canvas && rs.canvas !== canvas) { rs.canvas.width = 0; rs.canvas.height = 0; }
    shell.replaceChildren(canvas);
    rs.canvas = canvas;
    rs.viewport = viewport;
    rs.page = page;
    rs.pageSize = { width: viewport.width / scale, height: viewport.height / scale };
    await buildTextLayer(page, viewport, shell, scale).catch(() => {});
    if (stale()) return;
    rs.renderedScale = scale;
    noteFirstDraw();
    // Links, comment boxes and find marks go on the page now, in their listeners' order.
    dispatch(EVENTS.pageRendered, { pageNumber: pageNum, page, viewport, shell });
    shell.appendChild(badge(pageNum));
  } catch (e) {
    console.error(`[tavrin] Render page ${pageNum} failed:`, e);
    if (!stale()) noteFirstDraw();
  } finally {
    rs.rendering = false;
    release();
  }
  if (rs.renderedScale === scale) releaseFarPages();
}

let pressedLayer = null;
async function buildTextLayer(page, viewport, shell, scale) {
  const layer = h('div', { className: 'textLayer' });
  layer.style.setProperty('--scale-factor', String(scale));
  shell.appendChild(layer);
  const content = await page.getTextContent();
  const tl = new (pdfjs().TextLayer)({ textContentSource: content, container: layer, viewport });
  await tl.render();
  for (const span of layer.querySelectorAll('span')) {
    if (!span.querySelector('span') && span.textContent.trim()) span.classList.add('has-text');
  }
  let end = layer.querySelector('.endOfContent');
  if (!end) { end = h('div', { className: 'endOfContent' }); layer.appendChild(end); }
  layer.addEventListener('mousedown', () => { end.classList.add('active'); pressedLayer = end; });
}

export function computeFitWidthScale() {
  const wrap = els.viewerWrap;
  const inner = wrap ? wrap.clientWidth : 0;
  return fitWidthScaleFor(inner, state.basePageWidth);
}

export function updateZoomUI() {
  if (els.zoomLabel) els.zoomLabel.textContent = zoomPercentLabel(state.scale);
  if (els.btnFitWidth) els.btnFitWidth.classList.toggle('active', !!state.fitWidth);
}

// The page under the viewer's top and the spot in it stay put: the pages grow or shrink,
// the gaps between them do not, so the scroll offset is not simply scaled.
export async function applyNewScale(newScale, isFit = false) {
  if (!state.pdfDoc) return;
  const s = clampScale(newScale);
  const wrap = els.viewerWrap;
  placeAllShells();
  const anchor = wrap ? readingAnchor() : null;
  state.scale = s;
  state.fitWidth = !!isFit;
  if (isFit && wrap) fittedWidth = wrap.clientWidth;
  updateZoomUI();
  // Pages drawn once keep their own size; the others take page 1's.
  for (const rs of state.pageRenderState.values()) {
    const size = rs.pageSize || { width: state.basePageWidth, height: state.basePageHeight };
    sizeShell(rs.shell, size.width * s, size.height * s);
    rs.renderedScale = null;
  }
  if (wrap) wrap.scrollTop = scrollTopForAnchor(...geometryArrays(), anchor);
  renderVisiblePagesNow();
  setupObserver();
  dispatch(EVENTS.viewChanged, { scale: s });
}

// The page under the viewer's top edge and the spot in it.
export function readingAnchor() {
  const wrap = els.viewerWrap;
  if (!wrap || !state.pdfDoc) return null;
  return anchorAt(...geometryArrays(), wrap.scrollTop);
}

export function refitIfFitting() {
  if (!state.fitWidth || !state.pdfDoc) return;
  const scale = computeFitWidthScale();
  fittedWidth = els.viewerWrap ? els.viewerWrap.clientWidth : 0;
  // The same scale would only redraw every page for nothing.
  if (Math.abs(scale - state.scale) > 0.001) applyNewScale(scale, true);
}

// Whatever changes the pane's width (a split resizer, the sidebar, another pane shown or
// hidden, a drawer, the window) refits a fitting page once the width has settled. A change
// within a scrollbar's width is let be: a page that just fits would otherwise trade its
// scrollbar for a refit and back.
export const REFIT_SETTLE_MS = 150;
export const REFIT_MIN_CHANGE_PX = 8;
let refitTimer = null;

function watchViewerWidth(wrap) {
  if (!globalThis.ResizeObserver) return;
  new globalThis.ResizeObserver(() => {
    if (!state.fitWidth || !state.pdfDoc) return;
    if (Math.abs(wrap.clientWidth - fittedWidth) <= REFIT_MIN_CHANGE_PX) return;
    clearTimeout(refitTimer);
    refitTimer = setTimeout(refitIfFitting, REFIT_SETTLE_MS);
  }).observe(wrap);
}

export function updateCurrentPageFromScroll() {
  const wrap = els.viewerWrap;
  if (!state.pdfDoc || !wrap) return;
  const { tops, heights } = shellGeometry();
  const n = pageAtLine(tops, heights, readingLine(wrap.scrollTop, wrap.clientHeight));
  if (n && n !== state.currentPage) setCurrentPage(n, { keepTypedInput: true });
}

function flashBand(shell, top, height) {
  const band = document.createElement('div');
  band.className = 'jump-flash';
  band.style.top = `${top}px`;
  if (height) band.style.height = `${Math.round(height)}px`;
  shell.appendChild(band);
  setTimeout(() => band.remove(), 1550);
}

// Brings the spot `offset` px below the top of page `pageNum` to `margin` px below the
// viewer's top, makes it the current page and draws it and its neighbours. With `flash`,
// a band `lead` px above the spot marks it until it fades (covering `height` px below the
// spot when given); drawing the page does not wipe it.
export async function scrollToPageOffset(pageNum, offset, { margin = 36, flash = false, lead = 4, height = 0 } = {}) {
  placeAllShells();
  const rs = state.pageRenderState.get(pageNum);
  const wrap = els.viewerWrap;
  if (!rs || !wrap) return;
  const pageTop = rs.shell.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
  const plan = pointScrollPlan(pageTop, offset, { margin, lead, height });
  wrap.scrollTo({ top: plan.scrollTop, behavior: 'instant' });
  setCurrentPage(pageNum);
  const drawn = renderPageIfNeeded(pageNum);
  for (const n of [pageNum - 1, pageNum + 1]) if (n >= 1 && n <= state.numPages) renderPageIfNeeded(n);
  if (flash) flashBand(rs.shell, plan.bandTop, plan.bandHeight);
  await drawn;
  if (flash && !rs.shell.querySelector('.jump-flash')) flashBand(rs.shell, plan.bandTop, plan.bandHeight);
}

// The reader emptied after its last tab closes; the back end is not told.
export function showNoPdfSelected() {
  if (state.pdfDoc) { try { state.pdfDoc.destroy(); } catch (_) { /* gone */ } }
  docSeq += 1;
  Object.assign(state, { pdfDoc: null, path: null, name: null, numPages: 0, currentPage: 1, activePdfTabId: '' });
  state.pageRenderState.clear();
  if (els.docTitle) { els.docTitle.textContent = 'Tavrin'; els.docTitle.removeAttribute('title'); }
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = '';
  if (els.pageTotal) els.pageTotal.textContent = '/ -';
  if (els.pageInput) els.pageInput.value = '-';
  const openFile = h('button', { className: 'btn', type: 'button', text: tr('\ud83d\udcc4 Open File...') });
  const openFolder = h('button', { className: 'btn', type: 'button', text: tr('\ud83d\udcc1 Open Folder...') });
  openFile.addEventListener('click', () => openLocalFileWithPicker());
  openFolder.addEventListener('click', () => openLocalFolderWithPicker());
  centerState('No PDF selected', ['Choose a PDF from the Files sidebar, open a single file, or open an entire folder.'],
    [h('div', { className: 'center-actions' }, [openFile, openFolder])]);
  dispatch(EVENTS.documentLoaded, { path: null, pdfDoc: null, preserveScroll: false, tabRestore: null });
}

// A source whose compile made no PDF: the reader holds the PDF's path without a document,
// so the editor, the compile and the poll work on that project, and the next compile or
// a PDF appearing on disk loads it (its mtime 0 differs from any file's). False when the
// switch was refused (a load is running, or unsaved editor text could not be saved).
export async function showPdfNotBuilt(pdfPath, { heading = 'No PDF yet', lines = [] } = {}) {
  if (state.loading || !pdfPath) return false;
  if (!(await editorAllowsSwitch(pdfPath))) return false;
  const same = samePath(pdfPath, state.path);
  dispatch(EVENTS.documentClosing, { path: pdfPath, sameDocument: same });
  if (state.pdfDoc) { try { await state.pdfDoc.destroy(); } catch (_) { /* gone */ } }
  docSeq += 1;
  if (!same) callArea('editor', 'clearProjectState');
  Object.assign(state, {
    path: pdfPath, name: baseName(pdfPath), mtime: 0, size: 0, pdfDoc: null, numPages: 0, currentPage: 1, activePdfTabId: '',
  });
  state.pageRenderState.clear();
  if (els.docTitle) { els.docTitle.textContent = state.name; els.docTitle.title = pdfPath; }
  if (els.pdfPanePageLabel) els.pdfPanePageLabel.textContent = state.name;
  if (els.pageTotal) els.pageTotal.textContent = '/ -';
  if (els.pageInput) els.pageInput.value = '-';
  if (els.pathInput) els.pathInput.value = pdfPath;
  syncPdfUnifiedBarVisibility();
  centerState(heading, lines);
  dispatch(EVENTS.documentLoaded, { path: pdfPath, pdfDoc: null, preserveScroll: false, tabRestore: null });
  return true;
}

// The workspace folder closed: every PDF goes, and the reader is left blank.
export function closeAllPdfs() {
  Object.assign(state, { path: '', pdfDoc: null, numPages: 0, openPdfTabs: [] });
  if (els.pathInput) els.pathInput.value = '';
  if (els.docTitle) {
    els.docTitle.textContent = tr('No PDF opened');
    els.docTitle.title = '';
  }
  pendingShells = null;
  if (els.pagesColumn) els.pagesColumn.innerHTML = '';
  if (els.panelOutline) els.panelOutline.innerHTML = '';
}

function commitPageInput(jumpToPage) {
  const input = els.pageInput;
  const v = String(input.value).trim();
  const n = /^\d+$/.test(v) ? Number(v) : NaN;
  if (!state.pdfDoc || !Number.isFinite(n)) { restorePageInput(); return; }
  const target = Math.min(state.numPages, Math.max(1, n));
  input.value = String(target);
  jumpToPage(target, { recordHistory: true });
}

function restorePageInput() {
  if (els.pageInput) els.pageInput.value = state.pdfDoc ? String(state.currentPage) : '-';
}

let resizeTimer = null;
let scrollFramePending = false;

// The viewer's own controls, the current-page tracking while it scrolls and fit-width after
// a window resize. `jumpToPage` is the link service's, for the page box and its arrows.
export function wireViewerControls({ jumpToPage }) {
  document.addEventListener('mouseup', () => {
    if (pressedLayer) { pressedLayer.classList.remove('active'); pressedLayer = null; }
  });
  const input = els.pageInput;
  if (input) {
    input.addEventListener('focus', () => input.select());
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); commitPageInput(jumpToPage); } else if (e.key === 'Escape') { restorePageInput(); input.blur(); }
    });
    input.addEventListener('blur', () => {
      const n = Number(String(input.value).trim());
      if (!Number.isInteger(n) || n < 1 || n > state.numPages) restorePageInput();
    });
  }
  const on = (id, fn) => { const el = els[id]; if (el) el.addEventListener('click', fn); };
  on('btnZoomIn', () => applyNewScale(state.scale * 1.15, false));
  on('btnZoomOut', () => applyNewScale(state.scale / 1.15, false));
  on('btnFitWidth', () => applyNewScale(computeFitWidthScale(), true));
  on('btnPrevPage', () => jumpToPage(state.currentPage - 1, { recordHistory: false }));
  on('btnNextPage', () => jumpToPage(state.currentPage + 1, { recordHistory: false }));
  on('btnReload', () => { if (state.path) loadPdfFromPath(state.path, { preserveScroll: true }); });
  on('btnAutoReload', () => {
    state.autoReload = !state.autoReload;
    els.btnAutoReload.classList.toggle('active', state.autoReload);
    showStatus(state.autoReload ? 'Auto-reload ON' : 'Auto-reload OFF', 1300);
  });
  const w = globalThis;
  w.addEventListener('resize', () => {
    if (!state.fitWidth || !state.pdfDoc) return;
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(refitIfFitting, 180);
  });
  const wrap = els.viewerWrap;
  if (wrap) {
    watchViewerWidth(wrap);
    wireMarginSelection(wrap);
  }
  if (els.pagesColumn) els.pagesColumn.addEventListener('dblclick', onShellDoubleClick);
  if (wrap) {
    wrap.addEventListener('scroll', () => {
      if (pendingShells && spacerNearView()) placeAllShells();
      if (scrollFramePending) return;
      scrollFramePending = true;
      (w.requestAnimationFrame || ((cb) => setTimeout(cb, 16)))(() => {
        scrollFramePending = false;
        updateCurrentPageFromScroll();
        if (state.pdfDoc) dispatch(EVENTS.viewChanged, { scale: state.scale });
      });
    }, { passive: true });
  }
}

export function currentPosition() {
  const wrap = els.viewerWrap;
  return { page: state.currentPage, scrollTop: wrap ? wrap.scrollTop : 0, scrollLeft: wrap ? wrap.scrollLeft : 0 };
}
