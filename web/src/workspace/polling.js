// Follows the disk every 2.5 s: reloads the PDF when it changed and keeps the share mode,
// proposal count, editor preferences and the editor's file in line with its project. The
// editor's fields are the editor's: the poll hands it what the back end answered.
import { tr } from '../frame/ui_lang.js';
import { state, els, showStatus } from '../frame/state.js';
import { areas, callArea } from '../frame/areas.js';
import { callTool } from '../frame/app.js';
import { announceShareMode } from './share_mode.js';

export const POLL_INTERVAL_MS = 2500;
export const RELOAD_DELAY_MS = 400;

export function shouldSkipTick(st, hidden) {
  return !st.path || st.loading || !!hidden;
}

export function pdfChanged(st, stat) {
  return !!(stat && stat.exists && Number(stat.size) > 0 && (stat.mtime !== st.mtime || stat.size !== st.size));
}

// Other commands are answered while a compile runs, so the poll sees the PDF while the
// engine is still writing it; the compile's own end reloads it whole.
export function compileWritingPdf(st) {
  return !!(st.editor && st.editor.compiling);
}

// What to do about the editor's file after a workspace answer: 'none', 'collab', 'reload',
// 'banner' or 'wait' (a save is running). Rooms are only written while the editor is clean:
// pushing disk text over unsaved edits would lose them.
export function sourceFileAction(editor, fileMtimes, collab) {
  const rel = editor.relPath;
  if (!rel || !fileMtimes) return 'none';
  const disk = Number(fileMtimes[rel]);
  if (!disk || !editor.mtime || Math.abs(disk - editor.mtime) <= 0.001) return 'none';
  const shared = !!(collab && collab.connected && collab.yfiles && collab.yfiles.has(rel));
  if (!editor.dirty && !editor.saving) return shared ? 'collab' : 'reload';
  if (editor.dirty) return 'banner';
  return 'wait';
}

// Whether a folder listing names other files than the page lists: compared as sets of
// paths, so the order the walk found them in does not count.
export function listingChanged(pdfs, texFiles, answer) {
  const paths = (list, key) => new Set((Array.isArray(list) ? list : []).map((f) => f && f[key]).filter(Boolean));
  const same = (a, b) => a.size === b.size && [...a].every((p) => b.has(p));
  return !same(paths(pdfs, 'path'), paths(answer.pdfs, 'path'))
    || !same(paths(texFiles, 'relPath'), paths(answer.workspaceTexFiles, 'relPath'));
}

// Whether the project's text files differ from the editor's list (one appeared or went).
export function projectFilesChanged(editorFiles, fileMtimes) {
  if (!fileMtimes || typeof fileMtimes !== 'object') return false;
  const listed = new Set((editorFiles || []).map((f) => f && f.relPath).filter(Boolean));
  const onDisk = Object.keys(fileMtimes);
  return onDisk.length !== listed.size || onDisk.some((rel) => !listed.has(rel));
}

// The open folder is walked again every few ticks while the Files panel shows it, so a
// file that appears there (a compile's PDF, a source made elsewhere) is listed.
export const FOLDER_REFRESH_TICKS = 4;
let ticksSinceFolderRefresh = 0;

async function followFolder() {
  const ws = state.workspaceFolder;
  const panel = els.panelFiles;
  const shown = !!panel && !panel.hidden && panel.style.display !== 'none' && !(els.sidebar && els.sidebar.classList.contains('collapsed'));
  if (!ws || !ws.path || !shown) return;
  ticksSinceFolderRefresh += 1;
  if (ticksSinceFolderRefresh < FOLDER_REFRESH_TICKS) return;
  ticksSinceFolderRefresh = 0;
  const r = await callTool('refresh_workspace_folder', { path: ws.path });
  const d = r && r.structuredContent;
  if (!d || d.error || !Array.isArray(d.pdfs) || state.workspaceFolder !== ws) return;
  if (!listingChanged(state.pdfs, ws.texFiles, d)) return;
  state.pdfs = d.pdfs;
  state.workspaceFolder = { ...ws, texFiles: Array.isArray(d.workspaceTexFiles) ? d.workspaceTexFiles : [] };
  callArea('reader', 'renderFilesList');
}

function collabState() {
  return areas.collab && areas.collab.collabState;
}

async function syncSharedFileFromDisk(relPath, fallbackMtime) {
  const r = await callTool('read_tex_file', { path: state.path, relPath, includeSymbols: false });
  const d = r && r.structuredContent;
  if (!d || typeof d.content !== 'string') return;
  const cs = collabState();
  const ytext = cs && cs.connected && cs.yfiles ? cs.yfiles.get(relPath) : null;
  if (!ytext) return;
  callArea('collab', 'applyRemoteTextDiffToYText', ytext, d.content);
  callArea('editor', 'markSyncedFromDisk', { content: d.content, mtime: Number(d.mtime) || fallbackMtime, hash: d.hash });
  showStatus(tr('Synced {path} to collab peers', { path: relPath }), 1600);
}

async function followWorkspace() {
  const r = await callTool('get_workspace_state', { path: state.path });
  const d = r && r.structuredContent;
  if (!d || typeof d !== 'object') return;
  const oldMode = state.shareMode;
  const oldCount = state.pendingProposalsCount;
  if (typeof d.shareMode === 'string') state.shareMode = d.shareMode;
  if (typeof d.pendingProposalsCount === 'number') state.pendingProposalsCount = d.pendingProposalsCount;
  if (d.editorPrefs && !state.editor.prefsLoaded) callArea('editor', 'adoptStoredEditorPrefs', d.editorPrefs);
  if (state.shareMode !== oldMode || state.pendingProposalsCount !== oldCount) {
    announceShareMode();
    if (state.pendingProposalsCount > oldCount) {
      showStatus(tr('New collaborator edit proposal ({n})!', { n: state.pendingProposalsCount }), 3000);
    }
  }
  if (projectFilesChanged(state.editor.files, d.fileMtimes) && !state.editor.saving) {
    await callArea('editor', 'refreshWorkspaceAndTex', { preserveOpenFile: true });
  }
  const rel = state.editor.relPath;
  const action = sourceFileAction(state.editor, d.fileMtimes, collabState());
  if (action === 'collab') {
    await syncSharedFileFromDisk(rel, Number(d.fileMtimes[rel]));
  } else if (action === 'reload') {
    await callArea('editor', 'openTexFile', rel, { forceReload: true });
    showStatus(tr('Synced {path} from disk', { path: rel }), 1600);
  } else if (action === 'banner') {
    if (els.diskChangeBanner) els.diskChangeBanner.classList.add('visible');
  }
}

export async function pollTick() {
  try {
    if (shouldSkipTick(state, globalThis.document && globalThis.document.hidden)) return;
    if (state.autoReload && !compileWritingPdf(state)) {
      const r = await callTool('stat_pdf', { path: state.path });
      if (pdfChanged(state, r && r.structuredContent) && !compileWritingPdf(state)) {
        setTimeout(() => {
          if (state.loading || !state.path || compileWritingPdf(state)) return;
          callArea('reader', 'loadPdfFromPath', state.path, { preserveScroll: true });
        }, RELOAD_DELAY_MS);
      }
    }
    await followWorkspace();
    await followFolder();
  } catch (_) {
    // A failed tick ends silently; the next one starts afresh.
  }
}

let timer = null;

export function startPolling() {
  if (timer) return;
  timer = setInterval(pollTick, POLL_INTERVAL_MS);
}
