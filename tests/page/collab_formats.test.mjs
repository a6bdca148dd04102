// The rooms' wire formats and small rules: encrypted payloads and blobs, keys, invite links,
// room and asset ids, peers' colours and names, which incoming files may be written, and the
// once-per-file disk write.
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, webcrypto } from 'node:crypto';
import { webModule } from './frame_dom.mjs';

const P = await import(webModule('collab/payload.js'));
const I = await import(webModule('collab/invite.js'));
const R = await import(webModule('collab/rules.js'));
const { createDiskWriteScheduler } = await import(webModule('collab/disk_writes.js'));
const crypto = webcrypto;

const rawKey = Uint8Array.from({ length: 32 }, (_, i) => i * 7);
const keyB64 = Buffer.from(rawKey).toString('base64url');
const plainKey = () => crypto.subtle.importKey('raw', rawKey, 'AES-GCM', false, ['encrypt', 'decrypt']);

test('a payload is "<IV>.<ciphertext and tag>" in unpadded URL-safe Base64, readable by plain AES-GCM', async () => {
  const key = await P.importRoomAesKey(crypto, keyB64);
  const plain = new TextEncoder().encode('\\section{Zebrafish} ü 字');
  const payload = await P.encryptPayloadStr(crypto, key, plain);
  assert.match(payload, /^[A-Za-z0-9_-]{16}\.[A-Za-z0-9_-]+$/);
  const [ivText, ctText] = payload.split('.');
  const iv = Buffer.from(ivText, 'base64url');
  const ct = Buffer.from(ctText, 'base64url');
  assert.equal(iv.length, 12);
  assert.equal(ct.length, plain.length + 16, 'the 16-byte tag follows the ciphertext');
  assert.equal(ctText.length, Math.ceil((ct.length * 4) / 3), 'no padding');
  // Decrypted without our own code: the format is what any peer reads.
  const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, await plainKey(), ct);
  assert.deepEqual(new Uint8Array(opened), plain);
  assert.deepEqual(await P.decryptPayloadStr(crypto, key, payload), plain);
  assert.notEqual(await P.encryptPayloadStr(crypto, key, plain), payload, 'a fresh IV every time');
});

test('malformed, tampered and foreign payloads are refused', async () => {
  const key = await P.importRoomAesKey(crypto, keyB64);
  for (const bad of ['', 'abc', '.abc', 'a+b/.cdef', 'abcd.ef=', 42, null]) {
    await assert.rejects(P.decryptPayloadStr(crypto, key, bad), { message: 'Malformed encrypted payload' }, String(bad));
  }
  const good = await P.encryptPayloadStr(crypto, key, new Uint8Array([1, 2, 3]));
  const flipped = good.slice(0, -2) + (good.at(-2) === 'A' ? 'B' : 'A') + good.at(-1);
  await assert.rejects(P.decryptPayloadStr(crypto, key, flipped));
  const other = await P.generateRoomAesKey(crypto);
  await assert.rejects(P.decryptPayloadStr(crypto, other.key, good));
});

test('an asset blob is the IV followed by ciphertext and tag; 12 bytes or fewer are truncated', async () => {
  const key = await P.importRoomAesKey(crypto, keyB64);
  const bytes = Uint8Array.from({ length: 300 }, (_, i) => (i * 31) % 256);
  const blob = await P.encryptBinaryBlob(crypto, key, bytes);
  assert.equal(blob.length, 12 + bytes.length + 16);
  const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: blob.subarray(0, 12) }, await plainKey(), blob.subarray(12));
  assert.deepEqual(new Uint8Array(opened), bytes);
  assert.deepEqual(await P.decryptBinaryBlob(crypto, key, blob), bytes);
  for (const n of [0, 5, 12]) {
    await assert.rejects(P.decryptBinaryBlob(crypto, key, new Uint8Array(n)), { message: 'Truncated encrypted blob' });
  }
});

test('room keys: 32 random bytes as 43 URL-safe characters; any other text is refused; never exportable', async () => {
  const made = await P.generateRoomAesKey(crypto);
  assert.match(made.keyB64, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(made.key.extractable, false);
  await assert.rejects(crypto.subtle.exportKey('raw', made.key));
  const sameBytes = await P.importRoomAesKey(crypto, made.keyB64);
  const sealed = await P.encryptPayloadStr(crypto, made.key, new Uint8Array([9]));
  assert.deepEqual(await P.decryptPayloadStr(crypto, sameBytes, sealed), new Uint8Array([9]));
  const b64u = (n) => Buffer.alloc(n, 1).toString('base64url');
  for (const bad of [b64u(31), b64u(33), b64u(16), '', `${made.keyB64.slice(0, 42)}+`, `${made.keyB64}=`]) {
    await assert.rejects(P.importRoomAesKey(crypto, bad), { message: 'Invalid E2EE room key length' }, bad);
  }
});

test('Base64 forms: URL-safe without padding, standard with padding, large inputs in slices', () => {
  const cases = [
    [[], '', ''],
    [[0xfb], '-w', '+w=='],
    [[0xfb, 0xff], '-_8', '+/8='],
    [[0x66, 0x6f, 0x6f], 'Zm9v', 'Zm9v'],
  ];
  for (const [bytes, url, std] of cases) {
    assert.equal(P.bytesToB64Url(new Uint8Array(bytes)), url);
    assert.equal(P.bytesToB64(new Uint8Array(bytes)), std);
    assert.deepEqual([...P.b64UrlToBytes(url)], bytes);
    assert.deepEqual([...P.b64ToBytes(std)], bytes);
  }
  const big = Uint8Array.from({ length: 100003 }, (_, i) => (i * 13) % 256);
  assert.equal(P.bytesToB64(big), Buffer.from(big).toString('base64'));
  assert.deepEqual(P.b64UrlToBytes(P.bytesToB64Url(big)), big);
  for (const bad of ['a', 'ab=', 'a b', 'ab+/']) assert.throws(() => P.b64UrlToBytes(bad), bad);
});

test('an asset id is the first 32 hex digits of the SHA-256 of the plain bytes', async () => {
  for (const text of ['hello', '', '\u0000binary\u00ff']) {
    const bytes = new TextEncoder().encode(text);
    const want = createHash('sha256').update(bytes).digest('hex').slice(0, 32);
    assert.equal(await P.assetIdFor(crypto, bytes), want);
  }
  assert.equal(await P.assetIdFor(crypto, new TextEncoder().encode('hello')), '2cf24dba5fb0a30e26e83b2ac5b9e29e');
});

test('room ids are "twv_" and 12 URL-safe characters from 9 random bytes', () => {
  assert.equal(I.makeRoomId(new Uint8Array(9).fill(0xff)), 'twv_____________');
  assert.equal(I.makeRoomId(Uint8Array.from([0xfb, 0xef, 0xbe, 0, 0, 0, 1, 2, 3])), 'twv_----AAAAAQID');
  for (let i = 0; i < 20; i += 1) assert.match(I.makeRoomId(crypto.getRandomValues(new Uint8Array(9))), /^twv_[A-Za-z0-9_-]{12}$/);
});

test('invite links: the room in the query, the key in the fragment, the server only when it is needed', () => {
  const cases = [
    ['same setting', { serverBase: 'http://127.0.0.1:9000', storedServerUrl: 'http://127.0.0.1:9000', roomId: 'twv_abcdefghijkl', keyB64: 'K-_y' },
      'http://127.0.0.1:9000/collab/?room=twv_abcdefghijkl#key=K-_y'],
    ['setting stored with a trailing slash', { serverBase: 'https://rooms.example', storedServerUrl: 'https://rooms.example/', roomId: 'twv_x', keyB64: 'K' },
      'https://rooms.example/collab/?room=twv_x&server=https%3A%2F%2Frooms.example%2F#key=K'],
    ['a server under a path', { serverBase: 'https://example.org/rooms', storedServerUrl: 'https://example.org/rooms', roomId: 'twv_x', keyB64: 'K' },
      'https://example.org/rooms/collab/?room=twv_x&server=https%3A%2F%2Fexample.org%2Frooms#key=K'],
    ['a room id that needs encoding', { serverBase: 'http://h', storedServerUrl: 'http://h', roomId: 'a b&c#d', keyB64: 'K' },
      'http://h/collab/?room=a%20b%26c%23d#key=K'],
  ];
  for (const [name, args, want] of cases) {
    const link = I.buildInviteUrl(args);
    assert.equal(link, want, name);
    const back = I.parseCollabInviteUrl(`  ${link}\n`);
    assert.deepEqual(back, { roomId: args.roomId, keyB64: args.keyB64, serverBase: I.normalizeServerBase(args.storedServerUrl === args.serverBase ? args.serverBase : args.storedServerUrl), inviteUrl: link }, name);
  }
});

test('invite links that lack the room or the key, or are no address, are refused with their texts', () => {
  const missing = 'Invite URL must contain ?room=... and #key=...';
  const cases = [
    ['http://h/collab/?room=twv_a', missing],
    ['http://h/collab/#key=abc', missing],
    ['http://h/collab/?room=twv_a&key=abc', missing],
    ['http://h/collab/?room=#key=abc', missing],
    ['http://h/collab/?room=twv_a#key=', missing],
    ['twv_a#key=abc', 'Invalid URL'],
    ['', 'Invalid URL'],
  ];
  for (const [text, message] of cases) assert.throws(() => I.parseCollabInviteUrl(text), { message }, text);
  const viaParam = I.parseCollabInviteUrl('http://link.host/collab/?room=twv_a&server=%20http://relay:9/%20#key=k');
  assert.equal(viaParam.serverBase, 'http://relay:9');
});

test('the room socket and asset addresses', () => {
  const cases = [
    ['https://rooms.example', 'wss://rooms.example/ws/twv_a'],
    ['http://127.0.0.1:9', 'ws://127.0.0.1:9/ws/twv_a'],
    ['HTTPS://Up.Example', 'wss://Up.Example/ws/twv_a'],
  ];
  for (const [base, want] of cases) assert.equal(I.roomSocketUrl(base, 'twv_a'), want);
  assert.equal(I.roomSocketUrl('http://h', 'a/b'), 'ws://h/ws/a%2Fb');
  assert.equal(I.assetUrl('http://h', 'twv_a', '0f'.repeat(16)), `http://h/api/room/twv_a/asset/${'0f'.repeat(16)}`);
});

test('peers are shown with checked colours and text names', () => {
  const colors = [['#1e7e46', '#1e7e46'], ['#ABCdef', '#ABCdef'], ['red', '#24588a'], ['#123', '#24588a'],
    ['#1234567', '#24588a'], ['#12345g', '#24588a'], ['#123456;background:url(//x)', '#24588a'], [5, '#24588a'], [null, '#24588a']];
  for (const [given, want] of colors) assert.equal(R.safeColor(given), want, String(given));

  const cases = [
    ['hostile colour and light colour', { user: { name: 'Eve', color: 'red;x:y', colorLight: 'url(//x)' }, cursor: 1 },
      { user: { name: 'Eve', color: '#24588a' }, cursor: 1 }],
    ['markup stays text', { user: { name: '<img src=x onerror=alert(1)>', color: '#c63636' } },
      { user: { name: '<img src=x onerror=alert(1)>', color: '#c63636' } }],
    ['name not text', { user: { name: { x: 1 }, color: '#c63636' } }, { user: { name: 'Peer', color: '#c63636' } }],
    ['user not an object', { user: 'bob' }, { user: { name: 'Peer', color: '#24588a' } }],
    ['long name', { user: { name: ` ${'n'.repeat(80)} `, color: '#000000' } }, { user: { name: 'n'.repeat(60), color: '#000000' } }],
    ['no user', { cursor: 2 }, { cursor: 2 }],
    ['removed participant', null, null],
  ];
  for (const [name, given, want] of cases) assert.deepEqual(R.cleanAwarenessState(given), want, name);

  const states = new Map([[1, { user: { name: 'Me', color: '#1e7e46' } }], [2, { cursor: 1 }], [3, { user: { name: 'Eve', color: 'bad' } }]]);
  assert.deepEqual(R.peerChips(states, 1), [
    { name: 'Me', color: '#1e7e46', self: true }, { name: 'Eve', color: '#24588a', self: false },
  ]);
});

test('this page\'s participant: the settings, else "Author" and a palette colour', () => {
  assert.deepEqual(R.localUser({ displayName: '  Ada ', userColor: '#c97a00' }), { name: 'Ada', color: '#c97a00' });
  assert.deepEqual(R.localUser({ displayName: '', userColor: 'blue' }, () => 0.99), { name: 'Author', color: '#0c8599' });
  assert.deepEqual(R.localUser(null, () => 0), { name: 'Author', color: '#24588a' });
});

test('only asset kinds are written from the assets map; projects are compared by folder', () => {
  const kinds = [['fig.png', true], ['img/Photo.JPEG', true], ['doc.pdf', true], ['main.tex', false], ['refs.bib', false],
    ['x.png.tex', false], ['png', false], ['.png', false], ['a/b.svg', true], ['notes', false]];
  for (const [rel, want] of kinds) assert.equal(R.isAssetPath(rel), want, rel);
  const same = [['/p/a.pdf', '/p/b.pdf', true], ['/p/a.pdf', '/p/sub/a.pdf', false], ['/p/a.pdf', '/q/a.pdf', false],
    ['/p/a.pdf', null, false], [null, null, false]];
  for (const [a, b, want] of same) assert.equal(R.sameProjectFolder(a, b), want, `${a} ${b}`);
  assert.equal(R.cloneMainFile('paper.tex', ['a.tex']), 'paper.tex');
  assert.equal(R.cloneMainFile('', ['a.tex', 'b.tex']), 'a.tex');
  assert.equal(R.cloneMainFile(undefined, []), 'main.tex');
});

test('the settings button and the connected hint', () => {
  assert.equal(R.collabButtonLabel(false, 3, '☁ 实时协作房间'), '☁ 实时协作房间');
  assert.equal(R.collabButtonLabel(true, 0), '☁ Collab (1)');
  assert.equal(R.collabButtonLabel(true, 2), '☁ Collab (2)');
  assert.equal(R.connectedHint('https://rooms.example', 'https://rooms.example'), R.CLOUD_HINT);
  assert.equal(R.connectedHint('', 'https://rooms.example'), R.RELAY_HINT);
  assert.equal(R.connectedHint('https://rooms.example', 'https://other.example'), R.RELAY_HINT);
});

test('remote edits of a file reach the disk once, 750 ms after the last; leaving drops them', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const writes = [];
    const s = createDiskWriteScheduler({ write: (rel) => writes.push(rel), setTimer: setTimeout, clearTimer: clearTimeout });
    for (let i = 0; i < 10; i += 1) {
      s.schedule('main.tex');
      mock.timers.tick(700);
    }
    assert.deepEqual(s.pending(), ['main.tex']);
    mock.timers.tick(49);
    s.schedule('b.tex');
    await Promise.resolve();
    assert.deepEqual(writes, [], 'not before 750 ms have passed since the last change');
    mock.timers.tick(1);
    await Promise.resolve();
    assert.deepEqual(writes, ['main.tex'], 'ten changes 700 ms apart: one write, 750 ms after the last');
    s.schedule('main.tex');
    s.cancelAll();
    mock.timers.tick(2000);
    await Promise.resolve();
    assert.deepEqual(writes, ['main.tex']);
    assert.deepEqual(s.pending(), []);
  } finally {
    mock.timers.reset();
  }
});
