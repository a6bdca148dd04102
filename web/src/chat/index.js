// The chat area, wired in one place: conversations and their drawer, the message list, the
// composer with its turns, and quotes and notes on replies. It follows the reader's document
// and the workspace's folder and the frame's language announcements and registers under `chat`.
import { registerArea, callArea } from '../frame/areas.js';
import { els, state } from '../frame/state.js';
import { on, EVENTS } from '../frame/events.js';
import { bindOnce } from '../frame/bind.js';
import { applyChatFontSize } from '../frame/workspace_requests.js';
import { pane } from './hooks.js';
import { formatStandaloneFetchError, isSameChatProject } from './rules.js';
import * as threads from './threads.js';
import { renderAiChatMessages } from './messages.js';
import { renderAiQuoteChips, installQuoteControls } from './quotes.js';
import * as turns from './turns.js';

Object.assign(pane, {
  renderAiChatMessages,
  renderAiQuoteChips,
  renderAiThreadList: threads.renderAiThreadList,
  renderAiAttachBar: turns.renderAiAttachBar,
  startPollingStandaloneAiJob: turns.startPollingStandaloneAiJob,
  triggerStandaloneAiEdit: turns.triggerStandaloneAiEdit,
  loadAiChatHistory: threads.loadAiChatHistory,
});

registerArea('chat', {
  loadAiChatHistory: threads.loadAiChatHistory,
  loadActiveAiThreadFromStorage: threads.loadActiveAiThreadFromStorage,
  getRunningAiThreadIds: threads.getRunningAiThreadIds,
  formatStandaloneFetchError,
  triggerStandaloneAiEdit: turns.triggerStandaloneAiEdit,
  renderAiAttachBar: turns.renderAiAttachBar,
  renderAiThreadBar: threads.renderAiThreadList,
  syncAiDrawerLayout: threads.syncAiDrawerLayout,
  syncAiEffortConfig: turns.syncAiEffortConfig,
  loadCenteredWidePref: threads.loadCenteredWidePref,
  setCenteredWidePanes: threads.setCenteredWidePanes,
  syncWidePaneCentering: threads.syncWidePaneCentering,
});

// A new document: the shown conversation stays when it is in the same project; no document
// (the reader was cleared): the back end chooses.
on(EVENTS.documentLoaded, ({ pdfDoc, firstPageDrawn }) => {
  if (!pdfDoc) {
    threads.loadAiChatHistory({ keepActiveThread: false });
    return;
  }
  const same = isSameChatProject({
    workspacePath: state.workspaceFolder && state.workspaceFolder.path,
    pdfPath: state.path,
    aiProjectFolder: state.aiProjectFolder,
  });
  if (!same) state.activeAiThreadId = '';
  // Read once the document's first page is drawn: the answer and its redraw, coming while
  // that page is drawn, held it back by about a fifth in the window.
  Promise.resolve(firstPageDrawn).then(() => {
    if (state.pdfDoc === pdfDoc) threads.loadAiChatHistory({ keepActiveThread: same });
  });
}, { by: 'chat' });

// A folder the user opens shows its project's conversations: the back end chooses the one
// shown (at start-up the stored one stays). A closed folder takes its project's
// conversations with it. The workspace then reloads.
on(EVENTS.workspaceChanged, ({ closed, startup }) => {
  if (!startup) state.activeAiThreadId = '';
  if (!closed) return;
  state.aiThreads = [];
  state.aiProjectFolder = '';
  state.aiProjectName = '';
}, { by: 'chat' });

// The middle font button keeps the font setting's own text and tooltip.
on(EVENTS.languageChanged, () => {
  applyChatFontSize(state.chatFontSize, { persist: false });
  threads.renderAiThreadList();
  renderAiChatMessages();
  threads.relabelWidePaneButtons();
}, { by: 'chat' });

function install() {
  const bind = (id, type, fn) => bindOnce(els[id], type, fn);
  bind('btnToggleAiDrawer', 'click', () => threads.setAiDrawerOpen(!state.aiDrawerOpen, { userAction: true }));
  bind('btnCloseAiDrawer', 'click', () => threads.setAiDrawerOpen(false, { userAction: true }));
  bind('btnAiThreadAdd', 'click', () => threads.createNewAiThread());
  bind('btnAiHeadNew', 'click', () => threads.createNewAiThread());
  bind('btnAiFontDec', 'click', () => applyChatFontSize(state.chatFontSize - 0.5));
  bind('btnAiFontInc', 'click', () => applyChatFontSize(state.chatFontSize + 0.5));
  bind('btnAiFontReset', 'click', () => applyChatFontSize(12.5));
  bind('btnAiHeadStyle', 'click', () => callArea('styles', 'openAiStyleModal'));
  bind('btnAiCenterWidth', 'click', () => threads.setCenteredWidePanes(!state.centeredWidePanes));
  bind('btnCodeCenterWidth', 'click', () => threads.setCenteredWidePanes(!state.centeredWidePanes));
  bind('btnSendAiChat', 'click', () => turns.sendAiChatFromInput());
  bind('btnStopAiChat', 'click', () => turns.stopActiveTurn());
  bind('btnAiQuickReview', 'click', () => turns.quickReview());
  bind('btnAiChatSettings', 'click', () => callArea('ai', 'openAiSettingsModal', ''));
  bind('btnCloseSidebarAiBox', 'click', () => turns.setSidebarAiBox(null));
  bind('aiEffortSelect', 'change', () => turns.onEffortChange(els.aiEffortSelect.value));
  bind('aiAttachCommentsCheck', 'change', () => turns.renderAiAttachBar());
  bind('aiAttachNotesCheck', 'change', () => turns.renderAiAttachBar());
  bind('aiChatInput', 'keydown', (e) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      turns.sendAiChatFromInput();
    }
  });
  // A floating drawer closes on a press outside it, its toggle and the head title.
  globalThis.document.addEventListener('mousedown', (e) => {
    const d = els.aiThreadDrawer;
    if (!d || !d.classList.contains('overlay') || d.classList.contains('collapsed')) return;
    const t = e.target;
    if (d.contains(t) || (els.btnToggleAiDrawer && els.btnToggleAiDrawer.contains(t))
      || (els.aiChatHeadTitle && els.aiChatHeadTitle.contains(t))) return;
    threads.setAiDrawerOpen(false, { persist: false });
  });
  if (globalThis.ResizeObserver && els.aiChatPane) {
    new globalThis.ResizeObserver(() => threads.syncAiDrawerLayout()).observe(els.aiChatPane);
  }
  installQuoteControls();
  threads.renderAiThreadList();
  renderAiChatMessages();
  renderAiQuoteChips();
}

if (globalThis.document) {
  if (globalThis.document.readyState === 'loading') globalThis.document.addEventListener('DOMContentLoaded', install);
  else install();
}
