import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fetchPdfBytesWith, CHUNK_SIZE, progressText } from '../../web/src/reader/pdf_fetch.js';

const b64 = (u8) => Buffer.from(u8).toString('base64');
const decode = (s) => new Uint8Array(Buffer.from(s, 'base64'));

// A stand-in back end serving read_pdf_chunk over a byte array, with scripted failures.
function chunkServer(bytes, { failures = {} } = {}) {
  const calls = [];
  const callTool = async (name, args) => {
    assert.equal(name, 'read_pdf_chunk');
    calls.push(args);
    const f = failures[calls.length];
    if (f === 'throw') throw new Error('channel closed');
    if (f === 'isError') return { isError: true, structuredContent: { error: 'Seek failed.' } };
    if (f === 'bare') return { structuredContent: null };
    const data = bytes.subarray(args.offset, Math.min(bytes.length, args.offset + args.length));
    return {
      structuredContent: {
        data: b64(data), bytesRead: data.length, totalSize: bytes.length, mtime: 1700000000.5,
        name: 'paper.pdf', done: args.offset + data.length >= bytes.length,
      },
    };
  };
  return { calls, callTool };
}

const sample = (n) => Uint8Array.from({ length: n }, (_, i) => (i * 31 + 7) % 251);

test('a 2 MiB PDF arrives in three chunks and rejoins byte for byte', async () => {
  const bytes = sample(2 * 1024 * 1024);
  const srv = chunkServer(bytes);
  const progress = [];
  const res = await fetchPdfBytesWith({
    readDirect: async () => { throw new Error('no direct read'); }, callTool: srv.callTool, decode, warn: () => {},
  }, '/x/paper.pdf', { onProgress: (l, t) => progress.push([l, t]) });
  assert.deepEqual(srv.calls.map((c) => [c.offset, c.length]), [[0, CHUNK_SIZE], [CHUNK_SIZE, CHUNK_SIZE], [2 * CHUNK_SIZE, CHUNK_SIZE]]);
  assert.deepEqual(progress.map((p) => p[0]), [CHUNK_SIZE, 2 * CHUNK_SIZE, bytes.length]);
  assert.ok(Buffer.from(res.bytes).equals(Buffer.from(bytes)));
  assert.deepEqual([res.totalSize, res.mtime, res.name], [bytes.length, 1700000000.5, 'paper.pdf']);
});

test('the direct read is used when it answers at least 4 bytes; shorter answers fall back', async () => {
  const direct = { bytes: new Uint8Array([37, 80, 68, 70, 45]), totalSize: 5, mtime: 1, name: 'd.pdf' };
  const srv = chunkServer(sample(10));
  assert.equal(await fetchPdfBytesWith({ readDirect: async () => direct, callTool: srv.callTool, decode }, '/d.pdf'), direct);
  assert.equal(srv.calls.length, 0);
  const res = await fetchPdfBytesWith({ readDirect: async () => ({ bytes: new Uint8Array(2) }), callTool: srv.callTool, decode }, '/d.pdf');
  assert.equal(res.bytes.length, 10);
});

test('a chunk is tried three times with 500 and 1200 ms pauses; the last error fails the load', async () => {
  const sleeps = [];
  const sleep = async (ms) => { sleeps.push(ms); };
  const ok = chunkServer(sample(100), { failures: { 1: 'throw', 2: 'isError' } });
  const res = await fetchPdfBytesWith({ callTool: ok.callTool, decode, sleep }, '/a.pdf');
  assert.equal(res.bytes.length, 100);
  assert.deepEqual(sleeps, [500, 1200]);

  const bad = chunkServer(sample(100), { failures: { 1: 'throw', 2: 'throw', 3: 'isError' } });
  await assert.rejects(fetchPdfBytesWith({ callTool: bad.callTool, decode, sleep }, '/a.pdf'), /Seek failed\./);
  const bare = chunkServer(sample(100), { failures: { 1: 'bare', 2: 'bare', 3: 'bare' } });
  await assert.rejects(fetchPdfBytesWith({ callTool: bare.callTool, decode, sleep }, '/a.pdf'), /Failed to read PDF chunk/);
});

test('an empty chunk ends the loop; the name falls back to the path', async () => {
  const callTool = async () => ({ structuredContent: { data: '', bytesRead: 0, totalSize: 0, done: false } });
  const res = await fetchPdfBytesWith({ callTool, decode }, 'C:\\dir\\x.pdf');
  assert.deepEqual([res.bytes.length, res.name], [0, 'x.pdf']);
});

test('progress text shows percent and sizes, or the bytes alone without a total', () => {
  const fmt = (n) => `${n}B`;
  assert.equal(progressText('a.pdf', 50, 200, fmt), 'a.pdf (25% \u00b7 50B / 200B)');
  assert.equal(progressText('a.pdf', 300, 200, fmt), 'a.pdf (100% \u00b7 300B / 200B)');
  assert.equal(progressText('a.pdf', 50, 0, fmt), 'a.pdf (50B)');
});
