import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  groupPdfItemsByRoot, buildPathTree, sortedFiles, sortedFolders, computeFileGroups,
  parseHiddenSubfoldersMap, hiddenSetFor, withHiddenFolder, withoutHiddenGroup,
} from '../../web/src/reader/file_tree.js';
import { commonAncestorSlashDir, normalizeSlashPath, getParentSlashDir } from '../../web/src/reader/paths.js';

const pdf = (path, size = 10) => ({ path, name: path.split(/[\\/]/).pop(), size });
const summary = (groups) => groups.map((g) => ({ title: g.title, full: g.fullTitle, rels: g.entries.map((e) => e.relPath) }));

test('groupPdfItemsByRoot clusters by drive and first folder and titles by the last two segments', () => {
  const cases = [
    {
      name: 'two drives',
      pdfs: [pdf('C:\\Users\\me\\papers\\a.pdf'), pdf('C:\\Users\\me\\papers\\old\\b.pdf'), pdf('D:\\lit\\c.pdf')],
      want: [
        { title: '\u2026/me/papers', full: 'C:/Users/me/papers', rels: ['a.pdf', 'old/b.pdf'] },
        { title: 'D:/lit', full: 'D:/lit', rels: ['c.pdf'] },
      ],
    },
    { name: 'single deep pdf', pdfs: [pdf('C:\\x\\y\\z\\p.pdf')], want: [{ title: '\u2026/y/z', full: 'C:/x/y/z', rels: ['p.pdf'] }] },
    {
      name: 'repeats dropped, case ignored, first spelling wins',
      pdfs: [pdf('/home/Ann/A/x.pdf'), pdf('/HOME/ann/a/X.PDF'), pdf('/home/ann/a/b/y.pdf')],
      want: [{ title: '\u2026/Ann/A', full: '/home/Ann/A', rels: ['x.pdf', 'b/y.pdf'] }],
    },
    { name: 'file at the root', pdfs: [pdf('r.pdf')], want: [{ title: 'PDFs', full: '', rels: ['r.pdf'] }] },
  ];
  for (const c of cases) assert.deepEqual(summary(groupPdfItemsByRoot(c.pdfs)), c.want, c.name);
});

test('path helpers normalise separators and find common ancestors case-insensitively', () => {
  assert.equal(normalizeSlashPath('C:\\a\\b\\'), 'C:/a/b');
  assert.equal(getParentSlashDir('/x/y/z.pdf'), '/x/y');
  assert.equal(getParentSlashDir('z.pdf'), '');
  assert.equal(commonAncestorSlashDir(['/a/B/c', '/a/b/d', '/A/b']), '/a/B');
  assert.equal(commonAncestorSlashDir(['C:/a', 'D:/a']), '');
});

test('buildPathTree makes each folder once and sorts main, sources, PDFs, then names', () => {
  const tree = buildPathTree([
    { relPath: '\\ch\\b.tex', name: 'b.tex', kind: 'tex', fileInfo: {} },
    { relPath: 'ch/a.tex', name: 'a.tex', kind: 'tex', fileInfo: {} },
    { relPath: 'z.pdf', name: 'z.pdf', kind: 'pdf' },
    { relPath: 'refs.bib', name: 'refs.bib', kind: 'tex', fileInfo: {} },
    { relPath: 'main.tex', name: 'main.tex', kind: 'tex', fileInfo: { isMain: true } },
    { relPath: '', name: 'loose.pdf', kind: 'pdf' },
    { relPath: 'ch/fig/f.pdf', name: 'f.pdf', kind: 'pdf' },
  ]);
  assert.deepEqual(sortedFolders(tree).map((f) => f.path), ['ch']);
  assert.deepEqual(sortedFiles(tree).map((f) => f.name), ['main.tex', 'refs.bib', 'loose.pdf', 'z.pdf']);
  const ch = tree.folders.get('ch');
  assert.deepEqual(sortedFiles(ch).map((f) => f.name), ['a.tex', 'b.tex']);
  assert.equal(ch.folders.get('fig').path, 'ch/fig');
});

test('computeFileGroups picks the workspace, the read list or the project with other PDFs', () => {
  const ws = { path: '/w/Proj', name: 'Proj', texFiles: [{ relPath: 'main.tex', name: 'main.tex' }, { relPath: '', name: 'x' }] };
  const pdfs = [pdf('/w/proj/out/main.pdf'), pdf('/elsewhere/q.pdf'), pdf('/w/Proj/main.tex')];
  const inWs = computeFileGroups({ workspaceMode: 'latex', workspaceFolder: ws, pdfs, editor: {} });
  assert.equal(inWs.groups.length, 1);
  assert.deepEqual(inWs.groups[0].entries.map((e) => e.relPath), ['main.tex', 'out/main.pdf']);
  assert.equal(inWs.groups[0].title, 'Proj (Source & PDF)');
  assert.equal(inWs.groups[0].key, 'ws_/w/proj');
  assert.equal(inWs.groups[0].newFile, true);

  const readWs = computeFileGroups({ workspaceMode: 'read', workspaceFolder: ws, pdfs, editor: {} });
  assert.deepEqual(readWs.groups[0].entries.map((e) => e.relPath), ['out/main.pdf', 'main.tex']);
  assert.equal(readWs.groups[0].title, 'Proj');
  assert.equal(readWs.groups[0].newFile, false);

  const emptyWs = computeFileGroups({ workspaceMode: 'read', workspaceFolder: { path: '/e', name: '' }, pdfs: [], editor: {} });
  assert.deepEqual(emptyWs.empty, { before: 'No PDF files found in ', bold: 'folder', after: '.' });

  const read = computeFileGroups({ workspaceMode: 'read', pdfs: [pdf('/a/b/x.pdf'), pdf('/c/d/y.pdf')], editor: {} });
  assert.deepEqual(read.groups.map((g) => g.key), ['read_0_/a/b', 'read_1_/c/d']);
  assert.match(computeFileGroups({ workspaceMode: 'read', pdfs: [], editor: {} }).empty.before, /Enter a local path/);

  // Project mode: the open PDF is added when missing; PDFs outside the root go to "other".
  const proj = computeFileGroups({
    workspaceMode: 'latex', path: '/p/paper/paper.pdf', name: 'paper.pdf', pdfDoc: {}, pdfs: [pdf('/q/r/other.pdf')],
    editor: { projectRoot: '/p/paper', projectRootName: 'paper', files: [{ relPath: 'paper.tex', name: 'paper.tex', isMain: true }] },
  });
  assert.deepEqual(proj.groups.map((g) => [g.key, g.entries.map((e) => e.relPath)]), [
    ['proj_/p/paper', ['paper.tex', 'paper.pdf']], ['other_0_/q/r', ['other.pdf']],
  ]);
  assert.equal(proj.needsProjectRefresh, false);
  // A source whose PDF is not built yet: the path names no file, so nothing lists it.
  const unbuilt = computeFileGroups({
    workspaceMode: 'latex', path: '/p/paper/paper.pdf', name: 'paper.pdf', pdfDoc: null, pdfs: [],
    editor: { projectRoot: '/p/paper', projectRootName: 'paper', files: [{ relPath: 'paper.tex', name: 'paper.tex', isMain: true }] },
  });
  assert.deepEqual(unbuilt.groups.map((g) => g.entries.map((e) => e.relPath)), [['paper.tex']]);
  const noRoot = computeFileGroups({ workspaceMode: 'latex', path: '/p/x/a.pdf', name: 'a.pdf', pdfDoc: {}, pdfs: [], editor: {} });
  assert.equal(noRoot.needsProjectRefresh, true);
  assert.equal(noRoot.groups[0].title, 'x (Source & PDF)');
});

test('the hidden-subfolder map reads anything but an object as empty and is kept per group', () => {
  for (const raw of [null, '', 'not json', '[1,2]', '5', 'null']) assert.deepEqual(parseHiddenSubfoldersMap(raw), {}, String(raw));
  let map = parseHiddenSubfoldersMap('{"g1":["old",3],"g2":"x"}');
  assert.deepEqual([...hiddenSetFor(map, 'g1')], ['old']);
  assert.deepEqual([...hiddenSetFor(map, 'g2')], []);
  map = withHiddenFolder(map, 'g1', 'old');
  map = withHiddenFolder(map, 'g1', 'new/sub');
  assert.deepEqual(map.g1, ['old', 'new/sub']);
  assert.deepEqual(withoutHiddenGroup(map, 'g1'), { g2: 'x' });
});
