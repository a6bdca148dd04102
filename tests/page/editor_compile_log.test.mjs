import test from 'node:test';
import assert from 'node:assert/strict';
import { docOf, JSDOM } from './editor_support.mjs';
import { describeCompileResult, problemsHtml, rawLogHtml } from '../../web/src/editor/compile_log.js';
import { compileDiagnosticsFor } from '../../web/src/editor/diagnostics.js';

const E = (file, line, message) => ({ file, line, message, severity: 'error' });
const W = (file, line, message) => ({ file, line, message, severity: 'warning' });

test('drawer texts for results', () => {
  const cases = [
    ['no result', null, 'Problems (0)', 'Logs', '', 'hint'],
    ['two errors, three warnings', { ok: false, engine: 'xelatex', durationMs: 1234, errors: [E('a.tex', 1, 'x'), E('a.tex', 2, 'y')], warnings: [W('a', 1, ''), W('b', 0, ''), W('c', 3, '')] },
      'Problems (5)', 'Logs (✕ 2)', 'xelatex failed (2 error(s), 1.2s)', 'rows'],
    ['missing compiler', { ok: false, error: 'xelatex not found', errors: [], warnings: [] }, 'Problems (0)', 'Logs (✕ 1)', 'xelatex not found', 'error'],
    ['clean', { ok: true, durationMs: 950, errors: [], warnings: [] }, 'Problems (0)', 'Logs ✓', 'pdflatex ✓ 0.9s', 'clean'],
    ['warnings only', { ok: true, engine: 'lualatex', durationMs: 2000, errors: [], warnings: [W('a', 1, 'w')] }, 'Problems (1)', 'Logs (⚠ 1)', 'lualatex ✓ 2.0s', 'rows'],
    ['silent failure', { ok: false, errors: [], warnings: [] }, 'Problems (0)', 'Logs (✕ 1)', 'pdflatex failed (0 error(s), 0.0s)', 'error'],
  ];
  for (const [name, res, tab, button, summary, kind] of cases) {
    const d = describeCompileResult(res);
    assert.deepEqual([d.problemsTab, d.logsButton.text, d.summary, d.problems.kind], [tab, button, summary, kind], name);
  }
});

test('problem rows: errors first, escaped, badges by severity', () => {
  const res = { ok: false, errors: [E('m.tex', 3, '<b>Undefined</b> \\foo')], warnings: [W('./m.tex', 0, 'w & x')] };
  const { window } = new JSDOM('<div id="b"></div>');
  const body = window.document.getElementById('b');
  body.innerHTML = problemsHtml(describeCompileResult(res).problems);
  const rows = [...body.querySelectorAll('button.diag-item')];
  assert.deepEqual(rows.map((r) => r.querySelector('.diag-badge').textContent), ['ERROR', 'WARNING']);
  assert.deepEqual(rows.map((r) => r.querySelector('.diag-loc').textContent), ['m.tex:3', './m.tex:0']);
  assert.equal(rows[0].querySelector('.diag-msg').textContent, '<b>Undefined</b> \\foo');
  assert.equal(body.querySelector('b'), null, 'message text is not markup');
  assert.ok(rows[1].querySelector('.diag-badge').classList.contains('warning'));
});

test('raw log falls back to the error, then to "(empty log)"', () => {
  const cases = [[{ logTail: 'L<1>' }, 'L<1>'], [{ error: 'E' }, 'E'], [{}, '(empty log)']];
  const { window } = new JSDOM('<div id="b"></div>');
  const body = window.document.getElementById('b');
  for (const [res, want] of cases) {
    body.innerHTML = rawLogHtml(describeCompileResult({ ok: false, ...res }).raw);
    assert.equal(body.querySelector('pre.raw-log').textContent, want);
  }
});

test('diagnostics keep the open file only and clamp the line', () => {
  const text = Array.from({ length: 120 }, (_, i) => `line ${i + 1}`).join('\n');
  const doc = docOf(text);
  const res = {
    errors: [E('./ch/a.tex', 500, 'far'), E('other.tex', 1, 'other'), E('ch/a.tex', 0, '')],
    warnings: [{ file: 'ch/a.tex', line: '7', message: 'w', severity: 'badbox' }],
  };
  const diags = compileDiagnosticsFor(res, 'ch/a.tex', doc);
  assert.deepEqual(diags.map((d) => [doc.lineAt(d.from).number, d.to - d.from, d.severity, d.message]), [
    [120, 'line 120'.length, 'error', 'far'],
    [1, 'line 1'.length, 'error', 'LaTeX diagnostic'],
    [7, 'line 7'.length, 'warning', 'w'],
  ]);
  assert.deepEqual(compileDiagnosticsFor(res, null, doc), []);
  assert.deepEqual(compileDiagnosticsFor(null, 'ch/a.tex', doc), []);
});
