// The sidebar's tabs and its Files panel: the path box and the grouped file trees.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, formatBytes, storageGet, storageSet } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { toggleWorkspacePane } from '../frame/workspace_requests.js';
import { openLocalFolderWithPicker, openLocalTexFallback, closeLocalWorkspaceFolder, refreshWorkspaceFiles } from '../frame/workspace_requests.js';
import { callToolSafe } from '../frame/app.js';
import {
  HIDDEN_SUBFOLDERS_KEY, computeFileGroups, buildPathTree, sortedFolders, sortedFiles,
  parseHiddenSubfoldersMap, hiddenSetFor, withHiddenFolder, withoutHiddenGroup,
} from './file_tree.js';
import { normalizeSlashPath, isPathInFolder } from './paths.js';
import { h } from './dom.js';
import { loadPdfFromPath, refitIfFitting } from './viewer.js';

export function loadHiddenSubfoldersMap() {
  return parseHiddenSubfoldersMap(storageGet(HIDDEN_SUBFOLDERS_KEY, null));
}

export function saveHiddenSubfoldersMap(map) {
  storageSet(HIDDEN_SUBFOLDERS_KEY, JSON.stringify(map));
}

export function getHiddenSubfoldersSet(groupKey) {
  return hiddenSetFor(loadHiddenSubfoldersMap(), groupKey);
}

export function hideSubfolderInGroup(groupKey, folderPath) {
  saveHiddenSubfoldersMap(withHiddenFolder(loadHiddenSubfoldersMap(), groupKey, folderPath));
}

export function restoreHiddenSubfoldersInGroup(groupKey) {
  saveHiddenSubfoldersMap(withoutHiddenGroup(loadHiddenSubfoldersMap(), groupKey));
}

export function switchSidebarTab(tab) {
  const panels = { outline: ['tabOutline', 'panelOutline', 'block'], comments: ['tabComments', 'panelComments', 'flex'], files: ['tabFiles', 'panelFiles', 'block'] };
  for (const [name, [tabId, panelId, display]] of Object.entries(panels)) {
    if (els[tabId]) els[tabId].classList.toggle('active', name === tab);
    const panel = els[panelId];
    if (panel) {
      panel.hidden = name !== tab;
      panel.style.display = name === tab ? display : 'none';
    }
  }
}

function extTag(entry) {
  if (entry.kind === 'pdf') return { text: 'pdf', cls: 'pdf' };
  const m = /\.([^./]+)$/.exec(entry.name);
  const ext = m ? m[1].toLowerCase() : 'tex';
  return { text: ext, cls: ext === 'bib' ? 'bib' : 'tex' };
}

const samePath = (a, b) => normalizeSlashPath(a).toLowerCase() === normalizeSlashPath(b).toLowerCase();

async function onFileClick(entry) {
  if (entry.kind === 'pdf') { loadPdfFromPath(entry.pdfInfo.path); return; }
  const ed = state.editor;
  if (state.workspaceMode !== 'read') toggleWorkspacePane('code', true);
  if (entry.absPath && ed.projectRoot && !isPathInFolder(entry.absPath, ed.projectRoot)) {
    const r = await callToolSafe('open_local_tex_path', { absPath: entry.absPath });
    const d = r.data || {};
    if (r.result && d.error) { showStatus(d.error, 2600); return; }
    if (r.result && d.pdfPath) {
      await loadPdfFromPath(d.pdfPath);
      if (d.relPath) await callArea('editor', 'openTexFile', d.relPath, { forceReload: true });
      return;
    }
  }
  callArea('editor', 'openTexFile', entry.relPath);
}

function fileRow(entry, depth) {
  const tag = extTag(entry);
  const ed = state.editor;
  const isSource = entry.kind === 'tex';
  const drafts = ed.pendingDrafts instanceof Set ? ed.pendingDrafts : null;
  let mark = '';
  if (isSource && entry.fileInfo && entry.fileInfo.isMain) mark += ' \u2605';
  if (isSource && ((ed.dirty && ed.relPath === entry.relPath) || (drafts && drafts.has(entry.relPath)))) mark += ' \u25cf';
  const row = h('button', {
    className: 'tree-file-row', type: 'button', style: `padding-left:${depth * 14 + 18}px`,
    title: entry.kind === 'pdf' ? entry.pdfInfo.path : entry.relPath,
  }, [
    h('span', { className: `tree-ext-tag ${tag.cls}`, text: tag.text }),
    h('span', { className: 'tree-name', text: entry.name + mark }),
  ]);
  const size = formatBytes(entry.size);
  if (size) row.appendChild(h('span', { className: 'tree-meta', text: size }));
  if (entry.kind === 'pdf' && state.path && samePath(entry.pdfInfo.path, state.path)) row.classList.add('active');
  if (isSource && ed.relPath && ed.relPath === entry.relPath) row.classList.add('active-code');
  row.addEventListener('click', () => onFileClick(entry));
  return row;
}

function renderNode(node, group, depth, hidden, out) {
  let hiddenCount = 0;
  for (const folder of sortedFolders(node)) {
    if (hidden.has(folder.path)) { hiddenCount += 1; continue; }
    const key = `${group.key}::${folder.path}`;
    const collapsed = state.collapsedFolders.has(key);
    const hide = h('span', { className: 'tree-hide-btn', role: 'button', title: tr('Hide subfolder {name}', { name: folder.name }), text: '\u00d7' });
    const row = h('button', {
      className: 'tree-folder-row', type: 'button', style: `padding-left:${depth * 14 + 6}px`,
      title: tr('{path} (click to fold; right-click or × to hide)', { path: folder.path }), 'data-folder': folder.path,
    }, [
      h('span', { className: 'tree-chev', text: collapsed ? '\u25b8' : '\u25be' }),
      h('span', { className: 'tree-folder-icon', text: '\ud83d\udcc1' }),
      h('span', { className: 'tree-name', text: folder.name }),
      hide,
    ]);
    const doHide = (e) => {
      e.preventDefault();
      e.stopPropagation();
      hideSubfolderInGroup(group.key, folder.path);
      renderFilesList();
      showStatus(tr('Hidden subfolder: {name} (restore it from the row at the bottom)', { name: folder.name }), 2200);
    };
    row.addEventListener('click', (e) => {
      if (e.target === hide) return;
      if (state.collapsedFolders.has(key)) state.collapsedFolders.delete(key); else state.collapsedFolders.add(key);
      renderFilesList();
    });
    row.addEventListener('contextmenu', doHide);
    hide.addEventListener('click', doHide);
    out.appendChild(row);
    if (!collapsed) hiddenCount += renderNode(folder, group, depth + 1, hidden, out);
  }
  for (const f of sortedFiles(node)) out.appendChild(fileRow(f, depth));
  return hiddenCount;
}

export function renderTreeGroup(group) {
  const head = h('div', { className: 'file-tree-head', title: group.fullTitle }, [
    h('span', { className: 'file-tree-head-title', text: `\ud83d\udcc1 ${tr(group.title)}` }),
  ]);
  if (group.newFile) {
    const add = h('button', { className: 'file-tree-head-btn', type: 'button', title: tr('New LaTeX / Bib file'), text: '+' });
    add.addEventListener('click', () => { if (els.btnNewTexFile) els.btnNewTexFile.click(); else callArea('editor', 'openNewFileDialog'); });
    head.appendChild(add);
  }
  if (group.closeFolder) {
    const close = h('button', { className: 'file-tree-head-btn', type: 'button', title: tr('Close folder'), text: '\u00d7' });
    close.addEventListener('click', () => closeLocalWorkspaceFolder());
    head.appendChild(close);
  }
  const el = h('div', { className: 'file-tree-group', 'data-group': group.key }, [head]);
  const body = h('div', { className: 'file-tree-body' });
  const hiddenCount = renderNode(buildPathTree(group.entries), group, 0, getHiddenSubfoldersSet(group.key), body);
  el.appendChild(body);
  if (hiddenCount) {
    const restore = h('button', {
      className: 'tree-folder-row tree-restore-row', type: 'button',
      text: tr('👁 {n} subfolder(s) hidden · click to restore all', { n: hiddenCount }),
    });
    restore.addEventListener('click', () => {
      restoreHiddenSubfoldersInGroup(group.key);
      renderFilesList();
      showStatus(tr('All hidden subfolders restored'), 1800);
    });
    el.appendChild(restore);
  }
  return el;
}

let projectRefreshPending = false;

export function renderFilesList() {
  const list = els.filesList;
  if (!list) return;
  const { groups, empty, needsProjectRefresh } = computeFileGroups(state);
  if (needsProjectRefresh && !projectRefreshPending) {
    projectRefreshPending = true;
    Promise.resolve(callArea('editor', 'refreshWorkspaceAndTex', { keepOpenFile: true }))
      .catch(() => {}).finally(() => { projectRefreshPending = false; });
  }
  list.replaceChildren();
  if (!groups.length) {
    const p = h('div', { className: 'empty-hint' });
    p.append(tr(empty.before));
    if (empty.bold) { p.appendChild(h('b', { text: tr(empty.bold) })); p.append(empty.after || ''); }
    list.appendChild(p);
    return;
  }
  for (const g of groups) list.appendChild(renderTreeGroup(g));
}

function submitPath(e) {
  e.preventDefault();
  const text = String(els.pathInput.value || '').trim();
  if (!text) return;
  // A source opens as a start-up source does, with its PDF (or its compile's log); only a
  // PDF is read as one.
  if (/\.pdf$/i.test(text)) loadPdfFromPath(text);
  else if (/\.tex$/i.test(text)) openLocalTexFallback({ absPath: text }, { reportErrors: true });
  else openLocalFolderWithPicker(text);
}

function toggleSidebar(open) {
  const sb = els.sidebar;
  if (!sb) return;
  const collapsed = open === undefined ? !sb.classList.contains('collapsed') : !open;
  sb.classList.toggle('collapsed', collapsed);
  refitIfFitting();
}

export function wireSidebarControls() {
  const on = (id, ev, fn) => { if (els[id]) els[id].addEventListener(ev, fn); };
  on('tabOutline', 'click', () => switchSidebarTab('outline'));
  on('tabComments', 'click', () => switchSidebarTab('comments'));
  on('tabFiles', 'click', () => {
    switchSidebarTab('files');
    refreshWorkspaceFiles().then((fresh) => { if (fresh) renderFilesList(); }).catch(() => {});
  });
  on('pathForm', 'submit', submitPath);
  on('btnSidebar', 'click', () => toggleSidebar());
  on('btnCollapseSidebar', 'click', () => toggleSidebar(false));
}
