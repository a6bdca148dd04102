// The in-page compile: gathers the project, runs engine passes in the compile worker (or on
// the script thread when no worker can be had), fetches packs for missing files, and shows
// the result in the compile drawer and the PDF from its bytes.
import {
  ASSET_LABELS, BUNDLE_ASSET, ENGINE_ASSET, PACK_INDEX_ASSET, checkPackHash, createAssetFetcher,
  getWasmAssetBaseUrls, packAssetPath,
} from './assets.js';
import { createAssetCache } from './asset_cache.js';
import { createWorkerHost } from './compile_worker.js';
import { runEnginePass } from './engine_pass.js';
import { runCompilePasses } from './compile_passes.js';
import { buildWasmCompileResult, compiledPdfName } from './compile_result.js';
import { gatherProjectInputsForWasm } from './project_inputs.js';

export function createWasmTexState() {
  return {
    worker: null,
    workerFailed: false,
    mainEngine: null,
    mainWasmBytes: null,
    mainBundleLoaded: false,
    loadedPacks: new Set(),
    packIndex: null,
    workerTimeoutMs: 0, // 0: the standard 90 s
  };
}

// ctx: the page around the engine —
//   state, showStatus, callTool, base64ToBytes, getWasmtex() (the wrapper's exports),
//   getModuleSource(), getWorkerCtor(), createObjectURL, fetch, getIndexedDB,
//   getCollabConfig(), getCollabState(), collabFetchDecryptedAsset(sha), getEditorText(),
//   renderCompileDrawer(), applyCmDiagnostics(), loadPdfFromBytes(bytes, options)
export function createInPageCompiler(ctx) {
  const wasmTexState = createWasmTexState();
  const cache = createAssetCache(ctx.getIndexedDB);
  const getWasmAssetBasesNow = () => getWasmAssetBaseUrls(ctx.getCollabConfig?.());
  const { fetchWasmAssetWithCache, evictWasmAsset } = createAssetFetcher({
    cache,
    fetch: (...a) => ctx.fetch(...a),
    getBases: getWasmAssetBasesNow,
    showStatus: ctx.showStatus,
  });
  const workers = createWorkerHost({
    wasmTexState,
    getModuleSource: ctx.getModuleSource,
    getWorkerCtor: ctx.getWorkerCtor,
    createObjectURL: ctx.createObjectURL,
  });

  // The script thread's engine, kept in the same shape the worker keeps its own.
  const mainSession = {
    get engine() { return wasmTexState.mainEngine; },
    set engine(v) { wasmTexState.mainEngine = v; },
    get bundleLoaded() { return wasmTexState.mainBundleLoaded; },
    set bundleLoaded(v) { wasmTexState.mainBundleLoaded = v; },
    get packs() { return wasmTexState.loadedPacks; },
    set packs(v) { wasmTexState.loadedPacks = v; },
  };

  // An engine module or bundle that the engine could not take is dropped from the cache (and
  // from memory), so the next compile downloads it again instead of failing forever.
  async function forgetBadAsset(err) {
    if (err?.badAsset === 'engine') {
      wasmTexState.mainWasmBytes = null;
      await evictWasmAsset(ENGINE_ASSET);
    } else if (err?.badAsset === 'bundle') {
      await evictWasmAsset(BUNDLE_ASSET);
    }
  }

  async function runOnScriptThread(payload) {
    const lib = ctx.getWasmtex();
    if (!lib || typeof lib.TexEngine?.load !== 'function') {
      throw new Error('The in-page TeX engine bundle is unavailable in this page.');
    }
    return runEnginePass(mainSession, payload, lib, Date.now());
  }

  async function runWasmCompilePass(entry, projectFiles, packs) {
    if (!wasmTexState.mainWasmBytes) {
      wasmTexState.mainWasmBytes = await fetchWasmAssetWithCache(ENGINE_ASSET, ASSET_LABELS[ENGINE_ASSET]);
    }
    const bundleBytes = await fetchWasmAssetWithCache(BUNDLE_ASSET, ASSET_LABELS[BUNDLE_ASSET]);
    const payload = { entry, wasmBytes: wasmTexState.mainWasmBytes, bundleBytes, projectFiles, packs };
    try {
      const worker = workers.getOrCreateWasmWorker();
      if (worker) {
        try {
          return await workers.postPass(worker, payload);
        } catch (e) {
          if (!wasmTexState.workerFailed) throw e;
        }
      }
      return await runOnScriptThread(payload);
    } catch (e) {
      await forgetBadAsset(e);
      throw e;
    }
  }

  async function getPackIndex() {
    if (wasmTexState.packIndex) return wasmTexState.packIndex;
    const bytes = await fetchWasmAssetWithCache(PACK_INDEX_ASSET, ASSET_LABELS[PACK_INDEX_ASSET]);
    try {
      const index = ctx.getWasmtex().parsePackIndex(JSON.parse(new TextDecoder().decode(bytes)));
      wasmTexState.packIndex = index;
      return index;
    } catch (e) {
      // A malformed index is not kept, so a corrected one is fetched next time.
      await evictWasmAsset(PACK_INDEX_ASSET);
      throw e;
    }
  }

  const fetchPack = (pack) =>
    fetchWasmAssetWithCache(packAssetPath(pack.id), pack.id, {
      verify: (bytes) => checkPackHash(bytes, pack.hash, pack.id),
    });

  async function statDiskPdf() {
    if (!ctx.state.path) return null;
    try {
      const r = await ctx.callTool('stat_pdf', { path: ctx.state.path });
      const sc = r?.structuredContent;
      return sc?.exists && typeof sc.mtime === 'number' && typeof sc.size === 'number' ? { mtime: sc.mtime, size: sc.size } : null;
    } catch (_) {
      return null;
    }
  }

  async function compileProjectInBrowserWasm() {
    const { mainRel, projectFiles } = await gatherProjectInputsForWasm({
      state: ctx.state,
      callTool: ctx.callTool,
      getEditorText: ctx.getEditorText,
      getCollabState: ctx.getCollabState,
      collabFetchDecryptedAsset: ctx.collabFetchDecryptedAsset,
      base64ToBytes: ctx.base64ToBytes,
    });
    if (projectFiles.length === 0) {
      ctx.showStatus('No LaTeX files loaded for WASM compile', 2400);
      return { ok: false };
    }

    const pass = await runCompilePasses(mainRel, projectFiles, {
      runPass: runWasmCompilePass,
      getPackIndex,
      fetchPack,
      resolveMissing: (names, index, loaded) => ctx.getWasmtex().resolveMissing(names, index, loaded),
    });

    const result = buildWasmCompileResult(pass, mainRel);
    const editor = ctx.state.editor;
    editor.lastCompile = result;
    if (!result.ok) {
      editor.logDrawerOpen = true;
      editor.logTab = 'problems';
    }
    ctx.renderCompileDrawer?.();
    ctx.applyCmDiagnostics?.();

    const pdf = pass?.pdf;
    if (pdf && pdf.length > 0) {
      const hadDocument = !!ctx.state.pdfDoc;
      // The poll reloads the open PDF whenever the file's time or size differs from the page's;
      // the reader taking the file's own values keeps the compiled PDF on screen until the
      // file changes.
      const onDisk = await statDiskPdf();
      await ctx.loadPdfFromBytes?.(pdf, {
        name: compiledPdfName(mainRel),
        totalSize: onDisk ? onDisk.size : pdf.length,
        mtime: onDisk ? onDisk.mtime : Date.now() / 1000,
        pdfPath: ctx.state.path,
        preserveScroll: hadDocument,
        skipTexRefresh: true,
      });
      ctx.showStatus(`⚡ Compiled in browser (${(result.durationMs / 1000).toFixed(1)}s)`, 2400);
    } else {
      ctx.showStatus('Browser WASM compile failed — check Logs', 2800);
    }
    return { ok: result.ok };
  }

  return {
    wasmTexState,
    compileProjectInBrowserWasm,
    fetchWasmAssetWithCache,
    getWasmAssetBaseUrls: getWasmAssetBasesNow,
    getOrCreateWasmWorker: workers.getOrCreateWasmWorker,
    runWasmCompilePass,
    idbOpenWasmStore: cache.idbOpenWasmStore,
    idbGetBlob: cache.idbGetBlob,
    idbPutBlob: cache.idbPutBlob,
  };
}
