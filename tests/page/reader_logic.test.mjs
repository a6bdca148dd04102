import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  findRangesInText, firstMatchFrom, stepIndex, countLabel, slicesForSpans, plainTextOfContent, searchOrder, matchesFromCounts,
  progressLabel,
} from '../../web/src/reader/find_logic.js';
import { resolveDestinationIn, destinationKey, previewTitleFor } from '../../web/src/reader/destinations.js';
import { pushBack, stepHistory, historyTooltips } from '../../web/src/reader/history_logic.js';
import { cacheStore, cacheTake, BYTES_CACHE_MAX_SIZE } from '../../web/src/reader/bytes_cache.js';
import { normalizePdfTabId, baseName } from '../../web/src/reader/paths.js';
import {
  newTabRecord, serializeTabs, parseStoredTabs, neighbourAfterClose, tabSubline, countText, storedView,
} from '../../web/src/reader/tabs_logic.js';
import { fitWidthScaleFor, clampScale, zoomedIn, zoomedOut, zoomPercentLabel } from '../../web/src/reader/zoom.js';

test('findRangesInText: non-overlapping, case folding, empty inputs', () => {
  const cases = [
    ['aaaa', 'aa', false, [[0, 2], [2, 4]]],
    ['Lemma LEMMA lemma', 'Lemma', false, [[0, 5], [6, 11], [12, 17]]],
    ['Lemma LEMMA lemma', 'Lemma', true, [[0, 5]]],
    ['', 'x', false, []],
    ['abc', '', false, []],
    ['abcabc', 'c', false, [[2, 3], [5, 6]]],
  ];
  for (const [text, q, cs, want] of cases) assert.deepEqual(findRangesInText(text, q, cs), want, `${text}/${q}/${cs}`);
  assert.equal(plainTextOfContent({ items: [{ str: 'Theo' }, { str: 'rem' }, {}, { str: ' 1' }] }), 'Theorem 1');
});

test('the current match starts at the reading page, steps wrap and the count label follows', () => {
  const matches = [{ page: 3, occIdx: 0 }, { page: 125, occIdx: 0 }, { page: 125, occIdx: 1 }, { page: 200, occIdx: 0 }];
  assert.equal(firstMatchFrom(matches, 120), 1);
  assert.equal(firstMatchFrom(matches, 201), 0);
  assert.equal(firstMatchFrom([], 1), -1);
  assert.equal(stepIndex(0, -1, 4), 3);
  assert.equal(stepIndex(3, 1, 4), 0);
  assert.equal(countLabel('', [], -1), '');
  assert.equal(countLabel('x', [], -1), '0 / 0');
  assert.equal(countLabel('x', matches, 1), '2 / 4');
});

test('slicesForSpans cuts a match that runs across spans into per-span slices', () => {
  const spans = ['The Theo', 'rem of ', 'theorems'];
  const got = slicesForSpans(spans, 'theorem', false);
  assert.deepEqual(got, [
    [{ start: 4, end: 8, occ: 0 }],
    [{ start: 0, end: 3, occ: 0 }],
    [{ start: 0, end: 7, occ: 1 }],
  ]);
  assert.deepEqual(slicesForSpans(['ab', 'c'], 'abc', true), [[{ start: 0, end: 2, occ: 0 }], [{ start: 0, end: 1, occ: 0 }]]);
});

function fakeDoc(named, numPages = 10) {
  const calls = { getDestination: 0 };
  return {
    calls,
    numPages,
    async getDestination(name) { calls.getDestination += 1; return named[name] ?? null; },
    async getPageIndex(ref) { if (ref.num === 99) throw new Error('bad ref'); return ref.num; },
  };
}

test('resolveDestinationIn reads page and height by view kind and caches only successes', async () => {
  const doc = fakeDoc({
    'thm.1': [{ num: 4, gen: 0 }, { name: 'XYZ' }, 72, 700, null],
    fith: [2, { name: 'FitH' }, 500],
    fitr: [{ num: 0 }, { name: 'FitR' }, 1, 2, 3, 640],
    fit: [{ num: 1 }, { name: 'Fit' }],
    far: [{ num: 10 }, { name: 'Fit' }],
    broken: [{ num: 99 }, { name: 'Fit' }],
    empty: [],
  });
  const cache = new Map();
  const cases = [
    ['thm.1', { pageNum: 5, pdfY: 700, label: 'thm.1' }],
    ['fith', { pageNum: 3, pdfY: 500, label: 'fith' }],
    ['fitr', { pageNum: 1, pdfY: 640, label: 'fitr' }],
    ['fit', { pageNum: 2, pdfY: null, label: 'fit' }],
    [[{ num: 6 }, { name: 'XYZ' }, 0, null, 0], { pageNum: 7, pdfY: null, label: 'p. 7' }],
    ['far', null], ['broken', null], ['empty', null], ['missing', null], ['', null],
  ];
  for (const [dest, want] of cases) assert.deepEqual(await resolveDestinationIn(doc, dest, cache), want, JSON.stringify(dest));
  const before = doc.calls.getDestination;
  await resolveDestinationIn(doc, 'thm.1', cache);
  assert.equal(doc.calls.getDestination, before, 'a resolved name is served from the cache');
  await resolveDestinationIn(doc, 'missing', cache);
  assert.equal(doc.calls.getDestination, before + 1, 'a failed name is looked up again');
  assert.equal(destinationKey('x'), 's:x');
  assert.equal(destinationKey([1, { name: 'Fit' }]), 'a:[1,{"name":"Fit"}]');
  assert.equal(previewTitleFor({ pageNum: 5, label: 'thm.1' }), 'p. 5  \u00b7  thm.1');
  assert.equal(previewTitleFor({ pageNum: 7, label: 'p. 7' }), 'Page 7');
});

test('history keeps one entry per spot, at most 60, and a new jump clears forward', () => {
  const back = [];
  const fwd = [{ page: 9, scrollTop: 9000, scrollLeft: 0 }];
  pushBack(back, fwd, { page: 1, scrollTop: 100, scrollLeft: 0 });
  pushBack(back, fwd, { page: 1, scrollTop: 110, scrollLeft: 0 });
  assert.equal(back.length, 1);
  assert.equal(fwd.length, 0);
  for (let i = 0; i < 61; i += 1) pushBack(back, fwd, { page: i, scrollTop: 1000 + i * 100, scrollLeft: 0 });
  assert.equal(back.length, 60);
  assert.equal(back[0].page, 1);
  const cur = { page: 70, scrollTop: 99999, scrollLeft: 0 };
  const to = stepHistory(back, fwd, cur);
  assert.equal(to.page, 60);
  assert.deepEqual(fwd, [cur]);
  assert.equal(stepHistory([], fwd, cur), null);
  assert.deepEqual(historyTooltips([], []), { back: 'Jump Back (Alt+Left)', forward: 'Jump Forward (Alt+Right)' });
  assert.equal(historyTooltips(back, fwd).forward, 'Jump Forward to p. 70 (Alt+Right)');
});

test('bytes cache keeps six entries, skips oversized files and hands out copies', () => {
  const cache = new Map();
  for (let i = 1; i <= 7; i += 1) cacheStore(cache, `t${i}`, { bytes: new Uint8Array([i, i]), name: `${i}` });
  assert.deepEqual([...cache.keys()], ['t2', 't3', 't4', 't5', 't6', 't7']);
  const got = cacheTake(cache, 't2');
  got.bytes[0] = 42;
  assert.equal(cacheTake(cache, 't2').bytes[0], 2, 'the cache keeps its own bytes');
  cacheStore(cache, 't8', { bytes: new Uint8Array([8]) });
  assert.ok(cache.has('t2') && !cache.has('t3'), 'a switched-to entry becomes the most recent');
  const big = { length: BYTES_CACHE_MAX_SIZE + 1 };
  assert.equal(cacheStore(cache, 'big', { bytes: big }), false);
  assert.equal(cacheStore(cache, 'empty', { bytes: new Uint8Array(0) }), false);
  assert.equal(cacheTake(cache, 'nope'), null);
});

test('tab ids, stored tabs (last 12) and drawer labels', () => {
  assert.equal(normalizePdfTabId('  C:\\Papers\\A.pdf '), normalizePdfTabId('c:/papers/a.pdf'));
  assert.equal(baseName('C:\\x\\y.pdf'), 'y.pdf');
  assert.equal(baseName(''), 'document.pdf');
  const tabs = Array.from({ length: 15 }, (_, i) => newTabRecord(`/p/${i}.pdf`));
  const stored = JSON.parse(serializeTabs(tabs, tabs[14].id));
  assert.equal(stored.tabs.length, 12);
  assert.equal(stored.tabs[0].path, '/p/3.pdf');
  assert.equal(stored.activeId, '/p/14.pdf');
  const restored = parseStoredTabs(JSON.stringify({ tabs: [{ path: '/P/3.PDF' }, { path: '/q/x.pdf', name: 'X' }, { path: '' }, { path: 4 }, { path: '/q/X.pdf' }] }), ['/p/3.pdf'], 1.5);
  assert.deepEqual(restored.map((t) => [t.id, t.name, t.scale, t.fitWidth, t.numPages]), [['/q/x.pdf', 'X', 1.5, true, 0]]);
  for (const raw of [null, 'garbage', '{}', '{"tabs":5}']) assert.deepEqual(parseStoredTabs(raw, [], 1), [], String(raw));
  const three = ['a', 'b', 'c'].map((x) => newTabRecord(`/${x}.pdf`));
  assert.equal(neighbourAfterClose(three.slice(1), 0).path, '/b.pdf');
  assert.equal(neighbourAfterClose(three.slice(0, 2), 2).path, '/b.pdf');
  assert.equal(neighbourAfterClose([], 0), null);
  assert.equal(neighbourAfterClose(three.slice(0, 1), 3).path, '/a.pdf', 'an index past the end falls back to the last tab');
  assert.equal(tabSubline({ path: '/home/me/papers/a.pdf', numPages: 0 }), 'papers');
  assert.equal(tabSubline({ path: 'a.pdf', numPages: 0 }), 'Click to load');
  assert.equal(tabSubline({ path: '/a.pdf', numPages: 20, currentPage: 4 }), 'p. 4 / 20');
  assert.deepEqual([countText(1), countText(3)], ['1 PDF open', '3 PDFs open']);
});

test('zoom limits: steps stop at 0.45 and 3.5, fit width stays within 0.5 to 3.0', () => {
  assert.equal(zoomedIn(3.2), 3.5);
  assert.equal(zoomedOut(0.5), 0.45);
  assert.ok(Math.abs(zoomedIn(1) - 1.15) < 1e-9);
  assert.equal(clampScale('x'), 1);
  assert.equal(fitWidthScaleFor(100, 595), 0.5);
  assert.equal(fitWidthScaleFor(5000, 595), 3.0);
  assert.ok(Math.abs(fitWidthScaleFor(631, 595) - 1) < 1e-9);
  assert.equal(zoomPercentLabel(1.25), '125%');
});

import {
  pageAtLine, readingLine, pagesInBand, pagesToRelease, anchorAt, scrollTopForAnchor, validAnchor, scrollShiftForResize,
  centeredScroll, nearestScroll,
} from '../../web/src/reader/page_layout.js';
import { previewCardPosition } from '../../web/src/reader/preview_geometry.js';

test('the reading line picks the first page within 10 px; bands and releases follow the layout', () => {
  // Pages of 100 px with 14 px gaps.
  const tops = [0, 114, 228, 342];
  const heights = [100, 100, 100, 100];
  const cases = [[50, 1], [105, 1], [110, 1], [111, 2], [400, 4], [460, 0], [-5, 1], [-11, 0]];
  for (const [line, want] of cases) assert.equal(pageAtLine(tops, heights, line), want, `line ${line}`);
  assert.equal(readingLine(1000, 400), 1120);
  assert.equal(readingLine(1000, 900), 1180);
  assert.deepEqual(pagesInBand(tops, heights, 101, 230), [2, 3]);
  assert.deepEqual(pagesInBand(tops, heights, 500, 900), []);
  assert.deepEqual(pagesToRelease([1, 2, 3], [2], 2, 3), []);
  assert.deepEqual(pagesToRelease([1, 2, 3, 40, 41, 42], [41, 42], 41, 3).sort((a, b) => a - b), [1, 2, 3]);
  assert.deepEqual(pagesToRelease([5, 6, 7, 8], [5, 6, 7, 8], 6, 2), [], 'pages in view are never released');
});

test('the preview card goes below the link unless there is more room above', () => {
  const cases = [
    // 180 px below and 400 above: above the link.
    [{ left: 300, top: 412, bottom: 428 }, 1000, 620, { left: 276, top: 54, width: 540 }],
    [{ left: 300, top: 100, bottom: 116 }, 1000, 800, { left: 276, top: 124, width: 540 }],
    // Near the right edge the card is pulled in; in a small window it narrows.
    [{ left: 900, top: 100, bottom: 116 }, 1000, 800, { left: 448, top: 124, width: 540 }],
    [{ left: 5, top: 100, bottom: 116 }, 400, 800, { left: 12, top: 124, width: 376 }],
  ];
  for (const [link, w, hgt, want] of cases) assert.deepEqual(previewCardPosition(link, w, hgt), want, JSON.stringify(link));
});

// A column of pages laid out as the viewer does: 16 px of padding, `gap` px between pages.
function column(heights, gap = 14, pad = 16) {
  const tops = [];
  let y = pad;
  for (const h of heights) { tops.push(y); y += h + gap; }
  return { tops, heights };
}

test('a zoom keeps the page under the viewer top and the spot in it, whatever the gaps', () => {
  // 1,300 pages of 842 px at scale 1; the top edge 200 px into page 1000.
  const at = (scale) => column(Array(1300).fill(842 * scale));
  const before = at(1);
  const top = before.tops[999] + 200;
  const anchor = anchorAt(before.tops, before.heights, top);
  assert.deepEqual(anchor, { page: 1000, fraction: 200 / 842, gap: 0 });
  for (const scale of [1.15, 0.5, 3.5]) {
    const after = at(scale);
    const back = anchorAt(after.tops, after.heights, scrollTopForAnchor(after.tops, after.heights, anchor));
    assert.equal(back.page, 1000, `scale ${scale}`);
    assert.ok(Math.abs(back.fraction * 842 * scale - 200 * scale) <= 1, `scale ${scale}: ${back.fraction}`);
    // Scaling the offset itself lands pages away, since the 999 gaps do not grow.
    const scaled = anchorAt(after.tops, after.heights, top * scale);
    assert.notEqual(scaled.page, 1000, `scale ${scale}`);
  }
  // In a gap the distance to the next page is kept as it is; past the end, the last page.
  const { tops, heights } = column([100, 100, 100]);
  const cases = [
    [0, { page: 1, fraction: 0, gap: 16 }, 0],
    [16, { page: 1, fraction: 0, gap: 0 }, 16],
    [66, { page: 1, fraction: 0.5, gap: 0 }, 66],
    [120, { page: 2, fraction: 0, gap: 10 }, 120],
    [1000, { page: 3, fraction: 1, gap: 0 }, 344],
  ];
  for (const [y, want, back] of cases) {
    assert.deepEqual(anchorAt(tops, heights, y), want, `at ${y}`);
    assert.equal(scrollTopForAnchor(tops, heights, want), back, `back from ${y}`);
  }
  assert.equal(scrollTopForAnchor(tops, heights, { page: 9, fraction: 0.5, gap: 0 }), 294, 'a page beyond the end is the last');
  assert.equal(scrollTopForAnchor([], [], { page: 1 }), 0);
});

test('stored anchors are checked before use', () => {
  const cases = [
    [{ page: 3, fraction: 0.25, gap: 0 }, { page: 3, fraction: 0.25, gap: 0 }],
    [{ page: 3, fraction: 7, gap: -4 }, { page: 3, fraction: 1, gap: 0 }],
    [{ page: 2, fraction: 'x' }, { page: 2, fraction: 0, gap: 0 }],
    [{ page: 0, fraction: 0.5 }, null],
    [{ page: 2.5 }, null],
    ['page 3', null],
    [null, null],
  ];
  for (const [a, want] of cases) assert.deepEqual(validAnchor(a), want, JSON.stringify(a));
});

test('a page taking its own size moves the view by the part of it above the top edge', () => {
  // Page from 100 to 300 (200 px high) grows by 50 px; the view's top edge at y.
  const cases = [[400, 50], [300, 50], [200, 25], [150, 12.5], [100, 0], [50, 0]];
  for (const [viewTop, want] of cases) assert.equal(scrollShiftForResize(100, 200, viewTop, 50), want, `top ${viewTop}`);
  assert.equal(scrollShiftForResize(100, 200, 200, 0), 0);
});

test('centring and showing an element inside a scroller', () => {
  // Viewer at 100 px of the window, 600 px high, scrolled to 1000.
  assert.equal(centeredScroll(1000, 400, 20, 100, 600), 1010);
  assert.equal(centeredScroll(0, 150, 20, 100, 600), 0, 'never above the start');
  const cases = [
    [[300, 40], 500], // already shown
    [[60, 40], 460], // above: its top comes to the top
    [[680, 40], 520], // below: its bottom comes to the bottom
    [[90, 800], 490], // larger than the view: its top first
  ];
  for (const [[start, size], want] of cases) assert.equal(nearestScroll(500, start, size, 100, 600), want, `${start}+${size}`);
});

test('find searches from the reading page on, and counts while it searches', () => {
  assert.deepEqual(searchOrder(6, 4), [4, 5, 6, 1, 2, 3]);
  assert.deepEqual(searchOrder(3, 1), [1, 2, 3]);
  assert.deepEqual(searchOrder(3, 9), [3, 1, 2]);
  assert.deepEqual(searchOrder(0, 1), []);
  // Pages found out of order give the document's order.
  const matches = matchesFromCounts(new Map([[125, 2], [3, 1], [200, 1]]));
  assert.deepEqual(matches, [{ page: 3, occIdx: 0 }, { page: 125, occIdx: 0 }, { page: 125, occIdx: 1 }, { page: 200, occIdx: 0 }]);
  const cases = [
    [['q', [], -1, 10, 1321], '\u2026 10 / 1321 p.'],
    [['q', matches, 1, 700, 1321], '2 / 4 \u00b7 700 / 1321 p.'],
    [['q', matches, -1, 700, 1321], '- / 4 \u00b7 700 / 1321 p.'],
    [['q', matches, 1, 1321, 1321], '2 / 4'],
    [['q', [], -1, 1321, 1321], '0 / 0'],
    [['', [], -1, 5, 10], ''],
  ];
  for (const [args, want] of cases) assert.equal(progressLabel(...args), want, JSON.stringify(args.slice(2)));
});

test('tabs keep their view across a restart; lists written without one still load', () => {
  const a = Object.assign(newTabRecord('/p/a.pdf'), {
    numPages: 520, currentPage: 333, scrollTop: 280000, scrollLeft: 5, scale: 1.5, fitWidth: false,
    anchor: { page: 333, fraction: 0.4, gap: 0 }, viewSaved: true, backStack: [{ page: 1, scrollTop: 0, scrollLeft: 0 }],
  });
  const b = newTabRecord('/p/b.pdf');
  const raw = serializeTabs([a, b], a.id);
  const stored = JSON.parse(raw).tabs;
  assert.deepEqual(stored[1], { path: '/p/b.pdf', name: 'b.pdf' }, 'a tab never shown stores no view');
  assert.equal(stored[0].backStack, undefined, 'the history stays in memory');
  const [ra, rb] = parseStoredTabs(raw, [], 1.25);
  assert.deepEqual([ra.currentPage, ra.scrollTop, ra.scrollLeft, ra.scale, ra.fitWidth, ra.anchor, ra.restorePending, ra.numPages],
    [333, 280000, 5, 1.5, false, { page: 333, fraction: 0.4, gap: 0 }, true, 0]);
  assert.deepEqual([rb.currentPage, rb.scale, rb.fitWidth, rb.anchor, rb.restorePending], [1, 1.25, true, null, false]);
  // Restored again unopened, the view is written again, not lost.
  assert.equal(JSON.parse(serializeTabs([ra], ra.id)).tabs[0].currentPage, 333);
  const views = [
    [{ currentPage: 7 }, { currentPage: 7, scrollTop: 0, scrollLeft: 0, scale: null, fitWidth: true, anchor: null }],
    [{ anchor: { page: 9, fraction: 0.5 }, scale: 99, fitWidth: false },
      { currentPage: 9, scrollTop: 0, scrollLeft: 0, scale: 3.5, fitWidth: false, anchor: { page: 9, fraction: 0.5, gap: 0 } }],
    [{ currentPage: '7', scrollTop: 40 }, null],
    [{ currentPage: 0 }, null],
    [{}, null],
  ];
  for (const [item, want] of views) assert.deepEqual(storedView(item), want, JSON.stringify(item));
});
