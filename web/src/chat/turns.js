// A chat turn as the page sees it: sending (with comments, quote chips and reply notes),
// following every running turn every 250 ms, reacting when one ends, stopping it; the attach
// bar, the effort select, the quick review and the sidebar's AI box.
import { state, els, showStatus, setShown, isAiEnabledMode } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { dispatch, EVENTS } from '../frame/events.js';
import { toggleWorkspacePane } from '../frame/workspace_requests.js';
import { pane } from './hooks.js';
import { fillRendered } from './md_actions.js';
import {
  EFFORT_LABELS, effortOfModel, elapsedSeconds, formatAiReplyContextPrefix, formatStandaloneFetchError,
  isRunning, isStoppedText, joinPrefixAndText, readPollAnswer, reviewMessage, siblingEffortModel, turnClosed,
} from './rules.js';
import { tr } from '../frame/ui_lang.js';
import {
  getActiveAiJob, getAiChatScopeArgs, getAiChatTargetPath, isActiveAiThreadRunning, persistActiveAiThread,
} from './threads.js';
import { markAiReplyNotesSentLocal } from './quotes.js';

const aiPaneVisible = () => !!(state.layout && state.layout.visible && state.layout.visible.ai);
const pendingComments = () => (state.annotations || []).filter((a) => a && a.status !== 'sent');
const pendingNotes = () => (state.aiReplyNotes || []).filter((n) => n && n.status !== 'sent');

export function setSidebarAiBox(kind, title, body) {
  const box = els.sidebarAiBox;
  if (!box) return;
  if (!kind) {
    setShown(box, false);
    return;
  }
  box.className = `sb-ai-box ${kind}`;
  setShown(box, true);
  if (els.sidebarAiTitle) els.sidebarAiTitle.textContent = tr(title || 'AI Assistant');
  const b = els.sidebarAiBody;
  if (b) {
    b.classList.toggle('ai-md', kind === 'done' && !!body);
    if (kind === 'done' && body) fillRendered(b, body);
    else b.textContent = tr(body || '');
  }
}

function redraw() {
  callArea('comments', 'renderCommentsSidebar');
  pane.renderAiThreadList();
  pane.renderAiChatMessages();
}

function setJob(threadId, job) {
  if (!threadId) return;
  state.aiJobsByThread = { ...state.aiJobsByThread, [threadId]: job };
}

function dropJob(threadId) {
  if (!threadId || !state.aiJobsByThread[threadId]) return;
  const jobs = { ...state.aiJobsByThread };
  delete jobs[threadId];
  state.aiJobsByThread = jobs;
}

function appendLocalError(text) {
  state.aiChatMessages = [...state.aiChatMessages, { role: 'assistant', isError: true, text }];
  pane.renderAiChatMessages();
}

// Answers the send tool's structured answer ({} when nothing was sent or the call failed).
export async function triggerStandaloneAiEdit(items = [], userMessage = '') {
  if (!isAiEnabledMode()) return {};
  if (!getAiChatTargetPath()) {
    showStatus(tr('Open a PDF or folder first to ask AI'), 2400);
    return {};
  }
  const list = Array.isArray(items) ? items : [];
  const message = String(userMessage || '').trim();
  if (!list.length && !message) return {};
  if (isActiveAiThreadRunning()) {
    showStatus(tr('Current conversation is already working — open "+" for a new chat.'), 2400);
    return {};
  }
  if (!aiPaneVisible()) await toggleWorkspacePane('ai', true);
  const startId = state.activeAiThreadId;
  if (startId) {
    setJob(startId, {
      id: null, threadId: startId, status: 'running', stage: 'Sending request to AI...', streamText: '', startedAt: Date.now() / 1000,
    });
  }
  callArea('comments', 'renderCommentsSidebar');
  if (!aiPaneVisible()) setSidebarAiBox('running', 'Sending to AI...', 'Sending request to AI...');
  pane.renderAiThreadList();
  pane.renderAiChatMessages();
  const args = {
    ...getAiChatScopeArgs(),
    ids: list.map((a) => a.id),
    message,
    reviewMode: state.workspaceMode === 'ai_suggest' ? 'suggest' : 'auto',
  };
  if (startId) args.threadId = startId;
  let d;
  try {
    d = toolData(await callTool(message ? 'send_ai_chat' : 'run_standalone_ai', args)) || {};
  } catch (e) {
    dropJob(startId);
    callArea('comments', 'renderCommentsSidebar');
    pane.renderAiThreadList();
    const text = formatStandaloneFetchError(e);
    setSidebarAiBox('error', 'Failed to Start AI', text);
    appendLocalError(text);
    showStatus(text, 3500);
    return {};
  }
  const thread = d.threadId || startId;
  if (Array.isArray(d.threads)) state.aiThreads = d.threads;
  if (thread) {
    state.activeAiThreadId = thread;
    persistActiveAiThread();
  }
  if (d.needsSetup) {
    dropJob(thread);
    redraw();
    const text = d.error || 'Choose how Standalone Tavrin connects to AI:';
    setSidebarAiBox('warn', 'AI Setup Required', text);
    callArea('ai', 'openAiSettingsModal', text);
    return d;
  }
  if (d.busy) {
    if (d.job) setJob(thread, d.job);
    showStatus(tr('Current conversation is already waiting for AI...'), 2200);
    setSidebarAiBox('running', 'AI Working...', (d.job && d.job.stage) || 'AI Working...');
    pane.renderAiThreadList();
    pane.renderAiChatMessages();
    startPollingStandaloneAiJob();
    return d;
  }
  if (!d.started) {
    dropJob(startId);
    dropJob(thread);
    redraw();
    const text = d.error || 'Could not start AI job';
    setSidebarAiBox('error', 'Could Not Start AI', text);
    showStatus(tr(text), 2800);
    return d;
  }
  if (d.job) setJob(thread, d.job);
  await pane.loadAiChatHistory({ threadId: thread });
  showStatus(tr('Sent to AI — waiting for response...'), 3500);
  setSidebarAiBox('running', 'AI Processing (0s)', (d.job && d.job.stage) || 'AI is reading context...');
  startPollingStandaloneAiJob();
  return d;
}

// The composer: text, pending comments, quote chips and pending notes go out together. The
// input and chips are cleared and the notes marked sent only once the turn is accepted; a
// refused or failed send puts the typed text and the chips back.
export async function sendAiChatFromInput() {
  if (!getAiChatTargetPath() || isActiveAiThreadRunning()) return;
  const input = els.aiChatInput;
  const typed = input ? input.value : '';
  const text = typed.trim();
  const comments = els.aiAttachCommentsCheck && !els.aiAttachCommentsCheck.checked ? [] : pendingComments();
  const quotes = state.aiChatQuotes.slice();
  const notes = els.aiAttachNotesCheck && !els.aiAttachNotesCheck.checked ? [] : pendingNotes();
  if (!text && !comments.length && !quotes.length && !notes.length) {
    if (input) input.focus();
    return;
  }
  const message = joinPrefixAndText(formatAiReplyContextPrefix(quotes, notes), text);
  if (input) input.value = '';
  state.aiChatQuotes = [];
  pane.renderAiQuoteChips();
  const d = await triggerStandaloneAiEdit(comments, message);
  if (d && d.started) {
    if (notes.length) await markAiReplyNotesSentLocal(notes.map((n) => n.id));
    return;
  }
  if (input && !input.value) input.value = typed;
  if (!state.aiChatQuotes.length) state.aiChatQuotes = quotes;
  pane.renderAiQuoteChips();
}

export function renderAiAttachBar() {
  const bar = els.aiAttachBar;
  if (!bar) return;
  const c = pendingComments().length;
  const n = pendingNotes().length;
  bar.classList.toggle('visible', isAiEnabledMode() && (c > 0 || n > 0));
  setShown(els.aiAttachCommentsRow, c > 0);
  setShown(els.aiAttachNotesRow, n > 0);
  if (els.aiAttachCommentsLabel) els.aiAttachCommentsLabel.textContent = tr('Comments ({n})', { n: c });
  if (els.aiAttachNotesLabel) els.aiAttachNotesLabel.textContent = tr('AI notes ({n})', { n });
}

// The job poll.
let pollTimer = null;
let tickWaiting = false;
let lastRedrawKey = '';

function markSettingsButton(busy) {
  const b = els.btnAiSettings;
  if (!b) return;
  b.classList.toggle('busy', busy);
  b.textContent = tr(busy ? '🤖 AI Running...' : '🤖 AI');
}

export function startPollingStandaloneAiJob() {
  if (pollTimer) return;
  markSettingsButton(true);
  pollTimer = setInterval(pollTick, 250);
}

function stopPolling() {
  if (pollTimer) clearInterval(pollTimer);
  pollTimer = null;
  markSettingsButton(false);
}

export const isPolling = () => !!pollTimer;

// The turn's project is taken in again by the areas that show it (comments, the workspace's
// lists, the editor and the reader follow EVENTS.projectChanged): the files it changed and
// the result of the recompile that followed them (null when none ran).
function afterDone(id, job) {
  const changedFiles = Array.isArray(job.changedFiles) ? job.changedFiles.slice() : [];
  const compileOk = typeof job.compileOk === 'boolean' ? job.compileOk : null;
  dispatch(EVENTS.projectChanged, { changedFiles, compileOk, threadId: id });
}

async function finished(id, job) {
  const t = state.aiThreads.find((x) => x.id === id);
  const title = (t && t.title) || tr('AI Chat');
  const status = job ? job.status : 'idle';
  if (id === state.activeAiThreadId) {
    await pane.loadAiChatHistory({ threadId: id });
    if (status === 'done') {
      const body = String(job.replyText || '').trim() || job.summaryShort || 'Completed.';
      if (aiPaneVisible()) setSidebarAiBox(null);
      else setSidebarAiBox('done', job.summaryShort || 'AI Completed ✓', body);
      showStatus(job.summaryShort || tr('AI completed ✓'), 3800);
    } else if (status === 'error' && isStoppedText(job.error)) {
      setSidebarAiBox(null);
      showStatus(tr('AI stopped'), 2000);
    } else if (status === 'needs_setup') {
      const text = job.error || 'Please configure Antigravity CLI or an API key first.';
      setSidebarAiBox('warn', 'AI Setup Required', text);
      callArea('ai', 'openAiSettingsModal', text);
    } else if (status === 'error') {
      setSidebarAiBox('error', 'AI Request Failed', job.error || 'AI edit failed.');
      showStatus(tr('AI failed — see AI Chat'), 2800);
    }
  } else {
    state.aiUnreadThreadIds.add(id);
    if (status === 'done') showStatus(tr('AI replied in "{title}" ✓', { title }), 3200);
    else if (status === 'error' && !isStoppedText(job.error)) showStatus(tr('AI failed in "{title}"', { title }), 2800);
  }
  if (turnClosed(job)) afterDone(id, job);
}

// One tick; a tick that would start while the previous one still waits is skipped, so a
// finished turn is handled once.
export async function pollTick() {
  if (tickWaiting) return;
  tickWaiting = true;
  try {
    const args = state.activeAiThreadId ? { threadId: state.activeAiThreadId } : {};
    let answer;
    try {
      answer = toolData(await callTool('get_standalone_ai_job', args));
    } catch (e) {
      stopPolling();
      state.aiJobsByThread = {};
      pane.renderAiThreadList();
      callArea('comments', 'renderCommentsSidebar');
      const text = formatStandaloneFetchError(e);
      setSidebarAiBox('error', 'AI Connection Error', text);
      appendLocalError(text);
      showStatus(text, 3500);
      return;
    }
    if (!answer) return;
    const { jobs, running, finished: ended } = readPollAnswer(answer, state.aiJobsByThread);
    state.aiJobsByThread = jobs;
    if (ended.length) {
      Promise.resolve(callArea('ai', 'refreshAiQuota', { force: true })).catch(() => {});
      Promise.resolve(callArea('ai', 'refreshAiUsageStats')).catch(() => {});
    }
    for (const id of ended) await finished(id, jobs[id]);
    if (ended.length) callArea('ai', 'renderAiLastRun');
    const job = getActiveAiJob();
    if (isRunning(job)) {
      const e = elapsedSeconds(job, Date.now() / 1000);
      const stage = job.stage || 'AI working...';
      const all = els.btnSidebarSendAll;
      if (all) {
        all.disabled = true;
        all.textContent = tr('⏳ AI Working ({e}s)...', { e });
      }
      if (!aiPaneVisible()) {
        const stream = String(job.streamText || '');
        setSidebarAiBox('running', tr('AI Processing ({e}s)', { e }), stream ? stream.slice(-240) : stage);
        showStatus(`${tr(stage)} (${e}s)`, 2000);
      }
      const key = `${state.activeAiThreadId}|${e}|${stage}|${String(job.streamText || '').length}`;
      if (key !== lastRedrawKey) {
        lastRedrawKey = key;
        pane.renderAiChatMessages();
      }
    }
    pane.renderAiThreadList();
    if (!running.length) {
      stopPolling();
      callArea('comments', 'renderCommentsSidebar');
      pane.renderAiChatMessages();
    }
  } finally {
    tickWaiting = false;
  }
}

export async function stopActiveTurn() {
  if (!isActiveAiThreadRunning()) return;
  const b = els.btnStopAiChat;
  if (b) {
    b.disabled = true;
    b.textContent = tr('Stopping...');
  }
  showStatus(tr('Stopping AI...'), 2500);
  const args = state.activeAiThreadId ? { threadId: state.activeAiThreadId } : {};
  try { await callTool('cancel_standalone_ai', args); } catch (_) { /* ignored */ }
}

export function quickReview() {
  if (!state.path) return;
  const comments = els.aiAttachCommentsCheck && !els.aiAttachCommentsCheck.checked ? [] : pendingComments();
  triggerStandaloneAiEdit(comments, reviewMessage(state.editor.relPath));
}

// Effort: saved with the settings, and the agy model moved to its sibling for that effort.
export async function onEffortChange(effort) {
  if (els.aiAgyEffortSelect) els.aiAgyEffortSelect.value = effort;
  const change = { agyEffort: effort };
  const current = String(state.agyModel || (els.aiAgyModelSelect && els.aiAgyModelSelect.value) || '').trim();
  if (current) {
    const listed = (await callArea('ai', 'ensureAgyModels')) || state.agyModelsCache;
    const effective = callArea('ai', 'getEffectiveAgyModels') || listed;
    const model = siblingEffortModel(current, effort, (effective || []).map((m) => m.id));
    if (model) {
      change.agyModel = model;
      callArea('ai', 'adoptAgyChoice', { agyModel: model });
    }
  }
  try {
    await callTool('save_ai_settings', change);
    const label = tr(EFFORT_LABELS[effort] || effort);
    showStatus(change.agyModel ? tr('AI Speed: {label} ({model})', { label, model: change.agyModel }) : tr('AI Speed: {label}', { label }), 1800);
  } catch (_) { /* ignored */ }
}

export async function syncAiEffortConfig() {
  try {
    const d = toolData(await callTool('get_ai_settings', {}));
    if (!d) return;
    const effort = effortOfModel(d.agyModel || '') || d.agyEffort || '';
    if (effort) {
      if (els.aiEffortSelect) els.aiEffortSelect.value = effort;
      if (els.aiAgyEffortSelect) els.aiAgyEffortSelect.value = effort;
    }
    callArea('ai', 'adoptAgyChoice', { agyFound: d.agyFound, agyModel: d.agyModel });
  } catch (_) { /* ignored */ }
}
