// A 500-page document: only pages near the view are drawn, far canvases and pdf.js page
// resources are given back, find starts from the reading position, shows its first hit
// while it searches and scrolls the viewer alone, and zoom keeps the reading position.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import {
  openByPathBox, waitForDocument, makeTempDir, drawnPages, showOnlyPdfPane, spotUnderTop, scrolledAncestors, onEachPdfPage,
} from './reader_support.mjs';
import { makeManyPages } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;

// Counts, per page number, the pdf.js page cleanups that succeeded: the page's operator
// lists and objects were dropped.
const recordPageCleanups = onEachPdfPage((p, n) => {
  const cleaned = (globalThis.__pageCleanups ||= {});
  const cleanup = p.cleanup.bind(p);
  p.cleanup = (...args) => {
    const ok = cleanup(...args);
    if (ok) cleaned[n] = (cleaned[n] || 0) + 1;
    return ok;
  };
});

before(async () => {
  const pdf = makeManyPages(makeTempDir('reader-long-'), 500);
  rig = await startApp({ beforeLoad: (context) => context.addInitScript(recordPageCleanups) });
  page = rig.page;
  await showOnlyPdfPane(page);
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'long.pdf', 500);
});

after(async () => { if (rig) await rig.close(); });

async function settle() {
  await page.waitForTimeout(120);
  await page.waitForFunction(() => !document.querySelector('.page-shell canvas[width="0"]'), null, { timeout: 5000 }).catch(() => {});
}

test('all 500 shells are in place once the first page is drawn, but only the pages near the view are drawn', async () => {
  await page.waitForFunction(() => document.querySelectorAll('.page-shell').length === 500, null, { timeout: 5000 });
  await settle();
  const drawn = await drawnPages(page);
  assert.ok(drawn.includes(1), `drawn: ${drawn}`);
  assert.ok(drawn.length <= 8, `drawn: ${drawn}`);
  assert.ok(Math.max(...drawn) <= 8, `drawn: ${drawn}`);
  const scrollHeight = await page.$eval('#viewerWrap', (w) => w.scrollHeight);
  assert.ok(scrollHeight > 500 * 300, 'placeholders give the full scroll height from the start');
});

const SEARCHING = /^1 \/ \d+ \u00b7 \d+ \/ 500 p\.$/;

// Searches `query` from page `from` and checks what was shown before the search ended.
async function searchWatched({ query, from, done, markedAtOnce, pages = false }) {
  await page.fill('#pageInput', from);
  await page.press('#pageInput', 'Enter');
  await page.waitForFunction((p) => document.getElementById('pageInput').value === p, from);
  if (await page.isVisible('#pdfFindBar')) {
    // An empty query takes the last search's marks away.
    await page.fill('#pdfFindInput', '');
    await page.waitForFunction(() => !document.querySelector('mark.pdf-find-hit'));
  }
  await page.evaluate(() => {
    globalThis.__findLabels.length = 0;
    globalThis.__labelAtMark = null;
    const obs = new MutationObserver(() => {
      if (!document.querySelector('.page-shell[data-page="260"] mark.pdf-find-hit.current')) return;
      globalThis.__labelAtMark = document.getElementById('pdfFindCount').textContent;
      obs.disconnect();
    });
    obs.observe(document.getElementById('pagesColumn'), { childList: true, subtree: true });
    // The count as each painted frame shows it: a search that kept the thread would paint none.
    globalThis.__painted = [];
    const label = document.getElementById('pdfFindCount');
    const frame = () => {
      globalThis.__painted.push(label.textContent);
      if (globalThis.__painted.length < 5000) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  if (!(await page.isVisible('#pdfFindBar'))) await page.click('#btnPdfFind');
  await page.fill('#pdfFindInput', query);
  await page.waitForFunction((d) => document.getElementById('pdfFindCount').textContent === d, done, { timeout: 30000 });
  await page.waitForSelector('.page-shell[data-page="260"] mark.pdf-find-hit.current');
  const labels = await page.evaluate(() => globalThis.__findLabels);
  assert.ok(labels.some((l) => SEARCHING.test(l.label) && l.page === '260'),
    `${query}: the view was on the hit while the search went on: ${JSON.stringify(labels)}`);
  assert.ok(labels.some((l) => / p\.$/.test(l.label)), `${query}: progress was shown`);
  const painted = await page.evaluate(() => { const p = globalThis.__painted; globalThis.__painted = []; return p; });
  // Reading pages not read before takes long enough to be seen: the count must be painted.
  if (pages) assert.ok(painted.filter((l) => / p\.$/.test(l)).length >= 2, `${query}: the running count was painted: ${JSON.stringify([...new Set(painted)].slice(0, 30))} of ${painted.length}`);
  assert.equal(labels.at(-1).label, done);
  if (markedAtOnce) assert.match(await page.evaluate(() => globalThis.__labelAtMark), SEARCHING, `${query}: marked at once`);
}

test('the first search shows its first hit and its progress while later pages are still searched', async () => {
  // Every change of the count, with the page the view is on at that moment.
  await page.evaluate(() => {
    const label = document.getElementById('pdfFindCount');
    globalThis.__findLabels = [];
    new MutationObserver(() => globalThis.__findLabels.push({
      label: label.textContent, page: document.getElementById('pageInput').value,
    })).observe(label, { childList: true, characterData: true, subtree: true });
  });
  try {
    // From page 1, a phrase found on page 260 only: the view goes there while pages 261
    // to 500 are still read.
    await searchWatched({ query: 'Lemma on page 260.', from: '1', done: '1 / 1', markedAtOnce: false, pages: true });
    // From page 260 (drawn), a phrase on every page: its hit there is marked before the
    // other pages are read.
    await searchWatched({ query: 'Lemma on page', from: '260', done: '260 / 500', markedAtOnce: true });
  } finally {
    await page.fill('#pdfFindInput', '');
    if (await page.isVisible('#pdfFindBar')) await page.click('#btnPdfFindClose');
    await page.fill('#pageInput', '1');
    await page.press('#pageInput', 'Enter');
    await page.$eval('#pageInput', (i) => i.blur());
  }
});

test('scrolling to the end and back keeps the drawn pages bounded and redraws released ones', async () => {
  let peak = 0;
  const height = await page.$eval('#viewerWrap', (w) => w.scrollHeight - w.clientHeight);
  for (let i = 1; i <= 40; i += 1) {
    await page.$eval('#viewerWrap', (w, top) => { w.scrollTop = top; }, Math.round((height * i) / 40));
    await settle();
    peak = Math.max(peak, (await drawnPages(page)).length);
  }
  await page.waitForFunction(() => Number(document.getElementById('pageInput').value) >= 499);
  await settle();
  const atEnd = await drawnPages(page);
  assert.ok(atEnd.includes(500), `at the end: ${atEnd}`);
  assert.ok(!atEnd.includes(1), 'page 1 gave its canvas back');
  assert.ok(peak <= 10, `peak drawn pages ${peak}`);
  const canvases = await page.$$eval('.page-shell canvas', (c) => c.length);
  assert.ok(canvases <= 10, `canvases in the document: ${canvases}`);
  // Released pages gave back what pdf.js held for drawing them.
  const cleaned = await page.evaluate(() => globalThis.__pageCleanups);
  for (const n of [1, 2, 100, 250]) assert.ok(cleaned[n] >= 1, `page ${n} was cleaned up: ${Object.keys(cleaned).length} pages cleaned`);
  await page.$eval('#viewerWrap', (w) => { w.scrollTop = 0; });
  await page.waitForFunction(() => {
    const c = document.querySelector('.page-shell[data-page="1"] canvas');
    return c && c.width > 0;
  });
  assert.equal(await page.inputValue('#pageInput'), '1');
});

test('find from page 120 makes the match on page 120 current, and stepping goes on from there', async () => {
  await page.fill('#pageInput', '120');
  await page.press('#pageInput', 'Enter');
  await page.waitForFunction(() => document.getElementById('pageInput').value === '120');
  await page.click('#btnPdfFind');
  await page.fill('#pdfFindInput', 'lemma on page');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '120 / 500', null, { timeout: 30000 });
  await page.waitForSelector('.page-shell[data-page="120"] mark.pdf-find-hit.current');
  await page.fill('#pageInput', '500');
  await page.press('#pageInput', 'Enter');
  await page.press('#pdfFindInput', 'Enter');
  // Stepping goes on from the current match, not from the reading position.
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '121 / 500');
  await page.click('#btnPdfFindClose');
});

test('a hit brought into view scrolls the viewer alone, never the page around it', async () => {
  await page.click('#btnPdfFind');
  await page.fill('#pdfFindInput', 'Lemma on page 450.');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '1 / 1', null, { timeout: 30000 });
  // The smooth scroll ends with the hit in the middle of the viewer.
  await page.waitForFunction(() => {
    const wrap = document.getElementById('viewerWrap').getBoundingClientRect();
    const mark = document.querySelector('.page-shell[data-page="450"] mark.pdf-find-hit.current');
    if (!mark) return false;
    const r = mark.getBoundingClientRect();
    return Math.abs((r.top + r.bottom) / 2 - (wrap.top + wrap.bottom) / 2) <= 30;
  }, null, { timeout: 10000 });
  assert.deepEqual(await scrolledAncestors(page), []);
  await page.click('#btnPdfFindClose');
  assert.deepEqual(await scrolledAncestors(page), []);
});

test('zooming keeps the page under the top of the view and the spot in it', async () => {
  await page.fill('#pageInput', '400');
  await page.press('#pageInput', 'Enter');
  await page.waitForFunction(() => document.getElementById('pageInput').value === '400');
  await page.$eval('#viewerWrap', (w) => { w.scrollTop += 250; });
  await page.waitForTimeout(100);
  let before = await spotUnderTop(page);
  assert.equal(before.page, 400);
  for (const button of ['#btnZoomIn', '#btnZoomIn', '#btnZoomOut', '#btnFitWidth']) {
    const label = await page.textContent('#zoomLabel');
    await page.click(button);
    await page.waitForFunction((l) => document.getElementById('zoomLabel').textContent !== l, label);
    await page.waitForTimeout(150);
    const after = await spotUnderTop(page);
    assert.equal(after.page, before.page, `${button} from ${label}`);
    const want = before.offset * (after.height / before.height);
    assert.ok(Math.abs(after.offset - want) <= 2, `${button} from ${label}: ${after.offset} px into the page, not ${want}`);
    before = after;
  }
  assert.equal(await page.inputValue('#pageInput'), '400');
});

// The shells beyond the first view are made after the first page is drawn: the box tool
// must reach them too, and tell their own page.
test('a box drawn on a far page opens the composer for that page', async () => {
  for (const n of ['300', '2']) {
    await page.fill('#pageInput', n);
    await page.press('#pageInput', 'Enter');
    await page.waitForFunction((p) => document.getElementById('pageInput').value === p, n);
    await page.waitForSelector(`.page-shell[data-page="${n}"] canvas`);
    const r = await page.$eval(`.page-shell[data-page="${n}"]`, (s) => {
      const b = s.getBoundingClientRect();
      return { x: b.left, y: b.top, w: b.width, h: b.height };
    });
    const from = { x: r.x + r.w * 0.2, y: r.y + 40 };
    await page.keyboard.down('Shift');
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 60, from.y + 30, { steps: 4 });
    await page.mouse.move(from.x + 120, from.y + 60, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    await page.waitForFunction(() => document.getElementById('composerCard').classList.contains('visible'));
    assert.equal(await page.textContent('#composerTitle'), `Comment on Page ${n} (Region)`);
    assert.equal(await page.locator(`.page-shell[data-page="${n}"] .draw-rect`).count(), 1);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.getElementById('composerCard').classList.contains('visible'));
  }
});

// A document opened for the first time starts at its top, wherever the last one was read.
test('a new document opened while this one is read far down shows its first page at the top', async () => {
  await page.fill('#pageInput', '420');
  await page.press('#pageInput', 'Enter');
  await page.waitForSelector('.page-shell[data-page="420"] canvas');
  assert.ok(await page.$eval('#viewerWrap', (w) => w.scrollTop) > 100000);
  await openByPathBox(page, makeManyPages(makeTempDir('reader-long-next-'), 60, { name: 'next' }));
  await waitForDocument(page, 'next.pdf', 60);
  await page.waitForSelector('.page-shell[data-page="1"] canvas');
  assert.equal(await page.$eval('#viewerWrap', (w) => w.scrollTop), 0);
  assert.equal(await page.inputValue('#pageInput'), '1');
  const top = await page.$eval('.page-shell[data-page="1"]', (s) => s.getBoundingClientRect().top - document.getElementById('viewerWrap').getBoundingClientRect().top);
  assert.ok(top >= 0 && top < 40, `page 1 at the top (${top})`);
});
