// Restart, opening a file or a folder, closing the workspace folder, and opening a source
// file by its absolute path. Each asks one tool and brings the page in line with the answer.
// The workspace fields are this area's; the areas follow EVENTS.workspaceChanged.
// Also the close question: unsaved editor text is never dropped unasked, neither when the
// window closes (the shell asks the page first), nor on a restart or when the folder closes.
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { callTool, callToolSafe } from '../frame/app.js';
import { dispatch, on, EVENTS } from '../frame/events.js';
import { applyWorkspaceMode, toggleWorkspacePane } from './layout.js';
import { askChoice, askUnsavedChanges } from '../frame/choice_dialog.js';
import { getShellWinApi } from '../frame/bridge.js';
import { t, getUiLang } from '../frame/ui_lang.js';

function setDisabled(ids, disabled) {
  for (const id of ids) if (els[id]) els[id].disabled = disabled;
}

function dataOf(result) {
  return result && result.structuredContent && typeof result.structuredContent === 'object'
    ? result.structuredContent : null;
}

function fetchErrorText(err) {
  const formatted = callArea('chat', 'formatStandaloneFetchError', err);
  if (typeof formatted === 'string' && formatted) return formatted;
  return String((err && err.message) || err || t('open.restartFailed'));
}

// A text of the language table with its {name} places filled in.
function fill(key, values) {
  return t(key).replace(/\{(\w+)\}/g, (m, name) => (name in values ? String(values[name]) : m));
}

// The editor's texts not on disk (the open file's and its drafts'), [] when it has none.
function unsavedTexts() {
  try {
    const list = callArea('editor', 'unsavedEditorTexts');
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

const fileNames = (paths) => [...new Set(paths)].join(getUiLang() === 'zh' ? '、' : ', ');

// What the question says before each of the three ways of leaving the editor's texts.
const QUESTIONS = {
  windowClose: 'unsaved.beforeWindowClose',
  restart: 'unsaved.beforeRestart',
  folderClose: 'unsaved.beforeFolderClose',
};

// Unsaved editor text is never dropped without asking: Save (each file against the disk
// text it began from; one that cannot be saved brings the question back, naming it),
// Discard, or Cancel. Resolves true when the caller may go on.
async function settleUnsavedText(what) {
  let failed = [];
  for (;;) {
    const texts = unsavedTexts();
    if (!texts.length) return true;
    const ask = fill(QUESTIONS[what], { files: fileNames(texts.map((x) => x.relPath)) });
    const message = failed.length ? `${fill('unsaved.notSaved', { failed: fileNames(failed) })} ${ask}` : ask;
    const choice = await askUnsavedChanges(message);
    if (choice === 'cancel') return false;
    if (choice === 'discard') {
      callArea('editor', 'discardUnsavedEditorTexts');
      return true;
    }
    try {
      const left = await callArea('editor', 'saveUnsavedEditorTexts');
      failed = Array.isArray(left) ? left : texts.map((x) => x.relPath);
    } catch (_) {
      failed = texts.map((x) => x.relPath);
    }
    if (!failed.length) return true;
  }
}

export async function restartStandaloneApp() {
  const running = callArea('chat', 'getRunningAiThreadIds');
  if (Array.isArray(running) && running.length) {
    const go = await askChoice({
      title: t('open.restartTitle'),
      message: t('open.restartWhileAi'),
      choices: [{ value: true, label: t('open.restartTitle'), primary: true }, { value: false, label: t('unsaved.cancel') }],
      cancelValue: false,
    });
    if (!go) return;
  }
  if (!(await settleUnsavedText('restart'))) return;
  const btn = els.btnRestartApp;
  if (btn) {
    btn.disabled = true;
    btn.textContent = t('open.restarting');
  }
  showStatus(t('open.restartingApp'), 5000);
  try {
    await callTool('restart_app', {
      currentPath: state.path || '',
      workspaceRoot: (state.workspaceFolder && state.workspaceFolder.path) || '',
    });
  } catch (err) {
    if (btn) {
      btn.disabled = false;
      btn.textContent = t('open.restartButton');
    }
    showStatus(fetchErrorText(err), 3500);
  }
}

// The window's close (its button, Alt+F4, the window manager) reaches the page as the
// shell's close request; the page asks about unsaved text and answers. Asked again while
// its question is up, it only acknowledges (the shell checks it is still there). A question
// that fails leaves the asking to the shell, which never keeps the window for a broken page.
let closeQuestionOpen = false;
export async function answerCloseRequest(win) {
  if (closeQuestionOpen) return;
  closeQuestionOpen = true;
  let answer;
  try {
    answer = { close: await settleUnsavedText('windowClose') };
  } catch (e) {
    console.warn('[tavrin] close question failed:', e);
    answer = { askShell: true };
  } finally {
    closeQuestionOpen = false;
  }
  try { await win.answerClose(answer); } catch (_) { /* the shell's time limit decides */ }
}

// The shell keeps a copy of the unsaved texts, for a page that hangs or whose process
// crashes: reported once a second while they change.
const MIRROR_MS = 1000;
export function startUnsavedMirror(win) {
  let sent = null;
  const report = () => {
    const body = { files: unsavedTexts(), lang: getUiLang() };
    const text = JSON.stringify(body);
    if (text === sent) return;
    sent = text;
    Promise.resolve().then(() => win.setUnsaved(body)).catch(() => { sent = null; });
  };
  report();
  return setInterval(report, MIRROR_MS);
}

// After a reload the page takes back the texts the shell kept (they return as drafts of
// their files) and, when its process had crashed, says so once the interface speaks its
// language.
export async function takeBackAfterReload(win) {
  let r = null;
  try { r = await win.takeRecovery(); } catch (_) { return { crashed: false, kept: 0 }; }
  const unsaved = r && Array.isArray(r.unsaved) ? r.unsaved : [];
  let kept = 0;
  if (unsaved.length) {
    try { kept = Number(await callArea('editor', 'restoreUnsavedEditorTexts', unsaved)) || 0; } catch (_) { kept = 0; }
  }
  return { crashed: !!(r && r.reloadedAfterCrash === true), kept };
}

// Answers {stop} (the reports end), or null without a shell window.
export function initCloseQuestion(g = globalThis) {
  const win = getShellWinApi(g);
  if (!win || typeof win.onCloseRequested !== 'function') return null;
  const recovered = takeBackAfterReload(win);
  on(EVENTS.languageChanged, async () => {
    const { crashed, kept } = await recovered;
    if (crashed) showStatus(t(kept ? 'page.reloadedKeptText' : 'page.reloadedAfterCrash'), 8000);
  }, { by: 'workspace', once: true });
  win.onCloseRequested(() => { answerCloseRequest(win); });
  // The first report waits for what came back, so it cannot replace it with nothing.
  const mirror = recovered.then(() => startUnsavedMirror(win));
  return { stop: async () => clearInterval(await mirror) };
}

export async function openLocalFileWithPicker({ keepWorkspace = false } = {}) {
  const buttons = ['btnOpenLocal', 'btnSidebarOpenFile'];
  setDisabled(buttons, true);
  try {
    const d = dataOf(await callTool('pick_local_file', keepWorkspace ? { keepWorkspace: true } : {}));
    if (!d || d.cancelled === true) return;
    if (d.error) {
      // A chosen source whose compile made no PDF still opens, with the compile's log.
      if (!(await openSourceWithoutPdf(d))) showStatus(String(d.error), 2600);
      return;
    }
    if (!keepWorkspace && !d.keepWorkspace) state.workspaceFolder = null;
    if (Array.isArray(d.pdfs) && !state.workspaceFolder) state.pdfs = d.pdfs;
    callArea('reader', 'renderFilesList');
    await callArea('reader', 'openPickedDocument', { path: d.path, annotations: d.annotations });
  } catch (e) {
    console.warn('open file failed:', e);
    showStatus(t('open.fileFailed'), 2200);
  } finally {
    setDisabled(buttons, false);
  }
}

export async function openLocalFolderWithPicker(folderPath = '') {
  const buttons = ['btnOpenFolder', 'btnSidebarOpenFolder'];
  setDisabled(buttons, true);
  try {
    const d = dataOf(await callTool('open_local_folder', folderPath ? { folderPath } : {}));
    if (!d || d.cancelled === true) return;
    if (d.error) {
      showStatus(String(d.error), 2600);
      return;
    }
    const texFiles = Array.isArray(d.workspaceTexFiles) ? d.workspaceTexFiles : [];
    state.workspaceFolder = { path: d.folderPath, name: d.folderName, texFiles };
    state.pdfs = Array.isArray(d.pdfs) ? d.pdfs : [];
    dispatch(EVENTS.workspaceChanged, { folder: state.workspaceFolder, closed: false });
    if (els.sidebar) {
      els.sidebar.classList.remove('collapsed');
      callArea('reader', 'switchSidebarTab', 'files');
    }
    callArea('reader', 'renderFilesList');
    const name = d.folderName || t('open.folderUnnamed');
    if (d.path) {
      await callArea('reader', 'loadPdfFromPath', d.path, { initialPage: null, preserveScroll: false });
      showStatus(fill('open.folderOpened', { name: d.folderName }), 2200);
      return;
    }
    if (els.docTitle) {
      els.docTitle.textContent = name;
      els.docTitle.title = d.folderPath || '';
    }
    if (texFiles.length) {
      if (state.workspaceMode === 'read') await applyWorkspaceMode('latex', { silent: true });
      if (els.pathInput) els.pathInput.value = d.folderPath || '';
      showStatus(fill('open.folderOfSources', { name: d.folderName, count: texFiles.length }), 3000);
      if (texFiles[0].absPath && state.workspaceMode !== 'read') await openLocalTexFallback(texFiles[0]);
    } else {
      showStatus(fill('open.folderEmpty', { name: d.folderName }), 2400);
    }
    await callArea('chat', 'loadAiChatHistory', { keepActiveThread: false });
  } catch (e) {
    console.warn('open folder failed:', e);
    showStatus(t('open.folderFailed'), 2200);
  } finally {
    setDisabled(buttons, false);
  }
}

export async function closeLocalWorkspaceFolder() {
  if (!(await settleUnsavedText('folderClose'))) return;
  try {
    await callTool('close_local_folder', {});
  } catch (_) { /* the page closes the folder all the same */ }
  const name = (state.workspaceFolder && state.workspaceFolder.name) || '';
  state.workspaceFolder = null;
  state.pdfs = [];
  // The editor, the reader, the comments and the chat drop the folder's project, PDFs,
  // comments and conversations.
  dispatch(EVENTS.workspaceChanged, { folder: null, closed: true });
  try {
    await callArea('chat', 'loadAiChatHistory', { keepActiveThread: false });
  } catch (_) { /* ignored */ }
  showStatus(name ? fill('open.folderClosed', { name }) : t('open.folderClosedUnnamed'), 2200);
}

// The Files tab asks again: the open folder's listing, or the recent PDFs when no folder is
// open. Answers whether new lists were taken in.
export async function refreshWorkspaceFiles() {
  const ws = state.workspaceFolder;
  if (ws && ws.path) {
    const r = await callToolSafe('open_local_folder', { folderPath: ws.path });
    const d = r.data;
    if (!d || d.error || !Array.isArray(d.pdfs)) return false;
    state.pdfs = d.pdfs;
    if (Array.isArray(d.workspaceTexFiles)) state.workspaceFolder = { ...ws, texFiles: d.workspaceTexFiles };
    return true;
  }
  const r = await callToolSafe('list_pdfs', {});
  if (!r.data || !Array.isArray(r.data.pdfs)) return false;
  state.pdfs = r.data.pdfs;
  return true;
}

// After a chat turn the open folder's PDFs and source files are listed again.
async function refreshWorkspaceAfterTurn() {
  const ws = state.workspaceFolder;
  if (!ws || !ws.path) return;
  let d = null;
  try {
    d = dataOf(await callTool('refresh_workspace_folder', { path: ws.path }));
  } catch (_) {
    return; // the tree stays as it was
  }
  if (!d || d.error || state.workspaceFolder !== ws) return;
  if (Array.isArray(d.pdfs)) state.pdfs = d.pdfs;
  ws.texFiles = Array.isArray(d.workspaceTexFiles) ? d.workspaceTexFiles : [];
  callArea('reader', 'renderFilesList');
}
on(EVENTS.projectChanged, refreshWorkspaceAfterTurn, { by: 'workspace' });

// Opens a source file by its absolute path with the PDF the back end finds or builds for
// it. `reportErrors`: a path the author typed says why it did not open; the file tree and
// folder openings stay silent about a source without a PDF, as before.
export async function openLocalTexFallback(entry, { reportErrors = false } = {}) {
  if (!entry || !entry.absPath) return;
  try {
    const d = dataOf(await callTool('open_local_tex_path', { absPath: entry.absPath }));
    if (!d) return;
    if (!d.pdfPath) {
      if (!(await openSourceWithoutPdf(d)) && reportErrors && d.error) showStatus(String(d.error), 2600);
      return;
    }
    await callArea('reader', 'loadPdfFromPath', d.pdfPath, { initialPage: null, preserveScroll: false });
    if (d.relPath) await callArea('editor', 'openTexFile', d.relPath, { forceReload: true });
  } catch (_) { /* no PDF for this source: the page stays as it was */ }
}

// The reader's place while a source has no PDF.
export function notBuiltTexts(d) {
  const compile = (d && d.compile) || {};
  const source = (d && d.relPath) || compile.mainTex || t('open.notBuiltSource');
  return {
    heading: t('open.notBuiltHeading'),
    lines: [fill('open.notBuiltWhy', { source }), t('open.notBuiltFix')],
  };
}

// A source whose compile made no PDF still opens: the reader keeps the PDF's path without
// a document, the editor shows the source and the log drawer the compile's problems. `d` is
// a failure answer carrying `compile` (the compile's result) and `expectedPdfPath`, with
// `relPath` in the bare form. False when `d` is no such answer or the switch was refused.
export async function openSourceWithoutPdf(d) {
  const pdfPath = d && typeof d.expectedPdfPath === 'string' ? d.expectedPdfPath : '';
  if (!pdfPath || !d.compile || typeof d.compile !== 'object') return false;
  if ((await callArea('reader', 'showPdfNotBuilt', pdfPath, notBuiltTexts(d))) !== true) return false;
  callArea('reader', 'renderPdfTabBar');
  await toggleWorkspacePane('code', true);
  await callArea('editor', 'refreshWorkspaceAndTex', {});
  const rel = d.relPath || d.compile.mainTex;
  const listed = state.editor.files.some((f) => f && f.relPath === rel);
  if (rel && listed && state.editor.relPath !== rel) await callArea('editor', 'openTexFile', rel, { forceReload: true });
  callArea('editor', 'showCompileResult', d.compile);
  showStatus(t('open.compileFailed'), 2800);
  return true;
}

let wired = false;

// The desktop's file and restart buttons, shown and bound once when the script loads.
export function initDesktopFileButtons() {
  if (wired) return;
  wired = true;
  for (const id of ['btnOpenLocal', 'btnOpenFolder', 'btnRestartApp']) setShown(els[id], true);
  setShown(els.sidebarFileActions, true, 'flex');
  const on = (id, fn) => { if (els[id]) els[id].addEventListener('click', () => { fn(); }); };
  on('btnOpenLocal', () => openLocalFileWithPicker());
  on('btnSidebarOpenFile', () => openLocalFileWithPicker());
  on('btnOpenFolder', () => openLocalFolderWithPicker());
  on('btnSidebarOpenFolder', () => openLocalFolderWithPicker());
  on('btnRestartApp', () => restartStandaloneApp());
}

// The areas ask for these through frame/workspace_requests.js.
on(EVENTS.openFileRequested, ({ keepWorkspace }) => openLocalFileWithPicker({ keepWorkspace }), { by: 'workspace' });
on(EVENTS.openFolderRequested, ({ folderPath }) => openLocalFolderWithPicker(folderPath), { by: 'workspace' });
on(EVENTS.openSourceRequested, ({ entry, reportErrors }) => openLocalTexFallback(entry, { reportErrors }), { by: 'workspace' });
on(EVENTS.closeFolderRequested, () => closeLocalWorkspaceFolder(), { by: 'workspace' });
on(EVENTS.workspaceFilesRequested, () => refreshWorkspaceFiles(), { by: 'workspace' });
