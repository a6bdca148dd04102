// The package index: its checks, the default packs and the resolution of missing files.
import test from 'node:test';
import assert from 'node:assert/strict';
import { defaultPacks, parsePackIndex, resolveMissing } from '../../web/src/texengine/engine/wasmtex.js';

const pack = (id, extra = {}) => ({
  id, label: id, description: '', packages: [], requires: [], optional: true, bytes: 10, hash: 'ab', ...extra,
});
const index = (packs, provides = {}) => ({ version: 1, packs, provides });

test('parsePackIndex accepts a well-formed index unchanged', () => {
  const value = index([pack('a'), pack('b', { requires: ['a'] })], { 'x.sty': 'a' });
  assert.equal(parsePackIndex(value), value);
});

test('parsePackIndex refuses malformed indexes with the first problem found', () => {
  const cases = [
    [null, 'The package index is malformed.'],
    [[], 'The package index is malformed.'],
    [{ version: 2, packs: [], provides: {} }, 'Unsupported package index version 2 (expected 1).'],
    [{ packs: [], provides: {} }, 'Unsupported package index version undefined (expected 1).'],
    [{ version: 1, packs: {}, provides: {} }, 'The package index contains a malformed pack.'],
    [index([pack('a', { hash: 5 })]), 'The package index contains a malformed pack.'],
    [index([pack('a', { optional: 'no' })]), 'The package index contains a malformed pack.'],
    [index([pack('a', { packages: ['ok', 3] })]), 'The package index contains a malformed pack.'],
    [index([{ id: 'a' }]), 'The package index contains a malformed pack.'],
    [index([pack('a')], []), 'The package index has a malformed file map.'],
    [index([pack('a')], { 'x.sty': 1 }), 'The package index has a malformed file map.'],
    [index([pack('a')], { 'x.sty': 'zz' }), 'The package index maps x.sty to unknown pack "zz".'],
    [index([pack('a', { requires: ['q'] })]), 'Pack "a" requires unknown pack "q".'],
    // The file map is checked before the requirements.
    [index([pack('a', { requires: ['q'] })], { 'x.sty': 'zz' }), 'The package index maps x.sty to unknown pack "zz".'],
  ];
  for (const [value, message] of cases) {
    assert.throws(() => parsePackIndex(value), { message }, JSON.stringify(value));
  }
});

const idx = parsePackIndex(index(
  [pack('base', { optional: false, requires: ['fonts'] }), pack('fonts'), pack('keyval'),
    pack('graphics', { requires: ['keyval'] }), pack('tikz', { requires: ['graphics', 'keyval'] }),
    pack('cyclic-a', { requires: ['cyclic-b'] }), pack('cyclic-b', { requires: ['cyclic-a'] })],
  { 'graphicx.sty': 'graphics', 'tikz.sty': 'tikz', 'keyval.sty': 'keyval', 'cyc.sty': 'cyclic-b', 'cmr10.tfm': 'fonts' },
));
const ids = (packs) => packs.map((p) => p.id);

test('defaultPacks: the packs that are not optional with everything they need, in index order', () => {
  assert.deepEqual(ids(defaultPacks(idx)), ['base', 'fonts']);
});

test('resolveMissing chooses providers and their requirements in index order', () => {
  const cases = [
    [['graphicx.sty'], [], ['keyval', 'graphics'], []],
    [['tikz.sty', 'graphicx.sty'], [], ['keyval', 'graphics', 'tikz'], []],
    [['tikz.sty'], ['keyval'], ['graphics', 'tikz'], []],
    [['graphicx.sty'], ['graphics'], [], []],
    [['cyc.sty'], [], ['cyclic-a', 'cyclic-b'], []],
    [['foo.sty', 'bar.cls', 'lstlang0.sty', 'lstmisc0.sty', 'x.tfm', 'dir/a.sty', 'a.b.sty'], [], [], ['foo.sty', 'bar.cls']],
    [['cmr10.tfm', 'nope.cls'], [], ['fonts'], ['nope.cls']],
  ];
  for (const [names, loaded, packs, unsupported] of cases) {
    const r = resolveMissing(names, idx, loaded);
    assert.deepEqual({ packs: ids(r.packs), unsupported: r.unsupported }, { packs, unsupported }, names.join());
  }
  // Loaded packs may be given as pack objects too; the default is none.
  assert.deepEqual(ids(resolveMissing(['graphicx.sty'], idx, [idx.packs[2]]).packs), ['graphics']);
  assert.deepEqual(ids(resolveMissing(['graphicx.sty'], idx).packs), ['keyval', 'graphics']);
});
