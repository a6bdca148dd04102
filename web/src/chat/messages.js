// The message list of the shown conversation, the head's status, the composer's buttons, and
// editing an earlier message to send it again.
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { openLocalFileWithPicker, openLocalFolderWithPicker } from '../frame/workspace_requests.js';
import { pane } from './hooks.js';
import { fillRendered } from './md_actions.js';
import { drawNoteCards } from './quotes.js';
import {
  annotationChip, elapsedSeconds, groupReplyNotes, headStatus, isRunning, isStoppedText, runningThreadIds, STOPPED_TEXT,
} from './rules.js';
import { tr } from '../frame/ui_lang.js';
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
    send.textContent = running ? '...' : tr('Send');
  }
  const stop = els.btnStopAiChat;
  if (stop) {
    setShown(stop, running);
    if (!running) {
      stop.disabled = false;
      stop.textContent = tr('■ Stop');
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
  p.innerHTML = tr('Open a PDF or LaTeX project folder first. Each project’s conversations are saved separately inside its <code>.tavrin/chats/</code> folder so different projects never mix.');
  const row = el('div', 'center-actions');
  row.append(
    button(tr('📄 Open File...'), 'btn', () => openLocalFileWithPicker()),
    button(tr('📁 Open Folder...'), 'btn', () => openLocalFolderWithPicker()),
  );
  return emptyCard(tr('AI Chat (Per-Project History)'), [p], row);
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
    showStatus(tr('Resend failed, please try again'), 2400);
    for (const b of buttons) b.disabled = false;
  }
}

function editBox(msg, i) {
  const wrap = el('div', 'ai-msg-edit');
  const box = el('textarea', 'ai-chat-input ai-msg-edit-input');
  box.value = msg.text || '';
  const cancel = button(tr('Cancel'), 'btn', () => stopEditing());
  const again = button(tr('Resend'), 'btn primary', () => resend(i, box, [cancel, again]));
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

// Who wrote a card, and its class: a stopped turn is a stop, not a failure.
function cardKind(msg) {
  if (msg.role === 'user') return { cls: 'user', who: tr('You') };
  if (msg.isError && isStoppedText(msg.text)) return { cls: 'assistant stopped', who: tr('Stopped'), stopped: true };
  if (msg.isError) return { cls: 'assistant error', who: tr('AI Error') };
  return { cls: 'assistant', who: tr('AI ({provider})', { provider: tr(msg.provider || 'assistant') }) };
}

function messageCard(msg, i, { running, notesByMsg }) {
  const isUser = msg.role === 'user';
  const kind = cardKind(msg);
  const { stopped } = kind;
  const card = el('div', `ai-msg ${kind.cls}`);
  if (msg.id) card.dataset.msgId = msg.id;
  const meta = el('div', 'ai-msg-meta');
  meta.appendChild(el('span', '', kind.who));
  const editing = state.editingAiMsgIdx === i;
  if (isUser && !running && !editing) {
    meta.appendChild(button(tr('✎ Edit'), 'ai-msg-edit-btn', () => startEditing(i), tr('Edit & resend from here')));
  }
  if (!isUser && !msg.isError && msg.summary) meta.appendChild(el('span', 'ai-msg-summary', tr(msg.summary)));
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
      card.appendChild(el('div', 'ai-msg-body', stopped ? `⏹ ${tr(STOPPED_TEXT)}` : msg.text));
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
  card.appendChild(el('div', 'ai-msg-meta', `⏳ ${tr(job.stage || 'AI Working...')} (${e}s)`));
  if (String(job.streamText || '').trim()) {
    const body = el('div', 'ai-msg-body ai-md');
    fillRendered(body, job.streamText);
    body.appendChild(el('span', 'ai-stream-cursor'));
    card.appendChild(body);
  } else {
    card.appendChild(el('div', 'ai-msg-body', tr(job.stage || 'Inspecting PDF / LaTeX context...')));
  }
  return card;
}

// Outside a running reply the list always ends at its last message. The scroll waits for the
// next frame, which lays the page out anyway: scrolling now would force a layout of the whole
// page between style writes (three times at start-up), and the renders of one frame share it.
let scrollToEndPending = false;
function scrollToEndAtNextFrame(list) {
  if (scrollToEndPending) return;
  scrollToEndPending = true;
  const raf = globalThis.requestAnimationFrame || ((cb) => setTimeout(cb, 16));
  raf(() => {
    scrollToEndPending = false;
    list.scrollTop = list.scrollHeight;
  });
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
  // Only a running reply keeps the reader's place; reading it forces a layout.
  const nearBottom = running && list.scrollHeight - list.scrollTop - list.clientHeight <= 48;
  list.textContent = '';
  const messages = state.aiChatMessages || [];
  if (state.aiNoProject && !running) {
    list.appendChild(noProjectCard());
  } else if (!messages.length && !running) {
    list.appendChild(emptyCard(tr('AI Chat (Multi-turn)'), [
      el('p', '', tr('Ask questions about this PDF or request LaTeX edits directly here.')),
      el('p', '', tr('Click ☰ above to open the conversations list or start a new chat; select text/formulas in any reply to quote or add a note.')),
    ]));
  } else {
    const notesByMsg = groupReplyNotes(messages, state.aiReplyNotes);
    messages.forEach((m, i) => list.appendChild(messageCard(m, i, { running, notesByMsg })));
    if (running) list.appendChild(runningCard(job, nowSec));
  }
  if (!running) scrollToEndAtNextFrame(list);
  else if (nearBottom) list.scrollTop = list.scrollHeight;
}
