// TexEngine: the engine module's low-level interface (everything passes through its linear
// memory) wrapped as an object with a file store and a compile operation.
import { EngineError, EnginePoisonedError, ExitStatus, POISONED_CODE, statusError, statusReason } from './errors.js';
import { buildImports } from './imports.js';

export const ENGINE_ABI_VERSION = 2;

// The module's export for each role of the interface.
export const ENGINE_EXPORTS = {
  version: 'engine_abi_version',
  fileCount: 'engine_file_count',
  addFile: 'engine_add_file',
  removeFile: 'engine_remove_file',
  clearFiles: 'engine_clear_files',
  clearOutputs: 'engine_clear_outputs',
  compile: 'engine_compile',
  resultPtr: 'engine_result_ptr',
  resultLen: 'engine_result_len',
  outputLen: 'engine_output_len',
  outputCopy: 'engine_output_copy',
  alloc: 'engine_alloc',
  free: 'engine_free',
};

function isResponseLike(source) {
  return (
    (typeof Response !== 'undefined' && source instanceof Response) ||
    (source && typeof source.then === 'function')
  );
}

async function instantiate(source, imports) {
  if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, imports);
  if (isResponseLike(source)) {
    const { instance } = await WebAssembly.instantiateStreaming(source, imports);
    return instance;
  }
  const module = await WebAssembly.compile(source);
  return WebAssembly.instantiate(module, imports);
}

function missingInterfaceError(exports) {
  const names = Object.keys(exports)
    .filter((n) => !n.startsWith('__') && n !== 'memory')
    .slice(0, 8);
  return new EngineError(
    `this WebAssembly module does not export the TeX engine interface ` +
      `(${ENGINE_EXPORTS.version} is missing; it exports ${names.join(', ') || 'nothing else'}). ` +
      `It was built from different source than this wrapper.`,
  );
}

function stripLastExtension(name) {
  const slash = name.lastIndexOf('/');
  const dot = name.lastIndexOf('.');
  return dot > slash + 1 ? name.slice(0, dot) : name;
}

export class TexEngine {
  static async load(source, options = {}) {
    let exports = null;
    const imports = buildImports(() => exports, options);
    const instance = await instantiate(source, imports);
    exports = instance.exports;
    if (typeof exports._start === 'function') {
      try {
        exports._start();
      } catch (e) {
        if (!(e instanceof ExitStatus)) throw e;
      }
    }
    const version = exports[ENGINE_EXPORTS.version];
    if (typeof version !== 'function') throw missingInterfaceError(exports);
    const abi = version();
    if (abi !== ENGINE_ABI_VERSION) {
      throw new EngineError(`engine ABI ${abi} is not supported by this wrapper (expected ${ENGINE_ABI_VERSION})`);
    }
    return new TexEngine(exports);
  }

  constructor(exports) {
    this.exports = exports;
    this.encoder = new TextEncoder();
    this.decoder = new TextDecoder();
    this.defaultJob = 'main';
  }

  fn(role) {
    return this.exports[ENGINE_EXPORTS[role]];
  }

  bytes() {
    return new Uint8Array(this.exports.memory.buffer);
  }

  // Copies each byte argument into module memory for the call, releasing the blocks after it
  // whatever happened. An empty argument is passed as (0, 0).
  withBuffers(args, call) {
    const blocks = [];
    try {
      const flat = [];
      for (const arg of args) {
        const data = typeof arg === 'string' ? this.encoder.encode(arg) : arg;
        if (data.length === 0) {
          flat.push(0, 0);
          continue;
        }
        const ptr = this.fn('alloc')(data.length);
        if (!ptr) throw new EngineError(`could not allocate ${data.length} bytes`);
        blocks.push([ptr, data.length]);
        this.bytes().set(data, ptr);
        flat.push(ptr, data.length);
      }
      return call(...flat);
    } finally {
      for (const [ptr, len] of blocks) this.fn('free')(ptr, len);
    }
  }

  check(code, wording) {
    if (code < 0) throw statusError(wording, code);
    return code;
  }

  get fileCount() {
    return this.check(this.fn('fileCount')(), 'could not read the file count');
  }

  addFile(name, data) {
    const bytes = typeof data === 'string' ? this.encoder.encode(data) : toBytes(data);
    const code = this.withBuffers([name, bytes], (np, nl, dp, dl) => this.fn('addFile')(np, nl, dp, dl));
    if (code !== 0) throw statusError(`could not add "${name}"`, code);
  }

  addFiles(files) {
    const entries = files && typeof files[Symbol.iterator] === 'function' ? files : Object.entries(files || {});
    for (const [name, data] of entries) this.addFile(name, data);
  }

  removeFile(name) {
    const code = this.withBuffers([name], (np, nl) => this.fn('removeFile')(np, nl));
    return this.check(code, `could not remove "${name}"`) === 1;
  }

  clearFiles() {
    this.check(this.fn('clearFiles')(), 'could not clear the input files');
  }

  clearOutputs() {
    this.check(this.fn('clearOutputs')(), 'could not clear the previous outputs');
  }

  compile(options = {}) {
    const code = this.withBuffers([JSON.stringify(options)], (op, ol) => this.fn('compile')(op, ol));
    if (code === POISONED_CODE) throw new EnginePoisonedError();
    const len = this.fn('resultLen')();
    if (!len) throw new EngineError('engine returned an empty result', code < 0 ? code : undefined);
    const ptr = this.fn('resultPtr')();
    const result = JSON.parse(this.decoder.decode(this.bytes().slice(ptr, ptr + len)));
    if (code < 0 && result?.status !== 'failed') {
      throw new EngineError(`compile request rejected: ${statusReason(code)}`, code);
    }
    const first = (Array.isArray(result?.outputs) ? result.outputs : []).find(
      (o) => o && (o.kind === 'pdf' || o.kind === 'log') && typeof o.name === 'string',
    );
    if (first) this.defaultJob = stripLastExtension(first.name);
    return result;
  }

  output(name) {
    const len = this.withBuffers([name], (np, nl) => this.fn('outputLen')(np, nl));
    if (len === POISONED_CODE) throw new EnginePoisonedError();
    if (len < 0) return undefined;
    if (len === 0) return new Uint8Array(0);
    const ptr = this.fn('alloc')(len);
    if (!ptr) throw new EngineError(`could not allocate ${len} bytes for "${name}"`);
    try {
      const copied = this.fn('outputCopy')(ptr, len);
      if (copied === POISONED_CODE) throw new EnginePoisonedError();
      if (copied < 0) throw new EngineError(`could not read "${name}"`, copied);
      return this.bytes().slice(ptr, ptr + copied);
    } finally {
      this.fn('free')(ptr, len);
    }
  }

  pdf(job = this.defaultJob) {
    return this.output(`${job}.pdf`);
  }

  log(job = this.defaultJob) {
    const bytes = this.output(`${job}.log`);
    return bytes === undefined ? undefined : this.decoder.decode(bytes);
  }
}

function toBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (data == null) return new Uint8Array(0);
  throw new EngineError('file data must be text or bytes');
}
