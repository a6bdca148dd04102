// The writing-styles area, wired in one place: the styles manager dialog and its AI
// co-polish. It registers its commands under `styles`, closes its dialog from the Escape
// chain, binds the dialog's controls once its markup is in place, and refreshes the chat
// head's style button 350 ms after the script starts.
import { els, isStandaloneDesktop } from '../frame/state.js';
import { registerArea } from '../frame/areas.js';
import { addDialogEscapeStep } from '../frame/escape_chain.js';
import { bindOnce } from '../frame/bind.js';
import { on, EVENTS } from '../frame/events.js';
import * as mgr from './manager.js';
import * as polish from './copolish.js';

registerArea('styles', {
  openAiStyleModal: mgr.openAiStyleModal,
});

addDialogEscapeStep('aiStyleModal', 600, mgr.closeStyleModal);

// The language switch writes the button's table texts; its count and title are this area's.
on(EVENTS.languageChanged, () => mgr.updateStyleHeaderButtons(), { by: 'styles' });

const swallow = (p) => Promise.resolve(p).catch((e) => console.warn('[tavrin] writing styles:', e));

function bind(id, type, fn) {
  bindOnce(els[id], type, (e) => swallow(fn(e)));
}

function onVersionNameKey(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    swallow(mgr.performStyleSave({ mode: 'keep_old' }));
  } else if (e.key === 'Escape') {
    // The page's Escape handler then closes the dialog as well.
    e.preventDefault();
    mgr.hideStyleSaveVersionBox();
  }
}

export function initStylesArea() {
  const doc = globalThis.document;
  bind('btnCloseStyleModal', 'click', mgr.tryCloseStyleModal);
  bind('btnCancelStyleModal', 'click', mgr.tryCloseStyleModal);
  bind('chkStyleSyncExternal', 'change', mgr.onSyncSwitchChange);
  bind('btnStyleSyncNow', 'click', mgr.syncStylesNow);
  bind('btnStyleNew', 'click', () => mgr.startBlankStyleDraft());
  bind('btnStyleImport', 'click', mgr.importStyleFromDialog);
  bind('styleEditPathLabel', 'click', mgr.copyStylePath);
  bind('styleEditTextarea', 'input', mgr.onStyleEditorInput);
  bind('styleEditNameInput', 'input', mgr.onStyleTitleInput);
  bind('btnStyleSave', 'click', () => mgr.saveCurrentStyleInModal());
  bind('btnStyleVerOverwrite', 'click', () => mgr.performStyleSave({ mode: 'overwrite' }));
  bind('btnStyleVerKeepOld', 'click', () => mgr.performStyleSave({ mode: 'keep_old' }));
  bind('btnStyleVerCancel', 'click', mgr.hideStyleSaveVersionBox);
  bind('styleNewVerNameInput', 'keydown', onVersionNameKey);
  bind('btnStyleDelete', 'click', mgr.deleteSelectedStyle);
  bind('btnStyleOpenInCode', 'click', mgr.openStyleInCodeEditor);
  bind('btnStyleExport', 'click', mgr.exportCurrentStyle);
  bind('btnStyleAiClarify', 'click', () => polish.runStyleAiAssist('clarify', false));
  bind('btnStyleAiPolish', 'click', polish.polishFromBar);
  bind('btnStyleAskMore', 'click', () => polish.runStyleAiAssist('clarify', true));
  bind('btnStyleApplyAnswers', 'click', () => polish.runStyleAiAssist('polish', true));
  bind('btnStyleCloseClarify', 'click', () => mgr.hideStyleClarifyPanel(false));
  bind('btnStyleUndoAi', 'click', polish.undoLastPolish);
  bind('btnStyleAiStop', 'click', polish.stopStyleAssist);
}

const doc = globalThis.document;
if (doc && isStandaloneDesktop) {
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initStylesArea, { once: true });
  else initStylesArea();
  setTimeout(() => swallow(mgr.refreshStyleButtonsBadge()), 350);
}
