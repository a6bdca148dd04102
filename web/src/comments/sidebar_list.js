// The Comments tab: its label, the send buttons and one card per comment.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, escapeHtml, setShown, state, isAiEnabledMode } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { enrichWithMeta, isSent } from './rules.js';

export const enrichAnnotationMeta = (ann) => enrichWithMeta(ann, state.annMetaCache);

// The active AI thread's job, as the chat area keeps it.
function activeJob() {
  const jobs = state.aiJobsByThread || {};
  return jobs[state.activeAiThreadId] || null;
}

function jobBusy() {
  const job = activeJob();
  if (!job || job.status !== 'running') return { busy: false, elapsed: 0 };
  const started = Number(job.startedAt) || 0;
  return { busy: true, elapsed: started ? Math.max(0, Math.floor(Date.now() / 1000 - started)) : 0 };
}

const EMPTY_HINT = 'No comments yet.<br/><br/>\nClick <b>&#9998; Annotate</b> (or press <b>C</b>) and drag a box around any formula, or select text and click <b>+ Comment</b>.';

function updateButtons(pending, sentCount) {
  const ai = isAiEnabledMode();
  const { busy, elapsed } = jobBusy();
  if (!ai) {
    for (const el of [els.btnSendComments, els.commentsFooter, els.btnSidebarSendAll, els.btnSidebarAttach, els.sidebarAiBox]) {
      setShown(el, false);
    }
  } else {
    setShown(els.commentsFooter, true);
    const send = els.btnSendComments;
    if (send) {
      setShown(send, pending > 0 || busy);
      send.textContent = busy ? tr('⏳ AI...') : tr('Send ({n})', { n: pending });
      send.disabled = busy || !pending;
      send.classList.toggle('primary', !busy && pending > 0);
    }
    const all = els.btnSidebarSendAll;
    if (all) {
      setShown(all, true);
      all.disabled = busy || !pending;
      if (busy) all.textContent = elapsed ? tr('⏳ AI Working ({e}s)...', { e: elapsed }) : tr('⏳ AI Working...');
      else all.textContent = pending ? tr('Send All ({n}) to AI', { n: pending }) : tr('Send All to AI');
    }
    setShown(els.btnSidebarAttach, false);
  }
  if (els.btnClearSent) els.btnClearSent.disabled = !sentCount;
  callArea('chat', 'renderAiAttachBar');
  return { ai, busy };
}

// Jump to a comment: its box 48 px below the viewer's top when its page is drawn, else the
// page itself with the arrival flash. The reader moves the view.
export function jumpToAnnotation(ann) {
  const page = Number(ann.page);
  const rs = state.pageRenderState.get(page);
  if (rs && rs.canvas && rs.shell && ann.rect) {
    const r = ann.rect;
    const x = Number(r.x || 0) * state.basePageWidth;
    const y = Number(r.y || 0) * state.basePageHeight;
    callArea('reader', 'scrollToPoint', page, x, y, { margin: 48, flash: false, recordHistory: true });
    return;
  }
  callArea('reader', 'jumpToPage', page, { recordHistory: true, flash: true });
}

function card(raw, i, ai, busy, actions) {
  const doc = globalThis.document;
  const a = enrichAnnotationMeta(raw);
  const sent = isSent(a);
  const el = doc.createElement('div');
  el.className = `ann-card${sent ? ' sent' : ''}`;
  // A long path gives way before its line number does.
  const source = a.sourceFile && a.sourceLine
    ? `<span class="ann-src-file">📄 ${escapeHtml(a.sourceFile)}</span><span class="ann-src-line">:${escapeHtml(a.sourceLine)}</span>` : '';
  const noShot = a.includeScreenshot === false;
  const meta = source || noShot
    ? `<div class="ann-meta">${source ? `<span class="ann-src" title="${escapeHtml(`${a.sourceFile}:${a.sourceLine}`)}">${source}</span>` : ''}${noShot ? `<span class="ann-mode">${tr('Text + Source (no screenshot)')}</span>` : ''}</div>`
    : '';
  const thumb = !noShot && state.thumbDataUrls.get(a.id);
  el.innerHTML = `<div class="ann-card-head"><span class="ann-badge-pill">#${i + 1} · p. ${escapeHtml(a.page)}</span>`
    + `<span class="ann-status-tag">${tr(sent ? 'sent' : 'pending')}</span></div>${meta}`
    + (thumb ? `<img class="ann-thumb" alt="${escapeHtml(tr('Region #{n}', { n: i + 1 }))}">` : '')
    + (a.quote ? `<div class="ann-quote">${escapeHtml(a.quote)}</div>` : '')
    + `<div class="ann-text">${escapeHtml(a.comment || '')}</div><div class="ann-card-actions"></div>`;
  if (thumb) {
    const img = el.querySelector('.ann-thumb');
    img.src = thumb;
    img.addEventListener('click', () => jumpToAnnotation(a));
  }
  const row = el.querySelector('.ann-card-actions');
  const button = (label, onClick, disabled = false, kind = '') => {
    const b = doc.createElement('button');
    b.className = `ann-mini-btn${kind ? ` ${kind}` : ''}`;
    b.type = 'button';
    b.textContent = label;
    b.disabled = disabled;
    b.addEventListener('click', onClick);
    row.appendChild(b);
  };
  button(tr('Jump'), () => jumpToAnnotation(a));
  if (ai && !sent) button(tr('Send'), () => actions.send([raw]), busy, 'send');
  button(tr('Delete'), () => actions.remove(raw), false, 'del');
  return el;
}

// The card buttons' actions come from actions.js, which imports this module.
let cardActions = { send: () => {}, remove: () => {} };
export function setCardActions(actions) { cardActions = actions; }

export function renderCommentsSidebar() {
  const list = state.annotations || [];
  const pending = list.filter((a) => !isSent(a)).length;
  const sentCount = list.length - pending;
  if (els.tabComments) els.tabComments.textContent = pending ? tr('Comments ({n})', { n: pending }) : tr('Comments');
  const { ai, busy } = updateButtons(pending, sentCount);
  const box = els.commentsList;
  if (!box) return;
  box.replaceChildren();
  if (!list.length) {
    const hint = globalThis.document.createElement('div');
    hint.className = 'empty-hint';
    hint.innerHTML = tr(EMPTY_HINT);
    box.appendChild(hint);
    return;
  }
  list.forEach((a, i) => box.appendChild(card(a, i, ai, busy, cardActions)));
}
