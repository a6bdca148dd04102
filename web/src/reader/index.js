// The PDF reader area, wired in one place: the viewer announces, and each controller
// (links, history, preview, find, outline, tabs, the Files tab) subscribes here; where one
// module needs another's function it is handed in here. The commands other areas call are
// registered under `reader` as frame/area_contracts.js declares them.
import { state, els } from '../frame/state.js';
import { registerArea } from '../frame/areas.js';
import { on, off, EVENTS } from '../frame/events.js';
import { addEscapeStep } from '../frame/escape_chain.js';
import * as viewer from './viewer.js';
import * as links from './link_service.js';
import * as history from './history.js';
import * as preview from './preview.js';
import * as outline from './outline_viewer.js';
import * as tabs from './tabs.js';
import * as find from './find_controller.js';
import * as files from './files_sidebar.js';
import { syncPdfUnifiedBarVisibility } from './pdf_bar.js';
import { openPickedDocument } from './picked.js';
import { afterPaint } from './dom.js';

registerArea('reader', {
  loadPdfFromPath: viewer.loadPdfFromPath,
  loadPdfFromBytes: viewer.loadPdfFromBytes,
  showPdfNotBuilt: viewer.showPdfNotBuilt,
  computeFitWidthScale: viewer.computeFitWidthScale,
  applyNewScale: viewer.applyNewScale,
  scrollToPoint: links.scrollToPoint,
  jumpToPage: links.jumpToPage,
  jumpBack: history.jumpBack,
  jumpForward: history.jumpForward,
  hidePreviewImmediate: preview.hidePreviewImmediate,
  openPdfFindBar: find.openPdfFindBar,
  switchSidebarTab: files.switchSidebarTab,
  renderFilesList: files.renderFilesList,
  renderPdfTabBar: tabs.renderPdfTabBar,
  restoreOpenPdfTabsFromStorage: tabs.restoreOpenPdfTabsFromStorage,
  loadPdfDrawerPref: tabs.loadPdfDrawerPref,
  syncPdfDrawerLayout: tabs.syncPdfDrawerLayout,
  syncPdfUnifiedBarVisibility,
  openPickedDocument,
});

// Modules that reach each other in a circle get the other side's functions handed in.
links.connectLinkService({
  pushBackHistory: history.pushBackHistory,
  schedulePreview: preview.schedulePreview,
  scheduleHidePreview: preview.scheduleHidePreview,
  hidePreviewImmediate: preview.hidePreviewImmediate,
});
history.connectHistory({ hidePreviewImmediate: preview.hidePreviewImmediate });

on(EVENTS.documentClosing, ({ sameDocument }) => {
  if (!sameDocument) tabs.saveCurrentPdfTabState();
  preview.hidePreviewImmediate();
}, { by: 'reader' });

on(EVENTS.documentLoaded, (detail) => history.adoptDocumentHistory(detail), { by: 'reader' });
on(EVENTS.documentLoaded, ({ pdfDoc, firstPageDrawn }) => {
  if (!pdfDoc || !state.path) return;
  // A tab closed while its document loaded stays closed (the tabs finish that close).
  if (tabs.isClosedDuringLoad(tabs.normalizePdfTabId(state.path))) return;
  // The tab bar is drawn after the first page.
  tabs.upsertPdfTab(state.path, state.name, state.numPages, state.mtime, { shownAfter: firstPageDrawn });
}, { by: 'reader' });
// The outline and the Files tab wait for the first drawn page: building a long outline
// (thousands of entries in a manual) would otherwise come before it, and the Files tab looks
// the project's sources up, which the editor then reads. A document whose page is slow still
// gets them.
const FIRST_PAGE_WAIT_MS = 1500;
on(EVENTS.documentLoaded, ({ pdfDoc }) => {
  if (!pdfDoc) {
    files.renderFilesList();
    outline.loadOutline();
    return;
  }
  if (els.panelOutline) els.panelOutline.replaceChildren();
  let timer = null;
  const load = () => {
    off(EVENTS.pageRendered, load);
    clearTimeout(timer);
    // After the frame that shows the page.
    afterPaint(() => {
      if (state.pdfDoc !== pdfDoc) return;
      files.renderFilesList();
      outline.loadOutline();
    });
  };
  on(EVENTS.pageRendered, load, { by: 'readerOutline' });
  timer = setTimeout(load, FIRST_PAGE_WAIT_MS);
}, { by: 'reader' });
on(EVENTS.documentLoaded, ({ pdfDoc }) => {
  if (!pdfDoc) return;
  find.resetFindForNewDocument();
  find.rerunFindIfOpen();
}, { by: 'reader' });

// The active tab follows the reading position (its row's page line, and storage soon after).
// A chat turn that changed files recompiled the PDF: shown again where the reader was.
on(EVENTS.projectChanged, ({ changedFiles }) => {
  if (changedFiles.length && state.path) return viewer.loadPdfFromPath(state.path, { preserveScroll: true });
  return undefined;
}, { by: 'reader' });
on(EVENTS.pageChanged, () => tabs.followActiveTabView(), { by: 'reader' });
on(EVENTS.viewChanged, () => tabs.followActiveTabView(), { by: 'reader' });

// On a drawn page the link layer goes first, the comment boxes next (comments/index.js
// listens at 20), the find marks last.
on(EVENTS.pageRendered, (detail) => { links.addLinkLayer(detail); }, { by: 'readerLinks' });
on(EVENTS.pageRendered, ({ pageNumber }) => find.applyPdfFindHighlightsToPage(pageNumber), { by: 'readerFind' });

// A closed folder takes every PDF with it; after the editor's listener (10), before the
// comments' (30).
on(EVENTS.workspaceChanged, ({ closed }) => {
  state.collapsedFolders.clear();
  if (!closed) return;
  viewer.closeAllPdfs();
  tabs.renderPdfTabBar();
  files.renderFilesList();
}, { by: 'reader' });

// What the reader drew in the old language: the file tree, the tabs, the history buttons'
// tooltips, the preview switch and the find count.
on(EVENTS.languageChanged, () => {
  files.renderFilesList();
  tabs.renderPdfTabBar();
  history.updateHistoryButtons();
  preview.setHoverPreviewEnabled(state.hoverPreviewEnabled, { persist: false, silent: true });
  find.updatePdfFindCountLabel();
}, { by: 'reader' });

addEscapeStep({ name: 'linkPreview', order: 200, close: () => preview.hidePreviewImmediate() });
addEscapeStep({ name: 'pdfFind', order: 300, isOpen: () => state.pdfFind.open, close: () => find.closePdfFindBar() });

let wired = false;

export function initReader() {
  if (wired || !globalThis.document || !document.body) return;
  wired = true;
  viewer.wireViewerControls({ jumpToPage: links.jumpToPage });
  history.wireHistoryControls();
  history.updateHistoryButtons();
  preview.wirePreviewControls();
  tabs.wireTabControls();
  find.wireFindControls();
  files.wireSidebarControls();
}

if (globalThis.document) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', initReader, { once: true });
  else initReader();
}
