// A large PDF through the real test host: its first page is drawn from the pieces pdf.js
// asks for first, while the whole file's stream is still held back; once the stream is let
// through the load completes and the bytes are kept, so switching back reads nothing. The
// chat reads a new document's conversation only once its first page is drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, showOnlyPdfPane, onEachPdfPage } from './reader_support.mjs';
import { makeManyPages, makeArticle } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let big;
let small;
let held;

// Page drawings finish only once globalThis.__renderHold (a promise, when set) settles.
const holdablePageDrawings = onEachPdfPage((p) => {
  const render = p.render.bind(p);
  p.render = (params) => {
    const task = render(params);
    const hold = globalThis.__renderHold;
    return hold ? { promise: task.promise.then((v) => hold.then(() => v)), cancel: (...a) => task.cancel(...a) } : task;
  };
});

before(async () => {
  const dir = makeTempDir('reader-stream-');
  big = makeManyPages(path.join(dir, 'big'), 400, { name: 'big', uncompressed: true });
  small = makeArticle(path.join(dir, 'small'), { name: 'small' });
  held = makeArticle(path.join(dir, 'small'), { name: 'held' });
  rig = await startApp({ beforeLoad: (context) => context.addInitScript(holdablePageDrawings) });
  page = rig.page;
  await showOnlyPdfPane(page);
});

after(async () => { if (rig) await rig.close(); });

test('the first page is drawn before the whole file has been served', async () => {
  const size = fs.statSync(big).size;
  const reads = [];
  let releaseWhole;
  const wholeHeld = new Promise((r) => { releaseWhole = r; });
  await page.route('**/invoke/read_pdf_bytes', async (r) => {
    const args = JSON.parse(r.request().postData() || '{}');
    reads.push(args);
    if (args.offset === undefined) await wholeHeld;  // the whole file: not a byte until released
    await r.continue();
  });
  try {
    await openByPathBox(page, big);
    await page.waitForFunction(() => /Lemma on page 1\./.test(document.querySelector('.page-shell[data-page="1"] .textLayer')?.textContent || ''),
      null, { timeout: 20000 });
    const pieces = reads.filter((a) => a.offset !== undefined);
    const served = pieces.reduce((n, a) => n + a.length, 0);
    assert.ok(pieces.length > 0, 'pdf.js asked for pieces out of turn');
    assert.ok(served < size / 2, `page 1 needed ${served} of ${size} bytes`);
    assert.ok(pieces.every((a) => a.size === size && typeof a.mtime === 'number'), 'every piece names the version it belongs to');
    assert.equal(await page.textContent('#pageTotal'), '/ 400');
    releaseWhole();
    await page.waitForFunction(() => !document.querySelector('#pagesColumn .load-progress'));
  } finally {
    releaseWhole();
    await page.unroute('**/invoke/read_pdf_bytes');
  }
  // The load has finished: another PDF opens, and switching back takes the kept bytes.
  await page.waitForTimeout(300);
  await openByPathBox(page, small);
  await waitForDocument(page, 'small.pdf', 5);
  const after = [];
  await page.route('**/invoke/read_pdf_bytes', async (r) => { after.push(r.request().postData()); await r.continue(); });
  try {
    if (await page.$eval('#pdfTabDrawer', (d) => d.classList.contains('collapsed'))) await page.click('#btnTogglePdfDrawer');
    await page.click('#pdfTabList .pdf-drawer-row:has-text("big.pdf")');
    await waitForDocument(page, 'big.pdf', 400);
  } finally {
    await page.unroute('**/invoke/read_pdf_bytes');
  }
  assert.deepEqual(after, [], 'the switch back read nothing');
  assert.deepEqual(rig.consoleErrors, []);
});

test('a new document\'s conversation is read only once its first page is drawn', async () => {
  const asked = [];
  await page.route('**/invoke/dispatch_tool', async (r) => {
    if (/"get_ai_chat_history"/.test(r.request().postData() || '')) asked.push(r.request().postData());
    await r.continue();
  });
  await page.evaluate(() => { globalThis.__renderHold = new Promise((r) => { globalThis.__releaseDrawings = r; }); });
  try {
    await openByPathBox(page, held);
    await page.waitForFunction(() => document.getElementById('docTitle').textContent === 'held.pdf');
    await page.waitForTimeout(400);
    assert.deepEqual(asked, [], 'nothing read while page 1 is drawn');
    await page.evaluate(() => { globalThis.__renderHold = null; globalThis.__releaseDrawings(); });
    await waitForDocument(page, 'held.pdf', 5);
    for (let i = 0; i < 40 && !asked.length; i += 1) await page.waitForTimeout(50);
    assert.equal(asked.length, 1, 'the conversation is read once page 1 is drawn');
  } finally {
    await page.evaluate(() => { globalThis.__renderHold = null; globalThis.__releaseDrawings?.(); });
    await page.unroute('**/invoke/dispatch_tool');
  }
  assert.deepEqual(rig.consoleErrors, []);
});
