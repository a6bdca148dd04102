// One encrypted room: the shared document, the participants' awareness, the WebSocket to the
// collaboration server and the encrypted asset store. It knows nothing of the page: the page
// and the headless Node peer both build on it, handing in the libraries and platform pieces
// (`lib`: Y, the awareness functions, crypto, WebSocket, fetch).
import {
  importRoomAesKey, encryptPayloadStr, decryptPayloadStr, encryptBinaryBlob, decryptBinaryBlob, assetIdFor,
} from './payload.js';
import { roomSocketUrl, assetUrl, normalizeServerBase } from './invite.js';
import { cleanAwarenessState } from './rules.js';

// Changes applied from the server carry this origin; everything else is sent.
export const REMOTE_ORIGIN = 'remote';
export const ROOM_TIMING = Object.freeze({
  joinTimeoutMs: 15000, reconnectDelayMs: 2500, snapshotMs: 45000, pingMs: 25000,
});
// Consecutive messages that fail to decrypt before the room warns of a wrong key.
export const WRONG_KEY_THRESHOLD = 3;
export const JOIN_TIMEOUT_ERROR = 'Collab WebSocket connection timed out';
export const SOCKET_ERROR = 'Could not connect to collab server WebSocket';
export const WRONG_KEY_PREFIX = 'Wrong E2EE key or corrupted room data: ';

const OPEN = 1;
const messageOf = (e) => String((e && e.message) || e);

// onEvent(kind, detail): 'awareness' (participants changed), 'reconnecting' (the socket closed
// unexpectedly), 'reinit' (the server's init after a reconnect was applied), 'wrongKey'
// ({failures}).
export function createRoom(lib, {
  roomId, keyB64, serverBase, user, assetCache = new Map(), onEvent = () => {}, timing = {},
}) {
  const { Y, Awareness, crypto } = lib;
  const t = { ...ROOM_TIMING, ...timing };
  const base = normalizeServerBase(serverBase);
  const doc = new Y.Doc();
  const awareness = new Awareness(doc);
  awareness.setLocalStateField('user', user);

  let key = null;
  let ws = null;
  let joined = false;
  let settle = null;
  let failures = 0;
  let inbound = Promise.resolve();
  let outbound = Promise.resolve();
  const timers = { join: null, reconnect: null, snapshot: null, ping: null };

  const room = {
    roomId, serverBase: base, doc, awareness, assetCache,
    files: doc.getMap('files'),
    assets: doc.getMap('assets'),
    meta: doc.getMap('meta'),
    annotations: doc.getMap('annotations'),
    connected: false,
    closed: false,
    get socketOpen() { return !!ws && ws.readyState === OPEN; },
  };

  function sendJson(obj) {
    if (!ws || ws.readyState !== OPEN) return false;
    ws.send(JSON.stringify(obj));
    return true;
  }

  // Sent in order; a message whose socket is not open when its turn comes is dropped (the
  // next snapshot carries the whole state again).
  function sendEncrypted(type, bytes) {
    outbound = outbound.then(async () => {
      if (!ws || ws.readyState !== OPEN) return;
      sendJson({ type, payload: await encryptPayloadStr(crypto, key, bytes) });
    }).catch(() => {});
    return outbound;
  }

  const sendSnapshot = () => sendEncrypted('snapshot', Y.encodeStateAsUpdate(doc));

  function onDocUpdate(update, origin) {
    if (origin !== REMOTE_ORIGIN) sendEncrypted('sync', update);
  }

  function onAwarenessUpdate({ added, updated, removed }, origin) {
    if (origin === REMOTE_ORIGIN) {
      // The server keeps no awareness: a newcomer learns of this participant only when it
      // speaks again, so it answers each new participant with its own state.
      if (added.some((id) => id !== doc.clientID) && awareness.getLocalState()) {
        awareness.setLocalState(awareness.getLocalState());
      }
      return;
    }
    sendEncrypted('awareness', lib.encodeAwarenessUpdate(awareness, added.concat(updated, removed)));
  }

  const onAwarenessChange = () => onEvent('awareness');

  function decryptFailed() {
    failures += 1;
    if (failures === WRONG_KEY_THRESHOLD) onEvent('wrongKey', { failures });
  }

  async function onInit(msg) {
    const parts = [];
    if (typeof msg.snapshot === 'string' && msg.snapshot) parts.push(msg.snapshot);
    for (const u of Array.isArray(msg.updates) ? msg.updates : []) if (typeof u === 'string') parts.push(u);
    try {
      const plain = [];
      for (const p of parts) plain.push(await decryptPayloadStr(crypto, key, p));
      if (room.closed) return;
      Y.transact(doc, () => { for (const u of plain) Y.applyUpdate(doc, u, REMOTE_ORIGIN); }, REMOTE_ORIGIN);
    } catch (e) {
      if (!joined) failJoin(new Error(WRONG_KEY_PREFIX + messageOf(e)));
      else decryptFailed();
      return;
    }
    if (parts.length) failures = 0;
    if (!joined) {
      completeJoin();
      return;
    }
    // Edits made while the socket was down were dropped on the way out: the whole state goes
    // to the server as its new base and to the others as one update.
    const full = Y.encodeStateAsUpdate(doc);
    sendEncrypted('snapshot', full);
    sendEncrypted('sync', full);
    awareness.setLocalState(awareness.getLocalState());
    onEvent('reinit');
  }

  async function onSync(payload) {
    try {
      Y.applyUpdate(doc, await decryptPayloadStr(crypto, key, payload), REMOTE_ORIGIN);
      failures = 0;
    } catch (_) {
      decryptFailed();
    }
  }

  async function onAwareness(payload) {
    try {
      const plain = await decryptPayloadStr(crypto, key, payload);
      lib.applyAwarenessUpdate(awareness, lib.modifyAwarenessUpdate(plain, cleanAwarenessState), REMOTE_ORIGIN);
      failures = 0;
    } catch (_) {
      decryptFailed();
    }
  }

  async function handle(raw) {
    let msg;
    try {
      msg = JSON.parse(typeof raw === 'string' ? raw : String(raw));
    } catch (_) {
      return;
    }
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'init') await onInit(msg);
    else if (msg.type === 'sync') await onSync(msg.payload);
    else if (msg.type === 'awareness') await onAwareness(msg.payload);
  }

  function clearTimers() {
    clearTimeout(timers.join);
    clearTimeout(timers.reconnect);
    clearInterval(timers.snapshot);
    clearInterval(timers.ping);
    Object.keys(timers).forEach((k) => { timers[k] = null; });
  }

  function closeSocket() {
    const s = ws;
    ws = null;
    if (s) { try { s.close(); } catch (_) { /* already closed */ } }
  }

  function teardown() {
    room.closed = true;
    room.connected = false;
    clearTimers();
    closeSocket();
    doc.off('update', onDocUpdate);
    awareness.off('update', onAwarenessUpdate);
    awareness.off('change', onAwarenessChange);
    awareness.destroy();
    doc.destroy();
  }

  function failJoin(err) {
    if (joined || !settle) return;
    const s = settle;
    settle = null;
    teardown();
    s.reject(err);
  }

  function completeJoin() {
    joined = true;
    room.connected = true;
    clearTimeout(timers.join);
    doc.on('update', onDocUpdate);
    awareness.on('update', onAwarenessUpdate);
    awareness.on('change', onAwarenessChange);
    sendEncrypted('awareness', lib.encodeAwarenessUpdate(awareness, [doc.clientID]));
    timers.snapshot = setInterval(() => { if (room.connected) sendSnapshot(); }, t.snapshotMs);
    timers.ping = setInterval(() => sendJson({ type: 'ping' }), t.pingMs);
    const s = settle;
    settle = null;
    if (s) s.resolve(room);
  }

  function reconnectLater() {
    timers.reconnect = setTimeout(() => {
      timers.reconnect = null;
      if (room.closed) return;
      try {
        openSocket();
      } catch (_) {
        reconnectLater();
      }
    }, t.reconnectDelayMs);
  }

  function openSocket() {
    const sock = new lib.WebSocket(roomSocketUrl(base, roomId));
    ws = sock;
    sock.onmessage = (ev) => {
      if (ws !== sock) return;
      const data = ev.data;
      inbound = inbound.then(() => handle(data)).catch(() => {});
    };
    sock.onerror = () => {
      if (ws === sock && !joined) failJoin(new Error(SOCKET_ERROR));
    };
    sock.onclose = () => {
      if (ws !== sock) return;
      ws = null;
      if (!joined) {
        failJoin(new Error(SOCKET_ERROR));
        return;
      }
      if (room.closed) return;
      onEvent('reconnecting');
      reconnectLater();
    };
  }

  // Resolves at the server's first init; rejects with the texts above, the key's own error,
  // or the platform's error for an address that makes no WebSocket.
  room.join = async () => {
    try {
      key = await importRoomAesKey(crypto, keyB64);
    } catch (e) {
      teardown();
      throw e;
    }
    return new Promise((resolve, reject) => {
      settle = { resolve, reject };
      timers.join = setTimeout(() => failJoin(new Error(JOIN_TIMEOUT_ERROR)), t.joinTimeoutMs);
      try {
        openSocket();
      } catch (e) {
        failJoin(e);
      }
    });
  };

  // Leaving tells the others first, so this participant's cursor goes at once.
  room.leave = async () => {
    if (room.closed) return;
    room.connected = false;
    if (joined && ws && ws.readyState === OPEN) {
      lib.removeAwarenessStates(awareness, [doc.clientID], 'disconnect');
      await Promise.race([outbound, new Promise((r) => setTimeout(r, 500))]);
    }
    teardown();
  };

  room.sendSnapshot = sendSnapshot;

  room.uploadAsset = async (relPath, bytes) => {
    const id = await assetIdFor(crypto, bytes);
    assetCache.set(id, bytes);
    const blob = await encryptBinaryBlob(crypto, key, bytes);
    const res = await lib.fetch(assetUrl(base, roomId, id), {
      method: 'PUT', headers: { 'content-type': 'application/octet-stream' }, body: blob,
    });
    if (!res.ok) throw new Error(`Asset upload failed (${res.status})`);
    room.assets.set(relPath, { sha: id, size: bytes.length });
    return id;
  };

  // The plain bytes, or null when the store answers a failure status; a network or
  // decryption failure throws.
  room.fetchAsset = async (id) => {
    const hit = assetCache.get(id);
    if (hit) return hit;
    const res = await lib.fetch(assetUrl(base, roomId, id));
    if (!res.ok) return null;
    const bytes = await decryptBinaryBlob(crypto, key, new Uint8Array(await res.arrayBuffer()));
    assetCache.set(id, bytes);
    return bytes;
  };

  return room;
}
