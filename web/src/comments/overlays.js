// The comment boxes drawn on each rendered page, in its `ann-layer`.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { els, state } from '../frame/state.js';
import { callArea } from '../frame/areas.js';
import { annotationSegments, isSent, pct } from './rules.js';
import { closeAnnContextMenu, openAnnContextMenu } from './context_menu.js';

// Called by the viewer after it drew a page: gives the page its empty layer, then boxes.
export function renderAnnotationLayer(pageNum, shell) {
  if (!shell) return;
  let layer = shell.querySelector(':scope > .ann-layer');
  if (!layer) {
    layer = globalThis.document.createElement('div');
    layer.className = 'ann-layer';
    shell.appendChild(layer);
  }
  renderPageAnnotationOverlay(pageNum);
}

export function showCommentsTab() {
  if (els.sidebar) els.sidebar.classList.remove('collapsed');
  callArea('reader', 'switchSidebarTab', 'comments');
}

export function renderPageAnnotationOverlay(pageNum) {
  const rs = state.pageRenderState.get(pageNum);
  // Only a drawn page has a layer; asking an undrawn one for its shell would make the shell.
  const layer = rs && rs.canvas && rs.shell.querySelector('.ann-layer');
  if (!layer) return;
  layer.replaceChildren();
  const doc = globalThis.document;
  state.annotations.forEach((ann, i) => {
    if (Number(ann.page) !== Number(pageNum)) return;
    const { segments, fromRects } = annotationSegments(ann);
    const boxes = segments.map((seg, k) => {
      const box = doc.createElement('div');
      box.className = `ann-box${isSent(ann) ? ' sent' : ''}${fromRects ? ' ann-highlight-seg' : ''}`;
      Object.assign(box.style, { left: pct(seg.x), top: pct(seg.y), width: pct(seg.w), height: pct(seg.h) });
      box.title = tr('#{n}: {comment} (Right-click for actions)', { n: i + 1, comment: ann.comment || '' });
      if (k === 0) {
        const tag = doc.createElement('span');
        tag.className = 'ann-box-tag';
        tag.textContent = `#${i + 1}`;
        box.appendChild(tag);
      }
      box.addEventListener('click', (e) => {
        e.stopPropagation();
        closeAnnContextMenu();
        showCommentsTab();
      });
      box.addEventListener('contextmenu', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openAnnContextMenu(ann, e.clientX, e.clientY);
      });
      layer.appendChild(box);
      return box;
    });
    for (const box of boxes) {
      box.addEventListener('mouseenter', () => boxes.forEach((b) => b.classList.add('hover-peer')));
      box.addEventListener('mouseleave', () => boxes.forEach((b) => b.classList.remove('hover-peer')));
    }
  });
}

export function refreshAllPageAnnotationOverlays() {
  for (let n = 1; n <= state.numPages; n += 1) renderPageAnnotationOverlay(n);
}
