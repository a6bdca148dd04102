// The comments area, wired in one place: boxes on the pages, the Comments tab, the context
// menu, box and selection comments with their composer. It follows the reader's document
// and page announcements, owns the comment list, adds its floating elements to the Escape
// chain and registers its commands under `comments`.
import { registerArea } from '../frame/areas.js';
import { els, state } from '../frame/state.js';
import { on, EVENTS } from '../frame/events.js';
import { addEscapeStep, addDialogEscapeStep } from '../frame/escape_chain.js';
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

registerArea('comments', {
  renderCommentsSidebar: list.renderCommentsSidebar,
  setAnnotateMode: draw.setAnnotateMode,
  adoptAnnotations: actions.adoptAnnotations,
  hideSelectionPill: pill.hideSelectionPill,
  copyTextRobust: actions.copyTextRobust,
  formatAnnotationsMessage,
});

on(EVENTS.documentClosing, () => pill.hideSelectionPill(), { by: 'comments' });
// A new document: its pages take the box tool, and its comments are read from the store.
on(EVENTS.documentLoaded, ({ pdfDoc }) => {
  if (!pdfDoc) {
    actions.adoptAnnotations([]);
    return;
  }
  draw.wireRegionDraw(els.pagesColumn);
  actions.fetchAnnotationsForCurrentPdf();
}, { by: 'comments' });
on(EVENTS.pageRendered, ({ pageNumber, shell }) => overlays.renderAnnotationLayer(pageNumber, shell), { by: 'comments' });
on(EVENTS.workspaceChanged, ({ closed }) => { if (closed) actions.adoptAnnotations([]); }, { by: 'comments' });
// A chat turn may have marked comments sent.
on(EVENTS.projectChanged, () => { if (state.path) actions.fetchAnnotationsForCurrentPdf(); }, { by: 'comments' });
// The cards, the boxes' tooltips and the box button's state speak the new language.
on(EVENTS.languageChanged, () => {
  list.renderCommentsSidebar();
  overlays.refreshAllPageAnnotationOverlays();
  draw.setAnnotateMode(state.annotateMode, { silent: true });
}, { by: 'comments' });

addEscapeStep({
  name: 'annContextMenu',
  order: 100,
  isOpen: () => !!els.annContextMenu && !els.annContextMenu.classList.contains('hidden'),
  close: () => menu.closeAnnContextMenu(),
});
addEscapeStep({ name: 'selectionPill', order: 200, close: () => pill.hideSelectionPill() });
addDialogEscapeStep('composerCard', 900, () => composer.closeComposer());

list.setCardActions({ send: actions.sendAnnotationsToAgent, remove: actions.deleteAnnotationById });

function pendingComments() {
  return state.annotations.filter((a) => !rules.isSent(a));
}

function onElement(el, type, fn) {
  if (el) el.addEventListener(type, fn);
}

function install() {
  onElement(els.btnAnnotate, 'click', () => draw.setAnnotateMode(!state.annotateMode));
  onElement(els.btnSendComments, 'click', () => actions.sendAnnotationsToAgent(pendingComments()));
  onElement(els.btnSidebarSendAll, 'click', () => actions.sendAnnotationsToAgent(pendingComments()));
  onElement(els.btnClearSent, 'click', () => actions.clearSentQuietly());
  onElement(els.btnAnnCtxDelete, 'click', () => actions.deleteAnnotationById(menu.contextMenuAnnotation()));
  onElement(els.btnAnnCtxClearSent, 'click', () => actions.clearSentAnnotations());
  onElement(els.btnAnnCtxResend, 'click', () => {
    const ann = menu.contextMenuAnnotation();
    menu.closeAnnContextMenu();
    if (ann) actions.sendAnnotationsToAgent([ann]);
  });
  onElement(els.btnAnnCtxView, 'click', () => {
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
  onElement(els.viewerWrap, 'scroll', () => {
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
