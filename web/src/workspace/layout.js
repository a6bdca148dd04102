// Pane layout and workspace modes: which panes show, in what order and how wide.
import {
  state, els, storageGet, storageSet, showStatus, setShown, isShown, isAiEnabledMode,
} from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { on, EVENTS } from '../frame/events.js';
import { tr } from '../frame/ui_lang.js';
import '../frame/frame_texts.js';
import { callTool } from '../frame/app.js';
import { switchAppSettingsTab } from './settings_dialog.js';
import {
  PANE_IDS, MODE_RULES, copyLayout, isAiMode, normalizeMode, parseStoredLayout, serializeLayout,
  enforceModeOnLayout, visiblePanes, paneFlexValues, deriveViewMode, resizerStart, resizerStep,
  clampSidebarWidth, parseStoredSidebarWidth, findDropTarget, reorderPanes, SIDEBAR_DEFAULT,
  WORKSPACE_MODES, DEFAULT_WORKSPACE_MODE,
} from '../frame/layout_rules.js';

const LAYOUT_KEY = 'twv_workspace_layout_v1_desktop';
const MODE_KEY = 'twv_workspace_mode_v1_desktop';
export const SIDEBAR_WIDTH_KEY = 'twv_sidebar_width_v1';

const PANE_ELEMENT_IDS = { ai: 'aiChatPane', code: 'editorPane', pdf: 'pdfPane' };
const PANE_BUTTON_IDS = { ai: 'btnPaneAi', code: 'btnPaneCode', pdf: 'btnPanePdf' };
const PANE_HIDE_IDS = { ai: 'btnHidePaneAi', code: 'btnHidePaneCode', pdf: 'btnHidePanePdf' };

let suppressPaneToggleUntil = 0;

const nextFrame = (fn) => {
  const raf = globalThis.requestAnimationFrame || ((cb) => setTimeout(cb, 16));
  raf(() => { try { fn(); } catch (e) { console.warn(e); } });
};

export function getWorkspaceLayoutKey() { return LAYOUT_KEY; }
export function getWorkspaceModeKey() { return MODE_KEY; }

export function hasStoredLayout() {
  const v = storageGet(LAYOUT_KEY, '');
  return typeof v === 'string' && v.length > 0;
}

export function loadWorkspaceLayout() {
  state.layout = parseStoredLayout(storageGet(LAYOUT_KEY, null));
  return state.layout;
}

export function saveWorkspaceLayout() {
  if (!state.layout) return;
  storageSet(LAYOUT_KEY, serializeLayout(state.layout));
}

export function getPaneElement(paneId) {
  const id = PANE_ELEMENT_IDS[paneId];
  return id ? els[id] : null;
}


export function loadWorkspaceMode() {
  const v = storageGet(MODE_KEY, null);
  state.workspaceMode = WORKSPACE_MODES.includes(v) ? v : DEFAULT_WORKSPACE_MODE;
  return state.workspaceMode;
}

function pdfFitWidthReady() {
  return !!(state.layout && state.layout.visible.pdf && state.fitWidth && state.pdfDoc);
}

function rescalePdfFitWidth() {
  const scale = callArea('reader', 'computeFitWidthScale');
  if (typeof scale === 'number') callArea('reader', 'applyNewScale', scale, true);
}

function measureEditor() {
  const view = state.editor.cmView;
  if (view && typeof view.requestMeasure === 'function') view.requestMeasure();
}

function relayDrawers() {
  callArea('chat', 'syncAiDrawerLayout');
  callArea('reader', 'syncPdfDrawerLayout');
}

// Flex styles of the visible panes; hidden panes are taken out entirely.
function applyPaneFlex(layout) {
  const flex = paneFlexValues(layout);
  const vis = visiblePanes(layout);
  for (const id of PANE_IDS) {
    const el = getPaneElement(id);
    if (!el) continue;
    const place = vis.indexOf(id);
    if (place < 0) {
      setShown(el, false);
      el.style.order = '';
      el.style.flex = '';
      el.classList.remove('visible');
    } else {
      setShown(el, true, 'flex');
      el.style.order = String(2 * place);
      el.style.flex = flex[id];
      el.classList.add('visible');
    }
  }
  return vis;
}

function applyResizers(vis) {
  ['paneResizer1', 'paneResizer2'].forEach((rid, r) => {
    const el = els[rid];
    if (!el) return;
    if (r < vis.length - 1) {
      el.classList.add('visible');
      el.style.order = String(2 * r + 1);
      el.dataset.leftPane = vis[r];
      el.dataset.rightPane = vis[r + 1];
    } else {
      el.classList.remove('visible');
      el.style.order = '';
      delete el.dataset.leftPane;
      delete el.dataset.rightPane;
    }
  });
}

function applyPaneButtons(layout) {
  const group = els.viewModeGroup;
  setShown(els.btnPaneAi, isAiEnabledMode());
  for (const id of PANE_IDS) {
    const btn = els[PANE_BUTTON_IDS[id]];
    if (btn) btn.classList.toggle('active', !!layout.visible[id]);
  }
  if (group) {
    for (const id of layout.order) {
      const btn = els[PANE_BUTTON_IDS[id]];
      if (btn && btn.parentNode === group) group.appendChild(btn);
    }
  }
}

// `relay: false` leaves the drawers to the caller (start-up relays them once, after its last
// style write: each relay reads pane widths and so forces a layout of the whole page).
export async function applyWorkspaceLayout({ skipPdfScale = false, skipSave = false, relay = true } = {}) {
  if (!state.layout) loadWorkspaceLayout();
  const layout = enforceModeOnLayout(state.layout, state.workspaceMode);
  const vis = applyPaneFlex(layout);
  applyResizers(vis);
  applyPaneButtons(layout);
  if (relay) relayDrawers();
  nextFrame(() => callArea('chat', 'syncWidePaneCentering'));
  state.viewMode = deriveViewMode(layout.visible);

  if (layout.visible.code) {
    callArea('editor', 'createCmEditorIfNeeded');
    if (!state.editor.relPath && state.path) {
      try {
        await callArea('editor', 'refreshWorkspaceAndTex', { preserveOpenFile: false });
      } catch (e) { console.warn('editor refresh failed:', e); }
    }
    if (state.editor.cmView) nextFrame(measureEditor);
  }
  if (layout.visible.ai && state.path && !state.aiChatMessages.length) {
    Promise.resolve(callArea('chat', 'loadAiChatHistory')).catch(() => {});
  }
  if (!skipPdfScale && pdfFitWidthReady()) nextFrame(rescalePdfFitWidth);
  if (!skipSave) saveWorkspaceLayout();
}

// Showing code in read mode moves to latex without the rest of a mode switch.
function leaveReadForCode() {
  if (state.workspaceMode !== 'read') return;
  state.workspaceMode = 'latex';
  storageSet(MODE_KEY, 'latex');
  syncWorkspaceModeUI();
}

export async function toggleWorkspacePane(paneId, forceState = null) {
  if (!PANE_IDS.includes(paneId)) return;
  if (!state.layout) loadWorkspaceLayout();
  if (paneId === 'ai' && !isAiEnabledMode()) return;
  const next = forceState === null ? !state.layout.visible[paneId] : !!forceState;
  if (next && paneId === 'code') leaveReadForCode();
  if (!next) {
    const others = PANE_IDS.filter((id) => id !== paneId && state.layout.visible[id]);
    if (!others.length) {
      showStatus(tr('At least one pane must remain open'), 1600);
      return;
    }
  }
  state.layout.visible[paneId] = next;
  await applyWorkspaceLayout();
}

export async function setViewMode(mode) {
  if (!state.layout) loadWorkspaceLayout();
  if (mode !== 'pdf') leaveReadForCode();
  const v = state.layout.visible;
  if (mode === 'pdf') {
    v.code = false;
    v.pdf = true;
  } else if (mode === 'code') {
    v.code = true;
    v.pdf = false;
  } else {
    v.code = true;
    v.pdf = true;
  }
  await applyWorkspaceLayout();
}

export async function applyWorkspaceMode(mode, {
  persist = true, silent = false, skipPdfScale = false, sendApplyMode = true, relay = true,
} = {}) {
  if (!state.layout) loadWorkspaceLayout();
  const m = normalizeMode(mode);
  const rule = MODE_RULES[m];
  state.workspaceMode = m;
  if (persist) storageSet(MODE_KEY, m);
  state.layout.visible = { ...rule.visible };
  callArea('comments', 'setAnnotateMode', rule.annotate, { silent: true });
  if (m === 'read' && els.sidebar) els.sidebar.classList.add('collapsed');
  syncWorkspaceModeUI();
  await applyWorkspaceLayout({ skipPdfScale, skipSave: !persist, relay });
  if (rule.applyMode && sendApplyMode) {
    Promise.resolve()
      .then(() => callTool('save_ai_settings', { applyMode: rule.applyMode }))
      .catch(() => {});
  }
  if (!silent) showStatus(tr(rule.status), 1600);
}

// Start-up: the stored layout, or the mode's own pane set. With no stored layout nothing is
// stored and the user's AI apply mode is left alone: only a mode change the user makes sends it.
// The drawers are the caller's to relay, once the rest of the start-up has written its styles.
export async function restoreWorkspaceAtStart(hadStoredLayout) {
  loadWorkspaceLayout();
  loadWorkspaceMode();
  if (!hadStoredLayout) {
    await applyWorkspaceMode(state.workspaceMode, {
      persist: false, silent: true, skipPdfScale: true, sendApplyMode: false, relay: false,
    });
    return;
  }
  await applyWorkspaceLayout({ skipPdfScale: true, skipSave: true, relay: false });
  syncWorkspaceModeUI();
  callArea('comments', 'setAnnotateMode', isAiEnabledMode(), { silent: true });
}

export function syncWorkspaceModeUI() {
  const mode = state.workspaceMode;
  const ai = isAiMode(mode);
  syncPdfControlsDock();
  // The title bar's select and the chat composer's own show the same mode.
  for (const sel of [els.workspaceModeSelect, els.aiChatWorkspaceModeSelect]) {
    if (!sel) continue;
    for (const opt of sel.options || []) opt.hidden = false;
    sel.value = mode || 'ai_auto';
  }
  setShown(els.viewModeGroup, mode !== 'read', 'inline-flex');
  setShown(els.btnAutoHideSubbar, true);
  setShown(els.rowAutoHideSubbar, mode !== 'read', 'flex');
  for (const id of ['btnPaneAi', 'btnAiSettings', 'tabSetAi']) setShown(els[id], ai);
  if (!ai) {
    if (els.tabSetAi && els.tabSetAi.classList.contains('active')) {
      switchAppSettingsTab('workspace');
    }
    if (els.aiSettingsModal) els.aiSettingsModal.classList.remove('visible');
    setShown(els.sidebarAiBox, false);
  }
  const suggest = mode === 'ai_suggest';
  if (els.aiChatModeBar) els.aiChatModeBar.classList.toggle('suggest', suggest);
  if (els.aiChatModeText) {
    els.aiChatModeText.textContent = tr(suggest ? 'Suggest' : 'Auto');
    els.aiChatModeText.title = tr(suggest
      ? 'Suggest-Only: AI reviews & advises; you edit'
      : 'Auto-Edit: AI replies & edits .tex directly');
  }
  setShown(els.btnAiQuickReview, suggest);
  const redraws = [
    () => callArea('comments', 'renderCommentsSidebar'),
    () => callArea('chat', 'renderAiThreadBar'),
    () => callArea('reader', 'renderFilesList'),
  ];
  for (const redraw of redraws) {
    try { redraw(); } catch (e) { console.warn('mode redraw failed:', e); }
  }
}

export function syncPdfControlsDock() {
  const cluster = els.pdfControlsCluster;
  const slot = els.topBarPdfSlot;
  const toolbar = els.pdfPaneToolbar;
  if (!cluster || !slot || !toolbar) return;
  if (state.workspaceMode === 'read') {
    if (cluster.parentNode !== slot) slot.appendChild(cluster);
    setShown(slot, true, 'inline-flex');
    setShown(els.topBarPdfSep, true);
    setShown(toolbar, false);
  } else {
    if (cluster.parentNode !== toolbar) toolbar.appendChild(cluster);
    setShown(toolbar, true, 'flex');
    setShown(slot, false);
    setShown(els.topBarPdfSep, false);
  }
  callArea('reader', 'syncPdfUnifiedBarVisibility');
}

// --- Sidebar width ---

export function applySidebarWidth(px, { persist = false } = {}) {
  const w = clampSidebarWidth(px);
  globalThis.document.documentElement.style.setProperty('--sidebar-width', `${w}px`);
  if (persist) storageSet(SIDEBAR_WIDTH_KEY, String(w));
  return w;
}

function refreshPanesAfterSidebar() {
  relayDrawers();
  callArea('chat', 'syncWidePaneCentering');
  measureEditor();
  if (pdfFitWidthReady()) rescalePdfFitWidth();
}

function onWindowDrag(onMove, onUp) {
  const w = globalThis;
  const up = (e) => {
    w.removeEventListener('mousemove', onMove);
    w.removeEventListener('mouseup', up);
    onUp(e);
  };
  w.addEventListener('mousemove', onMove);
  w.addEventListener('mouseup', up);
}

function initSidebarResizer() {
  const stored = parseStoredSidebarWidth(storageGet(SIDEBAR_WIDTH_KEY, null));
  if (stored !== null) applySidebarWidth(stored);
  const resizer = els.sidebarResizer;
  if (!resizer) return;
  resizer.addEventListener('mousedown', (e) => {
    const sidebar = els.sidebar;
    if (!sidebar || sidebar.classList.contains('collapsed')) return;
    e.preventDefault();
    resizer.classList.add('dragging');
    const startX = e.clientX;
    const startW = sidebar.getBoundingClientRect().width || SIDEBAR_DEFAULT;
    let last = startW;
    onWindowDrag((ev) => {
      last = clampSidebarWidth(startW + (ev.clientX - startX));
      applySidebarWidth(last);
    }, () => {
      resizer.classList.remove('dragging');
      applySidebarWidth(last, { persist: true });
      refreshPanesAfterSidebar();
    });
  });
  resizer.addEventListener('dblclick', () => {
    applySidebarWidth(SIDEBAR_DEFAULT, { persist: true });
    refreshPanesAfterSidebar();
  });
}

function initSplitResizers() {
  for (const rid of ['paneResizer1', 'paneResizer2']) {
    const resizer = els[rid];
    if (!resizer) continue;
    resizer.addEventListener('mousedown', (e) => {
      const leftId = resizer.dataset.leftPane;
      const rightId = resizer.dataset.rightPane;
      const layout = state.layout;
      if (!leftId || !rightId || !layout) return;
      const leftEl = getPaneElement(leftId);
      const rightEl = getPaneElement(rightId);
      if (!leftEl || !rightEl) return;
      e.preventDefault();
      resizer.classList.add('dragging');
      const startX = e.clientX;
      const start = resizerStart(
        leftEl.getBoundingClientRect().width, rightEl.getBoundingClientRect().width,
        layout.weights[leftId], layout.weights[rightId],
      );
      onWindowDrag((ev) => {
        const step = resizerStep(start, ev.clientX - startX);
        layout.weights[leftId] = step.leftWeight;
        layout.weights[rightId] = step.rightWeight;
        applyPaneFlex(layout);
        relayDrawers();
      }, () => {
        resizer.classList.remove('dragging');
        saveWorkspaceLayout();
        relayDrawers();
        measureEditor();
        if (pdfFitWidthReady()) rescalePdfFitWidth();
      });
    });
  }
}

function paneButtons() {
  const group = els.viewModeGroup;
  return group ? Array.from(group.querySelectorAll('.seg-btn[data-pane-btn]')) : [];
}

function clearDragClasses() {
  for (const b of paneButtons()) b.classList.remove('dragging-pill', 'drop-left', 'drop-right');
}

function dropTargetAt(dragged, x) {
  const others = paneButtons().filter((b) => b !== dragged && isShown(b)
    && b.getBoundingClientRect().width > 0);
  const boxes = others.map((b) => {
    const r = b.getBoundingClientRect();
    return { pane: b.dataset.paneBtn, left: r.left, right: r.right, el: b };
  });
  const found = findDropTarget(boxes, x);
  if (!found) return null;
  return { ...found, el: boxes.find((b) => b.pane === found.pane).el };
}

function initPaneButtonDrag() {
  for (const btn of paneButtons()) {
    btn.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || !state.layout) return;
      const startX = e.clientX;
      let dragging = false;
      let target = null;
      const w = globalThis;
      const cleanup = () => {
        w.removeEventListener('pointermove', move);
        w.removeEventListener('pointerup', up);
        w.removeEventListener('pointercancel', cancel);
        globalThis.document.body.style.cursor = '';
        clearDragClasses();
      };
      const move = (ev) => {
        if (!dragging) {
          if (Math.abs(ev.clientX - startX) < 5) return;
          dragging = true;
          suppressPaneToggleUntil = Date.now() + 500;
          btn.classList.add('dragging-pill');
          globalThis.document.body.style.cursor = 'grabbing';
        }
        clearDragClasses();
        btn.classList.add('dragging-pill');
        target = dropTargetAt(btn, ev.clientX) || target;
        if (target) target.el.classList.add(target.before ? 'drop-left' : 'drop-right');
      };
      const cancel = () => {
        if (dragging) suppressPaneToggleUntil = Date.now() + 250;
        cleanup();
      };
      const up = async (ev) => {
        const found = dragging ? (dropTargetAt(btn, ev.clientX) || target) : null;
        cleanup();
        if (!dragging) return;
        suppressPaneToggleUntil = Date.now() + 350;
        const dragged = btn.dataset.paneBtn;
        if (found && found.pane !== dragged) {
          state.layout.order = reorderPanes(state.layout.order, dragged, found.pane, found.before);
          await applyWorkspaceLayout();
          showStatus(tr('Pane order updated'), 1200);
        }
      };
      w.addEventListener('pointermove', move);
      w.addEventListener('pointerup', up);
      w.addEventListener('pointercancel', cancel);
    });
  }
}

let wired = false;

export function initWorkspaceLayoutControls() {
  if (wired) return;
  wired = true;
  for (const sel of [els.workspaceModeSelect, els.aiChatWorkspaceModeSelect]) {
    if (sel) sel.addEventListener('change', () => applyWorkspaceMode(sel.value));
  }
  for (const id of PANE_IDS) {
    const btn = els[PANE_BUTTON_IDS[id]];
    if (btn) {
      btn.addEventListener('click', () => {
        if (Date.now() < suppressPaneToggleUntil) return;
        toggleWorkspacePane(id);
      });
    }
    const hide = els[PANE_HIDE_IDS[id]];
    if (hide) hide.addEventListener('click', () => toggleWorkspacePane(id, false));
  }
  initSidebarResizer();
  initSplitResizers();
  initPaneButtonDrag();
  globalThis.addEventListener('resize', () => {
    relayDrawers();
    callArea('chat', 'syncWidePaneCentering');
  });
}

export { copyLayout, isAiEnabledMode };

// The areas ask for these through frame/workspace_requests.js.
on(EVENTS.paneToggleRequested, ({ pane, show }) => toggleWorkspacePane(pane, show), { by: 'workspace' });
on(EVENTS.viewModeRequested, ({ mode }) => setViewMode(mode), { by: 'workspace' });
on(EVENTS.workspaceModeViewRequested, () => syncWorkspaceModeUI(), { by: 'workspace' });
