// Comments on a real PDF in the real page against the host: a box comment with its
// screenshot, its card and its box, the context menu, a selection comment, and sending it
// to the chat while no AI engine is set up.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, screenshot } from './harness.mjs';
import { openByPathBox, waitForDocument, makeTempDir, showOnlyPdfPane } from './reader_support.mjs';
import { makeArticle } from '../fixtures/reader/make_pdfs.mjs';

let rig;
let page;
let pdf;
const savedArgs = [];

before(async () => {
  pdf = makeArticle(makeTempDir('comments-'));
  rig = await startApp({});
  page = rig.page;
  page.on('request', (req) => {
    if (!req.url().endsWith('/invoke/dispatch_tool')) return;
    const body = JSON.parse(req.postData() || '{}');
    if (body.name === 'save_annotation') savedArgs.push(body.arguments);
  });
  await showOnlyPdfPane(page);
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'article.pdf', 5);
  await page.waitForSelector('.page-shell[data-page="1"] .ann-layer', { state: 'attached' });
});

after(async () => { if (rig) await rig.close(); });

async function shellBox(n) {
  return page.$eval(`.page-shell[data-page="${n}"]`, (s) => {
    const r = s.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  });
}

async function drag(from, to, { shift = true } = {}) {
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
}

const composerOpen = () => page.$eval('#composerCard', (c) => c.classList.contains('visible'));

test('a short drag opens nothing; a box opens the composer with a screenshot and saves a comment', async () => {
  const s = await shellBox(1);
  await drag({ x: s.x + 100, y: s.y + 100 }, { x: s.x + 103, y: s.y + 102 });
  assert.equal(await composerOpen(), false);
  // Over the first lines of text whatever the zoom (the page's top margin holds none).
  await drag({ x: s.x + s.w * 0.1, y: s.y + s.h * 0.12 }, { x: s.x + s.w * 0.8, y: s.y + s.h * 0.26 });
  await page.waitForFunction(() => document.getElementById('composerCard').classList.contains('visible'));
  // The drawn box stays on the page while its comment is written.
  assert.equal(await page.locator('.page-shell[data-page="1"] .draw-rect').count(), 1);
  assert.equal(await page.textContent('#composerTitle'), 'Comment on Page 1 (Region)');
  assert.match(await page.getAttribute('#composerPreview', 'src'), /^data:image\/png;base64,/);
  // The PDF was built beside its source, so the lookup finds the line, and with a source
  // and a quote the rule leaves the screenshot out.
  await page.waitForFunction(() => document.getElementById('composerSourceBadge').textContent !== 'Locating .tex line...');
  assert.match(await page.textContent('#composerSourceBadge'), /^📄 article\.tex:\d+$/);
  assert.equal(await page.textContent('#composerAttachImgLabel'), 'Text + Source only (auto: saves token)');
  assert.equal(await page.$eval('#composerPreview', (i) => i.hidden), true);
  // A layout word in the comment brings the screenshot back; a manual untick wins over it.
  await page.fill('#composerInput', 'the table overflows');
  assert.equal(await page.textContent('#composerAttachImgLabel'), 'Attach screenshot (auto: visual/layout)');
  await page.click('#composerAttachImgCheck');
  assert.equal(await page.textContent('#composerAttachImgLabel'), 'No screenshot (manual)');
  await page.fill('#composerInput', 'the layout overflows');
  assert.equal(await page.$eval('#composerAttachImgCheck', (c) => c.checked), false);
  // Ticked again by hand, the screenshot goes with the comment.
  await page.click('#composerAttachImgCheck');
  assert.equal(await page.textContent('#composerAttachImgLabel'), 'Attach screenshot (manual)');
  await page.fill('#composerInput', '');
  await screenshot(page, 'comments-composer');

  await page.press('#composerInput', 'Enter');  // empty: nothing is saved
  assert.equal(await composerOpen(), true);
  await page.fill('#composerInput', 'Please explain this paragraph');
  await page.press('#composerInput', 'Enter');
  await page.waitForFunction(() => !document.getElementById('composerCard').classList.contains('visible'));
  await page.waitForSelector('#commentsList .ann-card', { state: 'attached' });
  assert.equal(await page.locator('.draw-rect').count(), 0, 'the saved comment\'s own box replaces the drawn one');

  const args = savedArgs.at(-1);
  assert.equal(args.page, 1);
  assert.equal(args.kind, 'Region');
  assert.equal(args.includeScreenshot, true);
  assert.match(args.imageDataUrl, /^data:image\/png;base64,/);
  assert.equal(args.sourceFile, 'article.tex');
  assert.ok(args.sourceLine > 0);
  assert.match(args.quote, /Introduction|Theorem|See/);
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(args.rect[k] > 0 && args.rect[k] < 1, `rect.${k}=${args.rect[k]}`);

  const card = await page.$eval('#commentsList .ann-card', (c) => ({
    head: c.querySelector('.ann-card-head').textContent, text: c.querySelector('.ann-text').textContent,
    thumb: !!c.querySelector('.ann-thumb'), meta: c.querySelector('.ann-meta')?.textContent, buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
  }));
  assert.equal(card.head, '#1 · p. 1pending');
  assert.equal(card.text, 'Please explain this paragraph');
  assert.equal(card.thumb, true);
  assert.match(card.meta, /^📄 article\.tex:\d+$/);
  // The store holds the comment with its source and the PNG beside it.
  const dataDir = rig.host.dataDir;
  const stored = JSON.parse(fs.readFileSync(path.join(dataDir, 'annotations.json'), 'utf8'));
  const records = Object.values(stored).flat().filter((r) => r && r.comment === 'Please explain this paragraph');
  assert.equal(records.length, 1, JSON.stringify(stored).slice(0, 300));
  const png = fs.readdirSync(path.join(dataDir, 'annotations')).filter((f) => f.endsWith('.png'));
  assert.equal(png.length, 1);
  assert.deepEqual([...fs.readFileSync(path.join(dataDir, 'annotations', png[0])).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  assert.deepEqual(card.buttons, ['Jump', 'Send', 'Delete']);
  assert.equal(await page.textContent('#tabComments'), 'Comments (1)');
  const boxes = await page.$$eval('.page-shell[data-page="1"] .ann-layer .ann-box', (b) => b.map((x) => x.title));
  assert.deepEqual(boxes, ['#1: Please explain this paragraph (Right-click for actions)']);
});

test('the context menu deletes the comment', async () => {
  const box = await page.$('.page-shell[data-page="1"] .ann-box');
  await box.click({ button: 'right' });
  await page.waitForSelector('#annContextMenu:not(.hidden)');
  assert.equal(await page.textContent('#btnAnnCtxClearSent'), 'Clear All Green (Done)');
  assert.equal(await page.$eval('#btnAnnCtxClearSent', (b) => b.disabled), true);
  assert.equal(await page.textContent('#btnAnnCtxResend'), 'Send to AI');
  await page.click('#btnAnnCtxDelete');
  await page.waitForFunction(() => !document.querySelector('#commentsList .ann-card'));
  assert.match(await page.textContent('#commentsList .empty-hint'), /No comments yet/);
  assert.equal(await page.$$eval('.page-shell[data-page="1"] .ann-box', (b) => b.length), 0);
  assert.equal(await page.$eval('#annContextMenu', (m) => m.classList.contains('hidden')), true);
});

test('a text selection offers the pill, whose composer saves line boxes; sending without an engine asks for setup', async () => {
  const span = await page.$('.page-shell[data-page="1"] .textLayer span.has-text');
  const r = await span.boundingBox();
  await page.mouse.move(r.x + 1, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(r.x + r.width - 1, r.y + r.height / 2, { steps: 5 });
  await page.mouse.up();
  await page.waitForSelector('#selPill.visible');
  await page.click('#selPill');
  await page.waitForFunction(() => document.getElementById('composerCard').classList.contains('visible'));
  assert.equal(await page.textContent('#composerTitle'), 'Comment on Page 1 (Selection)');
  await page.fill('#composerInput', 'Is this the right name?');
  await page.keyboard.press('Control+Enter');
  // The chat takes the comment: without an engine its turn asks for the AI settings.
  await page.waitForFunction(() => document.getElementById('sidebarAiTitle').textContent === 'AI Setup Required');
  await page.waitForSelector('#aiSettingsModal.visible');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#aiSettingsModal:not(.visible)', { state: 'attached' });
  await showOnlyPdfPane(page);
  const args = savedArgs.at(-1);
  assert.equal(args.kind, 'Selection');
  assert.ok(Array.isArray(args.rects) && args.rects.length >= 1);
  assert.ok(args.quote.length > 0);
  await page.waitForSelector('.page-shell[data-page="1"] .ann-box.ann-highlight-seg');
  await screenshot(page, 'comments-selection');
});

test('a comment the back end marked sent turns green and is cleared from the context menu', async () => {
  const listed = (await rig.host.callTool('list_annotations', { path: pdf })).structuredContent.annotations;
  assert.equal(listed.length, 1);
  await rig.host.callTool('mark_annotations_sent', { path: pdf, ids: [listed[0].id] });
  // Opening the PDF again reads the store afresh.
  await openByPathBox(page, pdf);
  await page.waitForSelector('#commentsList .ann-card.sent', { state: 'attached' });
  assert.equal(await page.textContent('#tabComments'), 'Comments');
  const box = await page.waitForSelector('.page-shell[data-page="1"] .ann-box.sent');
  await box.click({ button: 'right' });
  await page.waitForSelector('#annContextMenu:not(.hidden)');
  assert.equal(await page.textContent('#btnAnnCtxClearSent'), 'Clear All Green (1)');
  assert.equal(await page.textContent('#btnAnnCtxResend'), 'Resend to AI');
  await page.click('#btnAnnCtxClearSent');
  await page.waitForFunction(() => !document.querySelector('#commentsList .ann-card'));
  assert.equal(await page.textContent('#statusPill'), 'Cleared 1 green annotation(s)');
  assert.deepEqual((await rig.host.callTool('list_annotations', { path: pdf })).structuredContent.annotations, []);
});
