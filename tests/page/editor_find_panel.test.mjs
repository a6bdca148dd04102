// The editor's find panel count and the completion that follows an accepted reference
// command, on real CodeMirror states.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { cmState, REPO_ROOT_FOR_TESTS } from './editor_support.mjs';

const webRequire = createRequire(path.join(REPO_ROOT_FOR_TESTS, 'web/package.json'));
const cmSearch = webRequire('@codemirror/search');
globalThis.__CM6__ = { getSearchQuery: cmSearch.getSearchQuery, EditorState: cmState.EditorState };
const { searchCountLabel, countSearchMatches, COUNT_CAP } = await import('../../web/src/editor/find_panel.js');
const { reopensCompletion } = await import('../../web/src/editor/completion.js');
const { state: page } = await import('../../web/src/frame/state.js');

// A state whose search query is `search`, the selection at [from, to).
function stateWith(doc, search, { from = 0, to = from, ...opts } = {}) {
  const s = cmState.EditorState.create({ doc, extensions: [cmSearch.search()], selection: { anchor: from, head: to } });
  return s.update({ effects: cmSearch.setSearchQuery.of(new cmSearch.SearchQuery({ search, ...opts })) }).state;
}

test('the count: every match, and which one the selection is', () => {
  const doc = 'Lemma one. lemma two. LEMMA three. Lemmas.';
  const cases = [
    ['Lemma', {}, { from: 0, to: 5 }, { current: 1, total: 4, capped: false }],
    ['Lemma', {}, { from: 11, to: 16 }, { current: 2, total: 4, capped: false }],
    ['Lemma', { caseSensitive: true }, { from: 0 }, { current: 0, total: 2, capped: false }],
    ['Lemma', { wholeWord: true }, { from: 0, to: 5 }, { current: 1, total: 3, capped: false }],
    ['L.mma', { regexp: true }, { from: 22, to: 27 }, { current: 3, total: 4, capped: false }],
    ['nothing', {}, {}, { current: 0, total: 0, capped: false }],
    ['', {}, {}, { current: 0, total: 0, capped: false }],
    // A regular expression that does not compile counts nothing.
    ['(', { regexp: true }, {}, { current: 0, total: 0, capped: false }],
  ];
  for (const [search, opts, sel, want] of cases) {
    assert.deepEqual(countSearchMatches(stateWith(doc, search, { ...sel, ...opts })), want, `${search} ${JSON.stringify(opts)}`);
  }
  const many = stateWith('x '.repeat(COUNT_CAP + 50), 'x');
  assert.deepEqual(countSearchMatches(many), { current: 0, total: COUNT_CAP, capped: true });
});

test('the count label in both languages', () => {
  const cases = [
    [{ current: 2, total: 7 }, '2 of 7', '第 2 / 7 个'],
    [{ current: 0, total: 7 }, '7 matches', '7 个匹配'],
    [{ current: 0, total: 0 }, 'No matches', '无匹配'],
    [{ current: 3, total: COUNT_CAP, capped: true }, `3 of ${COUNT_CAP}+`, `第 3 / ${COUNT_CAP}+ 个`],
  ];
  try {
    for (const [count, en, zh] of cases) {
      page.uiLang = 'en';
      assert.equal(searchCountLabel(count), en);
      page.uiLang = 'zh';
      assert.equal(searchCountLabel(count), zh);
    }
  } finally {
    delete page.uiLang;
  }
});

test('accepting a reference, citation or file command offers what goes in its braces', () => {
  const cases = [
    ['See \\eqref{', true], ['See \\ref{', true], ['\\cref{', true], ['\\autoref{', true], ['\\cite{', true],
    ['\\citep{', true], ['\\input{', true], ['\\includegraphics[width=0.8\\textwidth]{', true],
    // Not a reference command, or not at its opening brace.
    ['\\section{', false], ['\\eqref{eq:1}', false], ['\\eqref', false], ['\\begin{', false], ['', false],
  ];
  for (const [before, want] of cases) assert.equal(reopensCompletion(before), want, before);
});
