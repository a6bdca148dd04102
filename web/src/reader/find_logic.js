// Find in PDF as data: occurrences, the match list, stepping and how a match is cut into
// the text layer's spans. find_controller.js applies it to the document and the DOM.
import { tr } from '../frame/ui_lang.js';
import './texts.js';

// Non-overlapping occurrences as [start, end) ranges ("aa" occurs twice in "aaaa").
export function findRangesInText(text, needle, caseSensitive = false) {
  let hay = String(text || '');
  let q = String(needle || '');
  if (!hay || !q) return [];
  if (!caseSensitive) { hay = hay.toLowerCase(); q = q.toLowerCase(); }
  const out = [];
  let i = hay.indexOf(q, 0);
  while (i >= 0) {
    out.push([i, i + q.length]);
    i = hay.indexOf(q, i + q.length);
  }
  return out;
}

// The page's plain text: every item's `str`, joined without separators.
export function plainTextOfContent(content) {
  return ((content && content.items) || []).map((it) => (it && typeof it.str === 'string' ? it.str : '')).join('');
}

// The first match on `currentPage` or later, else the first match; -1 without matches.
export function firstMatchFrom(matches, currentPage) {
  if (!matches.length) return -1;
  const i = matches.findIndex((m) => m.page >= currentPage);
  return i >= 0 ? i : 0;
}

export function stepIndex(index, delta, total) {
  if (total <= 0) return -1;
  return (((index + delta) % total) + total) % total;
}

export function countLabel(query, matches, activeIndex) {
  if (!query) return '';
  if (!matches.length) return '0 / 0';
  return `${activeIndex + 1} / ${matches.length}`;
}

// Cuts each occurrence of the query in the spans' concatenated text into per-span slices.
// `spanTexts` are the non-empty span texts in order. Returns, per span index, the slices
// {start, end, occ} in span-local offsets, in ascending order.
export function slicesForSpans(spanTexts, query, caseSensitive) {
  const bounds = [];
  let pos = 0;
  for (const t of spanTexts) { bounds.push([pos, pos + t.length]); pos += t.length; }
  const ranges = findRangesInText(spanTexts.join(''), query, caseSensitive);
  const perSpan = spanTexts.map(() => []);
  ranges.forEach(([s, e], occ) => {
    for (let k = 0; k < bounds.length; k += 1) {
      const [bs, be] = bounds[k];
      if (be <= s) continue;
      if (bs >= e) break;
      perSpan[k].push({ start: Math.max(s, bs) - bs, end: Math.min(e, be) - bs, occ });
    }
  });
  return perSpan;
}

// The order pages are searched in: from the reading page to the end, then from page 1, so
// the match that becomes current (the first on the reading page or after it, else the
// first of the document) is the first one found.
export function searchOrder(total, from) {
  const n = Math.max(0, Math.floor(Number(total) || 0));
  if (!n) return [];
  const start = Math.min(n, Math.max(1, Math.floor(Number(from) || 1)));
  const out = [];
  for (let p = start; p <= n; p += 1) out.push(p);
  for (let p = 1; p < start; p += 1) out.push(p);
  return out;
}

// The match list in document order from the number of occurrences found on each page.
export function matchesFromCounts(counts) {
  const out = [];
  for (const page of [...counts.keys()].sort((a, b) => a - b)) {
    for (let occIdx = 0; occIdx < counts.get(page); occIdx += 1) out.push({ page, occIdx });
  }
  return out;
}

// The count while pages are still being searched: the matches so far and the pages read
// ("3 / 41 · 120 / 434 p.", or "… 120 / 434 p." before the first match).
export function progressLabel(query, matches, activeIndex, searched, total) {
  if (!query || !(total > 0) || searched >= total) return countLabel(query, matches, activeIndex);
  if (!matches.length) return tr('… {searched} / {total} p.', { searched, total });
  const current = activeIndex >= 0 ? activeIndex + 1 : '-';
  return tr('{current} / {n} · {searched} / {total} p.', { current, n: matches.length, searched, total });
}
