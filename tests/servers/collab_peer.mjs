// A headless participant of a room, on the same room module as the page: Yjs, y-protocols'
// awareness and Node's Web Crypto, with the `ws` package as its WebSocket.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// The CommonJS builds of both, so y-protocols and the room share one Yjs.
const requireWeb = createRequire(path.join(ROOT, 'web/package.json'));
const Y = requireWeb('yjs');
const awarenessLib = requireWeb('y-protocols/awareness');
const WebSocket = requireWeb('ws');
const { createRoom } = await import('../../web/src/collab/room.js');
const { generateRoomAesKey } = await import('../../web/src/collab/payload.js');
const { makeRoomId, buildInviteUrl } = await import('../../web/src/collab/invite.js');

export { Y };

export const nodeRoomLib = Object.freeze({
  Y,
  ...awarenessLib,
  crypto: globalThis.crypto,
  WebSocket,
  fetch: (...a) => globalThis.fetch(...a),
});

async function waitUntil(check, { timeoutMs = 10000, what = 'condition' } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`peer: timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A fresh room id and key, and the invite link a page would build for them.
export async function newRoomCredentials(serverBase) {
  const { keyB64 } = await generateRoomAesKey(globalThis.crypto);
  const roomId = makeRoomId(globalThis.crypto.getRandomValues(new Uint8Array(9)));
  return { roomId, keyB64, serverBase, inviteUrl: buildInviteUrl({ serverBase, storedServerUrl: serverBase, roomId, keyB64 }) };
}

// Joins and resolves once the server's init is applied. `events` collects what the room
// reported ('reconnecting', 'reinit', 'wrongKey', ...).
export async function joinPeer({ serverBase, roomId, keyB64, name = 'Node Peer', color = '#0c8599', user, timing } = {}) {
  const events = [];
  const room = createRoom(nodeRoomLib, {
    roomId, keyB64, serverBase, user: user || { name, color }, timing,
    onEvent: (kind, detail) => events.push({ kind, detail }),
  });
  await room.join();

  const textOf = (rel) => {
    const y = room.files.get(rel);
    return y ? y.toString() : null;
  };
  return {
    room,
    events,
    textOf,
    files() {
      return Object.fromEntries([...room.files.entries()].map(([rel, y]) => [rel, y.toString()]));
    },
    // Puts a new file (or replaces a file's text) in one change.
    setFile(rel, text) {
      Y.transact(room.doc, () => {
        let y = room.files.get(rel);
        if (!y) {
          y = new Y.Text();
          room.files.set(rel, y);
        }
        y.delete(0, y.length);
        y.insert(0, text);
      });
    },
    // Inserts text after the first occurrence of `after` in the file.
    insertAfter(rel, after, text) {
      const y = room.files.get(rel);
      const at = y.toString().indexOf(after);
      if (at < 0) throw new Error(`peer: "${after}" not in ${rel}`);
      y.insert(at + after.length, text);
    },
    peerNames() {
      return [...room.awareness.getStates().entries()]
        .filter(([id, st]) => id !== room.doc.clientID && st && st.user)
        .map(([, st]) => st.user.name);
    },
    peerUsers() {
      return [...room.awareness.getStates().entries()]
        .filter(([id, st]) => id !== room.doc.clientID && st && st.user)
        .map(([, st]) => st.user);
    },
    waitForText(rel, pattern, timeoutMs) {
      return waitUntil(() => pattern.test(textOf(rel) ?? ''), { timeoutMs, what: `${rel} to match ${pattern}` });
    },
    waitFor(check, timeoutMs, what) {
      return waitUntil(check, { timeoutMs, what });
    },
    leave: () => room.leave(),
  };
}
