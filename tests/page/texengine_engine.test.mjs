// The engine wrapper against the stand-in engine module and against tiny modules that
// misbehave one interface call at a time.
import test from 'node:test';
import assert from 'node:assert/strict';
import { TexEngine, EngineError, EnginePoisonedError } from '../../web/src/texengine/engine/wasmtex.js';
import { statusReason } from '../../web/src/texengine/engine/errors.js';
import { assembleWat, standinEngineBytes } from '../fixtures/texengine/fixtures.mjs';

const watString = (s) => s.replace(/\\/g, '\\5c').replace(/"/g, '\\22');

// A module answering each interface call with a fixed code.
function tinyEngine(o = {}) {
  const c = {
    version: 2, alloc: 'bump', compile: 0, result: '{"status":"ok","outputs":[]}', resultLen: null,
    addFile: 0, clearOutputs: 0, outputLen: -1, outputCopy: 0, ...o,
  };
  const len = c.resultLen ?? new TextEncoder().encode(c.result).length;
  const bump = '(local.set $p (global.get $heap)) (global.set $heap (i32.add (global.get $heap) (i32.add (local.get 0) (i32.const 8)))) (local.get $p)';
  // alloc: 'bump', or the size whose allocation fails.
  const alloc = c.alloc === 'bump'
    ? bump
    : `(if (i32.eq (local.get 0) (i32.const ${c.alloc})) (then (return (i32.const 0)))) ${bump}`;
  return assembleWat(`(module
    (memory (export "memory") 1)
    (global $heap (mut i32) (i32.const 4096))
    (data (i32.const 1024) "${watString(c.result)}")
    ${c.version === null ? '' : `(func (export "engine_abi_version") (result i32) (i32.const ${c.version}))`}
    (func (export "engine_alloc") (param i32) (result i32) (local $p i32) ${alloc})
    (func (export "engine_free") (param i32 i32))
    (func (export "engine_add_file") (param i32 i32 i32 i32) (result i32) (i32.const ${c.addFile}))
    (func (export "engine_clear_outputs") (result i32) (i32.const ${c.clearOutputs}))
    (func (export "engine_compile") (param i32 i32) (result i32) (i32.const ${c.compile}))
    (func (export "engine_result_ptr") (result i32) (i32.const 1024))
    (func (export "engine_result_len") (result i32) (i32.const ${len}))
    (func (export "engine_output_len") (param i32 i32) (result i32) (i32.const ${c.outputLen}))
    (func (export "engine_output_copy") (param i32 i32) (result i32) (i32.const ${c.outputCopy}))
    (func (export "__private_helper"))
    (func (export "tex_main")))`);
}

test('loading refuses modules that do not speak interface version 2', async () => {
  await assert.rejects(TexEngine.load(tinyEngine({ version: 3 })), {
    name: 'EngineError',
    message: 'engine ABI 3 is not supported by this wrapper (expected 2)',
  });
  const err = await TexEngine.load(tinyEngine({ version: null })).catch((e) => e);
  assert.ok(err instanceof EngineError);
  assert.match(err.message, /does not export the TeX engine interface/);
  // At most eight names, neither memory nor names beginning with "__".
  const listed = /it exports (.*)\)\./.exec(err.message)[1].split(', ');
  assert.deepEqual(listed, ['engine_alloc', 'engine_free', 'engine_add_file', 'engine_clear_outputs',
    'engine_compile', 'engine_result_ptr', 'engine_result_len', 'engine_output_len']);
  assert.doesNotMatch(err.message, /memory|__private_helper/);
  assert.match(err.message, /built from different source than this wrapper/);
});

test('loading accepts bytes, a compiled module and a fetch response', async () => {
  const bytes = standinEngineBytes();
  const sources = [bytes, await WebAssembly.compile(bytes),
    new Response(bytes, { headers: { 'content-type': 'application/wasm' } }),
    Promise.resolve(new Response(bytes, { headers: { 'content-type': 'application/wasm' } }))];
  for (const source of sources) {
    const engine = await TexEngine.load(source);
    assert.equal(engine.fileCount, 0);
  }
});

test('interface failures become EngineErrors with the operation and the reason', async (t) => {
  const cases = [
    { name: 'allocation failure', engine: { alloc: 5 }, run: (e) => e.addFile('a.tex', 'x'),
      message: 'could not allocate 5 bytes' },
    { name: 'add file refused', engine: { addFile: 3 }, run: (e) => e.addFile('a.tex', 'x'),
      message: 'could not add "a.tex": error 3', code: 3 },
    { name: 'add file bad pointer', engine: { addFile: -1 }, run: (e) => e.addFile('a.tex', 'x'),
      message: 'could not add "a.tex": invalid pointer or length', code: -1 },
    { name: 'clear outputs', engine: { clearOutputs: -7 }, run: (e) => e.clearOutputs(),
      message: 'could not clear the previous outputs: error -7', code: -7 },
    { name: 'rejected compile', engine: { compile: -3 }, run: (e) => e.compile({ entry: 'main.tex' }),
      message: 'compile request rejected: options JSON could not be parsed', code: -3 },
    { name: 'empty result', engine: { resultLen: 0 }, run: (e) => e.compile({ entry: 'main.tex' }),
      message: 'engine returned an empty result' },
    { name: 'output copy failure', engine: { outputLen: 5, outputCopy: -1 }, run: (e) => e.pdf(),
      message: 'could not read "main.pdf"' },
    { name: 'output allocation failure', engine: { outputLen: 5, alloc: 5 }, run: (e) => e.pdf('paper'),
      message: 'could not allocate 5 bytes for "paper.pdf"' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const engine = await TexEngine.load(tinyEngine(c.engine));
      assert.throws(() => c.run(engine), (err) => {
        assert.ok(err instanceof EngineError);
        assert.ok(!(err instanceof EnginePoisonedError));
        assert.equal(err.message, c.message);
        if (c.code !== undefined) assert.equal(err.code, c.code);
        return true;
      });
    });
  }
});

test('status -4 from any call means a poisoned engine', async () => {
  const compile = await TexEngine.load(tinyEngine({ compile: -4 }));
  assert.throws(() => compile.compile({ entry: 'main.tex' }), EnginePoisonedError);
  const add = await TexEngine.load(tinyEngine({ addFile: -4 }));
  assert.throws(() => add.addFile('a.tex', 'x'), (e) => e instanceof EnginePoisonedError && e.code === -4);
});

test('a failed compile with a negative code still answers its result', async () => {
  const engine = await TexEngine.load(tinyEngine({ compile: -1, result: '{"status":"failed","outputs":[]}' }));
  assert.deepEqual(engine.compile({ entry: 'main.tex' }), { status: 'failed', outputs: [] });
});

test('outputs: absent, empty', async () => {
  assert.equal((await TexEngine.load(tinyEngine({ outputLen: -1 }))).pdf(), undefined);
  assert.equal((await TexEngine.load(tinyEngine({ outputLen: -1 }))).log(), undefined);
  assert.deepEqual((await TexEngine.load(tinyEngine({ outputLen: 0 }))).pdf(), new Uint8Array(0));
});

test('status reasons', () => {
  const table = [
    [-1, 'invalid pointer or length'],
    [-2, 'argument was not valid UTF-8'],
    [-3, 'options JSON could not be parsed'],
    [-4, 'the engine is spent — a previous compile trapped and left it unusable'],
    [-9, 'error -9'],
  ];
  for (const [code, reason] of table) assert.equal(statusReason(code), reason);
});

async function standin(options) {
  const engine = await TexEngine.load(standinEngineBytes(), options);
  engine.addFile('article.cls', '%% class');
  return engine;
}

test('the stand-in runs its start-up and writes through the WASI output calls', async () => {
  const out = [];
  const err = [];
  const engine = await standin({ onStdout: (t) => out.push(t), onStderr: (t) => err.push(t) });
  assert.deepEqual(out, ['stand-in TeX engine ready\n']);
  engine.addFile('main.tex', '\\documentclass{article}\nHello');
  engine.compile({ entry: 'main.tex' });
  assert.deepEqual(err, ['stand-in TeX engine: compiling\n']);
});

test('file store: add, replace, count, remove, clear; empty data goes as (0, 0)', async () => {
  const engine = await standin();
  engine.addFiles({ 'a.tex': 'A', 'b.tex': new Uint8Array([1, 2]) });
  engine.addFiles(new Map([['c.tex', '']]));
  engine.addFile('a.tex', 'again');
  assert.equal(engine.fileCount, 4);
  assert.equal(engine.removeFile('b.tex'), true);
  assert.equal(engine.removeFile('b.tex'), false);
  assert.equal(engine.fileCount, 3);
  assert.throws(() => engine.addFile('', 'x'), { message: 'could not add "": invalid pointer or length' });
  engine.clearFiles();
  assert.equal(engine.fileCount, 0);
});

test('a compile writes the PDF and the log under the entry\'s job name', async () => {
  const engine = await standin();
  engine.addFile('paper.tex', '\\documentclass{article}\n\\warn{Overfull hbox}\ntext');
  const res = engine.compile({ entry: 'paper.tex', maxPasses: 3, synctex: true });
  assert.equal(res.status, 'success');
  assert.deepEqual(res.missingFiles, []);
  assert.deepEqual(res.outputs.map((o) => o.name), ['paper.pdf', 'paper.log']);
  assert.deepEqual(res.diagnostics, [{ severity: 'warning', file: 'paper.tex', line: 2, message: 'Overfull hbox' }]);
  assert.equal(engine.defaultJob, 'paper');
  const pdf = engine.pdf();
  assert.equal(new TextDecoder().decode(pdf.subarray(0, 8)), '%PDF-1.4');
  assert.match(engine.log(), /Output written on paper\.pdf/);
  assert.equal(engine.pdf('main'), undefined);
  engine.clearOutputs();
  assert.equal(engine.pdf(), undefined);
});

test('missing packages are reported with their lines and no PDF', async () => {
  const engine = await standin();
  engine.addFile('main.tex', '\\documentclass{article}\n\\usepackage{graphicx}\n\\usepackage{tikz}');
  const res = engine.compile({ entry: 'main.tex' });
  assert.equal(res.status, 'failed');
  assert.deepEqual(res.missingFiles, ['graphicx.sty', 'tikz.sty']);
  assert.deepEqual(res.diagnostics.map((d) => [d.severity, d.line, d.message]), [
    ['error', 2, "File `graphicx.sty' not found."],
    ['error', 3, "File `tikz.sty' not found."],
  ]);
  assert.equal(engine.pdf(), undefined);
  assert.match(engine.log(), /File `graphicx.sty' not found/);
});

test('options without an entry are rejected by the engine', async () => {
  const engine = await standin();
  assert.throws(() => engine.compile({}), { message: 'compile request rejected: options JSON could not be parsed' });
});

test('a trap inside the module leaves the instance poisoned', async () => {
  const engine = await standin();
  engine.addFile('main.tex', '\\trap');
  assert.throws(() => engine.compile({ entry: 'main.tex' }), WebAssembly.RuntimeError);
  assert.throws(() => engine.fileCount, (e) => e instanceof EnginePoisonedError && e.code === -4 &&
    e.message === 'the TeX engine is no longer usable: an earlier compile crashed inside the module. ' +
      'Load a new engine instance to continue.');
  assert.throws(() => engine.compile({ entry: 'main.tex' }), EnginePoisonedError);
});
