// gzip and tar reading for the engine's support bundle and package packs. Files are kept by
// their base name: the engine looks its inputs up by name, not by TeX directory tree.

export async function gunzip(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data.length < 2 || data[0] !== 0x1f || data[1] !== 0x8b) return data;
  if (typeof DecompressionStream === 'undefined') {
    throw new Error('This runtime cannot decompress gzip (no DecompressionStream; Node 18+ has it).');
  }
  try {
    const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  } catch (cause) {
    throw new Error('The TeX bundle is corrupt and could not be decompressed.', { cause });
  }
}

const BLOCK = 512;
const decoder = new TextDecoder();

function textField(bytes, offset, length) {
  let end = offset;
  const limit = offset + length;
  while (end < limit && bytes[end] !== 0) end++;
  return decoder.decode(bytes.subarray(offset, end)).replace(/[\s\0]+$/, '');
}

function sizeField(bytes, offset) {
  if (bytes[offset] & 0x80) {
    // Base-256: the remaining 11 bytes are a big-endian number.
    let n = 0;
    for (let i = 1; i < 12; i++) n = n * 256 + bytes[offset + i];
    return n;
  }
  const text = textField(bytes, offset, 12).trim();
  return text ? parseInt(text, 8) || 0 : 0;
}

function isZeroBlock(bytes, offset) {
  for (let i = offset; i < offset + BLOCK; i++) if (bytes[i] !== 0) return false;
  return true;
}

// Records are "<length> <key>=<value>\n", the length counting the whole record in bytes.
function paxPath(body) {
  let path = null;
  let off = 0;
  while (off < body.length) {
    let sp = off;
    while (sp < body.length && body[sp] !== 0x20) sp++;
    const len = parseInt(decoder.decode(body.subarray(off, sp)), 10);
    if (!(len > 0) || off + len > body.length) break;
    const record = decoder.decode(body.subarray(sp + 1, off + len - 1));
    if (record.startsWith('path=')) path = record.slice(5);
    off += len;
  }
  return path;
}

function baseName(path) {
  const rel = path.startsWith('./') ? path.slice(2) : path;
  return rel.slice(rel.lastIndexOf('/') + 1);
}

// Map from base name to bytes; a later entry of the same base name replaces an earlier one.
export function untar(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const files = new Map();
  let offset = 0;
  let longName = null;
  while (offset + BLOCK <= data.length) {
    if (isZeroBlock(data, offset)) break;
    const magic = textField(data, offset + 257, 6);
    if (magic !== 'ustar' && magic !== '') {
      throw new Error(`not a tar archive (bad magic "${magic}" at byte ${offset})`);
    }
    const size = sizeField(data, offset + 124);
    const type = String.fromCharCode(data[offset + 156]);
    const start = offset + BLOCK;
    const body = data.subarray(start, Math.min(start + size, data.length));
    offset = start + Math.ceil(size / BLOCK) * BLOCK;

    if (type === 'L') {
      let end = body.length;
      while (end > 0 && body[end - 1] === 0) end--;
      longName = decoder.decode(body.subarray(0, end));
      continue;
    }
    if (type === 'x') {
      // POSIX (pax) archives carry a long name as a "path" record of the extended header.
      longName = paxPath(body) ?? longName;
      continue;
    }
    let name = longName;
    longName = null;
    if (name === null) {
      name = textField(data, start - BLOCK, 100);
      const prefix = textField(data, start - BLOCK + 345, 155);
      if (prefix) name = `${prefix}/${name}`;
    }
    if (type !== '0' && type !== '\0') continue;
    const base = baseName(name);
    if (!base) continue;
    files.delete(base); // keeps the map's order that of the latest entries
    files.set(base, body.slice());
  }
  return files;
}

export async function unpackTarGz(bytes) {
  return untar(await gunzip(bytes));
}
