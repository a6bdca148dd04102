import test from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  normalizeNewFilePath, existingProjectFile, dropdownRows, fileToOpenAfterListing, classifyWriteAnswer,
} from '../../web/src/editor/file_rules.js';
import { syncTexPoint } from '../../web/src/editor/synctex.js';
import { pointScrollPlan } from '../../web/src/reader/page_layout.js';

// The editor picks the box of a forward result; the reader's scrollToPoint scales it and
// brings its top 60 px below the viewer's top, the band from 6 px above it to 2 px below.
const syncScrollPlan = (res, scale, pageTop) => {
  const spot = syncTexPoint(res);
  return pointScrollPlan(pageTop, Math.max(0, spot.y * scale), { margin: 60, lead: 6, height: spot.height * scale });
};
import { minimalTextEdit, applyRemoteTextDiffToYText } from '../../web/src/editor/collab_hooks.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const Y = createRequire(path.join(root, 'web/package.json'))('yjs');

const FILES = [{ relPath: 'main.tex' }, { relPath: 'ch/a.tex' }, { relPath: 'refs.bib' }];

test('new-file paths and existing names', () => {
  const cases = [['/chapters\\intro.tex', 'chapters/intro.tex'], ['  //a.tex ', 'a.tex'], ['   ', '']];
  for (const [input, want] of cases) assert.equal(normalizeNewFilePath(input), want, input);
  assert.equal(existingProjectFile(FILES, 'ch/a.tex').relPath, 'ch/a.tex');
  assert.equal(existingProjectFile(FILES, './refs.bib').relPath, 'refs.bib');
  assert.equal(existingProjectFile(FILES, 'ch/b.tex'), null);
});

test('dropdown rows mark the main file, the dirty open file and kept drafts', () => {
  const ed = { files: FILES, mainTex: 'main.tex', relPath: 'ch/a.tex', dirty: true };
  const rows = dropdownRows(ed, (rel) => rel === 'refs.bib');
  assert.deepEqual(rows.map((r) => [r.label, r.selected]), [['main.tex ★', false], ['ch/a.tex ●', true], ['refs.bib ●', false]]);
  assert.deepEqual(dropdownRows({ ...ed, dirty: false }).map((r) => r.label), ['main.tex ★', 'ch/a.tex', 'refs.bib']);
});

test('which file a fresh listing opens', () => {
  const cases = [
    [{ files: FILES, mainTex: 'main.tex', relPath: 'ch/a.tex' }, true, null],
    [{ files: FILES, mainTex: 'main.tex', relPath: 'gone.tex' }, true, 'main.tex'],
    [{ files: FILES, mainTex: 'main.tex', relPath: 'ch/a.tex' }, false, 'main.tex'],
    [{ files: FILES, mainTex: null, relPath: null }, false, 'main.tex'],
    [{ files: [{ relPath: 'z.tex' }], mainTex: null, relPath: null }, true, 'z.tex'],
    [{ files: [], mainTex: null, relPath: 'x.tex' }, true, ''],
  ];
  for (const [ed, keep, want] of cases) assert.equal(fileToOpenAfterListing(ed, keep), want, JSON.stringify([ed.relPath, keep]));
});

test('write answers', () => {
  assert.deepEqual(classifyWriteAnswer({ conflict: true, saved: false }, 'Save failed'), { kind: 'conflict' });
  assert.deepEqual(classifyWriteAnswer({ error: 'Unsupported file type: .docx' }, 'x'), { kind: 'error', text: 'Unsupported file type: .docx' });
  assert.deepEqual(classifyWriteAnswer(null, 'Save failed'), { kind: 'error', text: 'Save failed' });
  assert.equal(classifyWriteAnswer({ saved: true, hash: 'h' }, 'x').kind, 'saved');
});

test('forward sync scroll plan', () => {
  const cases = [
    // A heading whose box SyncTeX gives as v 428 (its bottom) and H 13: the box 415 to 428
    // is marked, not the line below v.
    [{ v: 428, height: 13, y: 425 }, 1, 0, { scrollTop: 415 - 60, bandTop: 409, bandHeight: 6 + 13 + 2 }],
    [{ v: 500, height: 20, y: 495 }, 1.5, 200, { scrollTop: 200 + 720 - 60, bandTop: 714, bandHeight: 6 + 30 + 2 }],
    // A box reaching above the page's top is cut at it.
    [{ v: 5, height: 12 }, 1, 0, { scrollTop: 0, bandTop: 0, bandHeight: 7 }],
    // Without a height there is no box: the spot is v, else y, with the band's own height.
    [{ v: 500, y: 10 }, 1.5, 200, { scrollTop: 200 + 750 - 60, bandTop: 744, bandHeight: null }],
    [{ y: 100, height: 0 }, 1, 0, { scrollTop: 40, bandTop: 94, bandHeight: null }],
    [{}, 2, 30, { scrollTop: 0, bandTop: 0, bandHeight: null }],
    [{ v: null, y: 'x' }, 1, 1000, { scrollTop: 940, bandTop: 0, bandHeight: null }],
  ];
  for (const [res, scale, top, want] of cases) assert.deepEqual(syncScrollPlan(res, scale, top), want, JSON.stringify(res));
});

test('a remote text becomes one minimal edit of the shared text', () => {
  const cases = [
    ['abcdef', 'abXYef', { index: 2, remove: 2, insert: 'XY' }],
    ['aaa', 'aaaa', { index: 3, remove: 0, insert: 'a' }],
    ['same', 'same', { index: 4, remove: 0, insert: '' }],
    ['', 'new', { index: 0, remove: 0, insert: 'new' }],
  ];
  for (const [a, b, want] of cases) assert.deepEqual(minimalTextEdit(a, b), want, `${a} -> ${b}`);
  const doc = new Y.Doc();
  const yText = doc.getText('f');
  yText.insert(0, 'Hello brave world');
  let transactions = 0;
  doc.on('afterTransaction', () => { transactions += 1; });
  applyRemoteTextDiffToYText(yText, 'Hello new world!');
  assert.equal(yText.toString(), 'Hello new world!');
  assert.equal(transactions, 1, 'one transaction for the whole change');
  applyRemoteTextDiffToYText(yText, 'Hello new world!');
  assert.equal(transactions, 1, 'no change, no transaction');
});
