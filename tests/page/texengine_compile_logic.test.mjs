// The in-page compile's own logic: result mapping, asset bases and cache keys, the fetch with
// its cache, the pass loop, and the worker host's time-out and failure handling.
import test from 'node:test';
import assert from 'node:assert/strict';
import { buildWasmCompileResult, compiledPdfName, diagnosticItem, logTail } from '../../web/src/texengine/compile_result.js';
import {
  assetCacheKey, checkPackHash, createAssetFetcher, getWasmAssetBaseUrls, packAssetPath,
} from '../../web/src/texengine/assets.js';
import { runCompilePasses } from '../../web/src/texengine/compile_passes.js';
import { createWorkerHost, makeJobId } from '../../web/src/texengine/compile_worker.js';
import { parsePackIndex, resolveMissing } from '../../web/src/texengine/engine/wasmtex.js';
import { sha256Hex } from '../fixtures/texengine/fixtures.mjs';

test('diagnostics become drawer items', () => {
  const cases = [
    [{ severity: 'Error', file: './sec/a.tex', line: 7, message: 'Undefined control sequence' },
      { severity: 'error', file: 'sec/a.tex', line: 7, message: 'Undefined control sequence' }],
    [{ severity: 'ERROR', line: '3' }, { severity: 'error', file: 'main.tex', line: 3, message: '' }],
    [{ severity: 'warning', file: '', message: 'Overfull' }, { severity: 'warning', file: 'main.tex', line: 1, message: 'Overfull' }],
    [{ message: 'no severity', line: 0 }, { severity: 'warning', file: 'main.tex', line: 1, message: 'no severity' }],
    [{ severity: 'info', line: -4 }, { severity: 'warning', file: 'main.tex', line: 1, message: '' }],
    [{ severity: 'fatal', line: 'x' }, { severity: 'warning', file: 'main.tex', line: 1, message: '' }],
  ];
  for (const [d, want] of cases) assert.deepEqual(diagnosticItem(d, 'main.tex'), want);
});

test('the compile result: ok needs a PDF, no failure and no errors; errors and warnings split', () => {
  const pdf = new Uint8Array([37, 80, 68, 70]);
  const diag = [{ severity: 'error', line: 2, message: 'e1' }, { severity: 'warning', message: 'w1' }, { severity: 'Error', message: 'e2' }];
  const r = buildWasmCompileResult({ res: { status: 'success', diagnostics: diag }, pdf, log: 'L', durationMs: 1234 }, 'paper.tex');
  assert.deepEqual(r, {
    ok: false, engine: 'WASM (Tectonic/XeTeX)', mainTex: 'paper.tex', durationMs: 1234, logTail: 'L',
    errors: [{ severity: 'error', file: 'paper.tex', line: 2, message: 'e1' }, { severity: 'error', file: 'paper.tex', line: 1, message: 'e2' }],
    warnings: [{ severity: 'warning', file: 'paper.tex', line: 1, message: 'w1' }],
  });
  const okCases = [
    [{ res: { status: 'success' }, pdf }, true],
    [{ res: { status: 'success', diagnostics: [{ severity: 'warning' }] }, pdf }, true],
    [{ res: { status: 'failed' }, pdf }, false],
    [{ res: { status: 'success' }, pdf: new Uint8Array(0) }, false],
    [{ res: { status: 'success' }, pdf: null }, false],
  ];
  for (const [pass, ok] of okCases) assert.equal(buildWasmCompileResult(pass, 'main.tex').ok, ok);
  assert.equal(buildWasmCompileResult({ res: {} }, 'main.tex').durationMs, 0);
});

test('the log tail: the last 12000 code units of the log, else of the message', () => {
  const log = `${'a'.repeat(8000)}${'b'.repeat(12000)}`;
  assert.equal(logTail(log, 'm'), 'b'.repeat(12000));
  assert.equal(logTail('', 'the message'), 'the message');
  assert.equal(logTail(undefined, undefined), '');
});

test('the PDF name follows the main file', () => {
  const cases = [['main.tex', 'main.pdf'], ['chapters/Paper.TEX', 'Paper.pdf'], ['.tex', 'paper.pdf'], ['', 'paper.pdf'], ['notes', 'notes.pdf']];
  for (const [rel, name] of cases) assert.equal(compiledPdfName(rel), name);
});

test('asset bases: the collaboration setting first, trimmed, then the built-in base', () => {
  const cases = [
    [{ wasmAssetBaseUrl: '  http://127.0.0.1:9/wasm//  ' }, 'https://cdn.example/e/wasm', ['http://127.0.0.1:9/wasm', 'https://cdn.example/e/wasm']],
    [{ wasmAssetBaseUrl: '   ' }, 'https://cdn.example/e/wasm/', ['https://cdn.example/e/wasm']],
    [null, '', []],
    [{ wasmAssetBaseUrl: 'http://h/a' }, 'http://h/a/', ['http://h/a']],
  ];
  for (const [config, builtIn, want] of cases) assert.deepEqual(getWasmAssetBaseUrls(config, builtIn), want);
  assert.equal(assetCacheKey('packs/packs-index.json'), 'v0.1.7:packs/packs-index.json');
  assert.equal(packAssetPath('graphics'), 'packs/pack-graphics.tar.gz');
});

function fakeCache() {
  const map = new Map();
  return {
    map,
    idbGetBlob: async (k) => map.get(k) ?? null,
    idbPutBlob: async (k, v) => { map.set(k, v); return true; },
    idbDeleteBlob: async (k) => { map.delete(k); return true; },
  };
}

// routes: address → bytes or an HTTP status.
function fakeFetch(routes) {
  const calls = [];
  const fetch = async (url) => {
    calls.push(url);
    const r = routes[url];
    if (r === undefined) throw new TypeError('Failed to fetch');
    if (typeof r === 'number') return new Response('no', { status: r });
    return new Response(r);
  };
  return { fetch, calls };
}

test('fetching an asset: cache first, then each base in turn, the body cached under one key', async () => {
  const cache = fakeCache();
  const { fetch, calls } = fakeFetch({ 'http://a/x.bin': 404, 'http://b/x.bin': new Uint8Array([1, 2, 3]) });
  const status = [];
  const f = createAssetFetcher({ cache, fetch, getBases: () => ['http://a', 'http://b'], showStatus: (t, ms) => status.push([t, ms]) });
  assert.deepEqual(await f.fetchWasmAssetWithCache('x.bin', 'X'), new Uint8Array([1, 2, 3]));
  assert.deepEqual(calls, ['http://a/x.bin', 'http://b/x.bin']);
  assert.deepEqual(status, [['Downloading TeX asset (X)...', 8000], ['Downloading TeX asset (X)...', 8000]]);
  assert.deepEqual([...cache.map.keys()], ['v0.1.7:x.bin']);
  await f.fetchWasmAssetWithCache('x.bin', 'X');
  assert.equal(calls.length, 2, 'served from the cache');
  // An empty cached value does not count.
  cache.map.set('v0.1.7:x.bin', new Uint8Array(0));
  await f.fetchWasmAssetWithCache('x.bin', 'X');
  assert.equal(calls.length, 4);
});

test('fetching an asset fails with the last error, or names the path when there is no base', async () => {
  const { fetch } = fakeFetch({ 'http://a/y': 500, 'http://b/y': 503 });
  const f = createAssetFetcher({ cache: fakeCache(), fetch, getBases: () => ['http://a', 'http://b'], showStatus() {} });
  await assert.rejects(f.fetchWasmAssetWithCache('y', 'Y'), { message: 'HTTP 503' });
  const none = createAssetFetcher({ cache: fakeCache(), fetch, getBases: () => [], showStatus() {} });
  await assert.rejects(none.fetchWasmAssetWithCache('y', 'Y'), { message: 'Failed to fetch y' });
});

test('a pack that does not match its hash is neither used nor cached; a good base still serves it', async () => {
  const good = new Uint8Array([9, 9, 9]);
  const bad = new Uint8Array([6, 6, 6]);
  const pack = { id: 'p', hash: sha256Hex(good) };
  const verify = (bytes) => checkPackHash(bytes, pack.hash, pack.id);
  const cache = fakeCache();
  const tampered = createAssetFetcher({ cache, fetch: fakeFetch({ 'http://a/p': bad }).fetch, getBases: () => ['http://a'], showStatus() {} });
  await assert.rejects(tampered.fetchWasmAssetWithCache('p', 'p', { verify }), { message: 'TeX pack "p" does not match its index hash; it was not used.' });
  assert.equal(cache.map.size, 0);

  const fallback = createAssetFetcher({ cache, fetch: fakeFetch({ 'http://a/p': bad, 'http://b/p': good }).fetch, getBases: () => ['http://a', 'http://b'], showStatus() {} });
  assert.deepEqual(await fallback.fetchWasmAssetWithCache('p', 'p', { verify }), good);
  assert.deepEqual(cache.map.get('v0.1.7:p'), good);

  // A cached copy that no longer matches is dropped and fetched again.
  cache.map.set('v0.1.7:p', bad);
  assert.deepEqual(await fallback.fetchWasmAssetWithCache('p', 'p', { verify }), good);
  assert.deepEqual(cache.map.get('v0.1.7:p'), good);

  for (const hash of [`sha256:${sha256Hex(good)}`, sha256Hex(good).toUpperCase()]) await checkPackHash(good, hash, 'p');
  await assert.rejects(checkPackHash(good, '', 'p'));
});

const packIndex = parsePackIndex({
  version: 1,
  packs: ['keyval', 'graphics', 'tikz'].map((id) => ({
    id, label: id, description: '', packages: [], requires: id === 'graphics' ? ['keyval'] : [], optional: true, bytes: 1, hash: 'h',
  })),
  provides: { 'graphicx.sty': 'graphics', 'tikz.sty': 'tikz', 'keyval.sty': 'keyval' },
});

// A scripted engine: answers[i] is the missingFiles of pass i+1.
function scriptedPasses(answers, { indexError = null, failPack = null } = {}) {
  const seen = [];
  const fetched = [];
  return {
    seen,
    fetched,
    deps: {
      runPass: async (entry, files, packs) => {
        seen.push(packs.map((p) => p.id));
        return { res: { missingFiles: answers[seen.length - 1] || [] }, pass: seen.length };
      },
      getPackIndex: async () => { if (indexError) throw indexError; return packIndex; },
      fetchPack: async (p) => { fetched.push(p.id); if (p.id === failPack) throw new Error('refused'); return new Uint8Array([1]); },
      resolveMissing,
    },
  };
}

test('the pass loop: packs for missing files, at most three passes, stopping when nothing helps', async () => {
  const cases = [
    { name: 'clean first pass', answers: [[]], passes: [[]] },
    { name: 'a pack supplies the file', answers: [['graphicx.sty'], []], passes: [[], ['keyval', 'graphics']] },
    { name: 'still missing after three', answers: [['graphicx.sty'], ['tikz.sty'], ['zz.sty']],
      passes: [[], ['keyval', 'graphics'], ['keyval', 'graphics', 'tikz']] },
    { name: 'no pack provides it', answers: [['nothing.sty']], passes: [[]] },
    { name: 'the same file stays missing', answers: [['graphicx.sty'], ['graphicx.sty']], passes: [[], ['keyval', 'graphics']] },
    { name: 'bad index', answers: [['graphicx.sty']], passes: [[]], opts: { indexError: new Error('bad') } },
    { name: 'refused pack with nothing added', answers: [['tikz.sty']], passes: [[]], opts: { failPack: 'tikz' } },
    { name: 'refused pack after another was added', answers: [['graphicx.sty', 'tikz.sty'], []],
      passes: [[], ['keyval', 'graphics']], opts: { failPack: 'tikz' } },
  ];
  for (const c of cases) {
    const s = scriptedPasses(c.answers, c.opts);
    const last = await runCompilePasses('main.tex', [['main.tex', 'x']], s.deps);
    assert.deepEqual(s.seen, c.passes, c.name);
    assert.equal(last.pass, c.passes.length, c.name);
  }
});

test('job ids: "w_", the time, "_" and five base-36 characters', () => {
  assert.match(makeJobId(), /^w_\d+_[0-9a-z]{5}$/);
  assert.match(makeJobId(1700000000000), /^w_1700000000000_[0-9a-z]{5}$/);
});

class FakeWorker {
  static made = [];
  constructor(url, options) {
    this.url = url;
    this.options = options;
    this.sent = [];
    this.terminated = false;
    FakeWorker.made.push(this);
  }
  postMessage(msg) { this.sent.push(msg); }
  terminate() { this.terminated = true; }
  answer(data) { this.onmessage({ data: { id: this.sent.at(-1).id, ...data } }); }
}

function host(overrides = {}) {
  FakeWorker.made = [];
  const st = { worker: null, workerFailed: false, workerTimeoutMs: 50 };
  const h = createWorkerHost({
    wasmTexState: st,
    getModuleSource: () => 'export const TexEngine = {};',
    getWorkerCtor: () => FakeWorker,
    createObjectURL: (blob) => `blob:${blob.size}`,
    ...overrides,
  });
  return { st, h };
}

test('the worker host: one module worker, answers matched by job id, errors passed on', async () => {
  const { st, h } = host();
  const w = h.getOrCreateWasmWorker();
  assert.equal(h.getOrCreateWasmWorker(), w);
  assert.deepEqual(w.options, { type: 'module' });
  const run = h.postPass(w, { entry: 'main.tex' });
  w.onmessage({ data: { id: 'w_other', ok: true } }); // not ours: ignored
  w.answer({ ok: true, res: { status: 'success' }, pdf: null, log: 'L', durationMs: 5 });
  assert.deepEqual(await run, { ok: true, res: { status: 'success' }, pdf: null, log: 'L', durationMs: 5 });
  const failing = h.postPass(w, {});
  w.answer({ error: 'engine ABI 3 is not supported by this wrapper (expected 2)', badAsset: 'engine' });
  await assert.rejects(failing, (e) => e.message.startsWith('engine ABI 3') && e.badAsset === 'engine');
  assert.equal(st.workerFailed, false);
});

test('a worker that does not answer in time is terminated and replaced', async () => {
  const { st, h } = host();
  const w = h.getOrCreateWasmWorker();
  await assert.rejects(h.postPass(w, {}), { message: 'WASM compile worker timed out' });
  assert.equal(w.terminated, true);
  assert.equal(st.worker, null);
  assert.equal(st.workerFailed, false);
  const fresh = h.getOrCreateWasmWorker();
  assert.notEqual(fresh, w);
  const run = h.postPass(fresh, {});
  w.onmessage?.({ data: { id: fresh.sent[0].id, ok: true } }); // a late answer from the old worker is harmless
  fresh.answer({ ok: true, res: {}, log: '' });
  assert.equal((await run).ok, true);
});

test('a worker error event marks the worker failed and ends the pending pass at once', async () => {
  const { st, h } = host({ });
  st.workerTimeoutMs = 60000;
  const w = h.getOrCreateWasmWorker();
  const run = h.postPass(w, {});
  w.onerror({ message: 'import failed', preventDefault() {} });
  await assert.rejects(run, /WASM compile worker failed: import failed/);
  assert.equal(st.workerFailed, true);
  assert.equal(h.getOrCreateWasmWorker(), null);
});

test('no worker without a Worker constructor or the module text', () => {
  for (const overrides of [{ getWorkerCtor: () => undefined }, { getModuleSource: () => undefined },
    { getWorkerCtor: () => { return class { constructor() { throw new Error('blocked'); } }; } }]) {
    const { st, h } = host(overrides);
    assert.equal(h.getOrCreateWasmWorker(), null);
    assert.equal(st.workerFailed, true);
  }
});
