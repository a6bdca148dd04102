// The open-PDF tab list as data: records, the stored form and the labels the drawer shows.
import { baseName, normalizePdfTabId } from './paths.js';
import { validAnchor } from './page_layout.js';
import { clampScale } from './zoom.js';

export const OPEN_TABS_KEY = 'twv_open_pdf_tabs_v1';
export const DRAWER_OPEN_KEY = 'twv_pdf_drawer_open_v1';
export const STORED_TABS = 12;

export function newTabRecord(path, { name, numPages = 0, mtime = 0, scale, fitWidth = true } = {}) {
  return {
    id: normalizePdfTabId(path),
    path: String(path),
    name: name || baseName(path),
    numPages: numPages || 0,
    currentPage: 1,
    scrollTop: 0,
    scrollLeft: 0,
    scale: scale || 1.25,
    fitWidth: fitWidth !== false,
    anchor: null,
    backStack: [],
    forwardStack: [],
    mtime: mtime || 0,
    viewSaved: false,
    restorePending: false,
  };
}

// Each tab keeps where the reader was (page, the spot under the viewer's top, zoom), so a
// restart reopens every tab there; the history stacks stay in memory.
export function serializeTabs(tabs, activeId) {
  return JSON.stringify({
    activeId: activeId || '',
    tabs: tabs.slice(-STORED_TABS).map((t) => {
      const item = { path: t.path, name: t.name };
      if (!t.viewSaved) return item;
      Object.assign(item, {
        currentPage: t.currentPage, scrollTop: t.scrollTop, scrollLeft: t.scrollLeft, scale: t.scale, fitWidth: t.fitWidth,
      });
      if (t.anchor) item.anchor = t.anchor;
      return item;
    }),
  });
}

const finiteAtLeast = (v, min) => (typeof v === 'number' && Number.isFinite(v) && v >= min ? v : null);

// The saved view of a stored tab, or null when it has none (lists written before views were
// kept, or values that are not numbers).
export function storedView(item) {
  const page = finiteAtLeast(item.currentPage, 1);
  const anchor = validAnchor(item.anchor);
  if (page === null && !anchor) return null;
  const scale = finiteAtLeast(item.scale, 0);
  return {
    currentPage: Math.round(page || (anchor && anchor.page) || 1),
    scrollTop: finiteAtLeast(item.scrollTop, 0) || 0,
    scrollLeft: finiteAtLeast(item.scrollLeft, 0) || 0,
    scale: scale ? clampScale(scale) : null,
    fitWidth: item.fitWidth !== false,
    anchor,
  };
}

// Tabs to append from the stored text; unparsable text or no `tabs` array gives none. A
// tab with a saved view is marked `restorePending`: its first opening goes back there.
export function parseStoredTabs(raw, existingIds, scale) {
  if (raw == null) return [];
  let v;
  try { v = JSON.parse(raw); } catch (_) { return []; }
  if (!v || !Array.isArray(v.tabs)) return [];
  const seen = new Set(existingIds);
  const out = [];
  for (const item of v.tabs) {
    if (!item || typeof item.path !== 'string') continue;
    const id = normalizePdfTabId(item.path);
    if (!id || seen.has(id)) continue;
    seen.add(id);
    const tab = newTabRecord(item.path, { name: typeof item.name === 'string' ? item.name : '', scale, fitWidth: true });
    const view = storedView(item);
    if (view) {
      Object.assign(tab, view, { scale: view.scale || tab.scale, viewSaved: true, restorePending: true });
    }
    out.push(tab);
  }
  return out;
}

// The tab to open after closing the one at `index` while it was active.
export function neighbourAfterClose(tabsAfter, index) {
  if (!tabsAfter.length) return null;
  // The index may be stale (more tabs closed since): the last tab stands in then.
  return tabsAfter[Math.min(tabsAfter.length, Math.max(1, index)) - 1];
}

export function tabSubline(tab) {
  if (tab.numPages) return `p. ${tab.currentPage || 1} / ${tab.numPages}`;
  const parts = String(tab.path || '').split(/[\\/]/).filter((x, i, a) => x || i === a.length - 1);
  if (parts.length >= 2 && parts[parts.length - 2]) return parts[parts.length - 2];
  return 'Click to load';
}

export function countText(n) {
  return `${n} ${n === 1 ? 'PDF' : 'PDFs'} open`;
}
