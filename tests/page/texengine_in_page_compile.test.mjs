// The whole in-page compile on the script thread (node has no web Worker), with the stand-in
// engine and the published asset set served by an in-memory fetch.
import test from 'node:test';
import assert from 'node:assert/strict';
import { createInPageCompiler } from '../../web/src/texengine/in_page_compile.js';
import * as WASMTEX from '../../web/src/texengine/engine/wasmtex.js';
import { buildAssetSet, gzip, makeTar } from '../fixtures/texengine/fixtures.mjs';

const BASE = 'http://assets.test/wasm';

function page({ files = {}, openRel = 'main.tex', editorText = '', assets = buildAssetSet().files, collab = null,
  manifest = [{ relPath: 'fig.png', kind: 'binary' }, { relPath: 'x.tex', kind: 'text' }] } = {}) {
  const editor = { text: editorText };
  const fetched = [];
  const statuses = [];
  const shown = [];
  const tools = [];
  const state = {
    path: '/p/main.pdf',
    pdfDoc: null,
    editor: {
      mainTex: 'main.tex', relPath: openRel, lastCompile: null, logDrawerOpen: false, logTab: 'raw',
      files: Object.keys(files).map((relPath) => ({ relPath })),
    },
  };
  const counters = { drawer: 0, diagnostics: 0 };
  const compiler = createInPageCompiler({
    state,
    showStatus: (t, ms) => statuses.push([t, ms]),
    callTool: async (name, args) => {
      tools.push([name, args]);
      if (name === 'read_tex_file') return { structuredContent: { content: files[args.relPath] } };
      if (name === 'list_project_sync_manifest') return { structuredContent: { items: manifest } };
      if (name === 'read_project_asset') return { structuredContent: { dataB64: Buffer.from('PNG').toString('base64') } };
      if (name === 'stat_pdf') return { structuredContent: { exists: true, size: 4321, mtime: 1700000000.5 } };
      throw new Error(name);
    },
    base64ToBytes: (b64) => new Uint8Array(Buffer.from(b64, 'base64')),
    getWasmtex: () => WASMTEX,
    getModuleSource: () => undefined,
    getWorkerCtor: () => undefined,
    createObjectURL: () => 'blob:none',
    fetch: async (url) => {
      fetched.push(url.slice(BASE.length + 1));
      const bytes = assets.get(url.slice(BASE.length + 1));
      return bytes ? new Response(bytes) : new Response('missing', { status: 404 });
    },
    getIndexedDB: () => undefined,
    getCollabConfig: () => ({ wasmAssetBaseUrl: `${BASE}/` }),
    getCollabState: () => collab,
    collabFetchDecryptedAsset: async (sha) => (sha === 'sha-fig' ? new Uint8Array([1, 2]) : null),
    getEditorText: () => editor.text,
    renderCompileDrawer: () => counters.drawer++,
    applyCmDiagnostics: () => counters.diagnostics++,
    loadPdfFromBytes: async (bytes, options) => { shown.push({ bytes, options }); state.pdfDoc = {}; },
  });
  return { compiler, state, editor, fetched, statuses, shown, tools, counters, assets };
}

const MAIN = '\\documentclass{article}\n\\usepackage{graphicx}\nText';

test('a missing package is fetched with what it requires and the second pass shows the PDF', async () => {
  const p = page({ files: { 'main.tex': 'stale on disk', 'sec.tex': 'section' }, editorText: MAIN });
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: true });
  // No IndexedDB here, so the bundle is fetched for each pass; the module stays in memory.
  assert.deepEqual(p.fetched, ['tectonic_wasm.wasm', 'tectonic-bundle.tar.gz', 'packs/packs-index.json',
    'packs/pack-keyval.tar.gz', 'packs/pack-graphics.tar.gz', 'tectonic-bundle.tar.gz']);
  // The open file goes with the editor's text; others are read; binary assets are added.
  assert.deepEqual(p.tools.map(([n, a]) => [n, a.relPath ?? null]),
    [['read_tex_file', 'sec.tex'], ['list_project_sync_manifest', null], ['read_project_asset', 'fig.png'], ['stat_pdf', null]]);
  assert.deepEqual(p.tools[0][1], { path: '/p/main.pdf', relPath: 'sec.tex', includeSymbols: false });
  const lc = p.state.editor.lastCompile;
  assert.equal(lc.ok, true);
  assert.equal(lc.engine, 'WASM (Tectonic/XeTeX)');
  assert.equal(lc.mainTex, 'main.tex');
  assert.match(lc.logTail, /Output written on main\.pdf/);
  assert.equal(p.state.editor.logTab, 'raw', 'a clean compile leaves the drawer as it was');
  assert.deepEqual(p.counters, { drawer: 1, diagnostics: 1 });
  assert.equal(p.shown.length, 1);
  const { bytes, options } = p.shown[0];
  assert.equal(new TextDecoder().decode(bytes.subarray(0, 5)), '%PDF-');
  assert.equal(options.name, 'main.pdf');
  // The reader is given the file's own time and size, so the poll leaves the compiled PDF shown.
  assert.deepEqual([options.mtime, options.totalSize], [1700000000.5, 4321]);
  assert.equal(options.pdfPath, '/p/main.pdf');
  assert.equal(options.skipTexRefresh, true);
  assert.equal(options.preserveScroll, false);
  assert.match(p.statuses.at(-1)[0], /^⚡ Compiled in browser \(\d+\.\ds\)$/);

  // The second compile reuses the engine, which keeps the packs it was given: one pass.
  p.fetched.length = 0;
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: true });
  assert.deepEqual(p.fetched, ['tectonic-bundle.tar.gz']);
  assert.equal(p.shown.at(-1).options.preserveScroll, true);
  assert.equal(p.compiler.wasmTexState.workerFailed, true, 'no worker in node: the script thread ran');
});

test('a package that no pack provides ends after one pass with the engine\'s diagnostics', async () => {
  const p = page({ files: { 'main.tex': '' }, editorText: '\\documentclass{article}\n\n\\usepackage{nowhere}' });
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: false });
  assert.ok(p.fetched.includes('packs/packs-index.json'));
  assert.ok(!p.fetched.some((f) => f.startsWith('packs/pack-')));
  const lc = p.state.editor.lastCompile;
  assert.deepEqual(lc.errors, [{ severity: 'error', file: 'main.tex', line: 3, message: "File `nowhere.sty' not found." }]);
  assert.equal(p.state.editor.logDrawerOpen, true);
  assert.equal(p.state.editor.logTab, 'problems');
  assert.equal(p.shown.length, 0);
  assert.deepEqual(p.statuses.at(-1), ['Browser WASM compile failed — check Logs', 2800]);
});

test('a tampered pack is refused and the first pass\'s result is shown', async () => {
  const assets = buildAssetSet().files;
  assets.set('packs/pack-graphics.tar.gz', gzip(makeTar([['graphicx.sty', '%% not the published pack']])));
  const p = page({ files: { 'main.tex': '' }, editorText: MAIN, assets });
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: false });
  assert.deepEqual(p.state.editor.lastCompile.errors.map((e) => e.message), ["File `graphicx.sty' not found."]);
  assert.equal(p.shown.length, 0);
});

test('nothing to compile', async () => {
  const p = page({ files: {}, openRel: null, manifest: [] });
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: false });
  assert.deepEqual(p.statuses, [['No LaTeX files loaded for WASM compile', 2400]]);
  assert.deepEqual(p.fetched, []);
});

test('a crash inside the engine fails that compile; the next one gets a fresh engine', async () => {
  const p = page({ files: { 'main.tex': '' }, editorText: '\\documentclass{article}\n\\trap' });
  p.state.editor.lastCompile = 'previous';
  await assert.rejects(p.compiler.compileProjectInBrowserWasm(), WebAssembly.RuntimeError);
  assert.equal(p.compiler.wasmTexState.mainEngine, null);
  assert.equal(p.state.editor.lastCompile, 'previous', 'a failed compile leaves the drawer\'s result');
  p.editor.text = '\\documentclass{article}';
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: true });
});

test('an engine module that will not load is dropped, and the next compile downloads it again', async () => {
  const assets = buildAssetSet().files;
  const good = assets.get('tectonic_wasm.wasm');
  assets.set('tectonic_wasm.wasm', new Uint8Array([0, 97, 115, 109, 9, 9, 9, 9]));
  const p = page({ files: { 'main.tex': '' }, editorText: '\\documentclass{article}', assets });
  await assert.rejects(p.compiler.compileProjectInBrowserWasm(), WebAssembly.CompileError);
  assert.equal(p.compiler.wasmTexState.mainWasmBytes, null);
  assets.set('tectonic_wasm.wasm', good);
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: true });
  assert.equal(p.fetched.filter((f) => f === 'tectonic_wasm.wasm').length, 2);
});

test('in a collaboration room the project comes from the room', async () => {
  const collab = {
    connected: true,
    aesKey: {},
    yfiles: new Map([['main.tex', { toString: () => 'stale shared text' }], ['b.tex', { toString: () => 'B' }]]),
    yassets: new Map([['fig.png', { sha: 'sha-fig' }], ['cached.png', { sha: 'sha-mem' }], ['gone.png', { sha: 'sha-gone' }], ['nosha.png', {}]]),
    assetMemoryCache: new Map([['sha-mem', new Uint8Array([7])]]),
  };
  const p = page({ files: { 'main.tex': '' }, editorText: '\\documentclass{article}', collab });
  assert.deepEqual(await p.compiler.compileProjectInBrowserWasm(), { ok: true });
  assert.deepEqual(p.tools.map(([n]) => n), ['stat_pdf'], 'the project is not read from the back end while in a room');
});
