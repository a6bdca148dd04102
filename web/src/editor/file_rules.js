// Decisions of the file handling that need no DOM: the new-file path, the dropdown rows,
// which file a listing opens, and what a write answer means.

export const NO_SOURCE_TEXT = '% No .tex source file found in this PDF folder.';
export const NEW_FILE_TEXT = '% New LaTeX file\n';

export function normalizeNewFilePath(input) {
  return String(input || '').trim().replace(/\\/g, '/').replace(/^\/+/, '');
}

// The listed entry a new path collides with, compared as the project stores paths.
export function existingProjectFile(files, relPath) {
  const want = String(relPath || '').replace(/^\.\//, '');
  return (files || []).find((f) => f && String(f.relPath || '') === want) || null;
}

// Options of the file dropdown: [{value, label, selected}].
export function dropdownRows(ed, hasDraft = () => false) {
  return (ed.files || []).map((f) => {
    const rel = String(f.relPath || '');
    let label = rel;
    if (rel === ed.mainTex) label += ' ★';
    const open = rel === ed.relPath;
    if ((open && ed.dirty) || hasDraft(rel)) label += ' ●';
    return { value: rel, label, selected: open };
  });
}

// The file a fresh listing opens: null to keep the open one, else a relPath ('' for none).
export function fileToOpenAfterListing(ed, preserveOpenFile) {
  const files = ed.files || [];
  if (!files.length) return '';
  if (preserveOpenFile && ed.relPath && files.some((f) => f && f.relPath === ed.relPath)) return null;
  if (ed.mainTex) return ed.mainTex;
  return files[0].relPath || '';
}

// {kind: 'conflict'} | {kind: 'error', text} | {kind: 'saved', data}
export function classifyWriteAnswer(data, fallbackError) {
  if (data && data.conflict) return { kind: 'conflict' };
  if (!data || !data.saved) return { kind: 'error', text: (data && data.error) || fallbackError };
  return { kind: 'saved', data };
}

// The editor's list of a room's files ([relPath, shared text] entries): the main file first,
// the others by path. `ext` is the path's last "." onwards, ".tex" when it has none.
export function roomFileEntries(entries, mainTex, nowSeconds) {
  const rows = [...entries].map(([relPath, text]) => {
    const dot = relPath.lastIndexOf('.');
    return {
      relPath,
      name: relPath.split('/').pop(),
      ext: dot >= 0 ? relPath.slice(dot).toLowerCase() : '.tex',
      size: text && typeof text.length === 'number' ? text.length : 0,
      mtime: nowSeconds,
      isMain: relPath === mainTex,
    };
  });
  return rows.sort((a, b) => (a.isMain === b.isMain ? a.relPath.localeCompare(b.relPath) : (a.isMain ? -1 : 1)));
}
