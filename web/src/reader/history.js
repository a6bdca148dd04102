// Back/forward through jump positions, and the toolbar's history buttons.
import { state, els, showStatus } from '../frame/state.js';
import { pushBack, stepHistory, historyTooltips } from './history_logic.js';
import { hidePreviewImmediate } from './preview.js';
import { currentPosition, updateCurrentPageFromScroll } from './viewer.js';

export function pushBackHistory() {
  pushBack(state.backStack, state.forwardStack, currentPosition());
  updateHistoryButtons();
}

function go(from, to, label) {
  const entry = stepHistory(from, to, currentPosition());
  if (!entry) return;
  hidePreviewImmediate();
  const wrap = els.viewerWrap;
  if (wrap) wrap.scrollTo({ top: entry.scrollTop, left: entry.scrollLeft, behavior: 'instant' });
  updateCurrentPageFromScroll();
  updateHistoryButtons();
  showStatus(`${label} p. ${entry.page}`, 1200);
}

export function jumpBack() { go(state.backStack, state.forwardStack, 'Back to'); }
export function jumpForward() { go(state.forwardStack, state.backStack, 'Forward to'); }

export function updateHistoryButtons() {
  const any = state.backStack.length > 0 || state.forwardStack.length > 0;
  if (els.pdfHistoryGroup) els.pdfHistoryGroup.style.display = any ? '' : 'none';
  if (els.pdfHistorySep) els.pdfHistorySep.style.display = any ? '' : 'none';
  const tips = historyTooltips(state.backStack, state.forwardStack);
  if (els.btnBack) { els.btnBack.disabled = !state.backStack.length; els.btnBack.title = tips.back; }
  if (els.btnForward) { els.btnForward.disabled = !state.forwardStack.length; els.btnForward.title = tips.forward; }
}

export function wireHistoryControls() {
  if (els.btnBack) els.btnBack.addEventListener('click', jumpBack);
  if (els.btnForward) els.btnForward.addEventListener('click', jumpForward);
}
