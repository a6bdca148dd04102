// The message list of the shown conversation, the head's status, the composer's buttons, and
// editing an earlier message to send it again.
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { openLocalFileWithPicker, openLocalFolderWithPicker } from '../frame/open_close.js';
import { pane } from './hooks.js';
import { fillRendered } from './md_actions.js';
import { drawNoteCards } from './quotes.js';
import {
  annotationChip, elapsedSeconds, groupReplyNotes, headStatus, isRunning, runningThreadIds,
} from './rules.js';
import { getActiveAiJob, getAiChatTargetPath } from './threads.js';

function el(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(label, cls, onClick, title) {
  const b = el('button', cls || 'btn', label);
  b.type = 'button';
  if (title) b.title = title;
  b.addEventListener('click', onClick);
  return b;
}

function syncComposerButtons(running) {
  const send = els.btnSendAiChat;
  if (send) {
    setShown(send, !running);
    send.disabled = running || state.aiNoProject;
    send.textContent = running ? '...' : 'Send';
  }
  const stop = els.btnStopAiChat;
  if (stop) {
    setShown(stop, running);
    if (!running) {
      stop.disabled = false;
      stop.textContent = '■ Stop';
    }
  }
}

function emptyCard(title, lines, actions) {
  const card = el('div', 'ai-chat-empty');
  card.appendChild(el('div', 'ai-empty-title', title));
  for (const line of lines) card.appendChild(line);
  if (actions) card.appendChild(actions);
  return card;
}

function noProjectCard() {
  const p = el('p');
  p.append('Open a PDF or LaTeX project folder first. Each project’s conversations are saved separately inside its ',
    el('code', '', '.tavrin/chats/'), ' folder so different projects never mix.');
  const row = el('div', 'center-actions');
  row.append(
    button('📄 Open File...', 'btn', () => openLocalFileWithPicker()),
    button('📁 Open Folder...', 'btn', () => openLocalFolderWithPicker()),
  );
  return emptyCard('AI Chat (Per-Project History)', [p], row);
}

function startEditing(i) {
  state.editingAiMsgIdx = i;
  renderAiChatMessages();
}

function stopEditing() {
  state.editingAiMsgIdx = -1;
  renderAiChatMessages();
}

async function resend(i, box, buttons) {
  const text = box.value.trim();
  const target = getAiChatTargetPath();
  if (!text || !target) {
    box.focus();
    return;
  }
  for (const b of buttons) b.disabled = true;
  const msg = state.aiChatMessages[i] || {};
  try {
    const d = toolData(await callTool('truncate_ai_thread_from', {
      path: target,
      workspaceRoot: (state.workspaceFolder && state.workspaceFolder.path) || '',
      threadId: state.activeAiThreadId || '',
      messageId: msg.id || '',
      messageIndex: i,
    }));
    if (!d || !Array.isArray(d.messages)) throw new Error('no messages');
    state.aiChatMessages = d.messages;
    if (Array.isArray(d.threads)) state.aiThreads = d.threads;
    state.editingAiMsgIdx = -1;
    renderAiChatMessages();
    await pane.triggerStandaloneAiEdit([], text);
  } catch (_) {
    showStatus('重新发送失败，请重试', 2400);
    for (const b of buttons) b.disabled = false;
  }
}

function editBox(msg, i) {
  const wrap = el('div', 'ai-msg-edit');
  const box = el('textarea', 'ai-chat-input ai-msg-edit-input');
  box.value = msg.text || '';
  const cancel = button('取消', 'btn', () => stopEditing());
  const again = button('重新发送', 'btn primary', () => resend(i, box, [cancel, again]));
  box.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      stopEditing();
    } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      resend(i, box, [cancel, again]);
    }
  });
  const row = el('div', 'ai-msg-edit-actions');
  row.append(cancel, again);
  wrap.append(box, row);
  globalThis.setTimeout(() => {
    box.focus();
    box.selectionStart = box.selectionEnd = box.value.length;
  }, 0);
  return wrap;
}

function messageCard(msg, i, { running, notesByMsg }) {
  const isUser = msg.role === 'user';
  const card = el('div', `ai-msg ${isUser ? 'user' : 'assistant'}${msg.isError ? ' error' : ''}`);
  if (msg.id) card.dataset.msgId = msg.id;
  const meta = el('div', 'ai-msg-meta');
  const who = isUser ? 'You' : msg.isError ? 'AI Error' : `AI (${msg.provider || 'assistant'})`;
  meta.appendChild(el('span', '', who));
  const editing = state.editingAiMsgIdx === i;
  if (isUser && !running && !editing) {
    meta.appendChild(button('✎ 编辑', 'ai-msg-edit-btn', () => startEditing(i), '重新编辑并从此条重新发送'));
  }
  if (!isUser && !msg.isError && msg.summary) meta.appendChild(el('span', 'ai-msg-summary', msg.summary));
  card.appendChild(meta);
  if (Array.isArray(msg.annotations) && msg.annotations.length) {
    const anns = el('div', 'ai-msg-anns');
    for (const a of msg.annotations) {
      const c = annotationChip(a);
      const chip = el('span', 'ai-ann-chip', c.text);
      chip.title = c.title;
      anns.appendChild(chip);
    }
    card.appendChild(anns);
  }
  if (editing) {
    card.appendChild(editBox(msg, i));
  } else if (String(msg.text || '').trim()) {
    if (!isUser && !msg.isError) {
      const body = el('div', 'ai-msg-body ai-md');
      fillRendered(body, msg.text);
      card.appendChild(body);
    } else {
      card.appendChild(el('div', 'ai-msg-body', msg.text));
    }
  }
  if (Array.isArray(msg.changedFiles) && msg.changedFiles.length) {
    const badges = el('div', 'ai-msg-badges');
    for (const f of msg.changedFiles) badges.appendChild(el('span', 'ai-file-badge', `✎ ${f}`));
    card.appendChild(badges);
  }
  const notes = !isUser && !msg.isError && msg.id ? notesByMsg.get(msg.id) : null;
  if (notes && notes.length) card.appendChild(drawNoteCards(notes));
  return card;
}

function runningCard(job, nowSec) {
  const card = el('div', 'ai-msg assistant running');
  const e = elapsedSeconds(job, nowSec);
  card.appendChild(el('div', 'ai-msg-meta', `⏳ ${job.stage || 'AI Working...'} (${e}s)`));
  if (String(job.streamText || '').trim()) {
    const body = el('div', 'ai-msg-body ai-md');
    fillRendered(body, job.streamText);
    body.appendChild(el('span', 'ai-stream-cursor'));
    card.appendChild(body);
  } else {
    card.appendChild(el('div', 'ai-msg-body', job.stage || 'Inspecting PDF / LaTeX context...'));
  }
  return card;
}

export function renderAiChatMessages() {
  const job = getActiveAiJob();
  const running = isRunning(job);
  const nowSec = Date.now() / 1000;
  syncComposerButtons(running);
  if (els.aiChatStatusLabel) {
    els.aiChatStatusLabel.textContent = headStatus({
      activeJob: job, running: runningThreadIds(state.aiJobsByThread), messageCount: state.aiChatMessages.length, nowSec,
    });
  }
  const list = els.aiChatMessages;
  if (!list) return;
  const nearBottom = list.scrollHeight - list.scrollTop - list.clientHeight <= 48;
  list.textContent = '';
  const messages = state.aiChatMessages || [];
  if (state.aiNoProject && !running) {
    list.appendChild(noProjectCard());
  } else if (!messages.length && !running) {
    list.appendChild(emptyCard('AI Chat (Multi-turn)', [
      el('p', '', 'Ask questions about this PDF or request LaTeX edits directly here.'),
      el('p', '', 'Click ☰ above to open the conversations list or start a new chat; select text/formulas in any reply to quote or add a note.'),
    ]));
  } else {
    const notesByMsg = groupReplyNotes(messages, state.aiReplyNotes);
    messages.forEach((m, i) => list.appendChild(messageCard(m, i, { running, notesByMsg })));
    if (running) list.appendChild(runningCard(job, nowSec));
  }
  if (nearBottom || !running) list.scrollTop = list.scrollHeight;
}
