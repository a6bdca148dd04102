// The in-page TeX engine area: wires the in-page compile to the page frame and registers
// its commands under `texengine` (the compile controls call compileProjectInBrowserWasm).
import { areas, callArea, registerArea } from '../frame/areas.js';
import { state, showStatus, base64ToBytes } from '../frame/state.js';
import { callTool } from '../frame/app.js';
import { createInPageCompiler } from './in_page_compile.js';
import { needLibrary, loadedLibrary } from '../../libs/need.js';

const compiler = createInPageCompiler({
  state,
  showStatus,
  callTool,
  base64ToBytes,
  getWasmtex: () => loadedLibrary('texEngine') || {},
  getModuleSource: () => globalThis.__WASMTEX_MOD_SRC__,
  getWorkerCtor: () => globalThis.Worker,
  createObjectURL: (blob) => URL.createObjectURL(blob),
  fetch: (...args) => globalThis.fetch(...args),
  getIndexedDB: () => globalThis.indexedDB,
  getCollabConfig: () => areas.collab.collabConfig,
  getCollabState: () => areas.collab.collabState,
  collabFetchDecryptedAsset: (sha) => callArea('collab', 'collabFetchDecryptedAsset', sha),
  getEditorText: () => callArea('editor', 'getCmContent') ?? '',
  renderCompileDrawer: () => callArea('editor', 'renderCompileDrawer'),
  applyCmDiagnostics: () => callArea('editor', 'applyCmDiagnostics'),
  loadPdfFromBytes: (bytes, options) => callArea('reader', 'loadPdfFromBytes', bytes, options),
});

// The engine's module is evaluated on the first in-page compile, not before the first paint.
// Where it cannot load, the compile fails with the engine's own text.
const withEngine = (run) => async (...args) => {
  await needLibrary('texEngine').catch((e) => console.warn('[tavrin] The TeX engine could not be loaded:', e));
  return run(...args);
};

registerArea('texengine', { compileProjectInBrowserWasm: withEngine(compiler.compileProjectInBrowserWasm) });
