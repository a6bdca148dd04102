// The in-page compile in headless Chromium on the host's page: the wrapper from the page's
// head block and the module worker against the stand-in engine, assets from loopback
// servers, the cache in the browser's IndexedDB.
import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { startTexEngineHarness } from './texengine_harness.mjs';
import { gzip, makeTar } from '../fixtures/texengine/fixtures.mjs';

const ARTICLE = '\\documentclass{article}\nHello';
const WITH_GRAPHICX = '\\documentclass{article}\n\\usepackage{graphicx}\nHello';
const ALL_ASSETS = ['tectonic_wasm.wasm', 'tectonic-bundle.tar.gz', 'packs/packs-index.json',
  'packs/pack-keyval.tar.gz', 'packs/pack-graphics.tar.gz'];

let harness;
test.before(async () => { harness = await startTexEngineHarness(); });
test.after(async () => { await harness?.close(); });
test.beforeEach(() => {
  for (const server of [harness.assets, harness.builtIn]) {
    server.clearRequests();
    for (const p of ALL_ASSETS) server.override(p, undefined);
  }
});

const compile = (page, files) => page.evaluate((f) => window.__texHarness.compile(f), files);
const engineState = (page) => page.evaluate(() => {
  const st = window.__texHarness.compiler.wasmTexState;
  return { worker: !!st.worker, workerFailed: st.workerFailed, mainEngine: !!st.mainEngine };
});
const cachedKeys = (page) => page.evaluate(() => new Promise((resolve) => {
  const open = indexedDB.open('twv-wasm-tex-v1', 1);
  open.onsuccess = () => {
    const req = open.result.transaction('blobs').objectStore('blobs').getAllKeys();
    req.onsuccess = () => resolve(req.result.sort());
  };
}));
const lastShown = (page) => page.evaluate(() => window.__texHarness.shown.at(-1));
const pdfText = (b64) => execFileSync('pdftotext', ['-', '-'], { input: Buffer.from(b64, 'base64') }).toString().trim();

test('the engine library leaves the wrapper\'s nine exports and its module text', async () => {
  const page = await harness.newPage();
  const seen = await page.evaluate(async () => {
    const url = URL.createObjectURL(new Blob([globalThis.__WASMTEX_MOD_SRC__], { type: 'text/javascript' }));
    const mod = await import(url);
    return { globals: Object.keys(globalThis.__WASMTEX__).sort(), module: Object.keys(mod).sort() };
  });
  const nine = ['EngineError', 'EnginePoisonedError', 'TexEngine', 'defaultPacks', 'gunzip', 'parsePackIndex',
    'resolveMissing', 'unpackTarGz', 'untar'];
  assert.deepEqual(seen, { globals: nine, module: nine });
  await page.context().close();
});

test('first compile downloads each asset once in the worker; later compiles and a reload download nothing', async () => {
  const page = await harness.newPage();
  const first = await compile(page, { 'main.tex': WITH_GRAPHICX });
  assert.equal(first.thrown, undefined);
  assert.deepEqual(first.answer, { ok: true });
  assert.deepEqual(harness.assets.requests, ALL_ASSETS);
  assert.deepEqual(await engineState(page), { worker: true, workerFailed: false, mainEngine: false });
  const statuses = await page.evaluate(() => window.__texHarness.statuses);
  for (const label of ['Tectonic WASM 3.5MB', 'TeX Core Bundle', 'TeX Pack Index', 'keyval', 'graphics']) {
    assert.ok(statuses.includes(`Downloading TeX asset (${label})...`), label);
  }
  assert.match(statuses.at(-1), /^⚡ Compiled in browser \(\d+\.\ds\)$/);
  const shown = await lastShown(page);
  assert.equal(pdfText(shown.b64), 'Stand-in engine output');
  assert.equal(shown.options.name, 'main.pdf');
  assert.equal(shown.options.skipTexRefresh, true);
  assert.deepEqual(await cachedKeys(page), ALL_ASSETS.map((p) => `v0.1.7:${p}`).sort());

  harness.assets.clearRequests();
  assert.deepEqual((await compile(page, { 'main.tex': WITH_GRAPHICX })).answer, { ok: true });
  assert.deepEqual(harness.assets.requests, []);

  // A new page life: module, bundle, index and packs all come from IndexedDB.
  await harness.load(page);
  assert.deepEqual((await compile(page, { 'main.tex': WITH_GRAPHICX })).answer, { ok: true });
  assert.deepEqual(harness.assets.requests, []);
  assert.equal(pdfText((await lastShown(page)).b64), 'Stand-in engine output');
  assert.deepEqual(harness.builtIn.requests, []);
  await page.context().close();
});

test('a tampered pack is refused, not cached, and the first pass\'s problems are shown', async () => {
  const page = await harness.newPage();
  harness.assets.override('packs/pack-graphics.tar.gz', gzip(makeTar([['graphicx.sty', '%% replaced']])));
  harness.builtIn.override('packs/pack-graphics.tar.gz', 404);
  const r = await compile(page, { 'main.tex': WITH_GRAPHICX });
  assert.deepEqual(r.answer, { ok: false });
  assert.deepEqual(r.lastCompile.errors.map((e) => [e.line, e.message]), [[2, "File `graphicx.sty' not found."]]);
  assert.equal(await page.evaluate(() => window.__texHarness.shown.length), 0);
  assert.ok(!(await cachedKeys(page)).includes('v0.1.7:packs/pack-graphics.tar.gz'));

  harness.assets.override('packs/pack-graphics.tar.gz', undefined);
  assert.deepEqual((await compile(page, { 'main.tex': WITH_GRAPHICX })).answer, { ok: true });
  await page.context().close();
});

test('a hanging engine times out, its worker is replaced, and the next compile works', async () => {
  const page = await harness.newPage();
  await page.evaluate(() => { window.__texHarness.compiler.wasmTexState.workerTimeoutMs = 1500; });
  const hung = await compile(page, { 'main.tex': '\\documentclass{article}\n\\spin' });
  assert.equal(hung.thrown, 'WASM compile worker timed out');
  assert.deepEqual(await engineState(page), { worker: false, workerFailed: false, mainEngine: false });
  const next = await compile(page, { 'main.tex': ARTICLE });
  assert.deepEqual(next.answer, { ok: true });
  assert.deepEqual(await engineState(page), { worker: true, workerFailed: false, mainEngine: false });
  await page.context().close();
});

test('without workers the compile runs on the script thread', async () => {
  const page = await harness.newPage({ withoutWorker: true });
  const r = await compile(page, { 'main.tex': WITH_GRAPHICX });
  assert.deepEqual(r.answer, { ok: true });
  assert.deepEqual(await engineState(page), { worker: false, workerFailed: true, mainEngine: true });
  assert.equal(pdfText((await lastShown(page)).b64), 'Stand-in engine output');
  await page.context().close();
});

test('an engine that crashed is replaced on the next compile', async () => {
  const page = await harness.newPage();
  const crashed = await compile(page, { 'main.tex': '\\documentclass{article}\n\\trap' });
  assert.match(crashed.thrown, /unreachable/);
  assert.deepEqual((await compile(page, { 'main.tex': ARTICLE })).answer, { ok: true });
  await page.context().close();
});

test('an engine module or bundle the engine cannot take is evicted and fetched again next time', async (t) => {
  const cases = [
    ['tectonic_wasm.wasm', new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 99]), /WebAssembly|wasm/i],
    ['tectonic-bundle.tar.gz', new Uint8Array([0x1f, 0x8b, 8, 0, 1, 2, 3, 4, 5]), /The TeX bundle is corrupt/],
  ];
  for (const [asset, bytes, error] of cases) {
    await t.test(asset, async () => {
      const page = await harness.newPage();
      harness.assets.override(asset, bytes);
      const bad = await compile(page, { 'main.tex': ARTICLE });
      assert.match(bad.thrown, error);
      assert.ok(!(await cachedKeys(page)).includes(`v0.1.7:${asset}`));
      harness.assets.override(asset, undefined);
      harness.assets.clearRequests();
      assert.deepEqual((await compile(page, { 'main.tex': ARTICLE })).answer, { ok: true });
      assert.deepEqual(harness.assets.requests, [asset]);
      await page.context().close();
    });
  }
});

test('a custom asset base that answers 404 falls back to the built-in base, cached under the same key', async () => {
  const page = await harness.newPage();
  for (const p of ALL_ASSETS) harness.assets.override(p, 404);
  const r = await compile(page, { 'main.tex': WITH_GRAPHICX });
  assert.deepEqual(r.answer, { ok: true });
  assert.deepEqual(harness.assets.requests, ALL_ASSETS);
  assert.deepEqual(harness.builtIn.requests, ALL_ASSETS);
  assert.deepEqual(await cachedKeys(page), ALL_ASSETS.map((p) => `v0.1.7:${p}`).sort());
  await page.context().close();
});

test('a malformed pack index ends the pack resolution and is not kept', async () => {
  const page = await harness.newPage();
  harness.assets.override('packs/packs-index.json', new TextEncoder().encode('{"version": 2}'));
  const r = await compile(page, { 'main.tex': WITH_GRAPHICX });
  assert.deepEqual(r.answer, { ok: false });
  assert.deepEqual(r.lastCompile.errors.map((e) => e.message), ["File `graphicx.sty' not found."]);
  assert.ok(!(await cachedKeys(page)).includes('v0.1.7:packs/packs-index.json'));
  harness.assets.override('packs/packs-index.json', undefined);
  assert.deepEqual((await compile(page, { 'main.tex': WITH_GRAPHICX })).answer, { ok: true });
  await page.context().close();
});
