// The editor's texts that are not on disk: the open file's unsaved changes and the drafts
// of files whose save was refused. The workspace asks about them before the window closes, the
// program restarts or the folder closes, and hands them to the shell, which keeps them for
// a page that can no longer answer (hung, or reloaded after its process crashed).
import { state } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { getCmContent } from './core.js';
import { unsavedDrafts, saveCurrentTexFile, openTexFile } from './files.js';
import { roomJoined, collabState } from './collab_hooks.js';
import { classifyWriteAnswer } from './file_rules.js';

// A room kept in the page only holds its text in the room: nothing of it is meant for disk.
const roomOnly = () => roomJoined() && !collabState().localCopy;

// {pdf, relPath, text, baseHash} for each, the open file first.
export function unsavedEditorTexts() {
  const ed = state.editor;
  const out = [];
  if (state.path && ed.relPath && ed.dirty && !roomOnly()) {
    out.push({ pdf: state.path, relPath: ed.relPath, text: getCmContent(), baseHash: ed.diskHash || '' });
  }
  for (const d of unsavedDrafts.list()) {
    if (!out.some((o) => o.pdf === d.pdf && o.relPath === d.relPath)) out.push({ ...d });
  }
  return out;
}

// Saves them all, each against the disk text it began from. Answers the relative paths of
// those that could not be saved (a file changed on disk meanwhile, a failed write).
export async function saveUnsavedEditorTexts() {
  const ed = state.editor;
  const failed = [];
  if (state.path && ed.relPath && ed.dirty && !roomOnly()) {
    const ok = await saveCurrentTexFile({ silent: true });
    if (!ok || ed.dirty) failed.push(ed.relPath);
  }
  for (const d of unsavedDrafts.list()) {
    let saved = false;
    try {
      const res = await callTool('write_tex_file', {
        path: d.pdf, relPath: d.relPath, content: d.text, baseHash: d.baseHash || null, author: 'host',
      });
      saved = classifyWriteAnswer(toolData(res), '').kind === 'saved';
    } catch (_) { saved = false; }
    if (saved) unsavedDrafts.delete(d.relPath, d.pdf);
    else failed.push(d.relPath);
  }
  return failed;
}

// The author chose to drop them. The open file's text stays in the editor; the caller
// leaves (closes, restarts) or empties it.
export function discardUnsavedEditorTexts() {
  unsavedDrafts.clear();
}

// Texts the shell kept from before this page was loaded: each becomes a draft of its file,
// put back when the file is opened (the open file at once).
export async function restoreUnsavedEditorTexts(texts) {
  if (!Array.isArray(texts)) return 0;
  let restored = 0;
  for (const t of texts) {
    if (!t || typeof t.pdf !== 'string' || typeof t.relPath !== 'string' || typeof t.text !== 'string') continue;
    if (!t.pdf || !t.relPath) continue;
    unsavedDrafts.set(t.relPath, t.text, typeof t.baseHash === 'string' ? t.baseHash : '', t.pdf);
    restored += 1;
  }
  const ed = state.editor;
  if (state.path && ed.relPath && !ed.dirty && unsavedDrafts.has(ed.relPath)) {
    await openTexFile(ed.relPath, { forceReload: true });
  }
  return restored;
}
