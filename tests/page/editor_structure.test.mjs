import test from 'node:test';
import assert from 'node:assert/strict';
import { docOf, cmState, cmLanguage } from './editor_support.mjs';
import { latexFoldRange, beginLineClosing, enterBeginHelper, createLatexFoldService } from '../../web/src/editor/structure.js';

// Folds as [fromLine, toLine] pairs so the table reads like the text.
function foldLines(text, lineNo) {
  const doc = docOf(text);
  const r = latexFoldRange(doc, lineNo);
  if (!r) return null;
  assert.equal(r.from, doc.line(lineNo).to, 'a fold starts at the end of its line');
  return [lineNo, doc.lineAt(r.to).number, r.to === doc.lineAt(r.to).to];
}

const SECTIONS = [
  '\\section{A}', 'a', '\\subsection{A.1}', 'b', '\\section*{B}', 'c', '\\chapter{C}', 'd', '\\end{document}', 'e',
].join('\n');
const NESTED = ['\\begin{itemize}', '\\begin{itemize}', 'x', '\\end{itemize}', '\\end{itemize}', 'after'].join('\n');

test('fold ranges of headings and environments', () => {
  const cases = [
    ['section folds to before the next section, past a subsection', SECTIONS, 1, [1, 4, true]],
    ['subsection stops at the next section', SECTIONS, 3, [3, 4, true]],
    ['starred section', SECTIONS, 5, [5, 6, true]],
    ['chapter stops before \\end{document}', SECTIONS, 7, [7, 8, true]],
    ['plain line', SECTIONS, 2, null],
    ['nested environment of the same name', NESTED, 1, [1, 5, true]],
    ['inner environment', NESTED, 2, [2, 4, true]],
    ['begin and end on one line', '\\begin{x} y \\end{x}\nz', 1, null],
    ['heading with nothing after it', '\\section{A}\n\\section{B}', 1, null],
    ['heading at the end of the text', '\\section{A}', 1, null],
    ['unclosed environment falls back to heading rules', '\\begin{a}\nb', 1, null],
    ['indented heading', '  \\subsubsection{x}\ny\n\\subsection{z}', 1, [1, 2, true]],
  ];
  for (const [name, text, line, want] of cases) assert.deepEqual(foldLines(text, line), want, name);
});

test('the fold service answers through CodeMirror', () => {
  const CM = { foldService: cmLanguage.foldService };
  const state = cmState.EditorState.create({ doc: NESTED, extensions: [createLatexFoldService(CM)] });
  const r = cmLanguage.foldable(state, 0, state.doc.line(1).to);
  assert.deepEqual(r, { from: state.doc.line(1).to, to: state.doc.line(5).to });
  assert.equal(createLatexFoldService({}), null);
});

test('beginLineClosing', () => {
  const cases = [
    ['  \\begin{proof}', 'next', { insert: '\n    \n  \\end{proof}', cursor: 5 }],
    ['\\begin{align*}  ', undefined, { insert: '\n  \n\\end{align*}', cursor: 3 }],
    ['  \\begin{proof}', '  \\end{proof}', null],
    ['x \\begin{proof}', '', null],
    ['\\begin{proof} text', '', null],
    ['\\begin{}', '', null],
  ];
  for (const [line, next, want] of cases) assert.deepEqual(beginLineClosing(line, next), want, line);
});

// A stand-in view: the helper only reads state and dispatches.
function fakeView(text, cursor) {
  const view = {
    state: cmState.EditorState.create({ doc: text, selection: { anchor: cursor } }),
    dispatch(spec) { view.state = view.state.update(spec).state; },
  };
  return view;
}

test('Enter at the end of a \\begin line closes the environment and keeps the cursor inside', () => {
  const text = 'a\n  \\begin{proof}\nb';
  const view = fakeView(text, text.indexOf('}') + 1);
  assert.equal(enterBeginHelper(view), true);
  assert.equal(view.state.doc.toString(), 'a\n  \\begin{proof}\n    \n  \\end{proof}\nb');
  const head = view.state.selection.main.head;
  assert.equal(view.state.doc.lineAt(head).number, 3);
  assert.equal(head, view.state.doc.line(3).to);
  // Mid-line or with the end already present, Enter is left to the default binding.
  assert.equal(enterBeginHelper(fakeView(text, 5)), false);
  assert.equal(enterBeginHelper(fakeView('\\begin{x}\n\\end{x}', 9)), false);
});
