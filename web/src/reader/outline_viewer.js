// The document outline (bookmarks) in the sidebar's Outline panel.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els } from '../frame/state.js';
import { h } from './dom.js';
import { resolveDestination, jumpToDestination } from './link_service.js';

function hint(text) {
  els.panelOutline.replaceChildren(h('div', { className: 'empty-hint', text }));
}

export function renderOutlineTree(items) {
  const ul = h('ul', { className: 'outline-list' });
  for (const item of items) {
    const title = item.title || '(Untitled)';
    const btn = h('button', { className: 'outline-item', type: 'button', title, text: title });
    if (item.dest !== undefined && item.dest !== null) {
      btn.addEventListener('click', async () => {
        const target = await resolveDestination(item.dest);
        if (target) jumpToDestination(target, { recordHistory: true, flash: true });
      });
    }
    const li = h('li', {}, [btn]);
    if (Array.isArray(item.items) && item.items.length) li.appendChild(renderOutlineTree(item.items));
    ul.appendChild(li);
  }
  return ul;
}

export async function loadOutline() {
  if (!els.panelOutline) return;
  const doc = state.pdfDoc;
  if (!doc) { hint(tr('Open a PDF to view bookmarks.')); return; }
  els.panelOutline.replaceChildren();
  try {
    const items = await doc.getOutline();
    if (state.pdfDoc !== doc) return;
    if (!items || !items.length) { hint(tr('This PDF has no outline bookmarks.')); return; }
    els.panelOutline.replaceChildren(renderOutlineTree(items));
  } catch (_) {
    if (state.pdfDoc === doc) hint(tr('Could not load outline.'));
  }
}
