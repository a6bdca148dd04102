// A document whose pages differ in size: shells are laid out at page 1's size until each
// page is drawn at its own, and a jump made at once, before every shell is in place, lands on
// its page and stays there as the pages around it take their real sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, showOnlyPdfPane } from './reader_support.mjs';
import { makeMixedSizes } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let pdf;

before(async () => {
  pdf = makeMixedSizes(makeTempDir('reader-sizes-'), 60);
  rig = await startApp({});
  page = rig.page;
  await showOnlyPdfPane(page);
});

after(async () => { if (rig) await rig.close(); });

const textOf = (n) => page.$eval(`.page-shell[data-page="${n}"] .textLayer`, (l) => l.textContent).catch(() => '');

test('a jump right after opening lands on its page, and stays there once the pages around it have their sizes', async () => {
  // The moment page 1 is drawn, before the other shells are placed, the page box asks for 41.
  await page.evaluate(() => {
    new MutationObserver((_, obs) => {
      if (!document.querySelector('.page-shell[data-page="1"] canvas')) return;
      obs.disconnect();
      globalThis.__placedAtJump = document.querySelectorAll('.page-shell').length;
      const input = document.getElementById('pageInput');
      input.value = '41';
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    }).observe(document.getElementById('pagesColumn'), { childList: true, subtree: true });
  });
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'mixed.pdf', 60);
  await page.waitForFunction(() => ['40', '41', '42'].every((n) => document.querySelector(`.page-shell[data-page="${n}"] canvas`)?.width > 0),
    null, { timeout: 10000 });
  await page.waitForTimeout(200);
  assert.ok(await page.evaluate(() => globalThis.__placedAtJump) < 60, 'the jump came before every shell was placed');
  assert.equal(await page.inputValue('#pageInput'), '41');
  // Page 41's top stays where the jump put it (36 px below the viewer's top), give or take
  // the share of page 40's change that the edge keeps, though 40 shrank by half above it.
  const top41 = await page.evaluate(() => document.querySelector('.page-shell[data-page="41"]').getBoundingClientRect().top
    - document.getElementById('viewerWrap').getBoundingClientRect().top);
  assert.ok(top41 > 0 && top41 < 60, `page 41's top is ${top41} px below the viewer's top`);
  assert.match(await textOf(41), /Lemma on page 41\./);
  // Page 41 (odd) is the taller, 42 the shorter, each at its own size now.
  const [h41, h42] = await page.$$eval('.page-shell[data-page="41"], .page-shell[data-page="42"]', (s) => s.map((e) => e.getBoundingClientRect().height));
  assert.ok(h42 < h41 * 0.6, `page heights ${h41}, ${h42}`);
  assert.deepEqual(rig.consoleErrors, []);
});
