// gunzip and untar on archives made by GNU tar and gzip, plus hand-made headers for the
// corners tar does not produce on its own.
import test from 'node:test';
import assert from 'node:assert/strict';
import { gunzip, untar, unpackTarGz } from '../../web/src/texengine/engine/wasmtex.js';
import { gzip, makeTar } from '../fixtures/texengine/fixtures.mjs';

const text = (bytes) => new TextDecoder().decode(bytes);
const contents = (map) => Object.fromEntries([...map].map(([k, v]) => [k, text(v)]));

test('gunzip inflates gzip data and passes anything else through unchanged', async () => {
  const plain = new TextEncoder().encode('hello bundle');
  assert.equal(text(await gunzip(gzip(plain))), 'hello bundle');
  assert.equal(await gunzip(plain), plain);
  assert.deepEqual(await gunzip(new Uint8Array(0)), new Uint8Array(0));
});

test('gunzip reports a corrupt stream with its cause', async () => {
  const broken = gzip(new TextEncoder().encode('x'.repeat(1000))).slice(0, 20);
  const err = await gunzip(broken).catch((e) => e);
  assert.equal(err.message, 'The TeX bundle is corrupt and could not be decompressed.');
  assert.ok(err.cause);
});

test('untar keeps regular files by base name, in every header form tar writes', async (t) => {
  const longDir = `tex/latex/${'deep-folder-name/'.repeat(7)}`;
  for (const format of ['gnu', 'ustar', 'posix', 'v7']) {
    await t.test(format, () => {
      const entries = [['./tex/latex/foo/foo.sty', 'foo'], ['plain.cls', 'cls']];
      // v7 cannot hold names over 100 bytes; the others use a long-name entry, the prefix
      // field or a pax header.
      if (format !== 'v7') entries.push([`${longDir}long-name.sty`, 'long']);
      const files = untar(makeTar(entries, { format }));
      const want = { 'foo.sty': 'foo', 'plain.cls': 'cls' };
      if (format !== 'v7') want['long-name.sty'] = 'long';
      assert.deepEqual(contents(files), want);
    });
  }
});

test('a later entry replaces an earlier one of the same base name', () => {
  const files = untar(makeTar([['a/dup.sty', 'first'], ['b/dup.sty', 'second'], ['c/other.sty', 'x']]));
  assert.equal(text(files.get('dup.sty')), 'second');
  assert.equal(files.size, 2);
});

test('unpackTarGz reads a compressed archive and a plain one alike', async () => {
  const tar = makeTar([['x/a.tex', 'A']]);
  assert.deepEqual(contents(await unpackTarGz(gzip(tar))), { 'a.tex': 'A' });
  assert.deepEqual(contents(await unpackTarGz(tar)), { 'a.tex': 'A' });
});

// One 512-byte header block.
function header({ name = '', size = 0, type = '0', magic = 'ustar', prefix = '', binarySize = false }) {
  const h = new Uint8Array(512);
  const put = (off, s) => h.set(new TextEncoder().encode(s), off);
  put(0, name);
  if (binarySize) {
    h[124] = 0x80;
    let n = size;
    for (let i = 11; i >= 1; i--) { h[124 + i] = n % 256; n = Math.floor(n / 256); }
  } else {
    put(124, `${size.toString(8).padStart(11, '0')}\0`);
  }
  h[156] = type.charCodeAt(0);
  put(257, magic);
  put(345, prefix);
  return h;
}
const blocks = (...parts) => {
  const padded = parts.map((p) => { const b = new Uint8Array(Math.ceil(p.length / 512) * 512); b.set(p); return b; });
  const out = new Uint8Array(padded.reduce((n, p) => n + p.length, 0) + 1024);
  let off = 0;
  for (const p of padded) { out.set(p, off); off += p.length; }
  return out;
};
const bytes = (s) => new TextEncoder().encode(s);

test('untar: base-256 sizes, GNU long names, prefixes, skipped types, bad magic', () => {
  const body = bytes('binary-sized');
  assert.deepEqual(contents(untar(blocks(header({ name: 'b.sty', size: body.length, binarySize: true }), body))),
    { 'b.sty': 'binary-sized' });

  const long = bytes('dir/sub/really-long.sty\0\0');
  assert.deepEqual(contents(untar(blocks(
    header({ name: '././@LongLink', size: long.length, type: 'L' }), long,
    header({ name: 'truncated', size: 1 }), bytes('L')))), { 'really-long.sty': 'L' });

  assert.deepEqual(contents(untar(blocks(header({ name: 'p.sty', prefix: 'tex/latex', size: 1 }), bytes('P')))),
    { 'p.sty': 'P' });

  // Directories, links and entries without a base name are skipped; an empty magic (v7) is fine.
  assert.deepEqual(contents(untar(blocks(
    header({ name: 'dir/', type: '5' }),
    header({ name: 'link.sty', type: '2' }),
    header({ name: 'dir/', size: 0 }),
    header({ name: 'old.sty', size: 1, magic: '', type: '\0' }), bytes('O')))), { 'old.sty': 'O' });

  assert.throws(() => untar(blocks(header({ name: 'ok.sty', size: 1 }), bytes('k'), header({ name: 'x', magic: 'zip!' }))),
    { message: 'not a tar archive (bad magic "zip!" at byte 1024)' });
});

test('untar stops at the first all-zero block and ignores a short tail', () => {
  const archive = blocks(header({ name: 'a.sty', size: 1 }), bytes('A'));
  const withJunk = new Uint8Array(archive.length + 100);
  withJunk.set(archive);
  withJunk.fill(7, archive.length);
  assert.deepEqual(contents(untar(withJunk)), { 'a.sty': 'A' });
  assert.equal(untar(new Uint8Array(100)).size, 0);
});
