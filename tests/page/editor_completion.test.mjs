import test from 'node:test';
import assert from 'node:assert/strict';
import { completionAt, cmAutocomplete } from './editor_support.mjs';
import {
  computeLatexCompletion, extractBufferLatexSymbols, findUnclosedEnvsBefore, makeLatexCompletionSource,
} from '../../web/src/editor/completion.js';
import { LATEX_CMDS, LATEX_ENVS } from '../../web/src/editor/latex_tables.js';

// Runs the real source on a real CodeMirror context; the cursor is at "|".
function complete(textWithCursor, env = {}, explicit = false) {
  const source = makeLatexCompletionSource(() => env, cmAutocomplete.snippetCompletion);
  return source(completionAt(textWithCursor, { explicit }));
}
const labelsOf = (res) => res.options.map((o) => o.label);

test('reference keys: buffer labels first, then project labels, each once; after a comma too', () => {
  const env = { projectLabels: ['eq:1', 'sec:intro'] };
  const text = '\\label{eq:1}\nSee \\ref{|';
  const res = complete(text, env);
  assert.deepEqual(labelsOf(res), ['eq:1', 'sec:intro']);
  assert.equal(res.from, text.indexOf('|'));
  assert.equal(res.options[0].detail, 'label');
  const multi = '\\cref{a,|';
  const r2 = complete(multi, env);
  assert.equal(r2.from, multi.indexOf('|'));
  assert.deepEqual(labelsOf(r2), ['eq:1', 'sec:intro']);
  assert.ok(r2.validFor.test('sec:x') && !r2.validFor.test('a,b') && !r2.validFor.test('a b'));
});

test('contexts that fall through or answer nothing', () => {
  const cases = [
    ['\\cite{|', { bibKeys: [] }, false],
    ['\\ref{|', {}, false],
    ['plain text|', {}, false],
    ['\\|', {}, false],
  ];
  for (const [text, env, explicit] of cases) assert.equal(complete(text, env, explicit), null, text);
  // A lone backslash completes when asked for explicitly.
  assert.equal(labelsOf(complete('\\|', {}, true)).length, LATEX_CMDS.length);
});

test('citations and project files', () => {
  const cite = complete('\\citep{knuth,|', { bibKeys: ['knuth', 'lamport', 'knuth'] });
  assert.deepEqual(labelsOf(cite), ['knuth', 'lamport']);
  assert.equal(cite.options[0].type, 'constant');
  const env = { files: [{ relPath: 'main.tex' }, { relPath: '' }, { relPath: 'ch/a.tex' }], workspaceFiles: [{ relPath: 'ch/a.tex' }, { relPath: 'fig.tikz' }] };
  for (const text of ['\\input{|', '\\include{ch|', '\\includegraphics[width=2cm]{|']) {
    const res = complete(text, env);
    assert.deepEqual(labelsOf(res), ['main.tex', 'ch/a.tex', 'fig.tikz'], text);
    assert.equal(res.from, text.indexOf('{') + 1, text);
  }
});

test('\\begin{ offers local theorem names then the table, each as a closing snippet', () => {
  const text = '\\newtheorem{thm}{Theorem}\n\\newtheorem{lemma}{Lemma}\n\\begin{th|';
  const res = complete(text);
  assert.deepEqual(labelsOf(res).slice(0, 3), ['thm', 'lemma', 'theorem']);
  assert.equal(labelsOf(res).length, 1 + LATEX_ENVS.length);
  assert.equal(res.from, text.lastIndexOf('{th') + 1);
  assert.equal(typeof res.options[0].apply, 'function', 'snippet option');
  assert.ok(res.validFor.test('align*') && !res.validFor.test('a}'));
});

test('\\end{ puts the innermost open environment first', () => {
  const res = complete('\\begin{itemize}\n\\begin{proof}\n\\end{|');
  assert.equal(res.options[0].label, 'proof');
  assert.equal(res.options[0].detail, 'close unclosed');
  assert.equal(res.options[0].boost, 99);
  assert.equal(res.options[1].label, 'itemize');
  assert.equal(res.options[1].detail, 'env');
  assert.equal(res.options[0].apply, 'proof}');
  const closed = complete('\\begin{a}\\begin{b}\\end{a}\n\\end{|');
  assert.ok(closed.options.every((o) => o.detail === 'env'));
  assert.equal(closed.options[0].label, LATEX_ENVS[0]);
});

test('findUnclosedEnvsBefore', () => {
  const cases = [
    ['\\begin{a}\\begin{b}', ['a', 'b']],
    ['\\begin{a}\\begin{b}\\end{a}', []],
    ['\\begin{a}\\end{x}\\begin{b}\\end{b}', ['a']],
    ['\\end{a}\\begin{a}', ['a']],
    ['', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(findUnclosedEnvsBefore(text), want, text);
});

test('local macros: templates by argument count, first definition wins, built-ins kept', () => {
  const text = '\\newcommand{\\R}[2]{x}\n\\renewcommand{\\R}{y}\n\\newcommand*{\\frac}[1]{z}\n'
    + '\\providecommand{\\Zz}[9]{q}\n\\DeclareMathOperator*{\\Hom}{Hom}\n\\DeclareMathOperator{\\R}{R}\n';
  const sym = extractBufferLatexSymbols(text);
  assert.deepEqual(sym.cmds.map((c) => [c.label, c.detail, c.template]), [
    ['\\R', 'local macro', '\\R{#{1}}{#{2}}'],
    ['\\frac', 'local macro', '\\frac{#{1}}'],
    ['\\Zz', 'local macro', '\\Zz{#{1}}{#{2}}{#{3}}{#{4}}{#{5}}{#{6}}'],
    ['\\Hom', 'local operator', undefined],
  ]);
  const res = computeLatexCompletion('\\R', text.length + 2, `${text}\\R`, {});
  const labels = res.options.map((o) => o.label);
  assert.equal(labels.filter((l) => l === '\\frac').length, 1);
  assert.equal(res.options.find((o) => o.label === '\\frac').detail, 'fraction');
  assert.deepEqual(labels.slice(LATEX_CMDS.length), ['\\R', '\\Zz', '\\Hom']);
  assert.equal(res.options.find((o) => o.label === '\\R').template, '\\R{#{1}}{#{2}}');
});

test('labels need a key without spaces; the command context starts at the backslash', () => {
  assert.deepEqual(extractBufferLatexSymbols('\\label{a b}\\label{}\\label{ok}\\label{ok}').labels, ['ok']);
  const text = 'x $\\alp|';
  const res = complete(text);
  assert.equal(res.from, text.indexOf('\\'));
  const alpha = res.options.find((o) => o.label === '\\alpha');
  assert.equal(alpha.detail, 'Greek');
  assert.ok(res.validFor.test('\\alpha') && !res.validFor.test('\\alpha{'));
});

test('the command table holds its rows and snippets', () => {
  assert.equal(LATEX_CMDS.length, 197);
  assert.equal(LATEX_CMDS.filter((c) => c.template).length, 85);
  assert.equal(new Set(LATEX_CMDS.map((c) => c.label)).size, 197);
  assert.equal(LATEX_ENVS.length, 53);
});
