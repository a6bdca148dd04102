// SyncTeX from both sides: the editor's line shown in the PDF, a PDF spot opened in the editor.
import { state, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/workspace_requests.js';
import { flashCmLine } from './core.js';
import { openTexFile } from './files.js';

const num = (v) => typeof v === 'number' && Number.isFinite(v);

// The box a forward result names on its page, in points from the page's top-left. SyncTeX
// gives the box's bottom (v: baseline plus depth) and its whole height (H), so the box is
// v - H to v; without a height the spot is v, else the baseline y, with no box.
export function syncTexPoint(res) {
  const x = num(res.h) ? res.h : 0;
  if (num(res.v) && num(res.height) && res.height > 0) {
    const top = Math.max(0, res.v - res.height);
    return { x, y: top, height: res.v - top };
  }
  return { x, y: num(res.v) ? res.v : (num(res.y) ? res.y : 0), height: 0 };
}

async function showPane(name) {
  const layout = state.layout;
  if (layout && layout.visible && !layout.visible[name]) await toggleWorkspacePane(name, true);
}

// The reader shows the box 60 px below its top, the lines above it for context, with the
// arrival band over the box, and records where the view was for Back.
export async function jumpToSyncTexPoint(res) {
  if (!res || res.found !== true || !res.page) return;
  const { x, y, height } = syncTexPoint(res);
  await callArea('reader', 'scrollToPoint', res.page, x, y, { flash: true, recordHistory: true, margin: 60, height });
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

