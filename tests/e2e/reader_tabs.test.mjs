// Open-PDF tabs and their drawer across page reloads, the grouped file tree with hidden
// subfolders, the chunked read when the direct read is refused, and reloading a
// recompiled PDF in place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, screenshot } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, showOnlyPdfPane, viewerScroll } from './reader_support.mjs';
import { makeArticle, makeManyPages } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let dir;
let article;

before(async () => {
  dir = makeTempDir('reader-tabs-');
  article = makeArticle(path.join(dir, 'proj'), { name: 'paper', marker: 'First draft.' });
  fs.mkdirSync(path.join(dir, 'proj', 'old'));
  fs.copyFileSync(article, path.join(dir, 'proj', 'old', 'earlier.pdf'));
  for (let i = 1; i <= 13; i += 1) fs.copyFileSync(article, path.join(dir, `c${String(i).padStart(2, '0')}.pdf`));
  rig = await startApp({});
  page = rig.page;
  await showOnlyPdfPane(page);
});

after(async () => { if (rig) await rig.close(); });

const rows = () => page.$$eval('#pdfTabList .pdf-drawer-row .pdf-drawer-title', (r) => r.map((x) => x.textContent));

test('thirteen opened PDFs are tabs; after a reload the last twelve come back, once each', async () => {
  for (let i = 1; i <= 13; i += 1) {
    const name = `c${String(i).padStart(2, '0')}.pdf`;
    await openByPathBox(page, path.join(dir, name));
    await waitForDocument(page, name, 5);
  }
  // The same file under another spelling is the same tab.
  await openByPathBox(page, path.join(dir, '.', 'c13.pdf'));
  await page.waitForTimeout(300);
  assert.equal((await rows()).length, 13);
  assert.equal(await page.textContent('#pdfTabCount'), '13');
  await page.click('#btnTogglePdfDrawer');
  assert.equal(await page.evaluate(() => localStorage.getItem('twv_pdf_drawer_open_v1')), '1');
  await rig.reload();
  await page.waitForFunction(() => document.querySelectorAll('#pdfTabList .pdf-drawer-row').length > 0);
  const restored = await rows();
  assert.deepEqual(restored, Array.from({ length: 12 }, (_, i) => `c${String(i + 2).padStart(2, '0')}.pdf`));
  assert.equal(await page.$eval('#pdfTabDrawer', (d) => d.classList.contains('collapsed')), false, 'the drawer stays open');
  // Tabs not opened since the restart show their folder instead of a page count.
  const sub = await page.$$eval('#pdfTabList .pdf-drawer-row:not(.active) .pdf-drawer-sub', (s) => s.map((x) => x.textContent));
  assert.ok(sub.length >= 11 && sub.every((s) => s === path.basename(dir)), `sub-lines ${sub}`);
});

test('switching tabs restores the reading position; closing the active tab opens its neighbour', async () => {
  await showOnlyPdfPane(page);
  // The reload reopens the last PDF; a switch asked for while that load runs is dropped.
  await waitForDocument(page, 'c13.pdf', 5);
  await page.click('#pdfTabList .pdf-drawer-row:has-text("c05.pdf")');
  await waitForDocument(page, 'c05.pdf', 5);
  await page.fill('#pageInput', '3');
  await page.press('#pageInput', 'Enter');
  await page.waitForTimeout(200);
  const kept = await viewerScroll(page);
  assert.ok(kept > 0);
  await page.click('#pdfTabList .pdf-drawer-row:has-text("c06.pdf")');
  await waitForDocument(page, 'c06.pdf', 5);
  assert.equal(await viewerScroll(page), 0);
  await page.click('#pdfTabList .pdf-drawer-row:has-text("c05.pdf")');
  await waitForDocument(page, 'c05.pdf', 5);
  await page.waitForFunction((t) => Math.abs(document.getElementById('viewerWrap').scrollTop - t) <= 2, kept);
  assert.equal(await page.inputValue('#pageInput'), '3');
  assert.match(await page.textContent('#pdfTabList .pdf-drawer-row.active .pdf-drawer-sub'), /^p\. 3 \/ 5$|^p\. \d \/ 5$/);
  await page.click('#pdfTabList .pdf-drawer-row.active .pdf-drawer-close');
  await waitForDocument(page, 'c04.pdf', 5);
  assert.equal((await rows()).includes('c05.pdf'), false);
  await screenshot(page, 'reader-tabs');
});

test('a tab closed while its document loads stays closed, and its neighbour opens', async () => {
  // The tab's bytes are held back until it has been closed.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route('**/invoke/read_pdf_bytes', async (r) => {
    if (/c10\.pdf/.test(r.request().postData() || '')) await held;
    await r.continue();
  });
  try {
    await page.click('#pdfTabList .pdf-drawer-row:has-text("c10.pdf")');
    await page.waitForFunction(() => /Loading PDF/.test(document.getElementById('pagesColumn').textContent));
    await page.click('#pdfTabList .pdf-drawer-row:has-text("c10.pdf") .pdf-drawer-close');
    release();
    await waitForDocument(page, 'c09.pdf', 5);
  } finally {
    release();
    await page.unroute('**/invoke/read_pdf_bytes');
  }
  await page.waitForTimeout(300);
  assert.equal((await rows()).includes('c10.pdf'), false);
  assert.equal(await page.textContent('#pdfTabList .pdf-drawer-row.active .pdf-drawer-title'), 'c09.pdf');
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('twv_open_pdf_tabs_v1')));
  assert.equal(stored.tabs.some((t) => /c10\.pdf$/.test(t.path)), false);
});

test('closing every tab empties the reader with the two open buttons', async () => {
  let n = (await rows()).length;
  while (n > 0) {
    await page.click('#pdfTabList .pdf-drawer-row:first-child .pdf-drawer-close');
    n -= 1;
    await page.waitForFunction((k) => document.querySelectorAll('#pdfTabList .pdf-drawer-row').length === k, n);
    await page.waitForTimeout(150);
  }
  await page.waitForSelector('#pagesColumn .center-state:has-text("No PDF selected")');
  assert.deepEqual(await page.$$eval('#pagesColumn .center-state button', (b) => b.map((x) => x.textContent.trim())),
    ['\ud83d\udcc4 Open File...', '\ud83d\udcc1 Open Folder...']);
  assert.equal(await page.textContent('#pageTotal'), '/ -');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('twv_open_pdf_tabs_v1')).tabs.length), 0);
});

test('the file tree groups the project with its subfolder, and a hidden subfolder stays hidden', async () => {
  await openByPathBox(page, article);
  await waitForDocument(page, 'paper.pdf', 5);
  await openByPathBox(page, path.join(dir, 'proj', 'old', 'earlier.pdf'));
  await waitForDocument(page, 'earlier.pdf', 5);
  await openByPathBox(page, article);
  await waitForDocument(page, 'paper.pdf', 5);
  await page.click('#tabFiles');
  await page.waitForSelector('#filesList .tree-folder-row[data-folder="old"]');
  const group = await page.$eval('#filesList .file-tree-group', (g) => ({
    title: g.querySelector('.file-tree-head-title').textContent,
    files: [...g.querySelectorAll('.tree-file-row')].filter((r) => r.querySelector('.tree-ext-tag.pdf')).map((r) => r.querySelector('.tree-name').textContent),
    active: g.querySelector('.tree-file-row.active .tree-name').textContent,
  }));
  assert.equal(group.title, '\ud83d\udcc1 proj (Source & PDF)');
  assert.deepEqual(group.files, ['earlier.pdf', 'paper.pdf']);
  assert.equal(group.active, 'paper.pdf');
  // A click folds the folder in memory; a right-click hides it for good.
  await page.click('#filesList .tree-folder-row[data-folder="old"]');
  await page.waitForSelector('#filesList .tree-folder-row[data-folder="old"] .tree-chev:text("\u25b8")');
  assert.deepEqual(await page.$$eval('#filesList .file-tree-group:first-child .tree-file-row:has(.tree-ext-tag.pdf) .tree-name', (r) => r.map((x) => x.textContent)), ['paper.pdf']);
  await page.click('#filesList .tree-folder-row[data-folder="old"]', { button: 'right' });
  await page.waitForSelector('#filesList .tree-restore-row');
  assert.match(await page.textContent('#filesList .tree-restore-row'), /1 subfolder\(s\) hidden/);
  await rig.reload();
  await showOnlyPdfPane(page);
  await openByPathBox(page, article);
  await waitForDocument(page, 'paper.pdf', 5);
  await page.click('#tabFiles');
  await page.waitForSelector('#filesList .tree-restore-row');
  assert.equal(await page.$$eval('#filesList .tree-folder-row[data-folder="old"]', (r) => r.length), 0);
  await page.click('#filesList .tree-restore-row');
  await page.waitForSelector('#filesList .tree-folder-row[data-folder="old"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('twv_hidden_subfolders_v1')), '{}');
});

test('a recompiled PDF reloads in place, keeping the scroll position', async () => {
  await page.fill('#pageInput', '2');
  await page.press('#pageInput', 'Enter');
  await page.waitForTimeout(300);
  const before = await viewerScroll(page);
  makeArticle(path.join(dir, 'proj'), { name: 'paper', marker: 'Second draft.' });
  await page.waitForFunction(() => /Second draft/.test(document.querySelector('.page-shell[data-page="1"] .textLayer')?.textContent || ''),
    null, { timeout: 15000 });
  assert.ok(Math.abs((await viewerScroll(page)) - before) <= 2);
  assert.equal(await page.inputValue('#pageInput'), '2');
});

test('with the direct read refused, a PDF arrives through read_pdf_chunk', async () => {
  const big = makeManyPages(path.join(dir, 'big'), 500, { name: 'big', uncompressed: true });
  const size = fs.statSync(big).size;
  assert.ok(size > 786432, `fixture size ${size}`);
  const chunks = [];
  await page.route('**/invoke/read_pdf_bytes', (r) => r.fulfill({ status: 400, contentType: 'text/plain', body: 'refused by the test' }));
  await page.route('**/invoke/dispatch_tool', async (r) => {
    const body = JSON.parse(r.request().postData() || '{}');
    if (body.name === 'read_pdf_chunk') chunks.push(body.arguments.offset);
    await r.continue();
  });
  await openByPathBox(page, big);
  await waitForDocument(page, 'big.pdf', 500);
  assert.deepEqual(chunks, Array.from({ length: Math.ceil(size / 786432) }, (_, i) => i * 786432));
  assert.match(await page.$eval('.page-shell[data-page="1"] .textLayer', (l) => l.textContent), /Lemma on page 1\./);
  await page.unroute('**/invoke/read_pdf_bytes');
  await page.unroute('**/invoke/dispatch_tool');
});
