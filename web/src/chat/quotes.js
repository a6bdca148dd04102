// Passages of replies: the selection toolbar (quote, note, copy as LaTeX), the note popover,
// the quote chips above the composer, the note cards under replies and the note tools.
import { tr } from '../frame/ui_lang.js';
import { state, els, showStatus, setShown } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { askChoice } from '../frame/choice_dialog.js';
import { pane } from './hooks.js';
import { fillRendered } from './md_actions.js';
import { formatAiReplyContextPrefix, newQuoteChip } from './rules.js';
import { selectionContainerToText } from './selection_text.js';
import { getAiChatScopeArgs, isActiveAiThreadRunning } from './threads.js';

function el(tag, cls, text) {
  const e = globalThis.document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Selection extraction.
const bodyOf = (node) => {
  const e = node && (node.nodeType === 1 ? node : node.parentElement);
  return e ? e.closest('.ai-msg-body.ai-md') : null;
};
const formulaOf = (node, body) => {
  const e = node && (node.nodeType === 1 ? node : node.parentElement);
  const f = e ? (e.closest('.katex-display') || e.closest('.katex')) : null;
  return f && body.contains(f) ? f : null;
};

export function extractCleanLatexFromSelection() {
  const sel = globalThis.getSelection ? globalThis.getSelection() : null;
  if (!sel || sel.isCollapsed || !sel.rangeCount || !String(sel).trim()) return null;
  const range = sel.getRangeAt(0);
  const list = els.aiChatMessages;
  if (!list || !list.contains(range.commonAncestorContainer)) return null;
  const body = bodyOf(range.startContainer);
  if (!body || body !== bodyOf(range.endContainer)) return null;
  const card = body.closest('.ai-msg');
  const msgId = (card && !card.classList.contains('running') && card.dataset.msgId) || '';
  const r = range.cloneRange();
  const fs = formulaOf(r.startContainer, body);
  if (fs) r.setStartBefore(fs);
  const fe = formulaOf(r.endContainer, body);
  if (fe) r.setEndAfter(fe);
  const box = globalThis.document.createElement('div');
  box.appendChild(r.cloneContents());
  const quote = selectionContainerToText(box);
  if (!quote) return null;
  let rect = r.getBoundingClientRect();
  if (!rect.width && !rect.height) rect = r.getClientRects()[0] || rect;
  return { msgId, quote, rect: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width } };
}

// The toolbar.
export function hideAiSelToolbar() {
  if (els.aiSelToolbar) els.aiSelToolbar.classList.remove('visible');
}

export function showAiSelToolbarForDraft(draft) {
  const bar = els.aiSelToolbar;
  if (!bar || !draft) return;
  state.aiSelDraft = draft;
  bar.style.left = '8px';
  bar.style.top = '8px';
  bar.classList.add('visible');
  const w = bar.offsetWidth || 220;
  const h = bar.offsetHeight || 32;
  const W = globalThis.innerWidth;
  const H = globalThis.innerHeight;
  const cx = (draft.rect.left + draft.rect.right) / 2;
  const left = Math.min(Math.max(8, cx - w / 2), W - w - 8);
  let top = draft.rect.top - h - 8;
  if (top < 8) top = Math.min(draft.rect.bottom + 8, H - h - 8);
  bar.style.left = `${Math.round(left)}px`;
  bar.style.top = `${Math.round(top)}px`;
}

const clearSelection = () => { try { globalThis.getSelection().removeAllRanges(); } catch (_) { /* none */ } };

function takeDraft() {
  const d = extractCleanLatexFromSelection() || state.aiSelDraft;
  hideAiSelToolbar();
  return d && d.quote ? d : null;
}

export function addQuoteChip(msgId, quote) {
  state.aiChatQuotes = [...state.aiChatQuotes, newQuoteChip(msgId, quote)];
  renderAiQuoteChips();
  if (els.aiChatInput) els.aiChatInput.focus();
}

function onQuote() {
  const d = takeDraft();
  if (!d) return;
  clearSelection();
  addQuoteChip(d.msgId, d.quote);
}

async function onCopy() {
  const d = takeDraft();
  if (!d) return;
  const ok = await callArea('comments', 'copyTextRobust', d.quote);
  clearSelection();
  showStatus(tr(ok ? 'Copied clean LaTeX ✓' : 'Copy failed'), 1800);
}

function onNote() {
  const d = takeDraft();
  if (!d) return;
  clearSelection();
  openAiNotePopoverForDraft(d);
}

// The note popover.
export function closeAiNotePopover() {
  if (els.aiNotePopover) els.aiNotePopover.classList.remove('visible');
}

export function openAiNotePopoverForDraft(draft) {
  const pop = els.aiNotePopover;
  if (!pop || !draft) return;
  hideAiSelToolbar();
  state.aiSelDraft = draft;
  if (els.aiNotePreview) fillRendered(els.aiNotePreview, draft.quote);
  if (els.aiNotePopoverInput) els.aiNotePopoverInput.value = '';
  pop.style.left = '12px';
  pop.style.top = '12px';
  pop.classList.add('visible');
  const w = pop.offsetWidth || 320;
  const h = pop.offsetHeight || 220;
  const W = globalThis.innerWidth;
  const H = globalThis.innerHeight;
  const a = draft.rect || { left: W / 2 - w / 2, top: 120, bottom: 160 };
  const left = Math.min(Math.max(10, a.left), W - w - 10);
  let top = a.bottom + 8;
  if (top + h > H - 10) top = Math.max(10, a.top - h - 8);
  pop.style.left = `${Math.round(left)}px`;
  pop.style.top = `${Math.round(top)}px`;
  if (els.aiNotePopoverInput) els.aiNotePopoverInput.focus();
}

async function saveNote({ send }) {
  const d = state.aiSelDraft;
  if (!d || !d.quote) return;
  if (send && isActiveAiThreadRunning()) return;
  const comment = els.aiNotePopoverInput ? els.aiNotePopoverInput.value.trim() : '';
  if (!send && !comment && !(await askChoice({
    title: tr('Note on AI reply'),
    message: tr('Save empty note?'),
    choices: [{ value: true, label: tr('Save'), primary: true }, { value: false, label: tr('Cancel') }],
    cancelValue: false,
  }))) return;
  const btn = send ? els.btnAiNoteSaveSend : els.btnAiNoteSave;
  if (btn) btn.disabled = true;
  try {
    const note = await addAiReplyNoteLocal(d.msgId, d.quote, comment);
    closeAiNotePopover();
    if (note && !send) showStatus(tr('AI reply note saved ✓'), 1600);
    if (note && send) await sendNotesNow([note]);
  } finally {
    if (btn) btn.disabled = false;
  }
}

// Sends notes at once: they are marked sent only when the turn is accepted.
export async function sendNotesNow(notes) {
  if (isActiveAiThreadRunning()) return;
  const message = formatAiReplyContextPrefix([], notes);
  const r = await pane.triggerStandaloneAiEdit([], message);
  if (r && r.started) await markAiReplyNotesSentLocal(notes.map((n) => n.id));
}

// The chips.
export function renderAiQuoteChips() {
  const row = els.aiQuoteChips;
  if (row) {
    row.textContent = '';
    const quotes = state.aiChatQuotes || [];
    setShown(row, quotes.length > 0);
    for (const q of quotes) {
      const chip = el('span', 'ai-quote-chip');
      chip.title = q.quote;
      const txt = el('span', 'ai-quote-chip-txt', `💬 ${String(q.quote).replace(/\s+/g, ' ')}`);
      const x = el('button', 'ai-quote-chip-x', '×');
      x.type = 'button';
      x.title = tr('Remove quote');
      x.addEventListener('click', () => {
        state.aiChatQuotes = state.aiChatQuotes.filter((c) => c.id !== q.id);
        renderAiQuoteChips();
      });
      chip.append(txt, x);
      row.appendChild(chip);
    }
  }
  pane.renderAiAttachBar();
}

// The note tools.
function takeNotes(d) {
  if (d && Array.isArray(d.replyNotes)) {
    state.aiReplyNotes = d.replyNotes;
    renderAiQuoteChips();
    pane.renderAiChatMessages();
  }
}

const noteArgs = (extra) => {
  const args = { ...getAiChatScopeArgs(), ...extra };
  if (state.activeAiThreadId) args.threadId = state.activeAiThreadId;
  return args;
};

export async function addAiReplyNoteLocal(msgId, quote, comment) {
  try {
    const d = toolData(await callTool('add_ai_reply_note', noteArgs({ msgId: msgId || '', quote, comment })));
    takeNotes(d);
    return (d && d.note) || null;
  } catch (_) {
    return null;
  }
}

export async function deleteAiReplyNoteLocal(noteId) {
  if (!noteId) return;
  try { takeNotes(toolData(await callTool('delete_ai_reply_note', noteArgs({ id: noteId })))); } catch (_) { /* ignored */ }
}

export async function markAiReplyNotesSentLocal(noteIds) {
  if (!Array.isArray(noteIds) || !noteIds.length) return;
  try { takeNotes(toolData(await callTool('mark_ai_reply_notes_sent', noteArgs({ ids: noteIds })))); } catch (_) { /* ignored */ }
}

// Note cards under a reply.
export function drawNoteCards(notes) {
  const wrap = el('div', 'ai-reply-notes');
  for (const n of notes) {
    const sent = n.status === 'sent';
    const card = el('div', `ai-reply-note-card${sent ? ' sent' : ''}`);
    const head = el('div', 'ai-rn-head');
    head.appendChild(el('span', 'ai-rn-badge', tr(sent ? 'Note ✓ sent' : 'Note • pending')));
    card.appendChild(head);
    if (n.quote) {
      const q = el('div', 'ai-rn-quote ai-md');
      fillRendered(q, n.quote);
      card.appendChild(q);
    }
    if (n.comment) card.appendChild(el('div', 'ai-rn-comment', n.comment));
    const actions = el('div', 'ai-rn-actions');
    const mk = (label, title, fn) => {
      const b = el('button', 'btn', label);
      b.type = 'button';
      b.title = title;
      b.addEventListener('click', fn);
      actions.appendChild(b);
    };
    mk(tr('Quote'), tr('Add quote & note to chat input'), () => {
      addQuoteChip(n.msgId, n.comment ? `${n.quote || ''}\n(Note: ${n.comment})` : (n.quote || ''));
    });
    mk(tr('Send'), tr('Send this note to AI now'), () => { sendNotesNow([n]); });
    mk('×', tr('Delete note'), () => { deleteAiReplyNoteLocal(n.id); });
    card.appendChild(actions);
    wrap.appendChild(card);
  }
  return wrap;
}

export function installQuoteControls() {
  const doc = globalThis.document;
  const list = els.aiChatMessages;
  const later = () => setTimeout(() => {
    const d = extractCleanLatexFromSelection();
    if (d) showAiSelToolbarForDraft(d); else hideAiSelToolbar();
  }, 15);
  if (list) {
    list.addEventListener('mouseup', later);
    list.addEventListener('keyup', later);
    list.addEventListener('scroll', hideAiSelToolbar);
  }
  if (els.aiSelToolbar) els.aiSelToolbar.addEventListener('mousedown', (e) => e.preventDefault());
  const bind = (id, fn) => { if (els[id]) els[id].addEventListener('click', fn); };
  bind('btnAiSelQuote', onQuote);
  bind('btnAiSelCopy', onCopy);
  bind('btnAiSelNote', onNote);
  bind('btnAiNoteCancel', closeAiNotePopover);
  bind('btnAiNoteSave', () => saveNote({ send: false }));
  bind('btnAiNoteSaveSend', () => saveNote({ send: true }));
  if (els.aiNotePopoverInput) {
    els.aiNotePopoverInput.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        closeAiNotePopover();
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        saveNote({ send: false });
      }
    });
  }
  doc.addEventListener('mousedown', (e) => {
    const t = e.target;
    const inBar = els.aiSelToolbar && els.aiSelToolbar.contains(t);
    const inPop = els.aiNotePopover && els.aiNotePopover.contains(t);
    if (!inBar && !inPop && els.aiNotePopover && els.aiNotePopover.classList.contains('visible')) closeAiNotePopover();
    if (!inBar && !(els.aiChatMessages && els.aiChatMessages.contains(t))) hideAiSelToolbar();
  });
}
