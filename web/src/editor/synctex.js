// SyncTeX from both sides: the editor's line shown in the PDF, a PDF spot opened in the editor.
import { state, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/layout.js';
import { flashCmLine } from './core.js';
import { openTexFile } from './files.js';

const num = (v) => typeof v === 'number' && Number.isFinite(v);

// The spot a forward result names on its page, in points from the page's top-left: the
// box's top (v) when given, else its baseline (y).
export function syncTexPoint(res) {
  const y = num(res.v) ? res.v : (num(res.y) ? res.y : 0);
  return { x: num(res.h) ? res.h : 0, y };
}

async function showPane(name) {
  const layout = state.layout;
  if (layout && layout.visible && !layout.visible[name]) await toggleWorkspacePane(name, true);
}

// The reader shows the spot 60 px below its top with the arrival band, and records where
// the view was for Back.
export async function jumpToSyncTexPoint(res) {
  if (!res || res.found !== true || !res.page) return;
  const { x, y } = syncTexPoint(res);
  await callArea('reader', 'scrollToPoint', res.page, x, y, { flash: true, recordHistory: true, margin: 60 });
}

export async function triggerForwardSync(opts = {}) {
  const view = state.editor.cmView;
  if (!state.path || !state.editor.relPath || !view) return;
  try {
    let line = num(opts.line) && opts.line !== 0 ? opts.line : 0;
    let col = num(opts.col) ? opts.col : 0;
    if (!line) {
      const head = view.state.selection.main.head;
      const l = view.state.doc.lineAt(head);
      line = l.number;
      col = head - l.from + 1;
    }
    const res = toolData(await callTool('synctex_forward', {
      path: state.path, relPath: state.editor.relPath, line, column: col || 1,
    }));
    if (!res || res.found !== true) {
      showStatus((res && res.error) || 'No SyncTeX match (recompile first)', 2400);
      return;
    }
    await showPane('pdf');
    await jumpToSyncTexPoint(res);
    showStatus(`Synced to p. ${res.page}`, 1200);
  } catch (_) {
    showStatus('SyncTeX lookup failed', 2000);
  }
}

export async function triggerInverseSync(pageNum, xPt, yPt, hintText = '') {
  if (!state.path) return;
  try {
    const res = toolData(await callTool('synctex_inverse', {
      path: state.path, page: pageNum, x: xPt, y: yPt, hintText: hintText == null ? '' : String(hintText),
    }));
    if (!res || res.found !== true || !res.relPath) {
      showStatus((res && res.error) || 'No SyncTeX target here', 3200);
      return;
    }
    await showPane('code');
    await openTexFile(res.relPath);
    const line = Number(res.line) || 1;
    requestAnimationFrame(() => flashCmLine(line));
    showStatus(`${res.relPath}:${line}${res.fallback === 'text' ? ' (text match)' : ''}`, 1800);
  } catch (_) {
    showStatus('SyncTeX lookup failed', 2000);
  }
}

