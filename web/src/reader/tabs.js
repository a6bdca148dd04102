// Open-PDF tabs: the list in the page state, its stored form and the drawer that shows it.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, storageGet, storageSet } from '../frame/state.js';
import { syncPdfUnifiedBarVisibility } from './pdf_bar.js';
import { openLocalFileWithPicker } from '../frame/workspace_requests.js';
import { normalizePdfTabId } from './paths.js';
import {
  OPEN_TABS_KEY, DRAWER_OPEN_KEY, newTabRecord, serializeTabs, parseStoredTabs, neighbourAfterClose, tabSubline, countText,
} from './tabs_logic.js';
import { h } from './dom.js';
import { loadPdfFromPath, whenLoadSettles, showNoPdfSelected, currentPosition, refitIfFitting, readingAnchor } from './viewer.js';
import { nearestScroll } from './page_layout.js';

export { normalizePdfTabId };

export function saveOpenPdfTabsToStorage() {
  storageSet(OPEN_TABS_KEY, serializeTabs(state.openPdfTabs, state.activePdfTabId));
}

export function restoreOpenPdfTabsFromStorage() {
  const added = parseStoredTabs(storageGet(OPEN_TABS_KEY, null), state.openPdfTabs.map((t) => t.id), state.scale || 1.25);
  state.openPdfTabs.push(...added);
  renderPdfTabBar();
}

const findTab = (id) => state.openPdfTabs.find((t) => t.id === id);

export function saveCurrentPdfTabState() {
  const tab = findTab(state.activePdfTabId) || (state.path ? findTab(normalizePdfTabId(state.path)) : null);
  if (!tab) return;
  const pos = currentPosition();
  const anchor = readingAnchor();
  if (state.path) tab.path = state.path;
  if (state.name) tab.name = state.name;
  if (state.numPages) tab.numPages = state.numPages;
  tab.currentPage = state.currentPage || 1;
  tab.scrollTop = pos.scrollTop;
  tab.scrollLeft = pos.scrollLeft;
  tab.scale = state.scale;
  tab.fitWidth = state.fitWidth;
  if (anchor) tab.anchor = anchor;
  tab.viewSaved = true;
  tab.restorePending = false;
  tab.backStack = state.backStack.slice();
  tab.forwardStack = state.forwardStack.slice();
  if (state.mtime) tab.mtime = state.mtime;
}

// `shownAfter`: a promise the tab bar and the stored list wait for (a new document's first
// drawn page); the record itself changes at once.
export function upsertPdfTab(path, name, numPages, mtime, { shownAfter = null } = {}) {
  const id = normalizePdfTabId(path);
  if (!path || !id) return;
  let tab = findTab(id);
  if (!tab) {
    tab = newTabRecord(path, { name, numPages, mtime, scale: state.scale, fitWidth: state.fitWidth });
    state.openPdfTabs.push(tab);
  } else {
    tab.path = path;
    if (name) tab.name = name;
    if (numPages) tab.numPages = numPages;
    if (mtime) tab.mtime = mtime;
  }
  state.activePdfTabId = id;
  tab.restorePending = false;
  const show = () => {
    saveOpenPdfTabsToStorage();
    renderPdfTabBar();
  };
  if (shownAfter) shownAfter.then(show); else show();
}

// The open document's tab, only while it is the active one and no load is under way (a
// load changes the document before the new tab becomes active).
function liveTab() {
  if (state.loading || !state.pdfDoc || !state.path) return null;
  const tab = findTab(state.activePdfTabId);
  return tab && tab.id === normalizePdfTabId(state.path) ? tab : null;
}

// The active row's page line follows the reading position, and the tab's view reaches
// storage shortly after the view stops moving, so a restart finds it.
let persistTimer = null;
export const VIEW_SAVE_DELAY_MS = 400;

export function followActiveTabView() {
  const tab = liveTab();
  if (!tab) return;
  if (tab.currentPage !== state.currentPage) {
    tab.currentPage = state.currentPage;
    const sub = els.pdfTabList && els.pdfTabList.querySelector('.pdf-drawer-row.active .pdf-drawer-sub');
    if (sub) sub.textContent = tabSubline(tab);
  }
  clearTimeout(persistTimer);
  persistTimer = setTimeout(persistActiveTabView, VIEW_SAVE_DELAY_MS);
}

function persistActiveTabView() {
  clearTimeout(persistTimer);
  persistTimer = null;
  if (!liveTab()) return;
  saveCurrentPdfTabState();
  saveOpenPdfTabsToStorage();
}

export function switchToPdfTab(id) {
  if (!id || id === state.activePdfTabId || state.loading) return;
  const tab = findTab(id);
  if (!tab) return;
  saveCurrentPdfTabState();
  loadPdfFromPath(tab.path, { tabRestore: tab, useCache: true });
}

// Tabs closed while a load was under way (id → index it stood at). That load may be the
// closed tab's own (switching to it, or reloading it): its document must not bring the tab
// back, and the close is finished once the load is over, when a neighbour can be opened.
const closedDuringLoad = new Map();

export function isClosedDuringLoad(id) {
  return closedDuringLoad.has(id);
}

export function closePdfTab(id) {
  const index = state.openPdfTabs.findIndex((t) => t.id === id);
  if (index < 0) return;
  state.openPdfTabs.splice(index, 1);
  state.pdfBytesCache.delete(id);
  const wasActive = id === state.activePdfTabId;
  if (wasActive) state.activePdfTabId = '';
  saveOpenPdfTabsToStorage();
  if (state.loading) {
    if (!closedDuringLoad.size) whenLoadSettles().then(finishClosesAfterLoad);
    closedDuringLoad.set(id, index);
    renderPdfTabBar();
    return;
  }
  if (!wasActive) { renderPdfTabBar(); return; }
  openNeighbourOrEmpty(index);
}

function openNeighbourOrEmpty(index) {
  const next = neighbourAfterClose(state.openPdfTabs, index);
  if (next) {
    renderPdfTabBar();
    loadPdfFromPath(next.path, { tabRestore: next, useCache: true });
    return;
  }
  showNoPdfSelected();
  renderPdfTabBar();
}

function finishClosesAfterLoad() {
  const shown = normalizePdfTabId(state.path);
  const index = closedDuringLoad.get(shown);
  for (const id of closedDuringLoad.keys()) state.pdfBytesCache.delete(id);
  closedDuringLoad.clear();
  // The reader shows a closed tab's document (the load brought it, or failed and left it).
  if (index !== undefined && state.path && !findTab(shown)) {
    state.activePdfTabId = '';
    openNeighbourOrEmpty(index);
  } else {
    renderPdfTabBar();
  }
}

// Only the list scrolls to show the active row; the page around it stays where it is.
function showRowInList(list, row) {
  const l = list.getBoundingClientRect();
  const r = row.getBoundingClientRect();
  const top = nearestScroll(list.scrollTop, r.top, r.height, l.top, list.clientHeight);
  if (top !== list.scrollTop) list.scrollTop = top;
}

function isOverlay() {
  return !!(els.pdfTabDrawer && els.pdfTabDrawer.classList.contains('overlay'));
}

export function renderPdfTabBar() {
  const tabs = state.openPdfTabs;
  const active = findTab(state.activePdfTabId);
  if (els.pdfTabBar) els.pdfTabBar.style.display = tabs.length ? 'inline-flex' : 'none';
  if (els.btnPdfTabAdd) els.btnPdfTabAdd.style.display = '';
  const title = els.pdfActiveTitle;
  if (title) {
    title.textContent = `\ud83d\udcc4 ${(active && active.name) || state.name || 'PDF'}`;
    title.title = active && active.path ? tr('{path} — Click to switch open PDFs', { path: active.path }) : ((active && active.name) || state.name || 'PDF');
  }
  const badgeEl = els.pdfTabCount;
  if (badgeEl) {
    badgeEl.style.display = tabs.length >= 2 ? '' : 'none';
    badgeEl.classList.toggle('multi', tabs.length >= 2);
    badgeEl.textContent = String(tabs.length);
    badgeEl.title = tr(`${countText(tabs.length)} \u2014 Click to expand list`);
  }
  if (els.pdfDrawerMeta) els.pdfDrawerMeta.textContent = tr(countText(tabs.length));
  const list = els.pdfTabList;
  if (list) {
    list.replaceChildren();
    for (const tab of tabs) {
      const isActive = tab.id === state.activePdfTabId;
      const name = tab.name || 'document.pdf';
      const close = h('button', { className: 'pdf-drawer-close', type: 'button', title: tr('Close {name}', { name }), text: '\u00d7' });
      const row = h('div', {
        className: `pdf-drawer-row${isActive ? ' active' : ''}`, role: 'option', 'aria-selected': isActive ? 'true' : 'false',
        title: tab.path || name, 'data-tab-id': tab.id,
      }, [
        h('span', { className: 'pdf-drawer-icon', text: '\ud83d\udcc4' }),
        h('div', { className: 'pdf-drawer-info' }, [
          h('div', { className: 'pdf-drawer-title', text: name }),
          h('div', { className: 'pdf-drawer-sub', text: tr(tabSubline(tab)) }),
        ]),
        close,
      ]);
      row.addEventListener('click', () => {
        switchToPdfTab(tab.id);
        if (isOverlay()) setPdfDrawerOpen(false, { persist: false });
      });
      row.addEventListener('auxclick', (e) => { if (e.button === 1) { e.preventDefault(); closePdfTab(tab.id); } });
      close.addEventListener('click', (e) => { e.stopPropagation(); closePdfTab(tab.id); });
      list.appendChild(row);
      if (isActive) showRowInList(list, row);
    }
  }
  syncPdfDrawerLayout();
  syncPdfUnifiedBarVisibility();
}

export function loadPdfDrawerPref() {
  const v = storageGet(DRAWER_OPEN_KEY, null);
  if (v === '1') state.pdfDrawerOpen = true;
  else if (v === '0') state.pdfDrawerOpen = false;
}

export function syncPdfDrawerLayout() {
  const drawer = els.pdfTabDrawer;
  if (!drawer) return;
  const open = state.pdfDrawerOpen && state.openPdfTabs.length > 0;
  const paneW = els.pdfPane ? els.pdfPane.clientWidth : 0;
  drawer.classList.toggle('collapsed', !open);
  drawer.classList.toggle('overlay', paneW > 0 && paneW < 560);
  if (els.btnTogglePdfDrawer) els.btnTogglePdfDrawer.classList.toggle('active', open);
}

export function setPdfDrawerOpen(open, { persist = true } = {}) {
  state.pdfDrawerOpen = !!open;
  if (persist) storageSet(DRAWER_OPEN_KEY, open ? '1' : '0');
  syncPdfDrawerLayout();
  if (!isOverlay() && state.fitWidth) requestAnimationFrame(() => refitIfFitting());
}

export function wireTabControls() {
  const toggle = () => setPdfDrawerOpen(!state.pdfDrawerOpen);
  for (const id of ['btnTogglePdfDrawer', 'pdfActiveTitle', 'pdfTabCount']) if (els[id]) els[id].addEventListener('click', toggle);
  if (els.btnClosePdfDrawer) els.btnClosePdfDrawer.addEventListener('click', () => setPdfDrawerOpen(false));
  if (els.btnPdfTabAdd) els.btnPdfTabAdd.addEventListener('click', () => openLocalFileWithPicker({ keepWorkspace: true }));
  document.addEventListener('click', (e) => {
    const drawer = els.pdfTabDrawer;
    if (!drawer || !isOverlay() || drawer.classList.contains('collapsed')) return;
    if (drawer.contains(e.target) || (els.pdfTabBar && els.pdfTabBar.contains(e.target))) return;
    setPdfDrawerOpen(false, { persist: false });
  });
  window.addEventListener('resize', syncPdfDrawerLayout);
  window.addEventListener('pagehide', () => { if (persistTimer) persistActiveTabView(); });
}

