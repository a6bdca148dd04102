// A minimal collaboration server for tests: it speaks the rooms' protocol and nothing more.
// WebSocket rooms at /ws/<room> (an "init" with the latest snapshot and every update kept,
// "sync" and "awareness" passed on to the room's other connections, "snapshot" kept as the
// next base, "ping" ignored) and an asset store at /api/room/<room>/asset/<id> (PUT and GET,
// with the CORS answers a page on another origin needs). It only ever holds ciphertext, and
// records every frame and blob so tests can check that.
//
//   node tests/servers/collab_relay.mjs [--port N]     prints "listening on http://127.0.0.1:PORT"
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const { WebSocketServer } = createRequire(path.join(ROOT, 'web/package.json'))('ws');

const MAX_BODY = 32 * 1024 * 1024;
const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, PUT, OPTIONS',
  'access-control-allow-headers': 'content-type',
  'access-control-max-age': '600',
};
const ASSET_PATH = /^\/api\/room\/([^/]+)\/asset\/([^/]+)$/;
const SOCKET_PATH = /^\/ws\/([^/]+)$/;

export async function startRelay({ port = 0 } = {}) {
  const rooms = new Map();
  const blobs = new Map();
  // frames: {dir: 'in' | 'out', room, text}; blobs: {room, id, bytes}.
  const record = { frames: [], blobs: [] };
  const heldRooms = new Set();
  let refusing = false;
  // A status other than 0 answers every asset PUT with it (a full or failing store).
  let assetPutStatus = 0;

  const roomOf = (id) => {
    if (!rooms.has(id)) rooms.set(id, { snapshot: null, updates: [], sockets: new Set() });
    return rooms.get(id);
  };

  function sendText(ws, roomId, obj) {
    const text = JSON.stringify(obj);
    record.frames.push({ dir: 'out', room: roomId, text });
    ws.send(text);
  }

  function onConnection(ws, roomId) {
    const room = roomOf(roomId);
    room.sockets.add(ws);
    if (!heldRooms.has(roomId)) {
      const init = { type: 'init', updates: room.updates.slice() };
      if (room.snapshot) init.snapshot = room.snapshot;
      sendText(ws, roomId, init);
    }
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const text = data.toString();
      record.frames.push({ dir: 'in', room: roomId, text });
      let msg;
      try { msg = JSON.parse(text); } catch (_) { return; }
      if (!msg || typeof msg.payload !== 'string') return;
      if (msg.type === 'snapshot') {
        room.snapshot = msg.payload;
        return;
      }
      if (msg.type !== 'sync' && msg.type !== 'awareness') return;
      // Earlier updates stay: a snapshot made before an update arrived must not lose it.
      if (msg.type === 'sync') room.updates.push(msg.payload);
      for (const other of room.sockets) {
        if (other !== ws && other.readyState === 1) sendText(other, roomId, { type: msg.type, payload: msg.payload });
      }
    });
    ws.on('close', () => room.sockets.delete(ws));
  }

  function answer(res, status, body = '', type = 'text/plain') {
    res.writeHead(status, { ...CORS, 'content-type': type });
    res.end(body);
  }

  function handleHttp(req, res) {
    const url = new URL(req.url, 'http://relay');
    const m = ASSET_PATH.exec(url.pathname);
    if (req.method === 'OPTIONS') return answer(res, 204);
    if (!m) return answer(res, 404, 'not found');
    const roomId = decodeURIComponent(m[1]);
    const key = `${roomId}/${decodeURIComponent(m[2])}`;
    if (req.method === 'GET') {
      const blob = blobs.get(key);
      return blob ? answer(res, 200, blob, 'application/octet-stream') : answer(res, 404, 'no such asset');
    }
    if (req.method !== 'PUT') return answer(res, 405, 'method not allowed');
    if (assetPutStatus) {
      const status = assetPutStatus;
      req.resume();
      req.on('end', () => answer(res, status, 'asset store refused'));
      return undefined;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) req.destroy();
      else chunks.push(c);
    });
    req.on('end', () => {
      const bytes = Buffer.concat(chunks);
      blobs.set(key, bytes);
      record.blobs.push({ room: roomId, id: decodeURIComponent(m[2]), bytes });
      answer(res, 200, '{"ok":true}', 'application/json');
    });
    return undefined;
  }

  const server = http.createServer(handleHttp);
  const wss = new WebSocketServer({ noServer: true, maxPayload: MAX_BODY });
  server.on('upgrade', (req, socket, head) => {
    const m = SOCKET_PATH.exec(new URL(req.url, 'http://relay').pathname);
    if (!m || refusing) {
      socket.end('HTTP/1.1 503 Service Unavailable\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => onConnection(ws, decodeURIComponent(m[1])));
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;

  return {
    url,
    record,
    rooms,
    // Every frame and blob the relay saw, as one buffer to search.
    recordBytes() {
      return Buffer.concat([...record.frames.map((f) => Buffer.from(f.text)), ...record.blobs.map((b) => b.bytes)]);
    },
    connectionCount(roomId) {
      return rooms.has(roomId) ? rooms.get(roomId).sockets.size : 0;
    },
    // New connections to this room get no init (a server that never answers).
    holdInit(roomId) { heldRooms.add(roomId); },
    // Closes every connection (of one room, or all) and refuses new ones until resume().
    dropConnections(roomId = null) {
      refusing = true;
      for (const [id, room] of rooms) {
        if (roomId && id !== roomId) continue;
        for (const ws of room.sockets) ws.terminate();
      }
    },
    resume() { refusing = false; },
    refuseAssetUploads(status) { assetPutStatus = status; },
    async close() {
      for (const room of rooms.values()) for (const ws of room.sockets) ws.terminate();
      await new Promise((resolve) => { wss.close(); server.close(resolve); server.closeAllConnections?.(); });
    },
  };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const i = process.argv.indexOf('--port');
  const relay = await startRelay({ port: i > 0 ? Number(process.argv[i + 1]) || 0 : 0 });
  console.log(`listening on ${relay.url}`);
}
