// The reader on a hyperref article: drawing, zoom, links with history and previews,
// the outline, find across spans, and web links.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, screenshot } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, viewerScroll, showOnlyPdfPane } from './reader_support.mjs';
import { makeArticle } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let pdf;
const externalCalls = [];
let refuseExternal = false;

before(async () => {
  pdf = makeArticle(makeTempDir('reader-article-'));
  rig = await startApp({});
  page = rig.page;
  // The system browser cannot open here: the command is answered by the test, accepting or refusing.
  await page.route('**/invoke/open_external_url', (route) => {
    externalCalls.push(JSON.parse(route.request().postData() || '{}').url);
    if (refuseExternal) return route.fulfill({ status: 400, contentType: 'text/plain', body: 'Unsupported URL scheme' });
    return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
  });
  await showOnlyPdfPane(page);
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'article.pdf', 5);
});

after(async () => { if (rig) await rig.close(); });

test('the first page is drawn with its text and link layers; the outline lists the sections', async () => {
  const first = await page.$eval('.page-shell[data-page="1"]', (s) => ({
    canvas: !!s.querySelector('canvas'), text: s.querySelector('.textLayer')?.textContent || '',
    links: s.querySelectorAll('.pdf-link').length, end: !!s.querySelector('.textLayer .endOfContent'),
  }));
  assert.equal(first.canvas, true);
  assert.match(first.text, /Introduction/);
  assert.ok(first.links >= 3, `links on page 1: ${first.links}`);
  assert.equal(first.end, true);
  assert.equal(await page.textContent('#pdfPanePageLabel'), 'article.pdf \u00b7 5p');
  assert.equal(await page.$$eval('#panelOutline .outline-item', (b) => b.map((x) => x.textContent).join('|')),
    'Introduction|Background|Wide tables|Main result|Appendix');
  await screenshot(page, 'reader-light');
});

test('zoom stops at 350% and 45%; fit width follows the viewer', async () => {
  for (let i = 0; i < 14; i += 1) await page.click('#btnZoomIn');
  assert.equal(await page.textContent('#zoomLabel'), '350%');
  assert.equal(await page.$eval('#btnFitWidth', (b) => b.classList.contains('active')), false);
  for (let i = 0; i < 30; i += 1) await page.click('#btnZoomOut');
  assert.equal(await page.textContent('#zoomLabel'), '45%');
  const shellW = await page.$eval('.page-shell', (s) => s.getBoundingClientRect().width);
  assert.ok(Math.abs(shellW - 612 * 0.45) <= 1, `shell width ${shellW}`);
  const fit = await page.evaluate(() => {
    const w = document.getElementById('viewerWrap');
    return Math.min(3, Math.max(0.5, Math.max(280, w.clientWidth - 36) / 612));
  });
  await page.click('#btnFitWidth');
  assert.equal(await page.textContent('#zoomLabel'), `${Math.round(fit * 100)}%`);
  // In a narrow viewer fit width stops at 50%.
  await page.$eval('#viewerWrap', (w) => { w.style.maxWidth = '200px'; });
  await page.click('#btnFitWidth');
  assert.equal(await page.textContent('#zoomLabel'), '50%');
  await page.$eval('#viewerWrap', (w) => { w.style.maxWidth = ''; });
  await page.click('#btnFitWidth');
  assert.equal(await page.$eval('#btnFitWidth', (b) => b.classList.contains('active')), true);
});

test('a landscape page takes its own size once drawn', async () => {
  await page.fill('#pageInput', '3');
  await page.press('#pageInput', 'Enter');
  await page.waitForSelector('.page-shell[data-page="3"] canvas');
  const [p1, p3] = await page.$$eval('.page-shell', (s) => [s[0], s[2]].map((x) => x.getBoundingClientRect()).map((r) => [r.width, r.height]));
  assert.ok(p3[0] > p3[1], `page 3 is ${p3}`);
  assert.ok(p1[1] > p1[0]);
  // Enter beyond the last page goes to the last page and writes it back.
  await page.fill('#pageInput', '999');
  await page.press('#pageInput', 'Enter');
  assert.equal(await page.inputValue('#pageInput'), '5');
  await page.fill('#pageInput', '1');
  await page.press('#pageInput', 'Enter');
});

test('a \\ref link jumps with the flash, Alt+Left comes back and Alt+Right goes again', async () => {
  await page.$eval('#viewerWrap', (w) => { w.scrollTop = 0; });
  await page.waitForTimeout(100);
  const link = page.locator('.page-shell[data-page="1"] .pdf-link[aria-label^="Jump to theorem"]').first();
  await link.click();
  await page.waitForSelector('.jump-flash');
  const landed = await page.$eval('.jump-flash', (f) => {
    const shell = f.closest('.page-shell');
    const wrap = document.getElementById('viewerWrap');
    return {
      page: Number(shell.dataset.page),
      // The target line sits 36 px below the viewer's top.
      gap: f.getBoundingClientRect().top + 4 - wrap.getBoundingClientRect().top,
    };
  });
  assert.equal(landed.page, 4, `landed on ${landed.page}`);
  assert.ok(Math.abs(landed.gap - 36) <= 3, `gap ${landed.gap}`);
  assert.equal(await page.inputValue('#pageInput'), String(landed.page));
  assert.equal(await page.$eval('#btnBack', (b) => b.disabled), false);
  assert.equal(await page.$eval('#btnBack', (b) => b.title), 'Jump Back to p. 1 (Alt+Left)');
  const away = await viewerScroll(page);
  await page.keyboard.press('Alt+ArrowLeft');
  await page.waitForFunction(() => document.getElementById('viewerWrap').scrollTop === 0);
  assert.equal(await page.inputValue('#pageInput'), '1');
  await page.keyboard.press('Alt+ArrowRight');
  await page.waitForFunction((t) => Math.abs(document.getElementById('viewerWrap').scrollTop - t) < 2, away);
  await page.waitForTimeout(1600);
  assert.equal(await page.$$eval('.jump-flash', (f) => f.length), 0, 'the flash is removed');
});

test('resting on a link shows its target; a short pass shows nothing; the toggle is remembered', async () => {
  await page.$eval('#viewerWrap', (w) => { w.scrollTop = 0; });
  await page.mouse.move(5, 5);
  const link = page.locator('.page-shell[data-page="1"] .pdf-link[aria-label^="Jump to theorem"]').first();
  await link.hover();
  await page.waitForTimeout(100);
  await page.mouse.move(5, 5);
  await page.waitForTimeout(400);
  assert.equal(await page.$eval('#previewCard', (c) => c.classList.contains('visible')), false);
  await link.hover();
  await page.waitForSelector('#previewCard.visible');
  // The link carries no native tooltip that would lie over the preview's head.
  assert.equal(await link.getAttribute('title'), null);
  await page.waitForFunction(() => document.getElementById('previewCanvasWrap').style.display !== 'none');
  assert.match(await page.textContent('#previewTitle'), /^p\. \d+ {2}\u00b7 {2}theorem\.1$/);
  assert.equal(await page.$eval('#previewMarker', (m) => m.style.display), '');
  await screenshot(page, 'reader-preview');
  await page.click('#btnHoverPreview');
  assert.equal(await page.$eval('#previewCard', (c) => c.classList.contains('visible')), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('twv_hover_preview_v1')), '0');
  await page.mouse.move(5, 5);
  await link.hover();
  await page.waitForTimeout(500);
  assert.equal(await page.$eval('#previewCard', (c) => c.classList.contains('visible')), false);
  await page.click('#btnHoverPreview');
});

test('an outline item jumps to its section', async () => {
  await page.click('#tabOutline');
  await page.click('#panelOutline .outline-item:text("Main result")');
  await page.waitForSelector('.jump-flash');
  const at = await page.$eval('.jump-flash', (f) => Number(f.closest('.page-shell').dataset.page));
  assert.equal(await page.inputValue('#pageInput'), String(at));
  assert.equal(at, 4);
});

test('find marks a match split across spans as one current match and wraps both ways', async () => {
  await page.$eval('#viewerWrap', (w) => { w.scrollTop = 0; });
  await page.waitForTimeout(200);
  await page.click('#btnPdfFind');
  await page.fill('#pdfFindInput', 'banach space');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '1 / 3');
  const current = await page.$$eval('.page-shell[data-page="1"] mark.pdf-find-hit.current', (m) => m.map((x) => x.textContent));
  assert.ok(current.length >= 2, `current marks ${current}`);
  assert.equal(current.join(''), 'Banach space');
  await page.press('#pdfFindInput', 'Shift+Enter');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '3 / 3');
  await page.press('#pdfFindInput', 'Enter');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '1 / 3');
  await page.click('#btnPdfFindCase');
  await page.waitForFunction(() => document.getElementById('pdfFindCount').textContent === '0 / 0');
  await page.press('#pdfFindInput', 'Escape');
  assert.equal(await page.$$eval('mark.pdf-find-hit', (m) => m.length), 0);
  assert.equal(await page.$eval('#pdfFindBar', (b) => b.style.display), 'none');
  // The text layer is whole again after the marks are gone.
  assert.match(await page.$eval('.page-shell[data-page="1"] .textLayer', (l) => l.textContent), /Banach space/);
});

test('a selection dragged from the margin beside a page starts at the line beside the press', async () => {
  // Page 1's widest line in view, and the text of everything on its height.
  const lineInView = () => page.$eval('.page-shell[data-page="1"] .textLayer', (layer) => {
    const view = document.getElementById('viewerWrap').getBoundingClientRect();
    const spans = [...layer.querySelectorAll('span.has-text')].map((s) => ({ s, r: s.getBoundingClientRect() }))
      .filter(({ r }) => r.top > view.top + 20 && r.bottom < view.bottom - 20);
    const { r } = spans.sort((p, q) => q.r.width - p.r.width)[0];
    const y = r.top + r.height / 2;
    const text = spans.filter((x) => y >= x.r.top && y <= x.r.bottom).sort((p, q) => p.r.left - q.r.left).map((x) => x.s.textContent).join('');
    const shell = layer.closest('.page-shell').getBoundingClientRect();
    return { x: r.left + r.width / 2, y, text: text.replace(/\s+/g, ' ').trim(), left: shell.left, right: shell.right };
  });
  // A wider page elsewhere in the document may push page 1's sides out of view: each side
  // is pressed with the viewer scrolled to it.
  for (const side of ['left', 'right']) {
    await page.$eval('#viewerWrap', (w, s) => { w.scrollTop = 0; w.scrollLeft = s === 'left' ? 0 : w.scrollWidth; }, side);
    await page.waitForTimeout(200);
    const line = await lineInView();
    const x0 = side === 'left' ? line.left - 5 : line.right + 5;
    await page.mouse.move(x0, line.y);
    await page.mouse.down();
    await page.mouse.move(line.x, line.y, { steps: 8 });
    await page.mouse.up();
    const selected = (await page.evaluate(() => String(getSelection()))).replace(/\s+/g, ' ').trim();
    assert.ok(selected.length > 0, `${side}: something is selected`);
    // Within that line: from its start (pressed on the left) or up to its end (on the right).
    if (side === 'left') assert.ok(line.text.startsWith(selected.slice(0, 12)), `${side}: "${selected}" begins the line "${line.text}"`);
    else assert.ok(line.text.endsWith(selected.slice(-12)), `${side}: "${selected}" ends the line "${line.text}"`);
    assert.ok(selected.length <= line.text.length, `${side}: no text of other lines`);
    await page.evaluate(() => getSelection().removeAllRanges());
  }
  await page.$eval('#viewerWrap', (w) => { w.scrollLeft = 0; });
});

test('web links go to the shell; when it refuses, only http(s) opens a window', async () => {
  await page.$eval('#viewerWrap', (w) => { w.scrollTop = 0; });
  const url = page.locator('.page-shell[data-page="1"] .pdf-link[title="https://example.org/paper"]').first();
  await url.click();
  await page.waitForFunction(() => true);
  assert.deepEqual(externalCalls, ['https://example.org/paper']);
  refuseExternal = true;
  const popup = rig.context.waitForEvent('page', { timeout: 20000 });
  await url.click();
  const win = await popup;
  assert.match(win.url(), /example\.org\/paper|^chrome-error:|^about:blank/);
  assert.equal(await win.evaluate(() => window.opener), null);
  await win.close();
  const mail = page.locator('.page-shell[data-page="1"] .pdf-link[title^="mailto:"]').first();
  const pagesBefore = rig.context.pages().length;
  await mail.click();
  await page.waitForTimeout(500);
  assert.equal(rig.context.pages().length, pagesBefore, 'a refused mailto: link opens nothing');
  assert.equal(externalCalls.at(-1), 'mailto:someone@example.org');
  refuseExternal = false;
});

test('the dark theme keeps the pages readable', async () => {
  await page.evaluate(() => { document.documentElement.dataset.theme = 'dark'; });
  await page.waitForTimeout(200);
  await screenshot(page, 'reader-dark');
  await page.evaluate(() => { document.documentElement.dataset.theme = 'light'; });
  assert.deepEqual(rig.consoleErrors.filter((e) => /tavrin|Render page/.test(e)), []);
});
