// Path helpers shared by the reader's tabs, bytes cache and file tree. Pure: no DOM.

// Last path component, split at "/" or "\"; `fallback` when there is none.
export function baseName(p, fallback = 'document.pdf') {
  const parts = String(p || '').split(/[\\/]/);
  return parts[parts.length - 1] || fallback;
}

// Tab id: the key of the open-PDF tabs and of the bytes cache. Two spellings of one path
// (case, separators) are one tab.
export function normalizePdfTabId(p) {
  return String(p == null ? '' : p).trim().replace(/\\/g, '/').toLowerCase();
}

// "\" turned into "/" and trailing "/" removed; comparisons lower-case it themselves.
export function normalizeSlashPath(p) {
  return String(p == null ? '' : p).replace(/\\/g, '/').replace(/\/+$/, '');
}

export function getParentSlashDir(p) {
  const s = normalizeSlashPath(p);
  const i = s.lastIndexOf('/');
  return i < 0 ? '' : s.slice(0, i);
}

// Whether `p` lies inside `folder` (both compared without regard to case).
export function isPathInFolder(p, folder) {
  const f = normalizeSlashPath(folder).toLowerCase();
  if (!f) return false;
  return normalizeSlashPath(p).toLowerCase().startsWith(`${f}/`);
}

// `p` relative to `folder` ("/"-separated), or null when it does not lie inside it.
export function relativeToFolder(p, folder) {
  if (!isPathInFolder(p, folder)) return null;
  return normalizeSlashPath(p).slice(normalizeSlashPath(folder).length + 1);
}

// Longest common ancestor of folders: the leading segments all share (case-insensitive),
// spelled as in the first, joined by "/". A leading "/" of POSIX paths is kept.
export function commonAncestorSlashDir(dirs) {
  const list = (dirs || []).map(normalizeSlashPath);
  if (!list.length) return '';
  const absolute = list[0].startsWith('/');
  const split = list.map((d) => d.split('/').filter(Boolean));
  const first = split[0];
  let n = first.length;
  for (const segs of split.slice(1)) {
    let k = 0;
    while (k < n && k < segs.length && segs[k].toLowerCase() === first[k].toLowerCase()) k += 1;
    n = k;
  }
  const joined = first.slice(0, n).join('/');
  return absolute ? `/${joined}` : joined;
}
