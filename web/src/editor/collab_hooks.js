// What the editor needs of collaboration rooms. Until a room is joined (the collaboration
// area fills `collabState`), these answer the plain single-author behaviour.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { CM6, state } from '../frame/state.js';
import { areas, callArea } from '../frame/areas.js';

const INERT_ROOM = Object.freeze({ connected: false });

// The collaboration area's room state, or an inert one while it has none.
export function collabState() {
  const s = areas.collab && areas.collab.collabState;
  return s && typeof s === 'object' ? s : INERT_ROOM;
}

export function roomJoined() {
  return !!collabState().connected;
}

// The room's shared text of `relPath`, or null outside a room.
export function roomText(relPath) {
  const room = collabState();
  if (!room.connected || !room.yfiles || typeof room.yfiles.get !== 'function') return null;
  const yText = room.yfiles.get(relPath);
  return yText ? yText : null;
}

// The plain undo history with its keys, while the collaboration area offers no room binding.
export function plainHistoryExtension() {
  if (!CM6.history || !CM6.keymap || !CM6.historyKeymap) return [];
  return [CM6.history(), CM6.keymap.of(CM6.historyKeymap)];
}

// The smallest single replacement that turns `oldText` into `newText`: common prefix and
// suffix are kept, so remote cursors and concurrent edits elsewhere survive.
export function minimalTextEdit(oldText, newText) {
  const a = String(oldText);
  const b = String(newText);
  let start = 0;
  const max = Math.min(a.length, b.length);
  while (start < max && a.charCodeAt(start) === b.charCodeAt(start)) start += 1;
  let endA = a.length;
  let endB = b.length;
  while (endA > start && endB > start && a.charCodeAt(endA - 1) === b.charCodeAt(endB - 1)) {
    endA -= 1;
    endB -= 1;
  }
  return { index: start, remove: endA - start, insert: b.slice(start, endB) };
}

export function applyRemoteTextDiffToYText(yText, text) {
  if (!yText) return;
  const edit = minimalTextEdit(yText.toString(), text);
  if (!edit.remove && !edit.insert) return;
  const apply = () => {
    if (edit.remove) yText.delete(edit.index, edit.remove);
    if (edit.insert) yText.insert(edit.index, edit.insert);
  };
  if (yText.doc && typeof yText.doc.transact === 'function') yText.doc.transact(apply, 'disk-sync');
  else apply();
}

function setShown(el, shown) {
  if (el) el.hidden = !shown;
}

// The owner's controls: Recompile, New file and History shown; Check and Propose hidden;
// Proposals only while some wait. Runs on every EVENTS.shareModeChanged.
export function applyShareModeControls() {
  const doc = globalThis.document;
  if (!doc) return;
  const byId = (id) => doc.getElementById(id);
  setShown(byId('btnCompile'), true);
  setShown(byId('btnNewTexFile'), true);
  setShown(byId('btnTexHistory'), true);
  setShown(byId('btnTestCompile'), false);
  setShown(byId('btnProposeEdit'), false);
  const count = Number(state.pendingProposalsCount) || 0;
  const btn = byId('btnProposals');
  if (btn) {
    btn.hidden = count <= 0;
    btn.style.display = count > 0 ? '' : 'none';
    btn.textContent = tr('Proposals ({n})', { n: count });
  }
}

export function getActiveCmCollabExtension() {
  const ext = callArea('collab', 'getActiveCmCollabExtension');
  return ext || plainHistoryExtension();
}

