// The room's encryption: every WebSocket payload and every stored asset is AES-GCM under the
// room key, which never leaves the page except in the invite link's fragment. No DOM here:
// the same functions run in Node for the headless peer and the tests. `subtle`/`random`
// come from the caller's Web Crypto (`globalThis.crypto` in both places).

export const KEY_BYTES = 32;
export const IV_BYTES = 12;
// Bytes become Base64 text in slices, so a large asset never builds one huge argument list.
const SLICE = 0x8000;

export const KEY_LENGTH_ERROR = 'Invalid E2EE room key length';
export const MALFORMED_PAYLOAD_ERROR = 'Malformed encrypted payload';
export const TRUNCATED_BLOB_ERROR = 'Truncated encrypted blob';

function binaryString(bytes) {
  const u8 = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  let out = '';
  for (let i = 0; i < u8.length; i += SLICE) {
    out += String.fromCharCode.apply(null, u8.subarray(i, i + SLICE));
  }
  return out;
}

// Standard Base64 with "=" padding, as the back end's tools take and give bytes.
export function bytesToB64(bytes) {
  return globalThis.btoa(binaryString(bytes));
}

export function b64ToBytes(text) {
  const bin = globalThis.atob(String(text));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i += 1) out[i] = bin.charCodeAt(i);
  return out;
}

// URL-safe Base64 without padding: the form of keys, IVs and ciphertexts in payloads and links.
export function bytesToB64Url(bytes) {
  return bytesToB64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// Strict: only the URL-safe alphabet, no padding, and a length Base64 can have.
export function b64UrlToBytes(text) {
  const s = String(text);
  if (!/^[A-Za-z0-9_-]*$/.test(s) || s.length % 4 === 1) throw new Error('Invalid base64url text');
  const std = s.replace(/-/g, '+').replace(/_/g, '/');
  return b64ToBytes(std + '='.repeat((4 - (std.length % 4)) % 4));
}

function aesKeyFrom(crypto, raw) {
  // Not extractable: the key text the page holds is the only copy that can be shared.
  return crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

export async function generateRoomAesKey(crypto) {
  const raw = crypto.getRandomValues(new Uint8Array(KEY_BYTES));
  return { key: await aesKeyFrom(crypto, raw), keyB64: bytesToB64Url(raw) };
}

export async function importRoomAesKey(crypto, keyB64) {
  let raw;
  try {
    raw = b64UrlToBytes(keyB64);
  } catch (_) {
    throw new Error(KEY_LENGTH_ERROR);
  }
  if (raw.length !== KEY_BYTES) throw new Error(KEY_LENGTH_ERROR);
  return aesKeyFrom(crypto, raw);
}

async function seal(crypto, key, bytes) {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, bytes));
  return { iv, ct };
}

async function open(crypto, key, iv, ct) {
  return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-GCM', iv }, key, ct));
}

// "<iv>.<ciphertext+tag>", both URL-safe Base64 without padding.
export async function encryptPayloadStr(crypto, key, bytes) {
  const { iv, ct } = await seal(crypto, key, bytes);
  return `${bytesToB64Url(iv)}.${bytesToB64Url(ct)}`;
}

export async function decryptPayloadStr(crypto, key, payload) {
  const text = typeof payload === 'string' ? payload : '';
  const dot = text.indexOf('.', 1);
  if (dot < 0) throw new Error(MALFORMED_PAYLOAD_ERROR);
  let iv;
  let ct;
  try {
    iv = b64UrlToBytes(text.slice(0, dot));
    ct = b64UrlToBytes(text.slice(dot + 1));
  } catch (_) {
    throw new Error(MALFORMED_PAYLOAD_ERROR);
  }
  return open(crypto, key, iv, ct);
}

// The IV followed directly by the ciphertext and its tag.
export async function encryptBinaryBlob(crypto, key, bytes) {
  const { iv, ct } = await seal(crypto, key, bytes);
  const out = new Uint8Array(iv.length + ct.length);
  out.set(iv, 0);
  out.set(ct, iv.length);
  return out;
}

export async function decryptBinaryBlob(crypto, key, blob) {
  const u8 = blob instanceof Uint8Array ? blob : new Uint8Array(blob);
  if (u8.length <= IV_BYTES) throw new Error(TRUNCATED_BLOB_ERROR);
  return open(crypto, key, u8.subarray(0, IV_BYTES), u8.subarray(IV_BYTES));
}

// An asset's id: the first 32 hexadecimal digits of the SHA-256 of its plain bytes.
export async function assetIdFor(crypto, bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return [...digest].map((b) => b.toString(16).padStart(2, '0')).join('').slice(0, 32);
}
