// Where each open PDF was left survives a restart: the start-up PDF and every other tab
// reopen at their page, the spot in it and their zoom; the active tab's row in the drawer
// follows the reading page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, showOnlyPdfPane, spotUnderTop } from './reader_support.mjs';
import { makeArticle, makeManyPages } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let long;
let article;

before(async () => {
  const dir = makeTempDir('reader-restart-');
  long = makeManyPages(path.join(dir, 'long'), 520);
  article = makeArticle(path.join(dir, 'paper'), { name: 'paper' });
  rig = await startApp({});
  page = rig.page;
  await showOnlyPdfPane(page);
  await openByPathBox(page, long);
  await waitForDocument(page, 'long.pdf', 520);
});

after(async () => { if (rig) await rig.close(); });

const activeSub = () => page.textContent('#pdfTabList .pdf-drawer-row.active .pdf-drawer-sub');

async function goToPage(n) {
  await page.fill('#pageInput', String(n));
  await page.press('#pageInput', 'Enter');
  await page.$eval('#pageInput', (i) => i.blur());
  await page.waitForFunction((p) => document.getElementById('pageInput').value === p, String(n));
}

// The stored tab of `name` says it was left on `pageNum`.
function storedOn(name, pageNum) {
  return page.waitForFunction(([n, p]) => {
    const stored = JSON.parse(localStorage.getItem('twv_open_pdf_tabs_v1') || '{}');
    return (stored.tabs || []).some((t) => t.name === n && t.currentPage === p);
  }, [name, pageNum]);
}

test('the active tab\'s row shows the page being read', async () => {
  if (await page.$eval('#pdfTabDrawer', (d) => d.classList.contains('collapsed'))) await page.click('#btnTogglePdfDrawer');
  assert.equal(await activeSub(), 'p. 1 / 520');
  await goToPage(333);
  await page.waitForFunction(() => document.querySelector('#pdfTabList .pdf-drawer-row.active .pdf-drawer-sub').textContent === 'p. 333 / 520');
  // Scrolling moves it too, not only jumps.
  await page.$eval('#viewerWrap', (w) => { w.scrollTop += 3 * w.querySelector('.page-shell').offsetHeight; });
  await page.waitForFunction(() => /^p\. 33[5-7] \/ 520$/.test(document.querySelector('#pdfTabList .pdf-drawer-row.active .pdf-drawer-sub').textContent));
});

test('after a restart the start-up PDF and the other tab reopen where they were left, at their zoom', async () => {
  await goToPage(333);
  await page.click('#btnZoomIn');
  await page.$eval('#viewerWrap', (w) => { w.scrollTop += 300; });
  await page.waitForTimeout(100);
  const longSpot = await spotUnderTop(page);
  const longZoom = await page.textContent('#zoomLabel');
  assert.equal(longSpot.page, 333);
  await storedOn('long.pdf', 333);

  await openByPathBox(page, article);
  await waitForDocument(page, 'paper.pdf', 5);
  await goToPage(3);
  await page.$eval('#viewerWrap', (w) => { w.scrollTop += 120; });
  await page.waitForTimeout(100);
  const paperSpot = await spotUnderTop(page);
  assert.equal(paperSpot.page, 3);
  await storedOn('paper.pdf', 3);

  // The last PDF opens at start-up; the other stays a tab until switched to.
  await rig.reload();
  await waitForDocument(page, 'paper.pdf', 5);
  await page.waitForFunction(() => document.getElementById('pageInput').value === '3');
  const paperBack = await spotUnderTop(page);
  assert.equal(paperBack.page, 3);
  assert.ok(Math.abs(paperBack.offset - paperSpot.offset) <= 2, `paper: ${paperBack.offset} px into p. 3, not ${paperSpot.offset}`);

  await page.click('#pdfTabList .pdf-drawer-row:has-text("long.pdf")');
  await waitForDocument(page, 'long.pdf', 520);
  await page.waitForFunction(() => document.getElementById('pageInput').value === '333');
  assert.equal(await page.textContent('#zoomLabel'), longZoom);
  const longBack = await spotUnderTop(page);
  assert.equal(longBack.page, 333);
  assert.ok(Math.abs(longBack.offset - longSpot.offset) <= 2, `long: ${longBack.offset} px into p. 333, not ${longSpot.offset}`);
  assert.equal(await activeSub(), 'p. 333 / 520');
});

