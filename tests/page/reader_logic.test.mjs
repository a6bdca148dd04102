import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findRangesInText, firstMatchFrom, stepIndex, countLabel, slicesForSpans, plainTextOfContent } from '../../web/src/reader/find_logic.js';
import { resolveDestinationIn, destinationKey, previewTitleFor } from '../../web/src/reader/destinations.js';
import { pushBack, stepHistory, historyTooltips } from '../../web/src/reader/history_logic.js';
import { cacheStore, cacheTake, BYTES_CACHE_MAX_SIZE } from '../../web/src/reader/bytes_cache.js';
import { normalizePdfTabId, baseName } from '../../web/src/reader/paths.js';
import { newTabRecord, serializeTabs, parseStoredTabs, neighbourAfterClose, tabSubline, countText } from '../../web/src/reader/tabs_logic.js';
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

import { pageAtLine, readingLine, pagesInBand, pagesToRelease } from '../../web/src/reader/page_layout.js';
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
