// Links on drawn pages and jumps to pages and destinations.
import { state, els } from '../frame/state.js';
import { app } from '../frame/app.js';
import { resolveDestinationIn } from './destinations.js';
import { pushBackHistory } from './history.js';
import { schedulePreview, scheduleHidePreview, hidePreviewImmediate } from './preview.js';
import { renderPageIfNeeded } from './viewer.js';

export { hidePreviewImmediate };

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
      el.title = typeof dest === 'string' ? `Jump to ${dest}` : 'Jump to internal link';
      el.addEventListener('click', async (e) => {
        e.preventDefault();
        e.stopPropagation();
        hidePreviewImmediate();
        const target = await resolveDestination(dest);
        if (target) jumpToDestination(target, { recordHistory: true, flash: true });
      });
      el.addEventListener('mouseenter', () => { if (state.hoverPreviewEnabled) schedulePreview(dest, el); });
      el.addEventListener('mouseleave', () => scheduleHidePreview());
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

function flashAt(shell, offset) {
  const band = document.createElement('div');
  band.className = 'jump-flash';
  band.style.top = `${Math.max(0, offset - 4)}px`;
  shell.appendChild(band);
  setTimeout(() => band.remove(), 1550);
}

export async function jumpToDestination(target, { recordHistory = true, flash = true } = {}) {
  const doc = state.pdfDoc;
  const rs = target && state.pageRenderState.get(target.pageNum);
  const wrap = els.viewerWrap;
  if (!doc || !rs || !wrap) return;
  if (recordHistory) pushBackHistory();
  let offset = 0;
  if (target.pdfY !== null && target.pdfY !== undefined) {
    const page = await doc.getPage(target.pageNum);
    if (state.pdfDoc !== doc) return;
    const vp = page.getViewport({ scale: state.scale });
    const y = vp.convertToViewportPoint(0, target.pdfY)[1];
    offset = Math.min(Math.max(0, y), Math.max(0, vp.height - 20));
  }
  const wrapTop = wrap.getBoundingClientRect().top;
  const shellTop = rs.shell.getBoundingClientRect().top - wrapTop + wrap.scrollTop;
  wrap.scrollTo({ top: Math.max(0, shellTop + offset - 36), behavior: 'instant' });
  state.currentPage = target.pageNum;
  if (els.pageInput) els.pageInput.value = String(target.pageNum);
  const drawn = renderPageIfNeeded(target.pageNum);
  for (const n of [target.pageNum - 1, target.pageNum + 1]) if (n >= 1 && n <= state.numPages) renderPageIfNeeded(n);
  if (flash) flashAt(rs.shell, offset);
  await drawn;
  // Drawing may have replaced the shell's children; keep the band on top of the canvas.
  if (flash && !rs.shell.querySelector('.jump-flash')) flashAt(rs.shell, offset);
}

export function jumpToPage(page, { recordHistory = true, flash = false } = {}) {
  if (!state.pdfDoc) return Promise.resolve();
  const n = Math.min(state.numPages, Math.max(1, Math.round(Number(page) || 1)));
  return jumpToDestination({ pageNum: n, pdfY: null, label: `p. ${n}` }, { recordHistory, flash });
}
