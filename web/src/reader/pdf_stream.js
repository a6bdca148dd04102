// A PDF opened while its bytes arrive: the back end streams the whole file, which pdf.js is
// handed piece by piece, and pdf.js asks for the ranges it needs first (the file's end, the
// first page's objects) out of turn, so the first page is drawn long before the last byte.
// Every byte is of the one version stat_pdf_meta saw: each range is asked for with its size
// and mtime (the back end refuses another version), the stream must bring exactly that many
// bytes, and once all is in the file is stat'ed again. A file that changed on the way fails
// the read as changed, never as a document of two versions; the caller reads it again.

export const RANGE_TRIES = 3;
export const RANGE_RETRY_DELAYS = [500, 1200];
// The back end's refusal of a range whose file is no longer the version asked for.
export const CHANGED_TEXT = 'PDF changed';

export class PdfChangedError extends Error {
  constructor() {
    super('The PDF changed while it was being read');
    this.changed = true;
  }
}

const defaultSleep = (ms) => new Promise((r) => setTimeout(r, ms));

function isChangedRefusal(e) {
  return e instanceof PdfChangedError || String((e && e.message) || e) === CHANGED_TEXT;
}

function asBytes(raw) {
  if (raw instanceof Uint8Array) return raw;
  if (raw instanceof ArrayBuffer) return new Uint8Array(raw);
  if (ArrayBuffer.isView(raw)) return new Uint8Array(raw.buffer, raw.byteOffset, raw.byteLength);
  throw new Error('The PDF bytes from the shell were of an unexpected kind');
}

// The pieces of a raw answer: a stream's chunks as they come, or bytes already whole.
async function* piecesOf(body) {
  if (body && typeof body.getReader === 'function') {
    const reader = body.getReader();
    let finished = false;
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) { finished = true; return; }
        if (value && value.length) yield asBytes(value);
      }
    } finally {
      // A read given up half-way (its document went) stops the transfer too.
      if (!finished) reader.cancel().catch(() => {});
    }
  }
  const bytes = asBytes(body);
  if (bytes.length) yield bytes;
}

// deps: {
//   stat(path) -> {size, mtime, name},
//   readRange(path, begin, end, version) -> bytes of [begin, end) of that version,
//   readWhole(path, version) -> a stream of the whole file (or its bytes),
//   transport: a pdf.js PDFDataRangeTransport for the file's size (made after the stat, by
//     makeTransport(size)),
//   sleep(ms) }
// Options: onProgress(loaded, total); keepUpTo: the whole file is kept (for the bytes cache)
// when it is at most this many bytes.
// The whole read starts only after `release()` (the pages in view drawn): the back end's
// answers reach the page in order, so in the window a range asked for while the stream runs
// waits behind the part of the file already sent, and pieces taken by the page would go
// through its thread ahead of the first page's work.
// Resolves once the stat is in with {version, name, transport, complete, release, stop}: `complete`
// resolves to {bytes (null when not kept), totalSize, mtime, name} when every byte has arrived
// and the file is still that version, and rejects on the first failure (a PdfChangedError
// when the file changed); `stop()` (or pdf.js aborting the transport when its document
// goes) ends the reading quietly, and `complete` resolves to null.
export async function startPdfStream(deps, path, { onProgress, keepUpTo = 0 } = {}) {
  const sleep = deps.sleep || defaultSleep;
  const meta = await deps.stat(path);
  const size = Number(meta && meta.size) || 0;
  const version = { size, mtime: Number(meta && meta.mtime) || 0 };
  const name = (meta && meta.name) || '';
  const transport = deps.makeTransport(size);
  let stopped = false;
  let release;
  const released = new Promise((r) => { release = r; });
  let fail;
  const failed = new Promise((_, reject) => { fail = reject; });
  failed.catch(() => {});  // a failure after the race was decided is nobody's

  async function fetchRange(begin, end) {
    let last = null;
    for (let attempt = 0; attempt < RANGE_TRIES; attempt += 1) {
      if (attempt > 0) await sleep(RANGE_RETRY_DELAYS[attempt - 1]);
      if (stopped) return;
      try {
        const bytes = asBytes(await deps.readRange(path, begin, end, version));
        // A short answer is a file cut shorter than the version asked for.
        if (bytes.length !== end - begin) throw new PdfChangedError();
        if (stopped) return;
        try { transport.onDataRange(begin, bytes); } catch (_) { /* pdf.js no longer waits for it */ }
        return;
      } catch (e) {
        if (isChangedRefusal(e)) { fail(new PdfChangedError()); return; }
        last = e;
      }
    }
    fail(last instanceof Error ? last : new Error(String(last || 'Failed to read PDF range')));
  }
  transport.requestDataRange = (begin, end) => { fetchRange(begin, end); };
  // pdf.js aborts the transport when its document is destroyed: nothing more is read.
  transport.abort = () => { stopped = true; release(); };

  const whole = size > 0 && size <= keepUpTo ? new Uint8Array(size) : null;
  async function changedSince() {
    try {
      const now = await deps.stat(path);
      return Number(now && now.size) !== version.size || Number(now && now.mtime) !== version.mtime;
    } catch (_) {
      return true;  // gone
    }
  }
  async function readAll() {
    await released;
    if (stopped) return null;
    let loaded = 0;
    try {
      for await (const piece of piecesOf(await deps.readWhole(path, version))) {
        if (stopped) return null;
        if (loaded + piece.length > size) throw new PdfChangedError();
        // Copied before pdf.js takes the piece: it hands the buffer on to its worker.
        if (whole) whole.set(piece, loaded);
        loaded += piece.length;
        transport.onDataProgressiveRead(piece);
        if (typeof onProgress === 'function') onProgress(loaded, size);
      }
      if (loaded !== size) throw new PdfChangedError();
    } catch (e) {
      if (stopped) return null;
      // A read cut short by a rewrite is a change, not a failure of the road.
      if (isChangedRefusal(e) || (await changedSince())) throw new PdfChangedError();
      throw e;
    }
    transport.onDataProgressiveDone();
    if (await changedSince()) throw new PdfChangedError();
    return { bytes: whole, totalSize: size, mtime: version.mtime, name };
  }
  const complete = Promise.race([readAll(), failed]);
  complete.catch(() => { stopped = true; release(); });
  return {
    version, name, transport, complete,
    release: () => release(),
    stop() { stopped = true; release(); },
  };
}
