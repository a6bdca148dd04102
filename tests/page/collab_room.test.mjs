// The room module between headless peers through the test relay: edits converge both ways,
// participants see each other with checked colours, assets travel encrypted, a reconnect
// loses nothing, and a wrong key or a silent server fails with its text. The relay's record
// never holds plaintext.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRelay } from '../servers/collab_relay.mjs';
import { joinPeer, newRoomCredentials, nodeRoomLib, Y } from '../servers/collab_peer.mjs';
import { webModule } from './frame_dom.mjs';

const { decryptPayloadStr, importRoomAesKey } = await import(webModule('collab/payload.js'));

const FAST = { reconnectDelayMs: 80, joinTimeoutMs: 3000, snapshotMs: 60000, pingMs: 60000 };
const relay = await startRelay();
const peers = [];
after(async () => {
  for (const p of peers) await p.leave().catch(() => {});
  await relay.close();
});

async function join(creds, opts = {}) {
  const p = await joinPeer({ ...creds, timing: FAST, ...opts });
  peers.push(p);
  return p;
}

const seen = (text) => relay.recordBytes().includes(Buffer.from(text));

test('two peers edit one file both ways; a late joiner gets it all from the init', async () => {
  const creds = await newRoomCredentials(relay.url);
  const a = await join(creds, { name: 'Alice Liddell' });
  const b = await join(creds, { name: 'Bob Okapi' });
  a.setFile('chapters/intro.tex', 'Zebrafish swim.\n');
  await b.waitForText('chapters/intro.tex', /^Zebrafish swim\.\n$/);
  b.insertAfter('chapters/intro.tex', 'Zebrafish', ' and Quokkas');
  await a.waitForText('chapters/intro.tex', /Zebrafish and Quokkas swim/);
  await a.waitFor(() => a.peerNames().includes('Bob Okapi'), 5000, 'Bob in the awareness');
  await b.waitFor(() => b.peerNames().includes('Alice Liddell'), 5000, 'Alice in the awareness');

  const late = await join(creds, { name: 'Carol' });
  assert.equal(late.textOf('chapters/intro.tex'), 'Zebrafish and Quokkas swim.\n');
  for (const plain of ['Zebrafish', 'Quokkas', 'Alice Liddell', 'Bob Okapi', 'chapters/intro.tex']) {
    assert.equal(seen(plain), false, `the relay saw "${plain}"`);
  }
  assert.ok(relay.record.frames.some((f) => f.dir === 'in' && JSON.parse(f.text).type === 'sync'));
});

test('a participant\'s hostile colour is replaced and its name stays text', async () => {
  const creds = await newRoomCredentials(relay.url);
  const a = await join(creds, { name: 'Alice' });
  await join(creds, { user: { name: '<b onclick=x>Eve</b>', color: 'red;background:url(//evil)', colorLight: 'url(//x)' } });
  await a.waitFor(() => a.peerUsers().length === 1, 5000, 'Eve in the awareness');
  assert.deepEqual(a.peerUsers(), [{ name: '<b onclick=x>Eve</b>', color: '#24588a' }]);
});

test('assets travel as encrypted blobs and are fetched once; a missing one answers nothing', async () => {
  const creds = await newRoomCredentials(relay.url);
  const a = await join(creds);
  const b = await join(creds);
  const png = Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47]), Buffer.from('PLAIN-PIXELS-okapi')]);
  const id = await a.room.uploadAsset('fig/okapi.png', new Uint8Array(png));
  await b.waitFor(() => b.room.assets.get('fig/okapi.png'), 5000, 'the asset entry');
  assert.deepEqual(b.room.assets.get('fig/okapi.png'), { sha: id, size: png.length });
  b.room.assetCache.clear();
  assert.deepEqual(Buffer.from(await b.room.fetchAsset(id)), png);
  assert.equal(seen('PLAIN-PIXELS-okapi'), false);
  assert.equal(await b.room.fetchAsset('0'.repeat(32)), null);

  const pre = await fetch(`${relay.url}/api/room/${creds.roomId}/asset/${id}`, {
    method: 'OPTIONS', headers: { origin: 'http://page.example', 'access-control-request-method': 'PUT' },
  });
  assert.equal(pre.status, 204);
  assert.equal(pre.headers.get('access-control-allow-origin'), '*');
  assert.match(pre.headers.get('access-control-allow-methods'), /PUT/);
  assert.match(pre.headers.get('access-control-allow-headers'), /content-type/);
});

test('edits made while the connection is down reach the others and the server after the re-init', async () => {
  const creds = await newRoomCredentials(relay.url);
  const a = await join(creds);
  const b = await join(creds);
  a.setFile('main.tex', 'one\n');
  await b.waitForText('main.tex', /^one\n$/);

  relay.dropConnections(creds.roomId);
  await a.waitFor(() => a.events.some((e) => e.kind === 'reconnecting'), 3000, 'the reconnect notice');
  a.insertAfter('main.tex', 'one', ' offline-edit');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(b.textOf('main.tex'), 'one\n', 'nothing got through while the relay refused');
  relay.resume();
  await b.waitForText('main.tex', /offline-edit/, 5000);
  await a.waitFor(() => a.events.some((e) => e.kind === 'reinit'), 3000, 'the re-init');

  // The server's latest snapshot alone holds the edit.
  const key = await importRoomAesKey(crypto, creds.keyB64);
  await a.waitFor(() => relay.rooms.get(creds.roomId).snapshot, 3000, 'a snapshot');
  const doc = new Y.Doc();
  Y.applyUpdate(doc, await decryptPayloadStr(crypto, key, relay.rooms.get(creds.roomId).snapshot));
  assert.equal(doc.getMap('files').get('main.tex').toString(), 'one offline-edit\n');
});

test('leaving removes the participant from the others at once', async () => {
  const creds = await newRoomCredentials(relay.url);
  const a = await join(creds, { name: 'Stays' });
  const b = await join(creds, { name: 'Leaves' });
  await a.waitFor(() => a.peerNames().includes('Leaves'), 5000, 'the second participant');
  await b.leave();
  await a.waitFor(() => !a.peerNames().includes('Leaves'), 2000, 'the participant to go');
  assert.equal(relay.connectionCount(creds.roomId), 1);
});

test('a wrong key fails the join on a room with content, and warns once in an empty room', async () => {
  const creds = await newRoomCredentials(relay.url);
  const owner = await join(creds);
  owner.setFile('main.tex', 'secret text\n');
  await owner.waitFor(() => relay.rooms.get(creds.roomId).updates.length > 0, 3000, 'the update at the relay');
  const other = await newRoomCredentials(relay.url);
  await assert.rejects(
    joinPeer({ ...creds, keyB64: other.keyB64, timing: FAST }),
    (e) => e.message.startsWith('Wrong E2EE key or corrupted room data: '),
  );

  const empty = await newRoomCredentials(relay.url);
  const wrong = await join({ ...empty, keyB64: other.keyB64 });
  const right = await join(empty);
  for (let i = 0; i < 4; i += 1) right.setFile('main.tex', `edit ${i}\n`);
  await wrong.waitFor(() => wrong.events.some((e) => e.kind === 'wrongKey'), 3000, 'the wrong-key warning');
  await new Promise((r) => setTimeout(r, 200));
  assert.equal(wrong.events.filter((e) => e.kind === 'wrongKey').length, 1, 'one warning for one run of failures');
  assert.equal(wrong.textOf('main.tex'), null);
});

test('a server that never sends init, and one that is not there, fail the join with their texts', async () => {
  const creds = await newRoomCredentials(relay.url);
  relay.holdInit(creds.roomId);
  const t0 = Date.now();
  await assert.rejects(joinPeer({ ...creds, timing: { ...FAST, joinTimeoutMs: 300 } }), { message: 'Collab WebSocket connection timed out' });
  assert.ok(Date.now() - t0 >= 290);
  await assert.rejects(joinPeer({ ...creds, serverBase: 'http://127.0.0.1:9', timing: FAST }), { message: 'Could not connect to collab server WebSocket' });
  await assert.rejects(joinPeer({ ...creds, keyB64: 'short', timing: FAST }), { message: 'Invalid E2EE room key length' });
  assert.equal(typeof nodeRoomLib.modifyAwarenessUpdate, 'function');
});
