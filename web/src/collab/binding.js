// The editor's view of a shared file: the CodeMirror binding of the file's shared text with
// the participants' cursors and the file's own shared undo history, while the room shares
// the open file; otherwise nothing, and the editor keeps its plain history.
import { state } from '../frame/state.js';
import { callArea } from '../frame/areas.js';

export function createEditorBinding({ lib, session }) {
  function sharedTextOfOpenFile() {
    const cs = session.collabState;
    const rel = state.editor.relPath;
    if (!cs.connected || !rel || !cs.yfiles) return null;
    return cs.yfiles.get(rel) || null;
  }

  function getActiveCmCollabExtension() {
    const ytext = sharedTextOfOpenFile();
    const l = lib();
    if (!ytext || !l || !l.yCollab || !l.keymap) return null;
    const rel = state.editor.relPath;
    const managers = session.collabState.undoManagers;
    let um = managers.get(rel);
    if (!um) {
      um = new l.Y.UndoManager(ytext);
      managers.set(rel, um);
    }
    return [l.yCollab(ytext, session.collabState.awareness, { undoManager: um }), l.keymap.of(l.yUndoManagerKeymap || [])];
  }

  // The editor's text becomes the shared text (its own text when the file is not shared),
  // without counting as an edit, and the binding is installed again.
  function rebindCmCollabExtension() {
    if (!state.editor.cmView) return;
    const ytext = sharedTextOfOpenFile();
    const text = ytext ? ytext.toString() : callArea('editor', 'getCmContent');
    callArea('editor', 'setCmContent', text, { preserveCursor: true });
  }

  return { getActiveCmCollabExtension, rebindCmCollabExtension };
}
