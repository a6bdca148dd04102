// The source editor area, wired in one place: its commands are registered under `editor`
// as frame/area_contracts.js declares them, the view gets the actions of the modules that
// import it, the owner's controls follow the share mode, and the area's dialogs join the
// Escape chain. The pane's controls are bound once the markup is in place.
import { wireLogDrawerResizer } from './log_drawer_size.js';
import { els, state } from '../frame/state.js';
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
  saveTexFileSilently: () => files.saveCurrentTexFile({ silent: true }),
  clearProjectState,
  markSyncedFromDisk: files.markSyncedFromDisk,
  markSourceKnown: files.markSourceKnown,
  refreshEditorFilesFromYDoc: files.refreshEditorFilesFromYDoc,
  openNewFileDialog: files.openNewTexModal,
  showUnsavedBanner: files.showDiskChangeBanner,
  compileCurrentProject: compile.compileCurrentProject,
  renderCompileDrawer: compile.renderCompileDrawer,
  showCompileResult: compile.showCompileResult,
  triggerInverseSync: synctex.triggerInverseSync,
  openProposalsModal: review.openProposalsModal,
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

on(EVENTS.shareModeChanged, () => applyShareModeControls(), { by: 'editor' });
// A closed folder empties the editor before the reader drops its PDFs (order 20).
on(EVENTS.workspaceChanged, ({ closed }) => { if (closed) files.closeProject(); }, { by: 'editor' });
// Files a chat turn changed: the file list again, and the open file from disk.
on(EVENTS.projectChanged, async ({ changedFiles }) => {
  if (!changedFiles.length || !state.path) return;
  await files.refreshWorkspaceAndTex({ preserveOpenFile: true });
  if (state.editor.relPath) await files.openTexFile(state.editor.relPath, { forceReload: true });
}, { by: 'editor' });
// The drawer, the file list and the proposals button speak the new language.
on(EVENTS.languageChanged, () => {
  core.updateCmPhrases();
  compile.renderCompileDrawer();
  files.renderTexFileDropdown();
  applyShareModeControls();
}, { by: 'editor' });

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
