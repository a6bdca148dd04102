// Geometry of the pages column, apart from the DOM: which page sits at the reading line,
// which pages overlap a band, and which drawn pages to release to keep memory bounded.

// `tops[i]`/`heights[i]` of page i+1, ascending. The first page whose extent, widened by
// `slack` at both ends, holds `line`; 0 when none does.
export function pageAtLine(tops, heights, line, slack = 10) {
  let lo = 0;
  let hi = tops.length - 1;
  let first = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] + slack >= line) { first = mid; hi = mid - 1; } else lo = mid + 1;
  }
  if (first < 0 || tops[first] - slack > line) return 0;
  return first + 1;
}

export function readingLine(scrollTop, clientHeight) {
  return scrollTop + Math.min(clientHeight * 0.3, 180);
}

// Page numbers whose extent overlaps [from, to].
export function pagesInBand(tops, heights, from, to) {
  const out = [];
  let lo = 0;
  let hi = tops.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (tops[mid] + heights[mid] < from) lo = mid + 1; else hi = mid; }
  for (let i = lo; i < tops.length && tops[i] <= to; i += 1) out.push(i + 1);
  return out;
}

export const DRAWN_PAGE_BUDGET = 10;

// Drawn pages to release: none while within budget; else those outside `keep`, farthest
// from `center` first, until the budget holds.
export function pagesToRelease(drawn, keep, center, budget = DRAWN_PAGE_BUDGET) {
  if (drawn.length <= budget) return [];
  const keepSet = new Set(keep);
  const candidates = drawn.filter((p) => !keepSet.has(p)).sort((a, b) => Math.abs(b - center) - Math.abs(a - center));
  return candidates.slice(0, drawn.length - budget);
}

// Where the viewer scrolls to bring the spot `offset` px below a page's top (the page's top
// at `pageTop` in the scroll space) to `margin` px below the viewer's top, and where the
// arrival band goes on the page, `lead` px above the spot. A spot with a `height` (a box,
// in px) gets a band that ends 2 px below the box, short of the next line; else the band
// keeps its own height (null).
export function pointScrollPlan(pageTop, offset, { margin, lead, height = 0 }) {
  const bandTop = Math.max(0, offset - lead);
  return {
    scrollTop: Math.max(0, pageTop + offset - margin),
    bandTop,
    bandHeight: height > 0 ? offset + height + 2 - bandTop : null,
  };
}

// The reading position as the page under the viewer's top edge and the spot in it, so that
// it survives a new zoom, another viewer width or a restart: `fraction` of the page's height
// when the top edge lies on the page, else `gap` px above the page (the gaps between pages
// keep their size at every zoom).
export function anchorAt(tops, heights, scrollTop) {
  const n = tops.length;
  if (!n) return { page: 1, fraction: 0, gap: 0 };
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] > scrollTop) hi = mid; else lo = mid + 1;
  }
  const into = scrollTop - tops[lo];
  if (into < 0) return { page: lo + 1, fraction: 0, gap: -into };
  const h = heights[lo] > 0 ? heights[lo] : 1;
  return { page: lo + 1, fraction: Math.min(1, into / h), gap: 0 };
}

// The scroll top that puts the anchor's spot back under the viewer's top edge.
export function scrollTopForAnchor(tops, heights, anchor) {
  if (!tops.length || !anchor) return 0;
  const i = Math.min(tops.length, Math.max(1, Math.round(Number(anchor.page) || 1))) - 1;
  const fraction = Math.min(1, Math.max(0, Number(anchor.fraction) || 0));
  const gap = Math.max(0, Number(anchor.gap) || 0);
  return Math.max(0, Math.round(tops[i] + fraction * heights[i] - gap));
}

// A stored anchor as the viewer can use it; anything else gives null.
export function validAnchor(a) {
  if (!a || typeof a !== 'object') return null;
  const page = Number(a.page);
  if (!Number.isInteger(page) || page < 1) return null;
  const fraction = Number(a.fraction);
  const gap = Number(a.gap);
  return {
    page,
    fraction: Number.isFinite(fraction) ? Math.min(1, Math.max(0, fraction)) : 0,
    gap: Number.isFinite(gap) ? Math.max(0, gap) : 0,
  };
}

// How far the scroll offset moves when a page changes height by `delta` while the viewer's
// top edge is at `viewTop` (all in one coordinate space): the part of the page above the
// edge grows with it, so a page straddling the edge keeps the spot under it.
export function scrollShiftForResize(pageTop, oldHeight, viewTop, delta) {
  if (!delta || pageTop >= viewTop) return 0;
  if (!(oldHeight > 0) || pageTop + oldHeight <= viewTop) return delta;
  return delta * ((viewTop - pageTop) / oldHeight);
}

// The scroll offset along one axis that centres an element (at `elStart` with size `elSize`
// in the viewer's coordinates) in a viewer at `viewStart` of size `viewSize`.
export function centeredScroll(scroll, elStart, elSize, viewStart, viewSize) {
  return Math.max(0, Math.round(scroll + (elStart - viewStart) - (viewSize - elSize) / 2));
}

// The least scroll that shows the element whole (the element's top first when it is larger
// than the view); the offset unchanged when it is already shown.
export function nearestScroll(scroll, elStart, elSize, viewStart, viewSize) {
  const before = elStart - viewStart;
  const after = before + elSize - viewSize;
  if (before < 0 || elSize > viewSize) return Math.max(0, Math.round(scroll + before));
  if (after > 0) return Math.round(scroll + after);
  return scroll;
}
