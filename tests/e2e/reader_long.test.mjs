// A 500-page document: only pages near the view are drawn, far canvases are given back,
// and find starts from the reading position.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, drawnPages, showOnlyPdfPane } from './reader_support.mjs';
import { makeManyPages } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;

before(async () => {
  const pdf = makeManyPages(makeTempDir('reader-long-'), 500);
  rig = await startApp({});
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

test('all 500 shells exist at once, but only the pages near the view are drawn', async () => {
  assert.equal(await page.$$eval('.page-shell', (s) => s.length), 500);
  await settle();
  const drawn = await drawnPages(page);
  assert.ok(drawn.includes(1), `drawn: ${drawn}`);
  assert.ok(drawn.length <= 8, `drawn: ${drawn}`);
  assert.ok(Math.max(...drawn) <= 8, `drawn: ${drawn}`);
  const scrollHeight = await page.$eval('#viewerWrap', (w) => w.scrollHeight);
  assert.ok(scrollHeight > 500 * 300, 'placeholders give the full scroll height from the start');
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
