// Small decisions of the rooms that need neither DOM nor network: who a participant is shown
// as, which incoming files may be written, and what the dialog says.
import { tr } from '../frame/ui_lang.js';
import './texts.js';

export const PEER_PALETTE = Object.freeze(['#24588a', '#1e7e46', '#c97a00', '#9c36b5', '#c63636', '#0c8599']);
export const DEFAULT_PEER_COLOR = '#24588a';
export const DEFAULT_PEER_NAME = 'Peer';
const COLOR_RE = /^#[0-9a-fA-F]{6}$/;
const NAME_MAX = 60;

// Peers' colours end up in style attributes: anything but "#" and six hex digits is refused.
export function safeColor(color, fallback = DEFAULT_PEER_COLOR) {
  return typeof color === 'string' && COLOR_RE.test(color) ? color : fallback;
}

function cleanName(name, fallback) {
  const s = typeof name === 'string' ? name.trim().slice(0, NAME_MAX) : '';
  return s || fallback;
}

// This page's participant: the settings' name and colour, else "Author" and a palette colour.
export function localUser(config, random = Math.random) {
  const pick = PEER_PALETTE[Math.floor(random() * PEER_PALETTE.length) % PEER_PALETTE.length];
  const cfg = config || {};
  return { name: cleanName(cfg.displayName, 'Author'), color: safeColor(cfg.userColor, pick) };
}

// An awareness state as another peer sent it, made safe to show: `user` holds a text name
// and a checked colour only (the editor binding would put a light colour into a style too).
export function cleanAwarenessState(st) {
  if (!st || typeof st !== 'object') return st;
  if (!('user' in st)) return st;
  const u = st.user && typeof st.user === 'object' ? st.user : {};
  return { ...st, user: { name: cleanName(u.name, DEFAULT_PEER_NAME), color: safeColor(u.color) } };
}

// Chips of the participant list: [{name, color, self}], in the awareness' order.
export function peerChips(states, ownClientId) {
  const out = [];
  for (const [id, st] of states) {
    if (!st || !st.user) continue;
    const u = cleanAwarenessState(st).user;
    out.push({ name: u.name, color: u.color, self: id === ownClientId });
  }
  return out;
}

// Outside a room the button keeps its label from the language tables (`idleLabel`).
export function collabButtonLabel(connected, participantCount, idleLabel = '☁ Collab Room') {
  return connected ? tr('☁ Collab ({n})', { n: Math.max(1, participantCount) }) : idleLabel;
}

export const CLOUD_HINT = 'Connected to your 24/7 Cloudflare Worker backend. Collaborators have equal edit permissions even when your PC is offline.';
export const RELAY_HINT = 'Connected via E2EE local relay tunnel. Collaborators with or without the app can edit & compile in real time.';

export function connectedHint(configuredServer, roomServer) {
  const cfg = String(configuredServer || '');
  return cfg && String(roomServer || '').startsWith(cfg) ? CLOUD_HINT : RELAY_HINT;
}

export const WRONG_KEY_WARNING = 'Messages in this room cannot be decrypted: the invite link\'s key may be wrong.';

// Incoming assets are written only for these kinds: a text file reaches the disk through the
// project's text tool, with its snapshot, never as raw bytes.
export const ASSET_EXTS = Object.freeze(['.png', '.jpg', '.jpeg', '.pdf', '.eps', '.svg', '.webp', '.gif', '.bmp']);

export function extOf(relPath) {
  const name = String(relPath || '').split('/').pop();
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot).toLowerCase() : '';
}

export function isAssetPath(relPath) {
  return ASSET_EXTS.includes(extOf(relPath));
}

// Path keys name files exactly on this platform: two PDFs share a project when they lie in
// the same folder (a project's root is the folder of its PDF).
export function folderOf(pathKey) {
  const s = String(pathKey || '');
  const i = s.lastIndexOf('/');
  return i > 0 ? s.slice(0, i) : (i === 0 ? '/' : '');
}

export function sameProjectFolder(a, b) {
  return !!a && !!b && folderOf(a) === folderOf(b);
}

// The main file a clone is built around: the room's, else its first file, else main.tex.
export function cloneMainFile(metaMainTex, filePaths) {
  if (typeof metaMainTex === 'string' && metaMainTex.trim()) return metaMainTex;
  return filePaths.length ? filePaths[0] : 'main.tex';
}

// The question before a clone writes into a folder that already holds files (the back end
// answers `needsConfirmation` with the files it would replace).
export const CLONE_DECLINED_ERROR = 'Clone cancelled: the chosen folder is not empty.';
const LISTED_REPLACEMENTS = 5;

export function cloneConfirmMessage({ folderPath, replacedFiles, replacedCount }) {
  const names = Array.isArray(replacedFiles) ? replacedFiles.filter((n) => typeof n === 'string') : [];
  const count = Math.max(Number(replacedCount) || 0, names.length);
  const folder = String(folderPath || '');
  if (!count) return tr('The folder {folder} already holds files. Cloning writes the room\'s files into it. A snapshot of every replaced text file is kept first.', { folder });
  const shown = names.slice(0, LISTED_REPLACEMENTS).join(', ');
  const files = count > LISTED_REPLACEMENTS ? tr('{shown} and {n} more', { shown, n: count - LISTED_REPLACEMENTS }) : shown;
  return tr(count === 1
    ? 'The folder {folder} already holds files. Cloning writes the room\'s files into it and replaces {count} file there ({files}). A snapshot of every replaced text file is kept first.'
    : 'The folder {folder} already holds files. Cloning writes the room\'s files into it and replaces {count} files there ({files}). A snapshot of every replaced text file is kept first.',
  { folder, count, files });
}
