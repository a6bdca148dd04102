// The floating composer where a new comment is written, with its source badge and the
// automatic screenshot choice.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, setShown, showStatus, state, isAiEnabledMode } from '../frame/state.js';
import { areas, callArea } from '../frame/areas.js';
import { callTool, toolData, toolError } from '../frame/app.js';
import { t } from '../frame/i18n.js';
import { composerPlacement, decideAutoScreenshot, draftLookupPoint, enrichWithMeta } from './rules.js';
import { sendAnnotationsToAgent } from './actions.js';
import { renderPageAnnotationOverlay } from './overlays.js';
import { renderCommentsSidebar } from './sidebar_list.js';

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

export function hasKnownTexProject() {
  const ws = state.workspaceFolder;
  return !!(state.editor.hasTex || (state.editor.files && state.editor.files.length)
    || (ws && Array.isArray(ws.texFiles) && ws.texFiles.length));
}

const quoteShown = () => !!els.composerQuote && !els.composerQuote.hidden && els.composerQuote.style.display !== 'none';

function currentQuote(draft) {
  return quoteShown() ? els.composerQuote.textContent.trim() : String(draft.quote || '');
}

export function refreshComposerAutoScreenshot() {
  const draft = state.draftAnnotation;
  const box = els.composerAttachImgCheck;
  if (!draft || !box) return;
  const label = els.composerAttachImgLabel;
  if (draft.imageManualOverride) {
    if (label) label.textContent = tr(box.checked ? 'Attach screenshot (manual)' : 'No screenshot (manual)');
  } else {
    const rule = decideAutoScreenshot({
      hasSource: hasKnownTexProject() || !!draft.sourceRef,
      quote: currentQuote(draft),
      comment: els.composerInput ? els.composerInput.value : '',
    });
    box.checked = rule.needed;
    if (label) label.textContent = rule.needed ? tr('Attach screenshot (auto: {reason})', { reason: tr(rule.reason) }) : tr('Text + Source only (auto: saves token)');
  }
  setShown(els.composerPreview, !!draft.imageDataUrl && box.checked);
}

function lookUpSource(draft) {
  const { x, y } = draftLookupPoint(draft, state.basePageWidth, state.basePageHeight);
  const current = () => state.draftAnnotation === draft;
  draft.synctexPromise = (async () => {
    try {
      const data = toolData(await callTool('synctex_inverse', {
        path: state.path, page: draft.page || 1, x, y, hintText: draft.quote || '',
      })) || {};
      if (data.found && data.relPath) {
        callArea('editor', 'markSourceKnown');
        draft.sourceRef = { relPath: data.relPath, line: data.line || 1, fallback: data.fallback || '' };
        if (current() && els.composerSourceBadge) {
          els.composerSourceBadge.textContent = `📄 ${data.relPath}:${draft.sourceRef.line}`;
          els.composerSourceBadge.title = tr(draft.sourceRef.fallback === 'text' ? 'Matched via text fallback' : 'Exact SyncTeX location');
        }
      } else if (current() && els.composerSourceBadge) {
        els.composerSourceBadge.textContent = '';
      }
    } catch (_) {
      if (current() && els.composerSourceBadge) els.composerSourceBadge.textContent = '';
    } finally {
      draft.synctexPromise = null;
      if (current()) refreshComposerAutoScreenshot();
    }
  })();
}

export function openComposer(draft) {
  Object.assign(draft, { sourceRef: null, synctexPromise: null, imageManualOverride: false });
  if (state.draftAnnotation !== draft) dropDraftMark(state.draftAnnotation);
  state.draftAnnotation = draft;
  callArea('reader', 'hidePreviewImmediate');
  if (els.composerTitle) els.composerTitle.textContent = tr('Comment on Page {page} ({kind})', { page: draft.page, kind: tr(draft.kind) });
  const preview = els.composerPreview;
  if (preview) {
    if (draft.imageDataUrl) preview.src = draft.imageDataUrl;
    else preview.removeAttribute('src');
  }
  if (els.composerQuote) {
    els.composerQuote.textContent = draft.quote || '';
    setShown(els.composerQuote, !!draft.quote);
  }
  if (els.composerInput) {
    els.composerInput.value = '';
    els.composerInput.placeholder = t('composer.placeholder', 'Write your comment or edit request...');
  }
  if (els.composerQuote) els.composerQuote.title = t('composer.quoteTitle', 'Selected text (click to edit range)');
  if (els.composerHint) els.composerHint.textContent = t('composer.hint', 'Enter save · Shift+Enter newline · Ctrl+Enter send');
  if (els.composerSourceBadge) {
    els.composerSourceBadge.textContent = state.path ? tr('Locating .tex line...') : '';
    els.composerSourceBadge.title = '';
  }
  const attach = els.composerAttachImgCheck && els.composerAttachImgCheck.closest('label');
  if (attach) attach.title = tr('Auto-selected based on LaTeX source availability and visual/layout keywords; click to override');
  refreshComposerAutoScreenshot();
  if (state.path) lookUpSource(draft);
  const ai = isAiEnabledMode();
  setShown(els.btnComposerSave, true);
  setShown(els.btnComposerSend, ai);
  const card = els.composerCard;
  if (!card) return;
  const pos = composerPlacement(draft.anchorRect, globalThis.innerWidth, globalThis.innerHeight);
  Object.assign(card.style, { left: `${pos.left}px`, top: `${pos.top}px`, width: `${pos.width}px` });
  card.classList.add('visible');
  setTimeout(() => { if (els.composerInput) els.composerInput.focus(); }, 20);
}

// The box drawn for a draft stays on its page while the draft is written.
function dropDraftMark(draft) {
  if (draft && draft.mark) draft.mark.remove();
}

export function closeComposer() {
  dropDraftMark(state.draftAnnotation);
  state.draftAnnotation = null;
  if (els.composerCard) els.composerCard.classList.remove('visible');
}

// A saved comment goes into the collaboration room's shared map when one is connected.
function publishToRoom(record) {
  const room = areas.collab && areas.collab.collabState;
  if (room && room.connected && room.yannotations && typeof room.yannotations.set === 'function') {
    room.yannotations.set(record.id, record);
  }
}

export async function commitComposer(andSend) {
  const draft = state.draftAnnotation;
  if (!draft || !state.path) return;
  const comment = els.composerInput ? els.composerInput.value.trim() : '';
  if (!comment) {
    if (els.composerInput) els.composerInput.focus();
    return;
  }
  if (!draft.sourceRef && draft.synctexPromise) {
    await Promise.race([draft.synctexPromise.catch(() => {}), sleep(350)]);
    refreshComposerAutoScreenshot();
  }
  const includeScreenshot = !!(els.composerAttachImgCheck && els.composerAttachImgCheck.checked);
  const source = draft.sourceRef;
  const rects = Array.isArray(draft.rects) && draft.rects.length ? draft.rects : null;
  const args = {
    path: state.path,
    page: draft.page,
    comment,
    quote: currentQuote(draft),
    rect: draft.rect || null,
    rects,
    kind: draft.kind || (rects ? 'Selection' : 'Region'),
    imageDataUrl: includeScreenshot && draft.imageDataUrl ? draft.imageDataUrl : null,
    includeScreenshot,
    sourceFile: source ? source.relPath : '',
    sourceLine: source ? source.line : 0,
    pageWidthPt: state.basePageWidth || 612,
    pageHeightPt: state.basePageHeight || 792,
  };
  let data;
  try {
    const r = await callTool('save_annotation', args);
    const err = toolError(r);
    if (err) throw new Error(err);
    data = toolData(r) || {};
  } catch (e) {
    console.error('[tavrin] Save annotation failed:', e);
    showStatus(tr('Save failed'), 2000);
    return;
  }
  const saved = data.annotation && typeof data.annotation === 'object' ? data.annotation : null;
  if (saved) {
    publishToRoom(saved);
    const meta = { includeScreenshot };
    if (source) Object.assign(meta, { sourceFile: source.relPath, sourceLine: source.line || 1 });
    state.annMetaCache.set(saved.id, { ...meta });
    Object.assign(saved, meta);
    if (includeScreenshot && draft.imageDataUrl) state.thumbDataUrls.set(saved.id, draft.imageDataUrl);
    else state.thumbDataUrls.delete(saved.id);
  }
  if (Array.isArray(data.annotations)) {
    state.annotations = data.annotations.map((a) => enrichWithMeta(a, state.annMetaCache));
  }
  closeComposer();
  renderCommentsSidebar();
  renderPageAnnotationOverlay(draft.page);
  if (andSend && isAiEnabledMode() && saved) sendAnnotationsToAgent([saved]);
  else showStatus(tr('Comment saved'), 1800);
}

export function installComposer() {
  const input = els.composerInput;
  if (input) {
    input.addEventListener('keydown', (e) => {
      if (e.isComposing) return;
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        commitComposer(true);
      } else if (e.key === 'Enter' && !e.shiftKey) {
        e.preventDefault();
        commitComposer(false);
      } else if (e.key === 'Escape') {
        e.preventDefault();
        closeComposer();
      }
    });
    input.addEventListener('input', () => refreshComposerAutoScreenshot());
  }
  if (els.composerQuote) els.composerQuote.addEventListener('input', () => refreshComposerAutoScreenshot());
  if (els.composerAttachImgCheck) {
    els.composerAttachImgCheck.addEventListener('change', () => {
      if (state.draftAnnotation) state.draftAnnotation.imageManualOverride = true;
      refreshComposerAutoScreenshot();
    });
  }
  if (els.btnComposerClose) els.btnComposerClose.addEventListener('click', closeComposer);
  if (els.btnComposerSave) els.btnComposerSave.addEventListener('click', () => commitComposer(false));
  if (els.btnComposerSend) els.btnComposerSend.addEventListener('click', () => commitComposer(true));
}
