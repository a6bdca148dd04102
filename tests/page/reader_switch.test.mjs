// Opening another PDF in the page: unsaved editor text is never dropped, a load during a
// load is ignored, and a failed reload leaves the open document in place.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { installDom, installFakeShell, webModule, REPO_ROOT } from './frame_dom.mjs';

const pane = fs.readFileSync(`${REPO_ROOT}/web/src/reader/pane.html`, 'utf8');
installDom(`<!doctype html><html><body><div id="statusPill"></div><div id="docTitle"></div>
  <section id="pdfPane">${pane}</section><div id="panelOutline"></div><div id="filesList"></div></body></html>`);

// jsdom draws nothing; the fake pages below never touch the context.
window.HTMLCanvasElement.prototype.getContext = () => ({});

// A stand-in for pdf.js: documents of one blank page, recording what was opened and destroyed.
const opened = [];
function fakeDoc(tag) {
  const page = {
    getViewport: ({ scale }) => ({ width: 600 * scale, height: 800 * scale, scale, convertToViewportPoint: (x, y) => [x, y] }),
    render: () => ({ promise: Promise.resolve() }),
    getTextContent: async () => ({ items: [] }),
    getAnnotations: async () => [],
  };
  return {
    tag, numPages: 1, destroyed: false,
    getPage: async () => page,
    getOutline: async () => [],
    destroy() { this.destroyed = true; return Promise.resolve(); },
  };
}
let failParse = false;
globalThis.__PDFJS__ = {
  getDocument: ({ data }) => {
    if (failParse) return { promise: Promise.reject(new Error('Invalid PDF structure.')) };
    const doc = fakeDoc(String.fromCharCode(...data.slice(0, 4)));
    opened.push(doc);
    return { promise: Promise.resolve(doc) };
  },
};

const reads = [];
installFakeShell({
  dispatch_tool: () => ({ structuredContent: { annotations: [] } }),
  open_external_url: () => null,
});
const { state } = await import(webModule('frame/state.js'));
const { areas } = await import(webModule('frame/areas.js'));
const viewer = await import(webModule('reader/viewer.js'));
const editorFiles = await import(webModule('editor/files.js'));

let readResult = null;
globalThis.__SHELL_READ_PDF__ = async (p) => {
  reads.push(p);
  if (readResult instanceof Error) throw readResult;
  return readResult || { bytes: new TextEncoder().encode(`${p.slice(1, 5)}-PDF`), totalSize: 9, mtime: 5, name: p.slice(1) };
};

beforeEach(() => {
  reads.length = 0;
  readResult = null;
  failParse = false;
  areas.editor = {};
});

async function openA() {
  await viewer.loadPdfFromPath('/aaaa.pdf');
  assert.equal(state.path, '/aaaa.pdf');
  reads.length = 0;
}

test('unsaved editor text that cannot be saved silently keeps the PDF from switching', async () => {
  await openA();
  Object.assign(state.editor, { dirty: true, relPath: 'main.tex', projectRoot: '/proj', files: [{ relPath: 'main.tex' }] });
  let asked = 0;
  areas.editor.saveTexFileSilently = async () => { asked += 1; return false; };
  await viewer.loadPdfFromPath('/bbbb.pdf');
  assert.equal(asked, 1);
  assert.deepEqual(reads, [], 'nothing was read');
  assert.equal(state.path, '/aaaa.pdf');
  assert.deepEqual([state.editor.dirty, state.editor.relPath, state.editor.projectRoot], [true, 'main.tex', '/proj']);
  assert.match(document.getElementById('statusPill').textContent, /main\.tex could not be saved/);
  assert.equal(state.loading, false);
  // An editor without a silent save counts as a failed save.
  delete areas.editor.saveTexFileSilently;
  assert.equal(await viewer.loadPdfFromBytes(new TextEncoder().encode('cccc'), { pdfPath: '/cccc.pdf' }), false);
  assert.equal(state.path, '/aaaa.pdf');
});

test('after a successful silent save the switch goes ahead and clears the old project', async () => {
  await openA();
  Object.assign(state.editor, { dirty: true, relPath: 'main.tex', projectRoot: '/proj' });
  areas.editor.saveTexFileSilently = async () => { state.editor.dirty = false; return true; };
  // The editor forgets the old project itself when the reader asks.
  areas.editor.clearProjectState = () => editorFiles.clearProjectState({ renderCompileDrawer: () => {} });
  await viewer.loadPdfFromPath('/bbbb.pdf');
  assert.deepEqual(reads, ['/bbbb.pdf']);
  assert.equal(state.path, '/bbbb.pdf');
  assert.deepEqual([state.editor.relPath, state.editor.projectRoot], [null, null]);
  assert.equal(opened.at(-2).destroyed, true, 'the previous document is destroyed');
});

test('a load while another runs is dropped', async () => {
  await openA();
  state.loading = true;
  await viewer.loadPdfFromPath('/bbbb.pdf');
  state.loading = false;
  assert.deepEqual(reads, []);
  assert.equal(state.path, '/aaaa.pdf');
});

test('a failed reload keeps the open document; a failed first load offers Retry', async () => {
  await openA();
  const doc = state.pdfDoc;
  failParse = true;
  await viewer.loadPdfFromPath('/aaaa.pdf', { preserveScroll: true });
  assert.equal(state.pdfDoc, doc);
  assert.equal(doc.destroyed, false);
  assert.equal(document.getElementById('statusPill').textContent, 'Reload failed');
  assert.ok(document.querySelector('.page-shell'), 'the pages stay');

  failParse = false;
  readResult = new Error('PDF not found.');
  const savedInvoke = globalThis.__SHELL_API__.core.invoke;
  globalThis.__SHELL_API__.core.invoke = async () => ({ isError: true, structuredContent: { error: 'PDF not found.' } });
  try {
    await viewer.loadPdfFromPath('/gone.pdf');
  } finally {
    globalThis.__SHELL_API__.core.invoke = savedInvoke;
  }
  const box = document.querySelector('#pagesColumn .center-state');
  assert.equal(box.querySelector('h3').textContent, 'Error loading PDF');
  assert.match(box.textContent, /PDF not found\./);
  assert.ok(box.querySelector('button').textContent === 'Retry');
  assert.equal(state.loading, false);
});
