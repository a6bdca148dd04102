// The one tool result the bridge delivers on connect: what the page opens at start.
import { state, els, escapeHtml, showStatus } from '../frame/state.js';
import { getSavedUiLang } from '../frame/ui_lang.js';
import { callArea } from '../frame/areas.js';
import { app } from '../frame/app.js';
import { applyWorkspaceMode } from './layout.js';
import { adoptShareMode } from './share_mode.js';
import { dispatch, EVENTS } from '../frame/events.js';
import {
  openLocalTexFallback, openLocalFileWithPicker, openLocalFolderWithPicker, openSourceWithoutPdf,
} from './open_close.js';

const FILE_ICON = '<svg class="ui-ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M6 2h8l6 6v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2z"/><path d="M14 2v6h6"/></svg>';
const FOLDER_ICON = '<svg class="ui-ico" viewBox="0 0 24 24" aria-hidden="true"><path d="M2 5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2v11a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2z"/></svg>';

// Heading and paragraph of the empty view for the workspace as it stands.
export function emptyViewTexts(folder) {
  if (!folder) {
    return {
      heading: 'No PDF selected',
      paragraph: 'Choose a PDF from the Files sidebar, open a single file, or open an entire folder.',
    };
  }
  const heading = `Opened folder: ${folder.name || 'Folder'}`;
  const n = (folder.texFiles || []).length;
  return {
    heading,
    paragraph: n
      ? `${n} LaTeX source file(s) found and 0 PDFs. Select a file from Files, or open another file/folder.`
      : 'No PDF or LaTeX files in this folder yet. Open a file or another folder.',
  };
}

export function renderEmptyView(folder) {
  const col = els.pagesColumn;
  if (!col) return;
  const { heading, paragraph } = emptyViewTexts(folder);
  col.innerHTML = `<div class="center-state"><h3>${escapeHtml(heading)}</h3><p>${escapeHtml(paragraph)}</p>`
    + '<div class="center-actions">'
    + `<button type="button" class="btn primary" id="btnCenterOpenLocal">${FILE_ICON} Open File...</button>`
    + `<button type="button" class="btn" id="btnCenterOpenFolder">${FOLDER_ICON} Open Folder...</button>`
    + '</div></div>';
  const open = col.querySelector('#btnCenterOpenLocal');
  const openFolder = col.querySelector('#btnCenterOpenFolder');
  if (open) open.addEventListener('click', () => { openLocalFileWithPicker(); });
  if (openFolder) openFolder.addEventListener('click', () => { openLocalFolderWithPicker(); });
}

function renderOpenError(message) {
  const col = els.pagesColumn;
  if (!col) return;
  col.innerHTML = `<div class="center-state"><h3>Could not open PDF</h3><p>${escapeHtml(message)}</p></div>`;
}

function showFilesSidebar() {
  if (els.sidebar) els.sidebar.classList.remove('collapsed');
  callArea('reader', 'switchSidebarTab', 'files');
}

// The status text for a start-up argument that named nothing openable, or ''.
// The payload may arrive before the stored language is applied: the stored one decides then.
export function ignoredTargetText(ignored, zh = (state.uiLang || getSavedUiLang()) === 'zh') {
  if (!ignored || typeof ignored.path !== 'string' || !ignored.path) return '';
  if (ignored.missing === false) {
    return zh
      ? `启动目标不是文件夹、.pdf 或 .tex 文件，已忽略：${ignored.path}`
      : `Start-up target ignored (not a folder, .pdf or .tex file): ${ignored.path}`;
  }
  return zh ? `启动目标不存在：${ignored.path}` : `Start-up target not found: ${ignored.path}`;
}

export async function handleInitialPayload(result) {
  const data = result && result.structuredContent;
  if (!data) return;
  await openInitialDocument(data);
  // Last, so no message of the opening replaces it.
  const ignored = ignoredTargetText(data.ignoredStartupTarget);
  if (ignored) showStatus(ignored, 8000);
}

async function openInitialDocument(data) {
  const wf = data.workspaceFolder;
  if (wf && wf.path) {
    state.workspaceFolder = { path: wf.path, name: wf.name, texFiles: Array.isArray(wf.texFiles) ? wf.texFiles : [] };
    dispatch(EVENTS.workspaceChanged, { folder: state.workspaceFolder, closed: false, startup: true });
  }
  if (Array.isArray(data.pdfs)) {
    state.pdfs = data.pdfs;
    callArea('reader', 'renderFilesList');
  } else if (state.workspaceFolder) {
    callArea('reader', 'renderFilesList');
  }
  if (Array.isArray(data.annotations)) callArea('comments', 'adoptAnnotations', data.annotations);
  if (typeof data.shareMode === 'string') adoptShareMode({ shareMode: data.shareMode });
  if (data.editorPrefs && typeof data.editorPrefs === 'object') callArea('editor', 'adoptStoredEditorPrefs', data.editorPrefs);
  if (data.error) {
    // A start-up source whose compile made no PDF opens in the editor with the compile's log.
    if (!(await openSourceWithoutPdf(data))) renderOpenError(String(data.error));
    showFilesSidebar();
    return;
  }
  if (data.path) {
    await callArea('reader', 'loadPdfFromPath', data.path, {
      initialPage: data.page === undefined ? null : data.page,
      preserveScroll: false,
    });
    return;
  }
  const folder = state.workspaceFolder;
  let openedPdf = false;
  if (folder) {
    if (els.docTitle) {
      els.docTitle.textContent = folder.name || 'Tavrin';
      els.docTitle.title = folder.path;
    }
    if (els.pathInput) els.pathInput.value = folder.path;
    const first = folder.texFiles[0];
    if (first && state.workspaceMode === 'read') await applyWorkspaceMode('latex', { silent: true });
    if (first && first.absPath && state.workspaceMode !== 'read') {
      await openLocalTexFallback(first);
      openedPdf = !!state.path;
    }
  }
  // A source file that brought its PDF along has filled the page area already.
  if (!openedPdf) renderEmptyView(folder);
  showFilesSidebar();
  await callArea('chat', 'loadAiChatHistory', { keepActiveThread: false });
}

app.ontoolresult = (result) => {
  handleInitialPayload(result).catch((e) => console.error('initial payload failed:', e));
};
