// The page's one data model, its element table and the small helpers every area shares.
// Areas read and write `state` fields directly and redraw what they own.
import './bridge.js';

const g = globalThis;

export const pdfjsLib = g.__PDFJS__;
export const { App, applyDocumentTheme, applyHostStyleVariables } = g.__EXT_APPS__ || {};
export const CM6 = g.__CM6__ || {};
export const WASMTEX = g.__WASMTEX__ || {};

export const isShellDesktop = g.__SHELL_DESKTOP__ === true;
export const isStandaloneDesktop = g.__STANDALONE_DESKTOP__ === true;

export function createInitialState() {
  return {
    // Open PDF
    path: null,
    name: null,
    mtime: 0,
    size: 0,
    pdfs: [],
    annotations: [],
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
    // Viewer caches
    thumbDataUrls: new Map(),
    annMetaCache: new Map(),
    pageRenderState: new Map(),
    destCache: new Map(),
    previewPageCache: new Map(),
    activePreviewTarget: null,
    draftAnnotation: null,
    pendingSelection: null,
    pdfFind: {
      open: false, query: '', caseSensitive: false, matches: [], activeIndex: -1,
      pageTextCache: new Map(), searchSeq: 0,
    },
    pdfBytesCache: new Map(),
    // Viewer switches
    autoReload: true,
    hoverPreviewEnabled: true,
    annotateMode: true,
    canSendMessage: false,
    canUpdateContext: false,
    // Workspace, panes and appearance
    workspaceMode: 'ai_auto',
    viewMode: 'pdf',
    layout: null,
    centeredWidePanes: true,
    chatFontSize: 12.5,
    // Workspace folder and sharing
    workspaceFolder: null,
    collapsedFolders: new Set(),
    _fetchingTexTree: false,
    shareMode: 'readonly',
    pendingProposalsCount: 0,
    // PDF tabs
    openPdfTabs: [],
    activePdfTabId: '',
    pdfDrawerOpen: false,
    // AI chat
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
    // AI engine settings
    agyFound: false,
    agyModel: '',
    agyModelsCache: [],
    aiExtraDirs: [],
    // Source editor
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

export function showStatus(text, ms = 2200) {
  const pill = els.statusPill;
  if (!pill) return;
  pill.textContent = String(text);
  pill.classList.add('show');
  if (statusTimer) clearTimeout(statusTimer);
  statusTimer = setTimeout(() => {
    statusTimer = null;
    pill.classList.remove('show');
  }, ms);
}

export function escapeHtml(str) {
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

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
