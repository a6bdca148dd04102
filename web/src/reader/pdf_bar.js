// The PDF pane's one bar (tabs, tools, page label, hide button): shown when any part of it is.
import { state, els, setShown, isShown } from '../frame/state.js';

export function syncPdfUnifiedBarVisibility() {
  const bar = els.pdfUnifiedBar;
  if (!bar) return;
  const tabs = isShown(els.pdfTabBar);
  const tools = isShown(els.pdfPaneToolbar);
  const label = els.pdfPanePageLabel;
  const labelShown = !tabs && !!label && label.textContent.trim() !== '';
  setShown(label, labelShown);
  const hideShown = state.workspaceMode !== 'read';
  setShown(els.btnHidePanePdf, hideShown);
  bar.classList.toggle('tabs-only', !tools);
  setShown(bar, tabs || tools || labelShown || hideShown, 'flex');
}
