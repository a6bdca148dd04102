// Back/forward through jump positions, and the toolbar's history buttons. The hover preview
// is handed in by reader/index.js (the preview reaches history through the link service).
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus } from '../frame/state.js';
import { pushBack, stepHistory, historyTooltips } from './history_logic.js';
import { currentPosition, updateCurrentPageFromScroll } from './viewer.js';

let hidePreview = () => {};
export function connectHistory({ hidePreviewImmediate }) {
  hidePreview = hidePreviewImmediate;
}

// A new document brings its tab's stacks, keeps them on a reload, and starts empty otherwise.
export function adoptDocumentHistory({ pdfDoc, preserveScroll, tabRestore }) {
  if (!pdfDoc) return;
  if (tabRestore) {
    state.backStack = (tabRestore.backStack || []).slice();
    state.forwardStack = (tabRestore.forwardStack || []).slice();
  } else if (!preserveScroll) {
    state.backStack = [];
    state.forwardStack = [];
  }
  updateHistoryButtons();
}

export function pushBackHistory() {
  pushBack(state.backStack, state.forwardStack, currentPosition());
  updateHistoryButtons();
}

function go(from, to, label) {
  const entry = stepHistory(from, to, currentPosition());
  if (!entry) return;
  hidePreview();
  const wrap = els.viewerWrap;
  if (wrap) wrap.scrollTo({ top: entry.scrollTop, left: entry.scrollLeft, behavior: 'instant' });
  updateCurrentPageFromScroll();
  updateHistoryButtons();
  showStatus(tr(`${label} p. {page}`, { page: entry.page }), 1200);
}

export function jumpBack() { go(state.backStack, state.forwardStack, 'Back to'); }
export function jumpForward() { go(state.forwardStack, state.backStack, 'Forward to'); }

export function updateHistoryButtons() {
  const any = state.backStack.length > 0 || state.forwardStack.length > 0;
  if (els.pdfHistoryGroup) els.pdfHistoryGroup.style.display = any ? '' : 'none';
  if (els.pdfHistorySep) els.pdfHistorySep.style.display = any ? '' : 'none';
  const tips = historyTooltips(state.backStack, state.forwardStack);
  if (els.btnBack) { els.btnBack.disabled = !state.backStack.length; els.btnBack.title = tr(tips.back); }
  if (els.btnForward) { els.btnForward.disabled = !state.forwardStack.length; els.btnForward.title = tr(tips.forward); }
}

export function wireHistoryControls() {
  if (els.btnBack) els.btnBack.addEventListener('click', jumpBack);
  if (els.btnForward) els.btnForward.addEventListener('click', jumpForward);
}
