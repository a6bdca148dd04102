// A project's conversations: loading the shown one, remembering it per scope, drafts,
// creating, renaming and deleting, and the drawer that lists them.
import { tr } from '../frame/ui_lang.js';
import { state, els, showStatus, storageGet, storageSet, storageGetJson, setShown } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { askChoice, askText } from '../frame/choice_dialog.js';
import { pane } from './hooks.js';
import {
  chatScopeKey, drawerLayout, isRunning, runningThreadIds, timeAgo, deleteConfirmText, unsavedTurnMessages,
} from './rules.js';

const OPEN_THREADS_KEY = 'twv_open_ai_threads_v1';
const DRAWER_KEY = 'twv_ai_drawer_open_v1';
const CENTERED_KEY = 'twv_centered_wide_v1';

export function getAiChatScopeArgs() {
  return { path: state.path || '', workspaceRoot: (state.workspaceFolder && state.workspaceFolder.path) || '' };
}

export function getAiChatTargetPath() {
  return state.path || (state.workspaceFolder && state.workspaceFolder.path) || '';
}

const scopeKey = () => chatScopeKey({
  aiProjectFolder: state.aiProjectFolder,
  workspacePath: state.workspaceFolder && state.workspaceFolder.path,
  pdfPath: state.path,
});

export function getActiveAiJob() {
  return (state.aiJobsByThread || {})[state.activeAiThreadId] || null;
}
export const isActiveAiThreadRunning = () => isRunning(getActiveAiJob());
export const getRunningAiThreadIds = () => runningThreadIds(state.aiJobsByThread);

export function persistActiveAiThread() {
  const key = scopeKey();
  if (!state.activeAiThreadId || !key) return;
  let saved = storageGetJson(OPEN_THREADS_KEY, {});
  if (!saved || typeof saved !== 'object' || Array.isArray(saved)) saved = {};
  saved[key] = state.activeAiThreadId;
  storageSet(OPEN_THREADS_KEY, JSON.stringify(saved));
}

export function getSavedActiveAiThreadForScope() {
  const key = scopeKey();
  if (!key) return '';
  const saved = storageGetJson(OPEN_THREADS_KEY, {});
  const v = saved && typeof saved === 'object' ? saved[key] : '';
  return typeof v === 'string' ? v : '';
}

export function saveCurrentAiThreadDraft() {
  if (!state.activeAiThreadId) return;
  state.aiThreadDrafts.set(state.activeAiThreadId, {
    inputText: els.aiChatInput ? els.aiChatInput.value : '',
    quotes: state.aiChatQuotes.slice(),
  });
}

export function restoreAiThreadDraft(threadId) {
  const d = state.aiThreadDrafts.get(threadId);
  if (els.aiChatInput) els.aiChatInput.value = d ? d.inputText : '';
  state.aiChatQuotes = d ? d.quotes.slice() : [];
}

function redrawAll() {
  renderAiThreadList();
  pane.renderAiQuoteChips();
  pane.renderAiChatMessages();
}

export async function loadAiChatHistory({ threadId = '', keepActiveThread = false } = {}) {
  const remembered = keepActiveThread ? '' : getSavedActiveAiThreadForScope();
  const requested = threadId || (keepActiveThread ? state.activeAiThreadId : '') || remembered;
  const args = getAiChatScopeArgs();
  if (requested) args.threadId = requested;
  let d;
  try {
    d = toolData(await callTool('get_ai_chat_history', args));
  } catch (_) {
    return;
  }
  if (!d || !Array.isArray(d.messages)) return;
  state.aiNoProject = !!d.noProject;
  state.aiProjectFolder = d.projectFolder || '';
  state.aiProjectName = d.projectName || '';
  state.aiChatStoragePath = d.chatStoragePath || '';
  state.aiThreads = Array.isArray(d.threads) ? d.threads : [];
  state.activeAiThreadId = d.threadId || '';
  if (!state.aiNoProject && state.activeAiThreadId) persistActiveAiThread();
  if (d.job && d.job.jobsByThread && typeof d.job.jobsByThread === 'object') state.aiJobsByThread = { ...d.job.jobsByThread };
  else if (d.job && d.threadId) state.aiJobsByThread = { ...state.aiJobsByThread, [d.threadId]: d.job };
  state.aiChatMessages = [...d.messages, ...unsavedTurnMessages(d.messages, state.aiJobsByThread[state.activeAiThreadId])];
  state.aiReplyNotes = Array.isArray(d.replyNotes) ? d.replyNotes : [];
  redrawAll();
  if (getRunningAiThreadIds().length) pane.startPollingStandaloneAiJob();
}

export function switchAiThread(threadId) {
  if (!threadId) return;
  if (threadId === state.activeAiThreadId) {
    state.aiUnreadThreadIds.delete(threadId);
    renderAiThreadList();
    return;
  }
  saveCurrentAiThreadDraft();
  state.activeAiThreadId = threadId;
  state.aiUnreadThreadIds.delete(threadId);
  persistActiveAiThread();
  restoreAiThreadDraft(threadId);
  pane.renderAiQuoteChips();
  renderAiThreadList();
  return loadAiChatHistory({ threadId });
}

export async function createNewAiThread() {
  saveCurrentAiThreadDraft();
  let d;
  try {
    d = toolData(await callTool('create_ai_chat_thread', getAiChatScopeArgs()));
  } catch (_) {
    return;
  }
  if (!d || !d.threadId) return;
  if (Array.isArray(d.threads)) state.aiThreads = d.threads;
  state.activeAiThreadId = d.threadId;
  persistActiveAiThread();
  state.aiChatMessages = [];
  state.aiReplyNotes = [];
  state.aiChatQuotes = [];
  if (els.aiChatInput) els.aiChatInput.value = '';
  if (els.aiThreadDrawer && els.aiThreadDrawer.classList.contains('overlay')) setAiDrawerOpen(false, { persist: false });
  redrawAll();
  callArea('comments', 'renderCommentsSidebar');
  if (els.aiChatInput) els.aiChatInput.focus();
  showStatus(tr('Started new AI conversation'), 1400);
}

export async function promptRenameAiThread(threadId, currentTitle) {
  const answer = await askText({ title: tr('Rename'), message: tr('Rename AI conversation:'), value: currentTitle || tr('New Chat') });
  if (answer === null || answer === undefined) return;
  const title = String(answer).trim();
  if (!title) return;
  try {
    const d = toolData(await callTool('rename_ai_chat_thread', { ...getAiChatScopeArgs(), threadId, title }));
    if (d && Array.isArray(d.threads)) {
      state.aiThreads = d.threads;
      renderAiThreadList();
    }
  } catch (_) { /* the list stays as it was */ }
}

export async function deleteAiThreadPermanently(threadId, title, { skipConfirm = false } = {}) {
  if (!threadId) return;
  const thread = state.aiThreads.find((t) => t.id === threadId) || { title };
  const ask = deleteConfirmText({ ...thread, title: thread.title || title }, state.aiJobsByThread[threadId]);
  if (!skipConfirm && ask && !(await askChoice({
    title: tr('Delete'),
    message: ask,
    choices: [{ value: true, label: tr('Delete'), danger: true }, { value: false, label: tr('Cancel'), primary: true }],
    cancelValue: false,
  }))) return;
  let d;
  try {
    d = toolData(await callTool('delete_ai_chat_thread', { ...getAiChatScopeArgs(), threadId }));
  } catch (_) {
    return;
  }
  d = d || {};
  state.aiThreadDrafts.delete(threadId);
  state.aiUnreadThreadIds.delete(threadId);
  const jobs = { ...state.aiJobsByThread };
  delete jobs[threadId];
  state.aiJobsByThread = jobs;
  if (Array.isArray(d.threads)) state.aiThreads = d.threads;
  if (threadId === state.activeAiThreadId && d.threadId) {
    state.activeAiThreadId = d.threadId;
    restoreAiThreadDraft(d.threadId);
    state.aiChatMessages = Array.isArray(d.messages) ? d.messages : [];
    state.aiReplyNotes = Array.isArray(d.replyNotes) ? d.replyNotes : [];
  }
  persistActiveAiThread();
  redrawAll();
  callArea('comments', 'renderCommentsSidebar');
}

// Drawer and centring.
function paneWidth() {
  const p = els.aiChatPane;
  return p && !p.hidden ? p.clientWidth : 0;
}

function visiblePaneCount() {
  const v = state.layout && state.layout.visible;
  if (!v) return 1;
  return ['ai', 'code', 'pdf'].filter((k) => v[k]).length || 1;
}

const aiPaneVisible = () => !!(els.aiChatPane && !els.aiChatPane.hidden && (!state.layout || state.layout.visible.ai));

export function syncAiDrawerLayout() {
  const width = paneWidth();
  const next = drawerLayout({
    width, visiblePanes: visiblePaneCount(), aiVisible: aiPaneVisible(),
    open: state.aiDrawerOpen, userToggled: state.aiDrawerUserToggled,
  });
  state.aiDrawerOpen = next.open;
  const drawer = els.aiThreadDrawer;
  if (drawer) {
    drawer.classList.toggle('collapsed', !next.open);
    drawer.classList.toggle('overlay', next.overlay);
  }
  if (els.btnToggleAiDrawer) els.btnToggleAiDrawer.classList.toggle('active', next.open);
  syncWidePaneCentering();
}

export function setAiDrawerOpen(open, { persist = true, userAction = false } = {}) {
  state.aiDrawerOpen = !!open;
  if (userAction) state.aiDrawerUserToggled = true;
  if (persist) storageSet(DRAWER_KEY, open ? '1' : '0');
  const drawer = els.aiThreadDrawer;
  if (drawer) drawer.classList.toggle('collapsed', !open);
  if (els.btnToggleAiDrawer) els.btnToggleAiDrawer.classList.toggle('active', !!open);
  syncWidePaneCentering();
}

export function loadActiveAiThreadFromStorage() {
  const v = storageGet(DRAWER_KEY, null);
  if (v === '1' || v === '0') {
    state.aiDrawerOpen = v === '1';
    state.aiDrawerUserToggled = true;
  }
}

export function syncWidePaneCentering() {
  const main = els.aiChatPane && els.aiChatPane.querySelector('.ai-chat-main');
  const aiWide = aiPaneVisible() && !!main && main.clientWidth >= 880;
  const aiCentered = aiWide && state.centeredWidePanes;
  if (els.aiChatPane) els.aiChatPane.classList.toggle('centered-reading', aiCentered);
  const btn = els.btnAiCenterWidth;
  if (btn) {
    setShown(btn, aiWide);
    btn.classList.toggle('active', aiCentered);
  }
  const code = els.editorPane;
  const codeWide = !!code && !code.hidden && code.clientWidth >= 1040;
  const codeCentered = codeWide && state.centeredWidePanes;
  if (code && code.classList.contains('centered-reading') !== codeCentered) {
    code.classList.toggle('centered-reading', codeCentered);
    globalThis.requestAnimationFrame(() => {
      const view = state.editor.cmView;
      if (view && typeof view.requestMeasure === 'function') view.requestMeasure();
    });
  }
  const cbtn = els.btnCodeCenterWidth;
  if (cbtn) {
    setShown(cbtn, codeWide);
    cbtn.classList.toggle('active', codeCentered);
  }
  relabelWidePaneButtons();
}

// A language change only relabels the two buttons: the panes' widths, which cost a layout
// to read, did not change.
export function relabelWidePaneButtons() {
  for (const btn of [els.btnAiCenterWidth, els.btnCodeCenterWidth]) {
    if (btn) btn.textContent = tr(btn.classList.contains('active') ? 'Center' : 'Full');
  }
}

export function setCenteredWidePanes(on, { persist = true, silent = false } = {}) {
  state.centeredWidePanes = !!on;
  if (persist) storageSet(CENTERED_KEY, on ? '1' : '0');
  if (els.centeredWideCheck) els.centeredWideCheck.checked = !!on;
  syncWidePaneCentering();
  if (!silent) showStatus(tr(on ? 'Centered wide layout ON' : 'Full-width layout ON'), 1200);
}

// At start only: the start-up's drawer relay, which follows, centres the panes (measuring them
// here, between other style writes, would force one more layout of the whole page).
export function loadCenteredWidePref() {
  state.centeredWidePanes = storageGet(CENTERED_KEY, '1') !== '0';
  if (els.centeredWideCheck) els.centeredWideCheck.checked = state.centeredWidePanes;
}

// The drawer's content.
function el(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function renderAiThreadList() {
  const threads = state.aiThreads || [];
  const active = threads.find((t) => t.id === state.activeAiThreadId) || threads[0] || null;
  const noProject = state.aiNoProject;
  const activeTitle = tr(noProject ? 'AI Chat' : ((active && active.title) || 'AI Chat'));
  if (els.aiChatHeadTitle) els.aiChatHeadTitle.textContent = activeTitle;
  const badge = els.aiProjectBadge;
  if (badge) {
    if (noProject) {
      badge.textContent = tr('No project folder opened');
      badge.title = tr('Open a PDF or LaTeX folder to save conversations inside that project');
    } else {
      const name = state.aiProjectName || (state.workspaceFolder && state.workspaceFolder.name) || tr('Project');
      badge.textContent = `📁 ${name}`;
      badge.title = state.aiChatStoragePath || state.aiProjectFolder || name;
    }
  }
  for (const b of [els.btnAiThreadAdd, els.btnAiHeadNew]) if (b) b.disabled = noProject;
  const jobs = state.aiJobsByThread || {};
  const otherRunning = threads.some((t) => t.id !== (active && active.id) && isRunning(jobs[t.id]))
    || runningThreadIds(jobs).some((id) => id !== (active && active.id));
  const otherUnread = [...state.aiUnreadThreadIds].some((id) => id !== (active && active.id));
  const toggle = els.btnToggleAiDrawer;
  if (toggle) {
    toggle.classList.toggle('ai-toggle-running', otherRunning);
    toggle.classList.toggle('ai-toggle-unread', !otherRunning && otherUnread);
    const tail = tr(otherRunning ? ' — Conversations list (AI running in another thread)'
      : otherUnread ? ' — Conversations list (new unread reply)' : ' — Show/hide AI conversations list');
    toggle.title = `${activeTitle}${tail}`;
  }
  const list = els.aiThreadList;
  if (!list) return;
  list.textContent = '';
  if (noProject) {
    list.appendChild(el('div', 'empty-hint', tr('Open a PDF or LaTeX folder to view its saved AI conversations.')));
    return;
  }
  if (!threads.length) {
    const hint = el('div', 'empty-hint', tr('No saved conversations yet.'));
    const second = el('div');
    second.innerHTML = tr('Click <b>+ New Chat</b> above.');
    hint.appendChild(second);
    list.appendChild(hint);
    return;
  }
  const now = Date.now() / 1000;
  for (const t of threads) {
    const row = el('div', 'ai-history-row');
    row.dataset.threadId = t.id;
    if (active && t.id === active.id) row.classList.add('active');
    const running = isRunning(jobs[t.id]);
    const unread = !running && state.aiUnreadThreadIds.has(t.id) && !(active && t.id === active.id);
    const dot = el('span', `ai-history-dot${running ? ' running' : unread ? ' unread' : ''}`);
    if (running) dot.title = tr('AI running...');
    else if (unread) dot.title = tr('New AI reply');
    const info = el('div', 'ai-history-info');
    const shownTitle = tr(t.title || 'New Chat');
    const title = el('div', 'ai-history-title', shownTitle);
    const meta = [tr('{n} msg', { n: Number(t.messageCount) || 0 }), timeAgo(t.updatedAt, now)];
    if (t.pdfName) meta.push(t.pdfName);
    info.append(title, el('div', 'ai-history-meta', meta.join(' · ')));
    row.title = `${shownTitle}${t.pdfName ? ` · ${t.pdfName}` : ''}`;
    const actions = el('span', 'ai-history-actions');
    const ren = el('button', 'ai-history-btn', '✎');
    ren.type = 'button';
    ren.title = tr('Rename conversation');
    const del = el('button', 'ai-history-btn del', '🗑');
    del.type = 'button';
    del.title = tr('Delete conversation');
    actions.append(ren, del);
    row.append(dot, info, actions);
    ren.addEventListener('click', (e) => { e.stopPropagation(); promptRenameAiThread(t.id, t.title); });
    del.addEventListener('click', (e) => { e.stopPropagation(); deleteAiThreadPermanently(t.id, t.title); });
    title.addEventListener('dblclick', (e) => { e.stopPropagation(); promptRenameAiThread(t.id, t.title); });
    row.addEventListener('click', () => {
      if (els.aiThreadDrawer && els.aiThreadDrawer.classList.contains('overlay')) setAiDrawerOpen(false, { persist: false });
      switchAiThread(t.id);
    });
    list.appendChild(row);
  }
}
