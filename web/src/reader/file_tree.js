// The sidebar's file tree as data: which groups to show, PDFs grouped by where they lie,
// folder trees, and the hidden-subfolder map. The DOM side is files_sidebar.js.
import {
  baseName, normalizeSlashPath, getParentSlashDir, commonAncestorSlashDir, relativeToFolder,
} from './paths.js';

export const HIDDEN_SUBFOLDERS_KEY = 'twv_hidden_subfolders_v1';

const segmentsOf = (p) => normalizeSlashPath(p).split('/').filter(Boolean);

function groupTitle(root) {
  const segs = segmentsOf(root);
  if (segs.length > 2) return `\u2026/${segs.slice(-2).join('/')}`;
  return root || 'PDFs';
}

function pdfEntry(pdf, relPath) {
  return {
    relPath, name: pdf.name || baseName(pdf.path), kind: 'pdf', size: pdf.size, pdfInfo: pdf,
  };
}

// PDFs clustered by the first two segments of their folder (drive and first folder on
// Windows), each cluster rooted at its longest common ancestor.
export function groupPdfItemsByRoot(pdfs) {
  const seen = new Set();
  const clusters = new Map();
  for (const pdf of pdfs || []) {
    if (!pdf || !pdf.path) continue;
    const id = normalizeSlashPath(pdf.path).toLowerCase();
    if (seen.has(id)) continue;
    seen.add(id);
    const dir = getParentSlashDir(pdf.path);
    const segs = segmentsOf(dir);
    const key = segs.length ? segs.slice(0, 2).join('/').toLowerCase() : '__root__';
    if (!clusters.has(key)) clusters.set(key, []);
    clusters.get(key).push(pdf);
  }
  const groups = [];
  for (const items of clusters.values()) {
    const root = commonAncestorSlashDir(items.map((p) => getParentSlashDir(p.path)));
    const entries = items.map((p) => {
      const rel = root ? relativeToFolder(p.path, root) : null;
      return pdfEntry(p, rel || p.name || baseName(p.path));
    });
    groups.push({ root, title: groupTitle(root), fullTitle: root, entries });
  }
  return groups;
}

const cleanRel = (p) => String(p || '').replace(/\\/g, '/').replace(/^\/+/, '');

// Folders created once each along every entry's relative path; files go in their last folder.
export function buildPathTree(entries) {
  const root = { name: '', path: '', folders: new Map(), files: [] };
  for (const entry of entries || []) {
    const parts = cleanRel(entry.relPath || entry.name).split('/').filter(Boolean);
    if (!parts.length) continue;
    let node = root;
    for (const seg of parts.slice(0, -1)) {
      if (!node.folders.has(seg)) {
        node.folders.set(seg, {
          name: seg, path: node.path ? `${node.path}/${seg}` : seg, folders: new Map(), files: [],
        });
      }
      node = node.folders.get(seg);
    }
    node.files.push({ ...entry, name: parts[parts.length - 1] });
  }
  return root;
}

export function sortedFolders(node) {
  return [...node.folders.values()].sort((a, b) => a.name.localeCompare(b.name));
}

// Main source first, then sources before PDFs, then by name.
export function sortedFiles(node) {
  const rank = (f) => (f.kind === 'tex' && f.fileInfo && f.fileInfo.isMain ? 0 : f.kind === 'tex' ? 1 : 2);
  return [...node.files].sort((a, b) => rank(a) - rank(b) || a.name.localeCompare(b.name));
}

function texEntry(file) {
  const rel = cleanRel(file.relPath);
  if (!rel) return null;
  const entry = { relPath: rel, name: file.name || baseName(rel, rel), kind: 'tex', size: file.size, fileInfo: file };
  if (file.absPath) entry.absPath = file.absPath;
  return entry;
}

function pushUniquePdfs(entries, pdfs, root, others) {
  const seen = new Set(entries.map((e) => e.relPath.toLowerCase()));
  for (const pdf of pdfs) {
    const rel = relativeToFolder(pdf.path, root);
    if (rel === null) { if (others) others.push(pdf); continue; }
    if (seen.has(rel.toLowerCase())) continue;
    seen.add(rel.toLowerCase());
    entries.push(pdfEntry(pdf, rel));
  }
}

function pdfGroups(pdfs, prefix) {
  return groupPdfItemsByRoot(pdfs).map((g, i) => ({
    ...g, key: `${prefix}${i}_${g.root}`, newFile: false,
  }));
}

// What the Files panel shows for the page state: {groups, empty} where `empty` is the message
// {text, bold} shown without groups, and `needsProjectRefresh` asks the editor for its files.
export function computeFileGroups(st) {
  const read = st.workspaceMode === 'read';
  const pdfs = (st.pdfs || []).filter((p) => p && p.path);
  const ws = st.workspaceFolder;
  if (ws && ws.path) {
    const entries = [];
    if (!read) for (const f of ws.texFiles || []) { const e = texEntry(f); if (e) entries.push(e); }
    pushUniquePdfs(entries, pdfs, ws.path, null);
    const name = ws.name || 'Workspace';
    const group = {
      key: `ws_${String(ws.path).toLowerCase()}`,
      title: read ? name : `${name} (Source & PDF)`,
      fullTitle: ws.path, entries, newFile: !read, closeFolder: true,
    };
    if (!entries.length) {
      return {
        groups: [],
        empty: {
          before: read ? 'No PDF files found in ' : 'No PDF / LaTeX files found in ',
          bold: ws.name || 'folder', after: '.',
        },
      };
    }
    return { groups: [group] };
  }
  if (read) {
    if (!pdfs.length) return { groups: [], empty: { before: 'No PDF files found yet. Enter a local path above.' } };
    return { groups: pdfGroups(pdfs, 'read_') };
  }
  const ed = st.editor || {};
  const needsProjectRefresh = !ed.projectRoot && !!st.path;
  const root = ed.projectRoot || (st.path ? getParentSlashDir(st.path) : '');
  const entries = [];
  for (const f of ed.files || []) { const e = texEntry(f); if (e) entries.push(e); }
  const all = [...pdfs];
  // The open PDF is listed once it is shown: a source whose compile made no PDF yet holds
  // the PDF's path without a document, and that file does not exist.
  if (st.path && st.pdfDoc && !all.some((p) => normalizeSlashPath(p.path).toLowerCase() === normalizeSlashPath(st.path).toLowerCase())) {
    all.unshift({ path: st.path, name: st.name || baseName(st.path), size: st.size });
  }
  const seen = new Set();
  const unique = all.filter((p) => {
    const id = normalizeSlashPath(p.path).toLowerCase();
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
  const others = [];
  if (root) pushUniquePdfs(entries, unique, root, others); else others.push(...unique);
  const groups = [];
  if (entries.length) {
    const title = ed.projectRootName || segmentsOf(root).pop() || 'Project';
    groups.push({
      key: `proj_${String(root).toLowerCase()}`, title: `${title} (Source & PDF)`, fullTitle: root, entries, newFile: true,
    });
  }
  groups.push(...pdfGroups(others, 'other_'));
  if (!groups.length) return { groups, empty: { before: 'No project files found yet. Open a local PDF or .tex file.' }, needsProjectRefresh };
  return { groups, needsProjectRefresh };
}

// Hidden subfolders, per group key. Anything that is not an object counts as empty.
export function parseHiddenSubfoldersMap(raw) {
  if (raw == null) return {};
  let v;
  try { v = JSON.parse(raw); } catch (_) { return {}; }
  return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
}

export function hiddenSetFor(map, groupKey) {
  const list = map && Array.isArray(map[groupKey]) ? map[groupKey] : [];
  return new Set(list.filter((x) => typeof x === 'string'));
}

export function withHiddenFolder(map, groupKey, folderPath) {
  const set = hiddenSetFor(map, groupKey);
  set.add(folderPath);
  return { ...map, [groupKey]: [...set] };
}

export function withoutHiddenGroup(map, groupKey) {
  const next = { ...map };
  delete next[groupKey];
  return next;
}
