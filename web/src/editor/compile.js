// The compile entry point of the page, the compile button and the log drawer.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus } from '../frame/state.js';
import { callTool, toolData } from '../frame/app.js';
import { callArea } from '../frame/areas.js';
import { bindOnce } from '../frame/bind.js';
import { applyCmDiagnostics, flashCmLine } from './core.js';
import { openTexFile, saveCurrentTexFile } from './files.js';
import { COMPILE_FAILED_DEFAULT, describeCompileResult, problemsHtml, rawLogHtml, compileSeconds } from './compile_log.js';

const IDLE_LABEL = '▶ Recompile';

export function selectedTexEngine() {
  const sel = els.texEngineSelect;
  return (sel && sel.value) || 'auto';
}

export function reloadPdfKeepingScroll() {
  return callArea('reader', 'loadPdfFromPath', state.path, { preserveScroll: true });
}

export function renderCompileDrawer() {
  const ed = state.editor;
  const drawer = els.compileLogDrawer;
  if (drawer) drawer.classList.toggle('visible', !!ed.logDrawerOpen);
  if (els.tabLogProblems) els.tabLogProblems.classList.toggle('active', ed.logTab !== 'raw');
  if (els.tabLogRaw) els.tabLogRaw.classList.toggle('active', ed.logTab === 'raw');
  const d = describeCompileResult(ed.lastCompile);
  if (els.tabLogProblems) els.tabLogProblems.textContent = tr(d.problemsTab);
  if (els.compileSummaryText) {
    els.compileSummaryText.textContent = tr(d.summary);
    els.compileSummaryText.title = tr(d.summary);
  }
  const btn = els.btnToggleLogs;
  if (btn) {
    btn.textContent = tr(d.logsButton.text);
    btn.classList.remove('logs-ok', 'logs-warn', 'logs-danger');
    if (d.logsButton.tone) btn.classList.add(`logs-${d.logsButton.tone}`);
  }
  const body = els.compileLogBody;
  if (!body) return;
  if (ed.lastCompile && ed.logTab === 'raw') {
    body.innerHTML = rawLogHtml(d.raw);
    return;
  }
  body.innerHTML = tr(problemsHtml(d.problems));
  for (const el of body.querySelectorAll('.diag-badge, .diag-clean')) el.textContent = tr(el.textContent);
  if (d.problems.kind === 'error') for (const el of body.querySelectorAll('.diag-msg')) el.textContent = tr(el.textContent);
  if (d.problems.kind !== 'rows') return;
  body.querySelectorAll('button.diag-item').forEach((el) => {
    const row = d.problems.rows[Number(el.dataset.diagIndex)];
    el.addEventListener('click', () => jumpToProblem(row));
  });
}

async function jumpToProblem(row) {
  if (!row) return;
  const file = row.file.replace(/^\.\//, '');
  const listed = state.editor.files.some((f) => f && f.relPath === file);
  if (listed && file !== state.editor.relPath) await openTexFile(file);
  flashCmLine(row.line || 1);
}

function setCompileButton(busy, inPage) {
  const btn = els.btnCompile;
  if (!btn) return;
  btn.disabled = busy;
  btn.textContent = tr(busy ? (inPage ? '⚡ Compiling...' : 'Compiling...') : IDLE_LABEL);
}

// Shows a compile's result in the drawer and the editor; a failure opens the drawer on its
// problems. Also for the compile the back end ran while opening a source that made no PDF.
export function showCompileResult(result) {
  const ed = state.editor;
  ed.lastCompile = result && typeof result === 'object' ? result : { ...COMPILE_FAILED_DEFAULT, errors: [], warnings: [] };
  if (ed.lastCompile.ok !== true) {
    ed.logDrawerOpen = true;
    ed.logTab = 'problems';
  }
  renderCompileDrawer();
  applyCmDiagnostics();
}

export async function compileViaServerTool(engineName) {
  const ed = state.editor;
  let res = null;
  try {
    res = toolData(await callTool('compile_latex', { path: state.path, engine: engineName || 'auto' }));
  } catch (_) {
    res = null;
  }
  showCompileResult(res);
  const r = ed.lastCompile;
  if (r.pdfUpdated || r.ok === true) {
    if (r.ok === true) showStatus(`Compiled (${compileSeconds(r)}s)`, 2200);
    else showStatus('Compiled with errors', 2600);
    await reloadPdfKeepingScroll();
  } else {
    showStatus('Compile failed — see Logs', 2800);
  }
}

export async function compileCurrentProject() {
  const ed = state.editor;
  if (!state.path || ed.compiling) return;
  if (ed.dirty) {
    const saved = await saveCurrentTexFile({ silent: true });
    if (!saved) return;
  }
  const engine = selectedTexEngine();
  const inPage = engine === 'wasm';
  ed.compiling = true;
  setCompileButton(true, inPage);
  showStatus(inPage ? 'Compiling in browser (WebAssembly)...' : 'Compiling LaTeX...', 10000);
  try {
    if (inPage) await callArea('texengine', 'compileProjectInBrowserWasm');
    else await compileViaServerTool(engine);
  } catch (_) {
    showStatus('Compile error', 2400);
  } finally {
    ed.compiling = false;
    setCompileButton(false, inPage);
  }
}

export function handleEditorPrimarySaveOrPropose() {
  return compileCurrentProject();
}

export function bindCompileControls() {
  const ed = state.editor;
  const on = (el, fn) => bindOnce(el, 'click', fn);
  on(els.btnCompile, () => compileCurrentProject());
  on(els.btnToggleLogs, () => { ed.logDrawerOpen = !ed.logDrawerOpen; renderCompileDrawer(); });
  on(els.btnCloseLogDrawer, () => { ed.logDrawerOpen = false; renderCompileDrawer(); });
  on(els.tabLogProblems, () => { ed.logTab = 'problems'; renderCompileDrawer(); });
  on(els.tabLogRaw, () => { ed.logTab = 'raw'; renderCompileDrawer(); });
}

