// The import object the engine module is built against: the WASI calls and the Emscripten
// helpers it links to. Every function reaches the instance through getExports(), which is
// bound once the module is instantiated.
import { ExitStatus, LongjmpError } from './errors.js';

export function buildImports(getExports, options = {}) {
  const memory = () => getExports().memory;
  const view = () => new DataView(memory().buffer);
  const decoder = new TextDecoder();

  // invoke_* call a function-table entry; a longjmp thrown inside lands here, as setjmp would.
  const invoke = (index, ...args) => {
    try {
      return getExports().__indirect_function_table.get(index)(...args);
    } catch (e) {
      if (!(e instanceof LongjmpError)) throw e;
      getExports().setThrew(1, 0);
      return 0;
    }
  };
  const throwLongjmp = () => {
    throw new LongjmpError();
  };

  const env = {
    invoke_iii: invoke,
    invoke_iiii: invoke,
    invoke_iiiii: invoke,
    invoke_vii: (...a) => {
      invoke(...a);
    },
    invoke_iiij: invoke,
    invoke_iiiiiiiiiiji: invoke,
    _emscripten_throw_longjmp: throwLongjmp,
    emscripten_longjmp: throwLongjmp,
    emscripten_notify_memory_growth: () => {},
    hb_graphite2_face_get_gr_face: () => 0,
    __main_argc_argv: () => 0,
    __syscall_getcwd: (buffer, size) => {
      if (size < 2) return -1;
      const bytes = new Uint8Array(memory().buffer, buffer, 2);
      bytes[0] = 0x2f; // "/"
      bytes[1] = 0;
      return 2;
    },
    __syscall_unlinkat: () => 0,
    __syscall_rmdir: () => 0,
  };

  const noEntries = (countPtr, sizePtr) => {
    const dv = view();
    dv.setUint32(countPtr, 0, true);
    dv.setUint32(sizePtr, 0, true);
    return 0;
  };

  const wasi = {
    fd_write: (fd, vectors, count, written) => {
      const dv = view();
      let total = 0;
      for (let i = 0; i < count; i++) {
        const ptr = dv.getUint32(vectors + i * 8, true);
        const len = dv.getUint32(vectors + i * 8 + 4, true);
        if (len === 0) continue;
        total += len;
        const text = decoder.decode(new Uint8Array(memory().buffer, ptr, len));
        const sink = fd === 1 ? options.onStdout : options.onStderr;
        if (typeof sink === 'function') sink(text);
      }
      view().setUint32(written, total, true);
      return 0;
    },
    fd_read: (fd, vectors, count, read) => {
      view().setUint32(read, 0, true);
      return 0;
    },
    fd_close: () => 0,
    fd_seek: () => 0,
    // The engine runs with no arguments and an empty environment.
    args_sizes_get: noEntries,
    args_get: () => 0,
    environ_sizes_get: noEntries,
    environ_get: () => 0,
    clock_time_get: (id, precision, out) => {
      view().setBigUint64(out, BigInt(Date.now()) * 1000000n, true);
      return 0;
    },
    random_get: (buffer, length) => {
      // getRandomValues fills at most 65536 bytes a call.
      for (let off = 0; off < length; off += 65536) {
        const n = Math.min(65536, length - off);
        crypto.getRandomValues(new Uint8Array(memory().buffer, buffer + off, n));
      }
      return 0;
    },
    proc_exit: (code) => {
      throw new ExitStatus(code);
    },
  };

  return { env, wasi_snapshot_preview1: wasi };
}
