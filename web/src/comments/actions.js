// What can be done to comments: delete one, clear the sent ones, hand some to the chat,
// and the clipboard helper other areas share.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, showStatus, isAiEnabledMode } from '../frame/state.js';
import { callTool, callToolSafe, toolData, toolError } from '../frame/app.js';
import { callArea, hasCommand } from '../frame/areas.js';
import { isSent } from './rules.js';
import { closeAnnContextMenu } from './context_menu.js';
import { refreshAllPageAnnotationOverlays, renderPageAnnotationOverlay } from './overlays.js';
import { renderCommentsSidebar } from './sidebar_list.js';

// Calls a tool and throws its error text, so one catch reports every failure.
async function callOrThrow(name, args) {
  const r = await callTool(name, args);
  const err = toolError(r);
  if (err) throw new Error(err);
  return toolData(r) || {};
}

// The one writer of the comment list: a list handed in by another area (the start-up
// payload, an opened file) or read from the store.
export function adoptAnnotations(list) {
  state.annotations = Array.isArray(list) ? list : [];
  renderCommentsSidebar();
}

// The open PDF's comments from the store; an answer for a PDF no longer open is dropped.
export async function fetchAnnotationsForCurrentPdf() {
  if (!state.path) return;
  const path = state.path;
  const r = await callToolSafe('list_annotations', { path });
  if (!r.ok || path !== state.path) return;
  const list = r.data && Array.isArray(r.data.annotations) ? r.data.annotations : null;
  if (list) state.annotations = list;
  renderCommentsSidebar();
  refreshAllPageAnnotationOverlays();
}

function takeList(data) {
  if (!Array.isArray(data.annotations)) return false;
  state.annotations = data.annotations;
  return true;
}

export async function deleteAnnotationById(ann) {
  if (!ann || !ann.id) return false;
  closeAnnContextMenu();
  try {
    const data = await callOrThrow('delete_annotation', { path: state.path, id: ann.id });
    state.thumbDataUrls.delete(ann.id);
    if (takeList(data)) {
      renderCommentsSidebar();
      renderPageAnnotationOverlay(ann.page);
    }
    showStatus('Annotation deleted', 1800);
    return true;
  } catch (e) {
    showStatus(tr('Delete failed: {error}', { error: e.message }), 2400);
    return false;
  }
}

export async function clearSentAnnotations() {
  closeAnnContextMenu();
  const sent = state.annotations.filter(isSent);
  if (!sent.length) {
    showStatus('No green (done) annotations to clear', 1800);
    return;
  }
  try {
    const data = await callOrThrow('clear_annotations', { path: state.path, onlySent: true });
    for (const a of sent) state.thumbDataUrls.delete(a.id);
    if (takeList(data)) {
      renderCommentsSidebar();
      refreshAllPageAnnotationOverlays();
    }
    showStatus(tr('Cleared {n} green annotation(s)', { n: sent.length }), 2000);
  } catch (e) {
    showStatus(tr('Clear failed: {error}', { error: e.message }), 2400);
  }
}

// The footer's button: same call, failures ignored.
export async function clearSentQuietly() {
  if (!state.path) return;
  try {
    const data = await callOrThrow('clear_annotations', { path: state.path, onlySent: true });
    if (takeList(data)) {
      renderCommentsSidebar();
      refreshAllPageAnnotationOverlays();
    }
  } catch (_) { /* the footer button fails silently */ }
}

export function sendAnnotationsToAgent(items) {
  if (!isAiEnabledMode() || !Array.isArray(items) || !items.length || !state.path) return;
  if (!hasCommand('chat', 'triggerStandaloneAiEdit')) {
    showStatus('The AI chat is not available in this build', 2400);
    return;
  }
  callArea('chat', 'triggerStandaloneAiEdit', items);
}

export async function copyTextRobust(text) {
  const value = String(text ?? '');
  try {
    await globalThis.navigator.clipboard.writeText(value);
    return true;
  } catch (_) { /* fall back to the copy command */ }
  try {
    const doc = globalThis.document;
    const area = doc.createElement('textarea');
    area.value = value;
    area.setAttribute('readonly', '');
    Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' });
    doc.body.appendChild(area);
    area.select();
    const ok = doc.execCommand('copy');
    area.remove();
    return !!ok;
  } catch (_) {
    return false;
  }
}
