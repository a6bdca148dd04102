// The compile worker: a module worker made from blob addresses, importing the engine wrapper
// from its module text and running one pass per message. The page sends one pass at a time.
import { runEnginePass } from './engine_pass.js';

export const WORKER_TIMEOUT_MS = 90000;

export function makeJobId(now = Date.now(), random = Math.random) {
  let tail = '';
  while (tail.length < 5) tail += random().toString(36).slice(2);
  return `w_${now}_${tail.slice(0, 5)}`;
}

export function buildWorkerSource(moduleUrl) {
  return `import { TexEngine, EnginePoisonedError, unpackTarGz } from ${JSON.stringify(moduleUrl)};
const runEnginePass = (${runEnginePass.toString()});
const lib = { TexEngine, EnginePoisonedError, unpackTarGz };
const session = { engine: null, bundleLoaded: false, packs: new Set() };
let queue = Promise.resolve();
async function handle(data) {
  const started = Date.now();
  const id = data && data.id;
  try {
    const out = await runEnginePass(session, data.payload, lib, started);
    const transfer = out.pdf ? [out.pdf.buffer] : [];
    self.postMessage({ id, ok: true, res: out.res, pdf: out.pdf, log: out.log, durationMs: out.durationMs }, transfer);
  } catch (e) {
    self.postMessage({ id, error: String((e && e.message) || e), badAsset: (e && e.badAsset) || null });
  }
}
self.onmessage = (event) => { queue = queue.then(() => handle(event.data)); };
`;
}

// deps: { getModuleSource, getWorkerCtor, createObjectURL, wasmTexState }
export function createWorkerHost(deps) {
  const st = deps.wasmTexState;
  let pending = null; // { id, resolve, reject, timer }

  function settle(fn, value) {
    const p = pending;
    if (!p) return;
    pending = null;
    clearTimeout(p.timer);
    p[fn](value);
  }

  function markFailed(reason) {
    st.workerFailed = true;
    const w = st.worker;
    st.worker = null;
    try {
      w?.terminate();
    } catch (_) {
      /* already gone */
    }
    settle('reject', new Error(reason));
  }

  function getOrCreateWasmWorker() {
    if (st.workerFailed) return null;
    if (st.worker) return st.worker;
    const WorkerCtor = deps.getWorkerCtor();
    const source = deps.getModuleSource();
    if (typeof WorkerCtor !== 'function' || typeof source !== 'string' || !source) {
      st.workerFailed = true;
      return null;
    }
    try {
      const modUrl = deps.createObjectURL(new Blob([source], { type: 'text/javascript' }));
      const workerUrl = deps.createObjectURL(new Blob([buildWorkerSource(modUrl)], { type: 'text/javascript' }));
      const worker = new WorkerCtor(workerUrl, { type: 'module' });
      worker.onmessage = (event) => {
        const msg = event.data || {};
        if (!pending || msg.id !== pending.id) return;
        if (msg.error !== undefined) {
          const err = new Error(msg.error);
          if (msg.badAsset) err.badAsset = msg.badAsset;
          settle('reject', err);
        } else {
          settle('resolve', { ok: true, res: msg.res, pdf: msg.pdf || null, log: msg.log || '', durationMs: msg.durationMs });
        }
      };
      worker.onerror = (event) => {
        if (event && typeof event.preventDefault === 'function') event.preventDefault();
        markFailed(`WASM compile worker failed${event && event.message ? `: ${event.message}` : ''}`);
      };
      st.worker = worker;
      return worker;
    } catch (_) {
      st.workerFailed = true;
      st.worker = null;
      return null;
    }
  }

  // A worker that does not answer in time is terminated and dropped, so the next pass gets a
  // fresh worker instead of queueing behind the stuck engine.
  function postPass(worker, payload) {
    return new Promise((resolve, reject) => {
      const id = makeJobId();
      const timeoutMs = st.workerTimeoutMs || WORKER_TIMEOUT_MS;
      const timer = setTimeout(() => {
        if (!pending || pending.id !== id) return;
        if (st.worker === worker) st.worker = null;
        try {
          worker.terminate();
        } catch (_) {
          /* already gone */
        }
        settle('reject', new Error('WASM compile worker timed out'));
      }, timeoutMs);
      pending = { id, resolve, reject, timer };
      try {
        worker.postMessage({ id, payload });
      } catch (e) {
        settle('reject', e);
      }
    });
  }

  return { getOrCreateWasmWorker, postPass };
}
