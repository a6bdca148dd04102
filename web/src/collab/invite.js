// Room ids, server addresses and invite links. A link carries the room in its query and the
// key in its fragment, which browsers never send to a server.
import { bytesToB64Url } from './payload.js';

export const INVITE_FORMAT_ERROR = 'Invite URL must contain ?room=... and #key=...';
export const ROOM_ID_PREFIX = 'twv_';

// A server address as the rooms use it: trimmed, without trailing "/".
export function normalizeServerBase(text) {
  return String(text ?? '').trim().replace(/\/+$/, '');
}

// "twv_" and 12 URL-safe characters made from 9 random bytes.
export function makeRoomId(randomBytes) {
  return ROOM_ID_PREFIX + bytesToB64Url(randomBytes).replace(/[^A-Za-z0-9_-]/g, 'x').slice(0, 12);
}

function originOf(address) {
  try {
    return new URL(address).origin;
  } catch (_) {
    return address;
  }
}

// `storedServerUrl` is the setting as stored; `serverBase` the address in use. The link names
// the server itself when the two differ, and also when the address has a path: a reader of
// the link otherwise takes the link's origin, which would drop that path.
export function buildInviteUrl({ serverBase, storedServerUrl, roomId, keyB64 }) {
  const stored = String(storedServerUrl ?? '');
  let link = `${serverBase}/collab/?room=${encodeURIComponent(roomId)}`;
  if (stored !== serverBase) link += `&server=${encodeURIComponent(stored)}`;
  else if (originOf(serverBase) !== serverBase) link += `&server=${encodeURIComponent(serverBase)}`;
  return `${link}#key=${encodeURIComponent(keyB64)}`;
}

// {roomId, keyB64, serverBase, inviteUrl}; throws the URL parser's own error for text that is
// not an absolute address.
export function parseCollabInviteUrl(text) {
  const inviteUrl = String(text ?? '').trim();
  const url = new URL(inviteUrl);
  const roomId = url.searchParams.get('room') || '';
  const keyB64 = new URLSearchParams(url.hash.replace(/^#/, '')).get('key') || '';
  if (!roomId || !keyB64) throw new Error(INVITE_FORMAT_ERROR);
  const server = normalizeServerBase(url.searchParams.get('server') || '');
  return { roomId, keyB64, serverBase: server || url.origin, inviteUrl };
}

// The room's WebSocket: the server address with http(s) turned into ws(s), then /ws/<room>.
export function roomSocketUrl(serverBase, roomId) {
  const base = String(serverBase).replace(/^https/i, 'wss').replace(/^http/i, 'ws');
  return `${base}/ws/${encodeURIComponent(roomId)}`;
}

export function assetUrl(serverBase, roomId, assetId) {
  return `${serverBase}/api/room/${encodeURIComponent(roomId)}/asset/${encodeURIComponent(assetId)}`;
}
