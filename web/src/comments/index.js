// The comments area: boxes on the pages, the Comments tab, the context menu, box and
// selection comments with their composer. Its entry points go into `areas.comments`;
// the ones the frame's key handler and mode switches call are also offered under
// `areas.reader`, where the viewer's neighbours look for them.
import { areas } from '../frame/areas.js';
import { els, state } from '../frame/state.js';
import * as rules from './rules.js';
import * as overlays from './overlays.js';
import * as list from './sidebar_list.js';
import * as menu from './context_menu.js';
import * as actions from './actions.js';
import * as draw from './region_draw.js';
import * as pill from './selection_pill.js';
import * as composer from './composer.js';

export function formatAnnotationsMessage(items) {
  return rules.formatAnnotationsMessage(items, {
    path: state.path || '', metaCache: state.annMetaCache, projectKnown: composer.hasKnownTexProject(),
  });
}

const entries = {
  renderPageAnnotationOverlay: overlays.renderPageAnnotationOverlay,
  refreshAllPageAnnotationOverlays: overlays.refreshAllPageAnnotationOverlays,
  renderAllAnnotationOverlays: overlays.refreshAllPageAnnotationOverlays,
  renderAnnotationLayer: overlays.renderAnnotationLayer,
  renderCommentsSidebar: list.renderCommentsSidebar,
  enrichAnnotationMeta: list.enrichAnnotationMeta,
  openAnnContextMenu: menu.openAnnContextMenu,
  closeAnnContextMenu: menu.closeAnnContextMenu,
  deleteAnnotationById: actions.deleteAnnotationById,
  clearSentAnnotations: actions.clearSentAnnotations,
  sendAnnotationsToAgent: actions.sendAnnotationsToAgent,
  copyTextRobust: actions.copyTextRobust,
  setAnnotateMode: draw.setAnnotateMode,
  attachRegionDrawHandlers: draw.attachRegionDrawHandlers,
  attachRegionHandlers: draw.attachRegionDrawHandlers,
  cropRegionFromCanvas: draw.cropRegionFromCanvas,
  extractTextInRegion: draw.extractTextInRegion,
  extractNormalizedRangeRects: pill.extractNormalizedRangeRects,
  hideSelectionPill: pill.hideSelectionPill,
  decideAutoScreenshot: rules.decideAutoScreenshot,
  hasKnownTexProject: composer.hasKnownTexProject,
  openComposer: composer.openComposer,
  closeComposer: composer.closeComposer,
  commitComposer: composer.commitComposer,
  formatAnnotationsMessage,
};
Object.assign(areas.comments, entries);
for (const name of ['renderCommentsSidebar', 'setAnnotateMode', 'hideSelectionPill', 'closeComposer', 'closeAnnContextMenu']) {
  areas.reader[name] = entries[name];
}

list.setCardActions({ send: actions.sendAnnotationsToAgent, remove: actions.deleteAnnotationById });

function pendingComments() {
  return state.annotations.filter((a) => !rules.isSent(a));
}

function on(el, type, fn) {
  if (el) el.addEventListener(type, fn);
}

function install() {
  on(els.btnAnnotate, 'click', () => draw.setAnnotateMode(!state.annotateMode));
  on(els.btnSendComments, 'click', () => actions.sendAnnotationsToAgent(pendingComments()));
  on(els.btnSidebarSendAll, 'click', () => actions.sendAnnotationsToAgent(pendingComments()));
  on(els.btnClearSent, 'click', () => actions.clearSentQuietly());
  on(els.btnAnnCtxDelete, 'click', () => actions.deleteAnnotationById(menu.contextMenuAnnotation()));
  on(els.btnAnnCtxClearSent, 'click', () => actions.clearSentAnnotations());
  on(els.btnAnnCtxResend, 'click', () => {
    const ann = menu.contextMenuAnnotation();
    menu.closeAnnContextMenu();
    if (ann) actions.sendAnnotationsToAgent([ann]);
  });
  on(els.btnAnnCtxView, 'click', () => {
    menu.closeAnnContextMenu();
    overlays.showCommentsTab();
  });
  const doc = globalThis.document;
  doc.addEventListener('mousedown', (e) => {
    if (!menu.isAnnContextMenuOpen()) return;
    if (els.annContextMenu && els.annContextMenu.contains(e.target)) return;
    menu.closeAnnContextMenu();
  });
  doc.addEventListener('contextmenu', (e) => {
    if (!menu.isAnnContextMenuOpen()) return;
    const t = e.target;
    if (t && t.closest && (t.closest('#annContextMenu') || t.closest('.ann-box'))) return;
    menu.closeAnnContextMenu();
  });
  on(els.viewerWrap, 'scroll', () => {
    if (menu.isAnnContextMenuOpen()) menu.closeAnnContextMenu();
    if (state.pendingSelection) pill.hideSelectionPill();
  });
  pill.installSelectionWatch();
  composer.installComposer();
  draw.setAnnotateMode(state.annotateMode, { silent: true });
}

if (globalThis.document) {
  if (globalThis.document.readyState === 'loading') globalThis.document.addEventListener('DOMContentLoaded', install);
  else install();
}
