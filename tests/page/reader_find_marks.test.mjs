// Find highlights in a text layer: slices cut across spans and across earlier marks, the
// current match marked on every slice, and a clean layer after removal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom('<!doctype html><html><body><div id="pagesColumn"></div></body></html>');
globalThis.NodeFilter = window.NodeFilter;
installFakeShell({});
const { state } = await import(webModule('frame/state.js'));
const find = await import(webModule('reader/find_controller.js'));

function layer(spanTexts) {
  const shell = document.createElement('div');
  shell.className = 'page-shell';
  const tl = document.createElement('div');
  tl.className = 'textLayer';
  for (const t of spanTexts) {
    const s = document.createElement('span');
    s.textContent = t;
    tl.appendChild(s);
  }
  shell.appendChild(tl);
  document.getElementById('pagesColumn').replaceChildren(shell);
  state.pageRenderState.set(1, { shell, renderedScale: state.scale });
  return tl;
}

const marks = (tl) => [...tl.querySelectorAll('mark.pdf-find-hit')].map((m) => `${m.classList.contains('current') ? '*' : ''}${m.textContent}`);

test('a match across spans is marked in each span; the current one on all its slices', () => {
  const tl = layer(['The Ba', 'nach space and a banach', ' space.']);
  Object.assign(state.pdfFind, { open: true, query: 'banach space', caseSensitive: false, matches: [{ page: 1, occIdx: 0 }, { page: 1, occIdx: 1 }], activeIndex: 1 });
  find.applyPdfFindHighlightsToPage(1);
  assert.deepEqual(marks(tl), ['Ba', 'nach space', '*banach', '* space']);
  // Applying again replaces the marks rather than nesting them.
  state.pdfFind.activeIndex = 0;
  find.applyPdfFindHighlightsToPage(1);
  assert.deepEqual(marks(tl), ['*Ba', '*nach space', 'banach', ' space']);
  assert.equal(tl.textContent, 'The Banach space and a banach space.');
  find.clearAllPdfFindMarks();
  assert.deepEqual(marks(tl), []);
  assert.deepEqual([...tl.querySelectorAll('span')].map((s) => s.childNodes.length), [1, 1, 1], 'text nodes are joined again');
});

test('two matches in one span and nothing when the bar is closed or the page is undrawn', () => {
  const tl = layer(['aa aa aa']);
  Object.assign(state.pdfFind, { open: true, query: 'aa', caseSensitive: true, matches: [], activeIndex: -1 });
  find.applyPdfFindHighlightsToPage(1);
  assert.deepEqual(marks(tl), ['aa', 'aa', 'aa']);
  state.pdfFind.open = false;
  find.applyPdfFindHighlightsToPage(1);
  assert.deepEqual(marks(tl), []);
  state.pdfFind.open = true;
  state.pageRenderState.get(1).renderedScale = null;
  find.applyPdfFindHighlightsToPage(1);
  assert.deepEqual(marks(tl), []);
});
