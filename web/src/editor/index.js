// The source editor area: its modules register their entry points in `areas.editor`;
// this file binds the pane's controls once the markup is in place.
import { els } from '../frame/state.js';
import { areas, callArea } from '../frame/areas.js';
import { createCmEditorIfNeeded, openTexFindPanel } from './core.js';
import { bindFileControls } from './files.js';
import { bindCompileControls, renderCompileDrawer } from './compile.js';
import { triggerForwardSync } from './synctex.js';
import { bindReviewControls } from './review.js';

export function initEditorArea() {
  bindFileControls();
  bindCompileControls();
  bindReviewControls();
  const on = (el, fn) => {
    if (el && !el.dataset.editorBound) {
      el.addEventListener('click', fn);
      el.dataset.editorBound = '1';
    }
  };
  on(els.btnSyncForward, () => triggerForwardSync({}));
  on(els.btnTexFind, () => openTexFindPanel());
  createCmEditorIfNeeded();
  renderCompileDrawer();
  callArea('collab', 'applyShareModeUI');
}

areas.editor.initEditorArea = initEditorArea;

const doc = globalThis.document;
if (doc) {
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', initEditorArea, { once: true });
  else initEditorArea();
}
