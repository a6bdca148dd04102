// The source editor area, wired in one place: its commands are registered under `editor`
// as frame/area_contracts.js declares them, the view gets the actions of the modules that
// import it, the owner's controls follow the share mode, and the area's dialogs join the
// Escape chain. The pane's controls are bound once the markup is in place.
import { wireLogDrawerResizer } from './log_drawer_size.js';
import { els } from '../frame/state.js';
import { registerArea } from '../frame/areas.js';
import { on, EVENTS } from '../frame/events.js';
import { addDialogEscapeStep } from '../frame/escape_chain.js';
import { bindOnce } from '../frame/bind.js';
import * as core from './core.js';
import * as files from './files.js';
import * as compile from './compile.js';
import * as synctex from './synctex.js';
import * as review from './review.js';
import * as unsaved from './unsaved_texts.js';
import { renderDiffHtml } from './review_html.js';
import { applyShareModeControls } from './collab_hooks.js';

const clearProjectState = () => files.clearProjectState({ renderCompileDrawer: compile.renderCompileDrawer });

registerArea('editor', {
  createCmEditorIfNeeded: core.createCmEditorIfNeeded,
  setCmContent: core.setCmContent,
  getCmContent: core.getCmContent,
  flashCmLine: core.flashCmLine,
  applyCmDiagnostics: core.applyCmDiagnostics,
  openTexFindPanel: core.openTexFindPanel,
  applyEditorPrefs: core.applyEditorPrefs,
  adoptStoredEditorPrefs: core.adoptStoredEditorPrefs,
  setEditorPref: core.setEditorPref,
  stepEditorFontSize: core.stepEditorFontSize,
  updateCmTheme: core.updateCmTheme,
  openTexFile: files.openTexFile,
  refreshWorkspaceAndTex: files.refreshWorkspaceAndTex,
  saveCurrentTexFile: files.saveCurrentTexFile,
  saveTexFileSilently: () => files.saveCurrentTexFile({ silent: true }),
  renderTexFileDropdown: files.renderTexFileDropdown,
  clearProjectState,
  markSyncedFromDisk: files.markSyncedFromDisk,
  markSourceKnown: files.markSourceKnown,
  refreshEditorFilesFromYDoc: files.refreshEditorFilesFromYDoc,
  openNewTexModal: files.openNewTexModal,
  openNewFileDialog: files.openNewTexModal,
  showDiskChangeBanner: files.showDiskChangeBanner,
  showUnsavedBanner: files.showDiskChangeBanner,
  compileCurrentProject: compile.compileCurrentProject,
  compileViaServerTool: compile.compileViaServerTool,
  renderCompileDrawer: compile.renderCompileDrawer,
  showCompileResult: compile.showCompileResult,
  handleEditorPrimarySaveOrPropose: compile.handleEditorPrimarySaveOrPropose,
  triggerForwardSync: synctex.triggerForwardSync,
  jumpToSyncTexPoint: synctex.jumpToSyncTexPoint,
  triggerInverseSync: synctex.triggerInverseSync,
  openHistoryModal: review.openHistoryModal,
  openProposalsModal: review.openProposalsModal,
  renderDiffHtml,
  closeReviewModal: review.closeReviewModal,
  unsavedEditorTexts: unsaved.unsavedEditorTexts,
  saveUnsavedEditorTexts: unsaved.saveUnsavedEditorTexts,
  discardUnsavedEditorTexts: unsaved.discardUnsavedEditorTexts,
  restoreUnsavedEditorTexts: unsaved.restoreUnsavedEditorTexts,
});

core.connectEditorCore({
  saveOrPropose: compile.handleEditorPrimarySaveOrPropose,
  save: files.saveCurrentTexFile,
  forwardSync: synctex.triggerForwardSync,
  renderFileDropdown: files.renderTexFileDropdown,
});

on(EVENTS.shareModeChanged, () => applyShareModeControls());
// A closed folder empties the editor before the reader drops its PDFs (order 20).
on(EVENTS.workspaceChanged, ({ closed }) => { if (closed) files.closeProject(); }, { order: 10 });
// The drawer, the file list and the proposals button speak the new language.
on(EVENTS.languageChanged, () => {
  core.updateCmPhrases();
  compile.renderCompileDrawer();
  files.renderTexFileDropdown();
  applyShareModeControls();
}, { order: 20 });

addDialogEscapeStep('proposalsModal', 410);
addDialogEscapeStep('historyModal', 430);
addDialogEscapeStep('newTexModal', 440);

export function initEditorArea() {
  files.bindFileControls();
  compile.bindCompileControls();
  review.bindReviewControls();
  bindOnce(els.btnSyncForward, 'click', () => synctex.triggerForwardSync({}));
  bindOnce(els.btnTexFind, 'click', () => core.openTexFindPanel());
  // The view is made when the code pane shows or text arrives, so its library does not
  // hold back the first paint.
  if (core.cmAvailable()) core.createCmEditorIfNeeded();
  compile.renderCompileDrawer();
  applyShareModeControls();
  wireLogDrawerResizer(els.compileLogResizer, els.compileLogDrawer, els.editorPane);
}

const doc = globalThis.document;
if (doc) {
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initEditorArea, { once: true });
  else initEditorArea();
}
