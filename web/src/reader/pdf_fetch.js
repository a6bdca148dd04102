// Fetching a PDF's bytes: the bridge's direct read, else chunks through read_pdf_chunk.
import { baseName } from './paths.js';

export const CHUNK_SIZE = 786432;
export const CHUNK_RETRY_DELAYS = [500, 1200];

const defaultSleep = (ms) => new Promise((r) => setTimeout(r, ms));

function chunkError(result) {
  if (!result) return 'Failed to read PDF chunk';
  const sc = result.structuredContent;
  if (result.isError || !sc || sc.error) return (sc && sc.error) || 'Failed to read PDF chunk';
  return '';
}

// deps: {readDirect(path, onProgress), callTool(name, args), decode(b64) -> Uint8Array,
// sleep(ms), warn(...)}. Answers {bytes, totalSize, mtime, name}.
export async function fetchPdfBytesWith(deps, path, { onProgress } = {}) {
  const { readDirect, callTool, decode } = deps;
  const sleep = deps.sleep || defaultSleep;
  if (typeof readDirect === 'function') {
    try {
      const res = await readDirect(path, onProgress);
      if (res && res.bytes && res.bytes.length >= 4) return res;
    } catch (e) {
      (deps.warn || console.warn)('[tavrin] Direct PDF read failed, reading in chunks:', e);
    }
  }
  const chunks = [];
  let offset = 0;
  let loaded = 0;
  let totalSize = 0;
  let mtime = 0;
  let name = baseName(path);
  for (;;) {
    let sc = null;
    let lastError = '';
    for (let attempt = 0; attempt < 3; attempt += 1) {
      if (attempt > 0) await sleep(CHUNK_RETRY_DELAYS[attempt - 1]);
      try {
        const r = await callTool('read_pdf_chunk', { path, offset, length: CHUNK_SIZE });
        lastError = chunkError(r);
        if (!lastError) { sc = r.structuredContent; break; }
      } catch (e) {
        lastError = String((e && e.message) || e) || 'Failed to read PDF chunk';
      }
    }
    if (!sc) throw new Error(lastError);
    const bytes = sc.data ? decode(sc.data) : new Uint8Array(0);
    const read = Number(sc.bytesRead) || 0;
    if (bytes.length) chunks.push(bytes);
    loaded += bytes.length;
    if (Number(sc.totalSize)) totalSize = Number(sc.totalSize);
    if (Number(sc.mtime)) mtime = Number(sc.mtime);
    if (sc.name) name = sc.name;
    offset += read;
    if (typeof onProgress === 'function') onProgress(loaded, totalSize);
    if (sc.done || read === 0) break;
  }
  const out = new Uint8Array(loaded);
  let at = 0;
  for (const c of chunks) { out.set(c, at); at += c.length; }
  return { bytes: out, totalSize: totalSize || loaded, mtime, name };
}

// "{name} ({pct}% · {loaded} / {total})", or "{name} ({loaded})" without a total.
export function progressText(name, loaded, total, formatBytes) {
  if (total > 0) {
    const pct = Math.min(100, Math.round((loaded / total) * 100));
    return `${name} (${pct}% \u00b7 ${formatBytes(loaded)} / ${formatBytes(total)})`;
  }
  return `${name} (${formatBytes(loaded)})`;
}
