// The source editor view: creation with its extensions and keys, whole-text replacement,
// the SyncTeX line flash, compile diagnostics, code-font preferences and colours.
import { CM6, state, els, showStatus } from '../frame/state.js';
import { callTool } from '../frame/app.js';
import { tr } from '../frame/ui_lang.js';
import { makeLatexCompletionSource, reopensCompletion } from './completion.js';
import { editorPhrases, findPanelExtension } from './find_panel.js';
import { createLatexFoldService, enterBeginHelper } from './structure.js';
import { buildCmThemeExtension, isDarkThemeActive } from './theme.js';
import { compileDiagnosticsFor } from './diagnostics.js';
import { clampEditorPrefs, resolveEditorFontCss, steppedFontSize, debounce, LINE_HEIGHT_OPTIONS } from './prefs.js';
import { getActiveCmCollabExtension } from './collab_hooks.js';
import { loadEditorLibrary, editorLibraryIn, afterFirstPaint } from './library.js';

let compartments = null;
let flashEffects = null;
let flashField = null;
let flashTimer = null;
let suppressCmDirtyEvent = false;

// What the view's keys and pointer do that lives in the editor's other modules (which
// import this one): handed in by editor/index.js.
const none = () => {};
let actions = { saveOrPropose: none, save: none, forwardSync: none, renderFileDropdown: none };
export function connectEditorCore(given) {
  actions = { ...actions, ...given };
}

export function cmAvailable() {
  return !!(CM6.EditorView && CM6.EditorState && CM6.Compartment);
}

// The editor library is evaluated when the view is first needed, not before the first
// paint: at once for text to show, after the first paint for an empty editor. Until the
// view exists the text given to it waits here (and is what the editor holds); once the
// library is in, the view is made with it.
let textBeforeView = null;

// Resolves to the view, made now or once the editor library is in (null when the page has
// no editor host or no library).
export function whenCmEditor() {
  const now = createCmEditorIfNeeded();
  if (now || !els.cmHost || editorLibraryIn()) return Promise.resolve(now);
  return loadEditorLibrary().then(() => createCmEditorIfNeeded(), () => null);
}

function editorEnv() {
  const ws = state.workspaceFolder;
  return {
    projectLabels: state.editor.projectLabels,
    bibKeys: state.editor.bibKeys,
    files: state.editor.files,
    workspaceFiles: ws && Array.isArray(ws.texFiles) ? ws.texFiles : [],
  };
}

function buildFlashField() {
  const add = CM6.StateEffect.define();
  const clear = CM6.StateEffect.define();
  const mark = CM6.Decoration.line({ class: 'cm-synctex-flash' });
  const field = CM6.StateField.define({
    create: () => CM6.Decoration.none,
    update(deco, tr) {
      let d = deco.map(tr.changes);
      for (const e of tr.effects) {
        if (e.is(add)) d = CM6.Decoration.set([mark.range(e.value)]);
        else if (e.is(clear)) d = CM6.Decoration.none;
      }
      return d;
    },
    provide: (f) => CM6.EditorView.decorations.from(f),
  });
  return { field, add, clear };
}

const storePrefsLater = debounce(() => {
  Promise.resolve()
    .then(() => callTool('save_editor_prefs', { ...state.editor.prefs }))
    .catch(() => { /* a failed store is ignored */ });
}, 250);

function fontStepAndStore(size) {
  state.editor.prefs.fontSize = size;
  applyEditorPrefs({ persist: true });
  showStatus(tr('Font {n}px', { n: state.editor.prefs.fontSize }), 900);
}

export function stepEditorFontSize(step) {
  const current = Number(state.editor.prefs.fontSize) || 14;
  const next = steppedFontSize(current, step);
  if (next === current) return;
  fontStepAndStore(next);
}

function editorKeymap() {
  const own = [
    { key: 'Mod-h', run: () => { openTexFindPanel({ focusReplace: true }); return true; } },
    { key: 'Mod-=', run: () => { stepEditorFontSize(1); return true; } },
    { key: 'Mod-+', run: () => { stepEditorFontSize(1); return true; } },
    { key: 'Mod--', run: () => { stepEditorFontSize(-1); return true; } },
    { key: 'Mod-0', run: () => { fontStepAndStore(14); return true; } },
    { key: 'Mod-s', preventDefault: true, run: () => { actions.saveOrPropose(); return true; } },
    { key: 'Mod-Shift-s', preventDefault: true, run: () => { actions.save({ silent: false }); return true; } },
    { key: 'Mod-Alt-j', preventDefault: true, run: () => { actions.forwardSync({}); return true; } },
    { key: 'Enter', run: enterBeginHelper },
  ];
  const lists = [CM6.closeBracketsKeymap, CM6.defaultKeymap, CM6.searchKeymap, CM6.foldKeymap, CM6.completionKeymap];
  const rest = lists.filter(Array.isArray).flat();
  if (CM6.indentWithTab) rest.push(CM6.indentWithTab);
  return CM6.keymap.of([...own, ...rest]);
}

// An accepted \ref, \cite or \input leaves the cursor in its braces: offer what goes there.
function reopenCompletionAfterReference() {
  return CM6.EditorView.updateListener.of((update) => {
    if (typeof CM6.startCompletion !== 'function' || !update.transactions.some((t) => t.isUserEvent('input.complete'))) return;
    const head = update.state.selection.main.head;
    const line = update.state.doc.lineAt(head);
    if (reopensCompletion(update.state.sliceDoc(line.from, head))) setTimeout(() => CM6.startCompletion(update.view), 0);
  });
}

function changeListener() {
  return CM6.EditorView.updateListener.of((update) => {
    if (!update.docChanged || suppressCmDirtyEvent) return;
    const dirty = update.state.doc.toString() !== state.editor.diskContent;
    if (dirty !== state.editor.dirty) {
      state.editor.dirty = dirty;
      actions.renderFileDropdown();
    }
  });
}

// Present members only: a library that lacks one leaves its feature out.
function optional(name, ...args) {
  return typeof CM6[name] === 'function' ? [CM6[name](...args)] : [];
}

function buildExtensions() {
  const fold = createLatexFoldService(CM6);
  const source = makeLatexCompletionSource(editorEnv, CM6.snippetCompletion);
  return [
    ...optional('lineNumbers'),
    ...optional('highlightActiveLineGutter'),
    ...optional('highlightSpecialChars'),
    compartments.collab.of(getActiveCmCollabExtension()),
    ...optional('foldGutter'),
    ...optional('drawSelection'),
    CM6.EditorState.allowMultipleSelections.of(true),
    ...optional('indentOnInput'),
    ...optional('bracketMatching'),
    ...optional('closeBrackets'),
    ...optional('rectangularSelection'),
    ...optional('crosshairCursor'),
    ...optional('highlightActiveLine'),
    ...optional('highlightSelectionMatches'),
    ...optional('search', { top: true }),
    ...optional('lintGutter'),
    ...optional('codeFolding'),
    ...(fold ? [fold] : []),
    ...(CM6.stex ? [CM6.stex] : []),
    compartments.theme.of(buildCmThemeExtension(CM6, isDarkThemeActive())),
    compartments.wrap.of(state.editor.prefs.lineWrap ? CM6.EditorView.lineWrapping : []),
    ...optional('autocompletion', {
      override: [source], activateOnTyping: true, maxRenderedOptions: 40, closeOnBlur: true,
    }),
    flashField.field,
    compartments.phrases.of(editorPhrases()),
    findPanelExtension(),
    reopenCompletionAfterReference(),
    editorKeymap(),
    changeListener(),
  ];
}

function lineColFromPointer(view, e) {
  const gutter = e.target && e.target.closest ? e.target.closest('.cm-lineNumbers .cm-gutterElement') : null;
  if (gutter) {
    const block = view.lineBlockAtHeight(e.clientY - view.documentTop);
    return { line: view.state.doc.lineAt(block.from).number, col: 1 };
  }
  const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
  if (pos === null || pos === undefined) return null;
  const line = view.state.doc.lineAt(pos);
  return { line: line.number, col: pos - line.from + 1 };
}

function bindHostPointer(host, view) {
  host.addEventListener('dblclick', (e) => {
    if (e.target === host || !state.path || !state.editor.relPath) return;
    const at = lineColFromPointer(view, e);
    if (at) actions.forwardSync(at);
  });
  host.addEventListener('wheel', (e) => {
    if (e.ctrlKey || e.metaKey) {
      e.preventDefault();
      stepEditorFontSize(e.deltaY < 0 ? 1 : -1);
      return;
    }
    if (e.target === host) view.scrollDOM.scrollTop += e.deltaY;
  }, { passive: false });
}

// The views whose last diagnostics were none: clearing them again (each new PDF does) would
// update the editor for nothing while the PDF's first page is drawn.
const viewsWithoutDiagnostics = new WeakSet();

export function createCmEditorIfNeeded() {
  if (state.editor.cmView) return state.editor.cmView;
  const host = els.cmHost;
  if (!host) return null;
  if (!cmAvailable()) {
    if (!editorLibraryIn()) {
      const when = textBeforeView !== null ? Promise.resolve() : afterFirstPaint();
      when.then(loadEditorLibrary).then(createCmEditorIfNeeded, () => {});
    }
    return null;
  }
  compartments = {
    theme: new CM6.Compartment(), wrap: new CM6.Compartment(), collab: new CM6.Compartment(), phrases: new CM6.Compartment(),
  };
  flashField = buildFlashField();
  flashEffects = { add: flashField.add, clear: flashField.clear };
  const view = new CM6.EditorView({
    state: CM6.EditorState.create({ doc: '', extensions: buildExtensions() }),
    parent: host,
  });
  state.editor.cmView = view;
  viewsWithoutDiagnostics.add(view);
  bindHostPointer(host, view);
  applyEditorPrefs();
  if (textBeforeView !== null) {
    const text = textBeforeView;
    textBeforeView = null;
    setCmContent(text);
    applyCmDiagnostics();
  }
  return view;
}

export function getCmContent() {
  const view = state.editor.cmView;
  if (view) return view.state.doc.toString();
  return textBeforeView ?? '';
}

export function setCmContent(text, { preserveCursor = false, skipCollabRebind = false } = {}) {
  if (!state.editor.cmView && !cmAvailable()) {
    if (els.cmHost) {
      textBeforeView = String(text ?? '');
      createCmEditorIfNeeded();
    }
    return;
  }
  const view = createCmEditorIfNeeded();
  if (!view) return;
  const body = String(text ?? '');
  const cursor = preserveCursor ? Math.min(view.state.selection.main.head, body.length) : 0;
  suppressCmDirtyEvent = true;
  try {
    if (!skipCollabRebind) view.dispatch({ effects: compartments.collab.reconfigure([]) });
    view.dispatch({
      changes: { from: 0, to: view.state.doc.length, insert: body },
      selection: { anchor: cursor },
    });
    if (!skipCollabRebind) view.dispatch({ effects: compartments.collab.reconfigure(getActiveCmCollabExtension()) });
  } finally {
    suppressCmDirtyEvent = false;
  }
}

export function flashCmLine(lineNumber) {
  const view = state.editor.cmView;
  if (!view) {
    whenCmEditor().then((v) => { if (v) flashCmLine(lineNumber); });
    return;
  }
  const doc = view.state.doc;
  const n = Math.max(1, Math.min(doc.lines, Math.trunc(Number(lineNumber)) || 1));
  const line = doc.line(n);
  view.dispatch({
    selection: { anchor: line.from },
    effects: [flashEffects.add.of(line.from), CM6.EditorView.scrollIntoView(line.from, { y: 'center' })],
  });
  view.focus();
  if (flashTimer) clearTimeout(flashTimer);
  flashTimer = setTimeout(() => {
    flashTimer = null;
    if (state.editor.cmView) state.editor.cmView.dispatch({ effects: flashEffects.clear.of(null) });
  }, 1700);
}

export function applyCmDiagnostics() {
  const view = state.editor.cmView;
  if (!view || typeof CM6.setDiagnostics !== 'function') return;
  const diags = compileDiagnosticsFor(state.editor.lastCompile, state.editor.relPath, view.state.doc);
  if (!diags.length && viewsWithoutDiagnostics.has(view)) return;
  view.dispatch(CM6.setDiagnostics(view.state, diags));
  if (diags.length) viewsWithoutDiagnostics.delete(view); else viewsWithoutDiagnostics.add(view);
}

export function openTexFindPanel({ focusReplace = false } = {}) {
  const view = createCmEditorIfNeeded();
  if (!view) {
    whenCmEditor().then((v) => { if (v) openTexFindPanel({ focusReplace }); });
    return;
  }
  if (typeof CM6.openSearchPanel !== 'function') return;
  CM6.openSearchPanel(view);
  if (!focusReplace) return;
  requestAnimationFrame(() => {
    const field = view.dom.querySelector('.cm-search input[name="replace"]');
    if (field) {
      field.focus();
      field.select();
    }
  });
}

function syncPrefControls(p) {
  const set = (el, fn) => { if (el) fn(el); };
  set(els.fontSizeRange, (el) => { el.value = String(p.fontSize); });
  set(els.fontSizeLabel, (el) => { el.textContent = `${p.fontSize}px`; });
  set(els.editorFontSelect, (el) => { el.value = p.fontFamily || 'default-mono'; });
  set(els.customFontRow, (el) => { el.style.display = p.fontFamily === 'custom' ? '' : 'none'; });
  set(els.editorCustomFontInput, (el) => {
    if (globalThis.document.activeElement !== el) el.value = p.customFont || '';
  });
  set(els.editorLineHeightSelect, (el) => {
    const v = String(p.lineHeight);
    if (LINE_HEIGHT_OPTIONS.includes(v)) el.value = v;
  });
  set(els.editorWrapCheck, (el) => { el.checked = !!p.lineWrap; });
}

export function applyEditorPrefs({ persist = false } = {}) {
  const p = clampEditorPrefs(state.editor.prefs);
  const host = els.cmHost;
  if (host) {
    host.style.setProperty('--editor-font-family', resolveEditorFontCss(p));
    host.style.setProperty('--editor-font-size', `${p.fontSize}px`);
    host.style.setProperty('--editor-line-height', String(p.lineHeight));
  }
  syncPrefControls(p);
  const view = state.editor.cmView;
  if (view && compartments) {
    view.dispatch({ effects: compartments.wrap.reconfigure(p.lineWrap ? CM6.EditorView.lineWrapping : []) });
    view.requestMeasure();
  }
  if (persist) {
    storePrefsLater.cancel();
    storePrefsLater();
  }
}

// The search panel's words follow the interface language (a panel open now is redrawn).
export function updateCmPhrases() {
  const view = state.editor.cmView;
  if (!view || !compartments) return;
  view.dispatch({ effects: compartments.phrases.reconfigure(editorPhrases()) });
}

export function updateCmTheme() {
  const view = state.editor.cmView;
  if (!view || !compartments) return;
  view.dispatch({ effects: compartments.theme.reconfigure(buildCmThemeExtension(CM6, isDarkThemeActive())) });
}

// Preferences that arrive with a payload: merged, applied without storing, marked applied.
export function adoptStoredEditorPrefs(prefs) {
  if (!prefs || typeof prefs !== 'object') return;
  Object.assign(state.editor.prefs, prefs);
  state.editor.prefsLoaded = true;
  applyEditorPrefs();
}

// One preference set from the settings dialog: applied and stored.
export function setEditorPref(key, value) {
  state.editor.prefs[key] = value;
  applyEditorPrefs({ persist: true });
}
