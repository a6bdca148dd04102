// The PDF reader area: wires its controls and registers the entry points the frame and the
// other areas call through `areas.reader`.
import { areas } from '../frame/areas.js';
import * as viewer from './viewer.js';
import * as links from './link_service.js';
import * as history from './history.js';
import * as preview from './preview.js';
import * as outline from './outline_viewer.js';
import * as tabs from './tabs.js';
import * as find from './find_controller.js';
import * as files from './files_sidebar.js';
import * as tree from './file_tree.js';
import * as paths from './paths.js';

Object.assign(areas.reader, {
  fetchPdfBytes: viewer.fetchPdfBytes,
  loadPdfFromPath: viewer.loadPdfFromPath,
  loadPdfFromBytes: viewer.loadPdfFromBytes,
  buildPageShells: viewer.buildPageShells,
  setupObserver: viewer.setupObserver,
  renderVisiblePagesNow: viewer.renderVisiblePagesNow,
  renderPageIfNeeded: viewer.renderPageIfNeeded,
  computeFitWidthScale: viewer.computeFitWidthScale,
  applyNewScale: viewer.applyNewScale,
  updateZoomUI: viewer.updateZoomUI,
  updateCurrentPageFromScroll: viewer.updateCurrentPageFromScroll,
  fetchAnnotationsForCurrentPdf: viewer.fetchAnnotationsForCurrentPdf,
  refitIfFitting: viewer.refitIfFitting,
  resolveDestination: links.resolveDestination,
  buildLinkAnnotations: links.buildLinkAnnotations,
  jumpToPage: links.jumpToPage,
  jumpToDestination: links.jumpToDestination,
  pushBackHistory: history.pushBackHistory,
  jumpBack: history.jumpBack,
  jumpForward: history.jumpForward,
  updateHistoryButtons: history.updateHistoryButtons,
  schedulePreview: preview.schedulePreview,
  scheduleHidePreview: preview.scheduleHidePreview,
  hidePreviewImmediate: preview.hidePreviewImmediate,
  showPreview: preview.showPreview,
  getPreviewPageBitmap: preview.getPreviewPageBitmap,
  positionPreviewCard: preview.positionPreviewCard,
  setHoverPreviewEnabled: preview.setHoverPreviewEnabled,
  loadOutline: outline.loadOutline,
  renderOutlineTree: outline.renderOutlineTree,
  normalizePdfTabId: paths.normalizePdfTabId,
  saveOpenPdfTabsToStorage: tabs.saveOpenPdfTabsToStorage,
  restoreOpenPdfTabsFromStorage: tabs.restoreOpenPdfTabsFromStorage,
  saveCurrentPdfTabState: tabs.saveCurrentPdfTabState,
  upsertPdfTab: tabs.upsertPdfTab,
  switchToPdfTab: tabs.switchToPdfTab,
  closePdfTab: tabs.closePdfTab,
  renderPdfTabBar: tabs.renderPdfTabBar,
  loadPdfDrawerPref: tabs.loadPdfDrawerPref,
  syncPdfDrawerLayout: tabs.syncPdfDrawerLayout,
  setPdfDrawerOpen: tabs.setPdfDrawerOpen,
  runPdfFind: find.runPdfFind,
  stepPdfFind: find.stepPdfFind,
  openPdfFindBar: find.openPdfFindBar,
  closePdfFindBar: find.closePdfFindBar,
  applyPdfFindHighlightsToPage: find.applyPdfFindHighlightsToPage,
  refreshAllRenderedPdfFindHighlights: find.refreshAllRenderedPdfFindHighlights,
  focusActivePdfMatch: find.focusActivePdfMatch,
  findRangesInText: find.findRangesInText,
  getPagePlainText: find.getPagePlainText,
  clearPdfFindMarksOnPage: find.clearPdfFindMarksOnPage,
  clearAllPdfFindMarks: find.clearAllPdfFindMarks,
  updatePdfFindCountLabel: find.updatePdfFindCountLabel,
  switchSidebarTab: files.switchSidebarTab,
  renderFilesList: files.renderFilesList,
  groupPdfItemsByRoot: tree.groupPdfItemsByRoot,
  buildPathTree: tree.buildPathTree,
  renderTreeGroup: files.renderTreeGroup,
  commonAncestorSlashDir: paths.commonAncestorSlashDir,
  getParentSlashDir: paths.getParentSlashDir,
  normalizeSlashPath: paths.normalizeSlashPath,
  loadHiddenSubfoldersMap: files.loadHiddenSubfoldersMap,
  saveHiddenSubfoldersMap: files.saveHiddenSubfoldersMap,
  getHiddenSubfoldersSet: files.getHiddenSubfoldersSet,
  hideSubfolderInGroup: files.hideSubfolderInGroup,
  restoreHiddenSubfoldersInGroup: files.restoreHiddenSubfoldersInGroup,
  showNoPdfSelected: viewer.showNoPdfSelected,
});

let wired = false;

export function initReader() {
  if (wired || !globalThis.document || !document.body) return;
  wired = true;
  viewer.wireViewerControls();
  history.wireHistoryControls();
  history.updateHistoryButtons();
  preview.wirePreviewControls();
  tabs.wireTabControls();
  find.wireFindControls();
  files.wireSidebarControls();
  areas.reader.ready = true;
}

areas.reader.initReader = initReader;

if (globalThis.document) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', initReader, { once: true });
  else initReader();
}
