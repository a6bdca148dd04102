// The page's one data model, its element table and the small helpers every area shares.
// Every area reads `state`; each group below names the one area that writes it. Another
// area that needs a change asks the owner: a command (frame/area_contracts.js) or an event
// the owner listens to (frame/events.js).
import './bridge.js';
import { isAiMode } from './layout_rules.js';

const g = globalThis;

export const { App, applyDocumentTheme, applyHostStyleVariables } = g.__EXT_APPS__ || {};
// The editor library's members, put in by editor/library.js once it has loaded.
export const CM6 = g.__CM6__ || {};

export const isShellDesktop = g.__SHELL_DESKTOP__ === true;
export const isStandaloneDesktop = g.__STANDALONE_DESKTOP__ === true;

export function createInitialState() {
  return {
    // Open PDF and the viewing position. Owner: reader. Others move the view through
    // reader.scrollToPoint / jumpToPage and hand it a document through loadPdfFromBytes (the
    // in-page compile passes the disk file's mtime and size); a closed workspace folder and a
    // changed project are announced to it.
    path: null,
    name: null,
    mtime: 0,
    size: 0,
    pdfDoc: null,
    numPages: 0,
    currentPage: 1,
    scale: 1.25,
    fitWidth: true,
    basePageWidth: 595,
    basePageHeight: 842,
    backStack: [],
    forwardStack: [],
    loading: false,
    // Viewer caches and switches. Owner: reader.
    pageRenderState: new Map(),
    destCache: new Map(),
    previewPageCache: new Map(),
    activePreviewTarget: null,
    pdfFind: {
      open: false, query: '', caseSensitive: false, matches: [], activeIndex: -1,
      pageTextCache: new Map(), searchSeq: 0, progress: null,
    },
    pdfBytesCache: new Map(),
    autoReload: true,
    hoverPreviewEnabled: true,
    // PDF tabs and the Files tree's folded folders. Owner: reader.
    openPdfTabs: [],
    activePdfTabId: '',
    pdfDrawerOpen: false,
    collapsedFolders: new Set(),
    // Comments. Owner: comments; others hand it a list through comments.adoptAnnotations.
    annotations: [],
    thumbDataUrls: new Map(),
    annMetaCache: new Map(),
    draftAnnotation: null,
    pendingSelection: null,
    annotateMode: true,
    // Host capabilities, workspace, panes and appearance. Owner: workspace (which also adds
    // uiLang, autoHideTopbar, autoHideSubbar and liveShare when it first takes them in).
    canSendMessage: false,
    canUpdateContext: false,
    workspaceMode: 'ai_auto',
    viewMode: 'pdf',
    layout: null,
    chatFontSize: 12.5,
    // Workspace folder, its PDFs and sharing. Owner: workspace (workspace/open_close.js and
    // workspace/share_mode.js, which announce workspaceChanged and shareModeChanged; the lists
    // are read again after a chat turn's projectChanged).
    workspaceFolder: null,
    pdfs: [],
    _fetchingTexTree: false,
    shareMode: 'readonly',
    pendingProposalsCount: 0,
    // AI chat. Owner: chat; it follows the reader's documentLoaded and the workspace's
    // workspaceChanged to choose the shown conversation.
    centeredWidePanes: true,
    aiThreads: [],
    aiDrawerOpen: false,
    aiDrawerUserToggled: false,
    activeAiThreadId: '',
    aiNoProject: false,
    aiProjectFolder: '',
    aiProjectName: '',
    aiChatStoragePath: '',
    aiJobsByThread: {},
    aiUnreadThreadIds: new Set(),
    aiThreadDrafts: new Map(),
    aiChatMessages: [],
    aiReplyNotes: [],
    aiChatQuotes: [],
    aiSelDraft: null,
    // Engine settings, agent detection, quotas and usage. Owner: ai; the chat pane's effort
    // select changes the agy model through ai.ensureAgyModels and ai.adoptAgyChoice.
    agyFound: false,
    claudeCliFound: false,
    codexCliFound: false,
    geminiCliFound: false,
    agyModel: '',
    agyModelsCache: [],
    aiExtraDirs: [],
    aiConfiguredProvider: 'auto',
    aiQuotaGroups: null,
    aiUsageStats: null,
    // Source editor. Owner: editor; the poll, the start-up payload, the settings dialog
    // and the other areas ask it through its commands (adoptStoredEditorPrefs, setEditorPref,
    // markSyncedFromDisk, clearProjectState, markSourceKnown); a closed workspace folder
    // is announced to it.
    // (The in-page compile records its result in lastCompile and opens the log drawer.)
    editor: {
      hasTex: false,
      projectRoot: null,
      projectRootName: '',
      mainTex: null,
      files: [],
      relPath: null,
      diskContent: '',
      diskHash: '',
      mtime: 0,
      dirty: false,
      saving: false,
      compiling: false,
      projectLabels: [],
      bibKeys: [],
      lastCompile: null,
      logTab: 'problems',
      logDrawerOpen: false,
      cmView: null,
      prefsLoaded: false,
      prefs: {
        fontSize: 14, fontFamily: 'default-mono', customFont: '', lineHeight: 1.58, lineWrap: true,
      },
    },
  };
}

export const state = createInitialState();

// Whether the workspace mode offers AI actions (the workspace owns the mode; anyone asks).
export function isAiEnabledMode() {
  return isAiMode(state.workspaceMode);
}

// Element table: `els.someId` is the element with that id, or null. Looked up on first use
// and kept while the element stays in the document, so a replaced body (live interface)
// or a test's fresh markup is found again instead of pointing at detached nodes.
const elCache = new Map();
export const els = new Proxy({}, {
  get(_target, name) {
    if (typeof name !== 'string') return undefined;
    const cached = elCache.get(name);
    if (cached && cached.isConnected) return cached;
    const doc = g.document;
    const el = doc ? doc.getElementById(name) : null;
    if (el) elCache.set(name, el); else elCache.delete(name);
    return el;
  },
  set() { return false; },
  has(_target, name) {
    return typeof name === 'string' && !!(g.document && g.document.getElementById(name));
  },
});

// Local storage is guarded everywhere: a failure reads as the key's default.
export function storageGet(key, fallback = null) {
  try {
    const v = g.localStorage.getItem(key);
    return v === null || v === undefined ? fallback : v;
  } catch (_) {
    return fallback;
  }
}

export function storageSet(key, value) {
  try {
    g.localStorage.setItem(key, String(value));
    return true;
  } catch (_) {
    return false;
  }
}

export function storageRemove(key) {
  try { g.localStorage.removeItem(key); } catch (_) { /* ignored */ }
}

export function storageGetJson(key, fallback = null) {
  const raw = storageGet(key, null);
  if (raw === null) return fallback;
  try {
    return JSON.parse(raw);
  } catch (_) {
    return fallback;
  }
}

let statusTimer = null;

// The language tables' lookup (frame/ui_lang.js sets it when it loads, since it reads this
// module): a status text they hold shows in the interface language.
let statusText = (text) => text;
export function setStatusTextLookup(fn) { statusText = fn; }

export function showStatus(text, ms = 2200) {
  const pill = els.statusPill;
  if (!pill) return;
  pill.textContent = statusText(String(text));
  pill.classList.add('show');
  if (statusTimer) clearTimeout(statusTimer);
  statusTimer = setTimeout(() => {
    statusTimer = null;
    pill.classList.remove('show');
  }, ms);
}

export { escapeHtml } from './html_escape.js';

// Math.round rounds halves upwards for positive numbers, as the display wants.
export function formatBytes(n) {
  const v = Number(n);
  if (!v || Number.isNaN(v)) return '';
  if (v < 1024) return `${v} B`;
  if (v < 1024 * 1024) return `${Math.round(v / 1024)} KB`;
  const mb = Math.round((v / (1024 * 1024)) * 10) / 10;
  return `${mb.toFixed(1)} MB`;
}

export function base64ToBytes(b64) {
  const bin = g.atob(String(b64));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

// Shows or hides an element whether the markup hid it with the hidden attribute or a style.
export function setShown(el, shown, display = '') {
  if (!el) return;
  el.hidden = !shown;
  el.style.display = shown ? display : 'none';
}

export function isShown(el) {
  return !!el && !el.hidden && el.style.display !== 'none';
}
