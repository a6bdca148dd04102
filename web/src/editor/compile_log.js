// What the compile drawer shows for a result: a pure description, then its HTML.
// Every text taken from the result is escaped.
import { escapeHtml } from '../frame/state.js';

export const COMPILE_FAILED_DEFAULT = Object.freeze({ ok: false, error: 'Compile failed', errors: [], warnings: [] });

const list = (v) => (Array.isArray(v) ? v : []);

export function compileSeconds(res) {
  const ms = Number(res && res.durationMs);
  return (Number.isFinite(ms) ? ms / 1000 : 0).toFixed(1);
}

// {problemsTab, logsButton: {text, tone}, summary, raw, problems}; problems is one of
// {kind: 'hint'} | {kind: 'error', text} | {kind: 'clean', text} | {kind: 'rows', rows}.
export function describeCompileResult(res) {
  if (!res) {
    return { problemsTab: 'Problems (0)', logsButton: { text: 'Logs', tone: '' }, summary: '', raw: '', problems: { kind: 'hint' } };
  }
  const errors = list(res.errors);
  const warnings = list(res.warnings);
  const secs = compileSeconds(res);
  const engine = res.engine || 'pdflatex';
  let logsButton;
  let summary;
  if (res.ok === true) {
    logsButton = warnings.length
      ? { text: `Logs (⚠ ${warnings.length})`, tone: 'warn' }
      : { text: 'Logs ✓', tone: 'ok' };
    summary = `${engine} ✓ ${secs}s`;
  } else {
    logsButton = { text: `Logs (✕ ${errors.length || 1})`, tone: 'danger' };
    summary = res.error ? String(res.error) : `${engine} failed (${errors.length} error(s), ${secs}s)`;
  }
  const raw = res.logTail || res.error || '(empty log)';
  let problems;
  if (res.error && !errors.length) {
    problems = { kind: 'error', text: String(res.error) };
  } else if (!errors.length && !warnings.length && res.ok === true) {
    problems = { kind: 'clean', text: `Compiled cleanly with ${engine} in ${secs}s.` };
  } else if (!errors.length && !warnings.length) {
    // A failure without any recognisable message: say so rather than show an empty list.
    problems = { kind: 'error', text: `${engine} failed without a recognisable message — see Raw Log.` };
  } else {
    problems = { kind: 'rows', rows: [...errors, ...warnings].map(problemRow) };
  }
  return { problemsTab: `Problems (${errors.length + warnings.length})`, logsButton, summary, raw: String(raw), problems };
}

function problemRow(item) {
  const severity = String((item && item.severity) || 'warning');
  let line = Math.trunc(Number(item && item.line));
  if (!Number.isFinite(line) || line < 0) line = 0;
  return {
    file: String((item && item.file) || ''),
    line,
    severity,
    badgeClass: severity === 'error' ? 'error' : 'warning',
    message: String((item && item.message) || ''),
  };
}

export function problemsHtml(problems) {
  switch (problems.kind) {
    case 'hint':
      return '<div class="empty-hint">Click <b>▶ Recompile</b> (or press <b>Ctrl+S</b>) to compile LaTeX.</div>';
    case 'error':
      return `<div class="diag-item diag-static"><span class="diag-badge error">error</span><span class="diag-msg">${escapeHtml(problems.text)}</span></div>`;
    case 'clean':
      return `<div class="diag-clean">${escapeHtml(problems.text)}</div>`;
    default:
      return problems.rows.map((r, i) => (
        `<button type="button" class="diag-item" data-diag-index="${i}">`
        + `<span class="diag-badge ${r.badgeClass}">${escapeHtml(r.severity.toUpperCase())}</span>`
        + `<span class="diag-loc">${escapeHtml(`${r.file}:${r.line}`)}</span>`
        + `<span class="diag-msg">${escapeHtml(r.message)}</span></button>`
      )).join('');
  }
}

export function rawLogHtml(raw) {
  return `<pre class="raw-log">${escapeHtml(raw)}</pre>`;
}
