// The floating preview of a link's target, shown while the pointer rests on the link.
import { tr } from '../frame/ui_lang.js';
import './texts.js';
import { state, els, showStatus, storageGet, storageSet } from '../frame/state.js';
import { previewTitleFor } from './destinations.js';
import { previewCardPosition, previewWidth } from './preview_geometry.js';
import { resolveDestination, jumpToDestination } from './link_service.js';

export const HOVER_PREVIEW_KEY = 'twv_hover_preview_v1';
const PREVIEW_CACHE_PAGES = 8;

let showTimer = null;
let hideTimer = null;
let requestSeq = 0;


const clear = (t) => { if (t) clearTimeout(t); return null; };

export function schedulePreview(dest, anchor) {
  hideTimer = clear(hideTimer);
  showTimer = clear(showTimer);
  showTimer = setTimeout(() => { showTimer = null; showPreview(dest, anchor); }, 240);
}

export function scheduleHidePreview() {
  showTimer = clear(showTimer);
  hideTimer = clear(hideTimer);
  hideTimer = setTimeout(() => { hideTimer = null; hideCard(); }, 220);
}

function hideCard() {
  requestSeq += 1;
  if (els.previewCard) els.previewCard.classList.remove('visible');
  state.activePreviewTarget = null;
}

export function hidePreviewImmediate() {
  showTimer = clear(showTimer);
  hideTimer = clear(hideTimer);
  hideCard();
}

export function positionPreviewCard(anchor) {
  const card = els.previewCard;
  if (!card || !anchor) return;
  const r = anchor.getBoundingClientRect();
  const pos = previewCardPosition(r, window.innerWidth, window.innerHeight);
  Object.assign(card.style, { left: `${pos.left}px`, top: `${pos.top}px`, width: `${pos.width}px` });
}

export async function getPreviewPageBitmap(pageNum) {
  const cache = state.previewPageCache;
  if (cache.has(pageNum)) {
    const hit = cache.get(pageNum);
    cache.delete(pageNum);
    cache.set(pageNum, hit);
    return hit;
  }
  const doc = state.pdfDoc;
  const page = await doc.getPage(pageNum);
  const base = page.getViewport({ scale: 1 });
  const cssWidth = previewWidth(window.innerWidth);
  const viewport = page.getViewport({ scale: cssWidth / base.width });
  const ratio = Math.min(window.devicePixelRatio || 1, 2);
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width * ratio);
  canvas.height = Math.floor(viewport.height * ratio);
  const params = { canvasContext: canvas.getContext('2d', { alpha: false }), viewport };
  if (ratio !== 1) params.transform = [ratio, 0, 0, ratio, 0, 0];
  await page.render(params).promise;
  const entry = { canvas, cssWidth: viewport.width, cssHeight: viewport.height, viewport };
  if (state.pdfDoc !== doc) return entry;
  cache.set(pageNum, entry);
  while (cache.size > PREVIEW_CACHE_PAGES) cache.delete(cache.keys().next().value);
  return entry;
}

export async function showPreview(dest, anchor) {
  const seq = ++requestSeq;
  const doc = state.pdfDoc;
  const target = await resolveDestination(dest);
  if (seq !== requestSeq || !target || !doc || state.pdfDoc !== doc) return;
  state.activePreviewTarget = target;
  els.previewTitle.textContent = tr(previewTitleFor(target));
  els.previewLoading.textContent = tr('Rendering preview...');
  els.previewLoading.style.display = '';
  els.previewCanvasWrap.style.display = 'none';
  positionPreviewCard(anchor);
  els.previewCard.classList.add('visible');
  try {
    const bmp = await getPreviewPageBitmap(target.pageNum);
    if (seq !== requestSeq) return;
    const c = els.previewCanvas;
    c.width = bmp.canvas.width;
    c.height = bmp.canvas.height;
    c.style.width = `${bmp.cssWidth}px`;
    c.style.height = `${bmp.cssHeight}px`;
    c.getContext('2d').drawImage(bmp.canvas, 0, 0);
    els.previewLoading.style.display = 'none';
    els.previewCanvasWrap.style.display = '';
    const marker = els.previewMarker;
    if (target.pdfY !== null && target.pdfY !== undefined) {
      const y = bmp.viewport.convertToViewportPoint(0, target.pdfY)[1];
      const my = Math.min(Math.max(0, y), bmp.cssHeight - 24) - 2;
      marker.style.top = `${my}px`;
      marker.style.display = '';
      els.previewViewport.scrollTop = Math.max(0, y - 28);
    } else {
      marker.style.display = 'none';
      els.previewViewport.scrollTop = 0;
    }
  } catch (_) {
    if (seq === requestSeq) els.previewLoading.textContent = tr('Preview unavailable');
  }
}

export function setHoverPreviewEnabled(on, { persist = true, silent = false } = {}) {
  state.hoverPreviewEnabled = !!on;
  const btn = els.btnHoverPreview;
  if (btn) {
    btn.classList.toggle('active', !!on);
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.title = tr(on
      ? 'Link Hover Preview: ON (click to turn OFF floating theorem/equation previews)'
      : 'Link Hover Preview: OFF (click to enable floating theorem/equation previews)');
  }
  if (!on) hidePreviewImmediate();
  if (persist) storageSet(HOVER_PREVIEW_KEY, on ? '1' : '0');
  if (!silent) showStatus(on ? 'Link preview ON' : 'Link preview OFF', 1100);
}

export function wirePreviewControls() {
  const stored = storageGet(HOVER_PREVIEW_KEY, null);
  if (stored !== null) setHoverPreviewEnabled(stored !== '0', { persist: false, silent: true });
  const card = els.previewCard;
  if (card) {
    card.addEventListener('mouseenter', () => { hideTimer = clear(hideTimer); });
    card.addEventListener('mouseleave', () => scheduleHidePreview());
  }
  if (els.previewJumpBtn) {
    els.previewJumpBtn.addEventListener('click', () => {
      const t = state.activePreviewTarget;
      hidePreviewImmediate();
      if (t) jumpToDestination(t, { recordHistory: true, flash: true });
    });
  }
  if (els.btnHoverPreview) els.btnHoverPreview.addEventListener('click', () => setHoverPreviewEnabled(!state.hoverPreviewEnabled));
}

