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
// arrival band goes on the page, `lead` px above the spot.
export function pointScrollPlan(pageTop, offset, { margin, lead }) {
  return { scrollTop: Math.max(0, pageTop + offset - margin), bandTop: Math.max(0, offset - lead) };
}
