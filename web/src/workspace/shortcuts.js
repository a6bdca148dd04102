// Window-wide shortcuts and the mouse's side buttons. Escape runs the chain the areas add
// their floating elements to (frame/escape_chain.js); the workspace adds its settings dialog.
import { state, els, isShown } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from './layout.js';
import { closeAppSettingsModal } from './settings_dialog.js';
import { openLocalFileWithPicker, openLocalFolderWithPicker } from './open_close.js';
import { addDialogEscapeStep, runEscapeChain } from '../frame/escape_chain.js';

addDialogEscapeStep('appSettingsModal', 500, () => closeAppSettingsModal());

// The facts about the page a key decision depends on.
export function keyContext(doc = globalThis.document) {
  const active = doc.activeElement;
  const tag = active && active.tagName ? active.tagName.toLowerCase() : '';
  const typing = !!active && (tag === 'input' || tag === 'textarea' || tag === 'select'
    || active.isContentEditable || !!(active.closest && active.closest('.cm-editor')));
  const editorPane = doc.getElementById('editorPane');
  const pdfPane = doc.getElementById('pdfPane');
  const inEditor = !!(active && editorPane && editorPane.contains(active));
  const layout = state.layout;
  const pdfVisible = !(layout && layout.visible.pdf === false) && !(pdfPane && !isShown(pdfPane));
  const codeVisible = !!(layout && layout.visible.code) && !(editorPane && !isShown(editorPane));
  return { typing, inEditor, pdfVisible, codeVisible };
}

// What a key press does: an action name (or null) and whether the default is prevented.
export function shortcutAction(e, ctx) {
  const ctrl = !!(e.ctrlKey || e.metaKey);
  const key = String(e.key || '');
  const k = key.toLowerCase();
  if (ctrl && !e.altKey && k === 'f') {
    if (ctx.inEditor && ctx.codeVisible) return { action: 'texFind', prevent: true };
    if (ctx.pdfVisible) return { action: 'pdfFind', prevent: true };
    if (ctx.codeVisible) return { action: 'texFind', prevent: true };
  }
  // Ctrl+Shift+H is the auto-hiding bars' key (workspace/autohide.js), not a second replace key.
  if (ctrl && !e.altKey && !e.shiftKey && k === 'h' && ctx.codeVisible) return { action: 'texReplace', prevent: true };
  if (ctrl && !e.altKey && k === 'g' && ctx.pdfVisible && !ctx.inEditor) return { action: 'gotoPage', prevent: true };
  if (ctrl && k === 'o') return { action: e.shiftKey ? 'openFolder' : 'openFile', prevent: true };
  if (ctrl && key === '\\') return { action: 'toggleCode', prevent: true };
  if (e.altKey && key === 'ArrowLeft') return { action: 'jumpBack', prevent: true };
  if (e.altKey && key === 'ArrowRight') return { action: 'jumpForward', prevent: true };
  if (key === 'Escape') return { action: 'escape', prevent: false };
  if (k === 'c' && !ctx.typing && !ctrl && !e.altKey) return { action: 'toggleAnnotate', prevent: true };
  return { action: null, prevent: false };
}

// Closes the topmost floating element or dialog, one per press.
export function runEscapeSequence() {
  return runEscapeChain();
}

const ACTIONS = {
  texFind: () => callArea('editor', 'openTexFindPanel', { focusReplace: false }),
  texReplace: () => callArea('editor', 'openTexFindPanel', { focusReplace: true }),
  pdfFind: () => callArea('reader', 'openPdfFindBar'),
  gotoPage: () => {
    const input = els.pageInput;
    if (input) {
      input.focus();
      if (typeof input.select === 'function') input.select();
    }
  },
  openFile: () => { openLocalFileWithPicker(); },
  openFolder: () => { openLocalFolderWithPicker(); },
  toggleCode: () => { toggleWorkspacePane('code'); },
  jumpBack: () => callArea('reader', 'jumpBack'),
  jumpForward: () => callArea('reader', 'jumpForward'),
  escape: () => runEscapeSequence(),
  toggleAnnotate: () => callArea('comments', 'setAnnotateMode', !state.annotateMode, { silent: false }),
};

export function handleGlobalKeydown(e) {
  const { action, prevent } = shortcutAction(e, keyContext());
  if (!action) return;
  if (prevent) e.preventDefault();
  ACTIONS[action]();
}

// Mouse side buttons: 3 is back, 4 is forward.
export function handleMouseUp(e) {
  if (e.button === 3) {
    e.preventDefault();
    callArea('reader', 'jumpBack');
  } else if (e.button === 4) {
    e.preventDefault();
    callArea('reader', 'jumpForward');
  }
}

let wired = false;

export function initGlobalShortcuts() {
  if (wired) return;
  wired = true;
  const w = globalThis;
  w.addEventListener('keydown', handleGlobalKeydown);
  w.addEventListener('mouseup', handleMouseUp);
}
