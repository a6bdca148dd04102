// Links on drawn pages and jumps to pages, destinations and points. The history and the
// hover preview are handed in by reader/index.js (both use this module themselves).
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els } from '../frame/state.js';
import { app } from '../frame/app.js';
import { resolveDestinationIn } from './destinations.js';
import { scrollToPageOffset } from './viewer.js';

const none = () => {};
let hooks = { pushBackHistory: none, schedulePreview: none, scheduleHidePreview: none, hidePreviewImmediate: none };

export function connectLinkService(given) {
  hooks = { ...hooks, ...given };
}

export function resolveDestination(dest) {
  return resolveDestinationIn(state.pdfDoc, dest, state.destCache);
}

const isWebAddress = (url) => /^https?:\/\//i.test(String(url || '').trim());

// Web links leave through the shell to the system browser. When the shell refuses, only
// an http(s) address may open in a new window; anything else stays out of the web view.
export async function openExternalLink(url) {
  try {
    await app.openLink({ url });
  } catch (_) {
    if (isWebAddress(url)) window.open(url, '_blank', 'noopener,noreferrer');
  }
}

// The page's link layer: put in place at once, filled when the page's links are read.
export function addLinkLayer({ page, viewport, shell, pageNumber }) {
  const layer = document.createElement('div');
  layer.className = 'link-layer';
  shell.appendChild(layer);
  return buildLinkAnnotations(page, viewport, layer, pageNumber).catch(() => {});
}

export async function buildLinkAnnotations(page, viewport, layer, pageNum) {
  const annots = await page.getAnnotations({ intent: 'display' });
  for (const a of annots) {
    if (a.subtype !== 'Link' || !Array.isArray(a.rect)) continue;
    const hasDest = a.dest !== undefined && a.dest !== null && a.dest !== '';
    if (!hasDest && !a.url) continue;
    const [x1, y1, x2, y2] = viewport.convertToViewportRectangle(a.rect);
    const left = Math.min(x1, x2);
    const top = Math.min(y1, y2);
    const w = Math.abs(x2 - x1);
    const hgt = Math.abs(y2 - y1);
    if (w < 2 || hgt < 2) continue;
    const el = document.createElement('a');
    el.className = 'pdf-link';
    el.dataset.page = String(pageNum);
    Object.assign(el.style, { left: `${left}px`, top: `${top}px`, width: `${w}px`, height: `${hgt}px` });
    if (hasDest) {
      const dest = a.dest;
      // Named for assistive tools only: a native tooltip would lie over the hover preview's head.
      el.setAttribute('aria-label', typeof dest === 'string' ? tr('Jump to {dest}', { dest }) : tr('Jump to internal link'));
      el.addEventListener('click', async (e) => {
        e.preventDefault();
        e.stopPropagation();
        hooks.hidePreviewImmediate();
        const target = await resolveDestination(dest);
        if (target) jumpToDestination(target, { recordHistory: true, flash: true });
      });
      el.addEventListener('mouseenter', () => { if (state.hoverPreviewEnabled) hooks.schedulePreview(dest, el); });
      el.addEventListener('mouseleave', () => hooks.scheduleHidePreview());
    } else {
      el.title = a.url;
      el.href = '#';
      el.addEventListener('click', (e) => {
        e.preventDefault();
        e.stopPropagation();
        openExternalLink(a.url);
      });
    }
    layer.appendChild(el);
  }
}

export async function jumpToDestination(target, { recordHistory = true, flash = true } = {}) {
  const doc = state.pdfDoc;
  const rs = target && state.pageRenderState.get(target.pageNum);
  if (!doc || !rs || !els.viewerWrap) return;
  if (recordHistory) hooks.pushBackHistory();
  let offset = 0;
  if (target.pdfY !== null && target.pdfY !== undefined) {
    const page = await doc.getPage(target.pageNum);
    if (state.pdfDoc !== doc) return;
    const vp = page.getViewport({ scale: state.scale });
    const y = vp.convertToViewportPoint(0, target.pdfY)[1];
    offset = Math.min(Math.max(0, y), Math.max(0, vp.height - 20));
  }
  await scrollToPageOffset(target.pageNum, offset, { margin: 36, lead: 4, flash });
}

// The reader's command for other areas: shows the point (x, y) of a page, in PDF points
// from the page's top-left corner, `margin` px below the viewer's top. SyncTeX's results
// and comment boxes come this way. With `height` (points) the spot is the top of a box that
// tall, and the arrival band covers the box. The viewer scrolls vertically only, so `x`
// only names the spot.
export async function scrollToPoint(page, x, y, { flash = false, recordHistory = true, margin = 60, height = 0 } = {}) {
  const n = Number(page);
  if (!state.pdfDoc || !state.pageRenderState.get(n) || !els.viewerWrap) return;
  if (recordHistory) hooks.pushBackHistory();
  const scale = Number(state.scale) || 1;
  const offset = Math.max(0, (Number(y) || 0) * scale);
  const box = Math.max(0, Number(height) || 0) * scale;
  await scrollToPageOffset(n, offset, { margin, lead: 6, flash, height: box });
}

export function jumpToPage(page, { recordHistory = true, flash = false } = {}) {
  if (!state.pdfDoc) return Promise.resolve();
  const n = Math.min(state.numPages, Math.max(1, Math.round(Number(page) || 1)));
  return jumpToDestination({ pageNum: n, pdfY: null, label: `p. ${n}` }, { recordHistory, flash });
}
