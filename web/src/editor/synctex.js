// SyncTeX from both sides: the editor's line shown in the PDF, a PDF spot opened in the editor.
import { state, els, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { areas, callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/layout.js';
import { flashCmLine } from './core.js';
import { openTexFile } from './files.js';

const num = (v) => typeof v === 'number' && Number.isFinite(v);

// Where the viewer scrolls for a forward result: the page top plus the box's offset, 60 px
// below the viewer's top; the arrival band 6 px above the offset.
export function syncScrollPlan(res, scale, pageTop) {
  const point = num(res.v) ? res.v : (num(res.y) ? res.y : 0);
  const offset = Math.max(0, point * scale);
  return { scrollTop: Math.max(0, pageTop + offset - 60), bandTop: Math.max(0, offset - 6) };
}

async function showPane(name) {
  const layout = state.layout;
  if (layout && layout.visible && !layout.visible[name]) await toggleWorkspacePane(name, true);
}

function pageShell(page) {
  const rs = state.pageRenderState && state.pageRenderState.get(Number(page));
  return (rs && rs.shell) || null;
}

export async function jumpToSyncTexPoint(res) {
  if (!res || res.found !== true || !res.page) return;
  const shell = pageShell(res.page);
  const wrap = els.viewerWrap;
  if (!shell || !wrap) return;
  callArea('reader', 'pushBackHistory');
  const scale = Number(state.scale) || 1;
  const pageTop = shell.getBoundingClientRect().top - wrap.getBoundingClientRect().top + wrap.scrollTop;
  const plan = syncScrollPlan(res, scale, pageTop);
  wrap.scrollTo({ top: plan.scrollTop, behavior: 'instant' });
  state.currentPage = res.page;
  if (els.pageInput) els.pageInput.value = String(res.page);
  await callArea('reader', 'renderPageIfNeeded', res.page);
  const band = shell.ownerDocument.createElement('div');
  band.className = 'jump-flash';
  band.style.top = `${plan.bandTop}px`;
  shell.appendChild(band);
  setTimeout(() => band.remove(), 1550);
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

Object.assign(areas.editor, { triggerForwardSync, jumpToSyncTexPoint, triggerInverseSync });
