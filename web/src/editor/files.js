// Opening, saving and listing the project's text files in the editor; the changed-on-disk
// banner and the new-file dialog. The editor's fields are written here and in core.js only:
// other areas ask through the commands registered in editor/index.js.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { bindOnce } from '../frame/bind.js';
import { adoptShareMode } from '../frame/workspace_requests.js';
import { setCmContent, getCmContent, applyCmDiagnostics, adoptStoredEditorPrefs } from './core.js';
import { roomJoined, roomText, collabState } from './collab_hooks.js';
import {
  NO_SOURCE_TEXT, NEW_FILE_TEXT, normalizeNewFilePath, existingProjectFile, dropdownRows,
  fileToOpenAfterListing, classifyWriteAnswer, roomFileEntries,
} from './file_rules.js';

// Unsaved texts of files the author switched away from while their save was refused:
// kept here instead of being dropped, and put back when the file is opened again.
// Keyed by the open PDF too, so a draft survives a switch to another PDF and back. Each
// keeps the disk text's hash it began from, so saving it later cannot overwrite a change.
const drafts = new Map();
const draftKey = (rel, pdf = state.path) => `${pdf || ''}\n${rel}`;
export const unsavedDrafts = {
  has: (rel) => drafts.has(draftKey(rel)),
  get: (rel) => (drafts.has(draftKey(rel)) ? drafts.get(draftKey(rel)).text : undefined),
  set: (rel, text, baseHash = '', pdf = state.path) => drafts.set(draftKey(rel, pdf), { pdf: pdf || '', relPath: rel, text, baseHash }),
  delete: (rel, pdf = state.path) => drafts.delete(draftKey(rel, pdf)),
  // Every draft of every PDF: {pdf, relPath, text, baseHash}.
  list: () => [...drafts.values()],
  clear: () => drafts.clear(),
};

const hasDraft = (rel) => unsavedDrafts.has(rel) || !!(state.editor.proposeDrafts && state.editor.proposeDrafts[rel]);

function showBanner(shown) {
  const b = els.diskChangeBanner;
  if (b) b.classList.toggle('visible', !!shown);
}

export function renderTexFileDropdown() {
  const sel = els.texFileSelect;
  const ed = state.editor;
  if (sel) {
    sel.textContent = '';
    const doc = sel.ownerDocument;
    if (!ed.files.length) {
      const o = doc.createElement('option');
      o.value = '';
      o.textContent = tr('(No .tex files found)');
      sel.appendChild(o);
      sel.disabled = true;
      return;
    }
    sel.disabled = false;
    for (const row of dropdownRows(ed, hasDraft)) {
      const o = doc.createElement('option');
      o.value = row.value;
      o.textContent = row.label;
      o.selected = row.selected;
      sel.appendChild(o);
    }
  } else if (!ed.files.length) {
    return;
  }
  if (els.codePaneFileLabel) els.codePaneFileLabel.textContent = ed.relPath || '';
  callArea('reader', 'renderFilesList');
}

function takeLoadedFile(relPath, text, { hash = '', mtime = 0, forceReload = false } = {}) {
  const ed = state.editor;
  ed.relPath = relPath;
  ed.diskContent = text;
  ed.diskHash = hash;
  ed.mtime = mtime;
  // A draft stays until it is saved, discarded or replaced: a second load of the same file
  // under way at once (start-up opens the main file more than once) puts it back again.
  const draft = unsavedDrafts.get(relPath);
  if (draft === text) unsavedDrafts.delete(relPath);
  if (draft !== undefined && draft !== text) {
    // The kept text goes back in; the banner offers the disk text instead.
    setCmContent(draft);
    ed.dirty = true;
    showBanner(true);
  } else {
    setCmContent(text, { preserveCursor: forceReload });
    ed.dirty = false;
    showBanner(false);
  }
  renderTexFileDropdown();
  applyCmDiagnostics();
}

// `discardUnsaved`: the caller chose the disk text (Reload Disk, a restore, an accept),
// so a refused save of the open file drops its text instead of keeping it as a draft.
export async function openTexFile(relPath, { forceReload = false, discardUnsaved = false } = {}) {
  const ed = state.editor;
  if (!state.path || !relPath) return;
  if (relPath === ed.relPath && !forceReload) return;
  if (discardUnsaved) unsavedDrafts.delete(relPath);
  // Left with the disk's text (its changes undone), a file's draft is done with.
  if (ed.relPath && !ed.dirty && ed.relPath !== relPath) unsavedDrafts.delete(ed.relPath);
  if (ed.relPath && ed.dirty && !roomJoined()) {
    const leaving = ed.relPath;
    const text = getCmContent();
    const saved = await saveCurrentTexFile({ silent: true });
    if (!saved && leaving !== relPath && !discardUnsaved) {
      unsavedDrafts.set(leaving, text, ed.diskHash || '');
      showStatus(tr('Unsaved changes of {file} kept', { file: leaving }), 2600);
    }
  }
  const shared = roomText(relPath);
  if (shared) {
    const text = shared.toString();
    takeLoadedFile(relPath, text, { forceReload });
    return;
  }
  try {
    const res = await callTool('read_tex_file', { path: state.path, relPath, includeSymbols: true });
    const data = toolData(res);
    if (!data || res.isError || data.error) {
      showStatus((data && data.error) || 'Could not read file', 2200);
      return;
    }
    if (Array.isArray(data.projectLabels)) ed.projectLabels = data.projectLabels;
    if (Array.isArray(data.bibKeys)) ed.bibKeys = data.bibKeys;
    takeLoadedFile(data.relPath || relPath, typeof data.content === 'string' ? data.content : '', {
      hash: data.hash || '', mtime: Number(data.mtime) || 0, forceReload,
    });
  } catch (e) {
    console.error('[tavrin] read_tex_file failed:', e);
  }
}

export async function refreshWorkspaceAndTex({ preserveOpenFile = false, keepOpenFile = false } = {}) {
  const keep = preserveOpenFile || keepOpenFile;
  if (!state.path) return;
  const ed = state.editor;
  try {
    const ws = toolData(await callTool('get_workspace_state', { path: state.path }));
    if (ws) {
      if (ws.editorPrefs && !ed.prefsLoaded) adoptStoredEditorPrefs(ws.editorPrefs);
      adoptShareMode(ws);
    }
  } catch (_) { /* the listing below still runs */ }
  try {
    const list = toolData(await callTool('list_tex_files', { path: state.path }));
    if (!list) return;
    ed.hasTex = !!list.hasTex;
    ed.projectRoot = list.projectRoot || null;
    ed.projectRootName = list.projectRootName || '';
    ed.mainTex = list.mainTex || null;
    ed.files = Array.isArray(list.files) ? list.files : [];
    adoptShareMode(list);
    if (roomJoined()) {
      refreshEditorFilesFromYDoc({ openFirstIfNeeded: !keep });
      return;
    }
    renderTexFileDropdown();
    const next = fileToOpenAfterListing(ed, keep);
    if (next === null) return;
    if (next) {
      await openTexFile(next, { forceReload: true });
      return;
    }
    ed.relPath = null;
    ed.diskContent = '';
    ed.dirty = false;
    setCmContent(NO_SOURCE_TEXT);
    renderTexFileDropdown();
    if (els.codePaneFileLabel) els.codePaneFileLabel.textContent = '';
  } catch (_) { /* a failed listing leaves the editor as it is */ }
}

export async function saveCurrentTexFile({ silent = false, force = false } = {}) {
  const ed = state.editor;
  if (!state.path || !ed.relPath || ed.saving) return false;
  const text = getCmContent();
  const inRoom = roomJoined();
  if (inRoom && !collabState().localCopy) {
    // A room kept in the page only: its text lives in the room, nothing goes to disk.
    if (!silent) showStatus('Kept in the room only: nothing is written to disk', 1800);
    return true;
  }
  if (!ed.dirty && !force && !inRoom) return true;
  ed.saving = true;
  try {
    const res = await callTool('write_tex_file', {
      path: state.path, relPath: ed.relPath, content: text,
      baseHash: force ? null : ed.diskHash, force, author: 'host',
    });
    const answer = classifyWriteAnswer(toolData(res), 'Save failed');
    if (answer.kind === 'conflict') {
      showBanner(true);
      showStatus('Conflict: file changed on disk', 2600);
      return false;
    }
    if (answer.kind === 'error') {
      showStatus(answer.text, 2400);
      return false;
    }
    ed.diskContent = text;
    ed.diskHash = answer.data.hash || '';
    ed.mtime = Number(answer.data.mtime) || 0;
    ed.dirty = false;
    unsavedDrafts.delete(ed.relPath);
    showBanner(false);
    renderTexFileDropdown();
    if (!silent) showStatus(tr('Saved {file}', { file: ed.relPath }), 1500);
    return true;
  } catch (_) {
    showStatus('Save failed', 2200);
    return false;
  } finally {
    ed.saving = false;
  }
}

export function openNewTexModal() {
  const modal = els.newTexModal;
  if (!modal) return;
  if (els.newTexPathInput) els.newTexPathInput.value = '';
  modal.classList.add('visible');
  setTimeout(() => els.newTexPathInput && els.newTexPathInput.focus(), 20);
}

function closeNewTexModal() {
  if (els.newTexModal) els.newTexModal.classList.remove('visible');
}

export async function submitNewTexFile() {
  const relPath = normalizeNewFilePath(els.newTexPathInput && els.newTexPathInput.value);
  if (!relPath || !state.path) return;
  // Creating never replaces a file's text: an existing name is refused here.
  const existing = existingProjectFile(state.editor.files, relPath);
  if (existing) {
    showStatus(tr('File already exists: {file}', { file: existing.relPath }), 2400);
    return;
  }
  try {
    const room = collabState();
    let created = relPath;
    // A room kept in the page only gets the new file; nothing goes to disk.
    if (!(room.connected && !room.localCopy)) {
      const res = await callTool('write_tex_file', {
        path: state.path, relPath, content: NEW_FILE_TEXT, createNew: true, author: 'host',
      });
      const answer = classifyWriteAnswer(toolData(res), 'Could not create file');
      if (answer.kind !== 'saved') {
        showStatus(answer.kind === 'conflict' ? tr('File already exists: {file}', { file: relPath }) : answer.text, 2400);
        return;
      }
      created = answer.data.relPath || relPath;
    }
    if (room.connected && room.yfiles && room.Y && !room.yfiles.has(created)) {
      room.yfiles.set(created, new room.Y.Text(NEW_FILE_TEXT));
    }
    closeNewTexModal();
    await refreshWorkspaceAndTex({ preserveOpenFile: true });
    await openTexFile(created, { forceReload: true });
    showStatus(tr('Created {file}', { file: created }), 1800);
  } catch (_) {
    showStatus('Could not create file', 2200);
  }
}

// "Reload Disk": the author chose the disk text over the editor's.
export function reloadDiskText() {
  if (state.editor.relPath) openTexFile(state.editor.relPath, { forceReload: true, discardUnsaved: true });
}

export function bindFileControls() {
  bindOnce(els.texFileSelect, 'change', (e) => { if (e.target.value) openTexFile(e.target.value); });
  bindOnce(els.btnNewTexFile, 'click', openNewTexModal);
  bindOnce(els.btnReloadDiskTex, 'click', reloadDiskText);
  bindOnce(els.btnDismissDiskBanner, 'click', () => showBanner(false));
  bindOnce(els.btnCloseNewTexModal, 'click', closeNewTexModal);
  bindOnce(els.btnCancelNewTex, 'click', closeNewTexModal);
  bindOnce(els.newTexForm, 'submit', (e) => { e.preventDefault(); submitNewTexFile(); });
}

export const showDiskChangeBanner = () => showBanner(true);

// The PDF viewer left another project: the editor forgets it, its diagnostics and banner
// go with it. `renderCompileDrawer` is the compile module's (which imports this one).
export function clearProjectState({ renderCompileDrawer }) {
  Object.assign(state.editor, {
    relPath: null, projectRoot: null, projectRootName: '', files: [], dirty: false, lastCompile: null,
  });
  showBanner(false);
  applyCmDiagnostics();
  renderTexFileDropdown();
  renderCompileDrawer();
}

// The workspace folder closed: no project, no open file, an empty editor.
export function closeProject() {
  Object.assign(state.editor, { projectRoot: null, files: [], relPath: null, dirty: false });
  setCmContent('');
}

// The open file's text on disk is now `content`: the poll pushed it to the room, or the room
// wrote it. The editor counts as modified only while it shows something else.
export function markSyncedFromDisk({ content, mtime, hash }) {
  const ed = state.editor;
  Object.assign(ed, { diskContent: content, mtime, dirty: ed.cmView ? getCmContent() !== content : false });
  if (typeof hash === 'string' && hash) ed.diskHash = hash;
  renderTexFileDropdown();
}

// A comment's SyncTeX lookup found a source file: the PDF has a project after all.
export function markSourceKnown() {
  state.editor.hasTex = true;
}

// The file list from the room's file map. The main file (else the first) is opened when
// asked, or when the open file is not one of the room's.
export function refreshEditorFilesFromYDoc({ openFirstIfNeeded = false } = {}) {
  const room = collabState();
  if (!room.connected || !room.yfiles || typeof room.yfiles.entries !== 'function') return;
  const ed = state.editor;
  const meta = room.ymeta && typeof room.ymeta.get === 'function' ? room.ymeta.get('mainTex') : null;
  ed.files = roomFileEntries(room.yfiles.entries(), meta, Date.now() / 1000);
  ed.hasTex = ed.files.length > 0;
  ed.mainTex = (typeof meta === 'string' && meta) || (ed.files[0] ? ed.files[0].relPath : null);
  renderTexFileDropdown();
  if (!ed.files.length || (!openFirstIfNeeded && ed.relPath && room.yfiles.has(ed.relPath))) return;
  const target = ed.files.some((f) => f.relPath === ed.mainTex) ? ed.mainTex : ed.files[0].relPath;
  openTexFile(target, { forceReload: true });
}
