// A long document's comments read while its first page is still being drawn: the boxes go
// on the pages already made and on each later page as it is drawn, and the read makes no
// page shell of its own (making the shells of a thousand-page document is work the first
// page's drawing would wait behind).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { installDom, installFakeShell, installPagePdfjs, webModule, REPO_ROOT } from './frame_dom.mjs';
import { tinyPdf } from '../fixtures/reader/tiny_pdf.mjs';

const pane = fs.readFileSync(`${REPO_ROOT}/web/src/reader/pane.html`, 'utf8');
installDom(`<!doctype html><html><body><div id="statusPill"></div><div id="docTitle"></div>
  <section id="pdfPane">${pane}</section><div id="panelOutline"></div><div id="filesList"></div></body></html>`);
// Drawings finish when the test lets them.
let drawGate = Promise.resolve();
await installPagePdfjs(() => drawGate);

const PAGES = 300;
const bytes = tinyPdf({ pages: PAGES, label: 'L' });
const box = (page) => ({ id: `a${page}`, page, comment: `on ${page}`, rect: { x: 0.1, y: 0.1, w: 0.2, h: 0.1 } });
installFakeShell({
  stat_pdf_meta: () => ({ size: bytes.length, mtime: 5, name: 'long.pdf' }),
  read_pdf_bytes: (args) => (args.offset !== undefined ? bytes.slice(args.offset, args.offset + args.length) : bytes),
  dispatch_tool: ({ name }) => (name === 'list_annotations'
    ? { structuredContent: { annotations: [box(1), box(2), box(250)] } } : { structuredContent: {} }),
});
const { state } = await import(webModule('frame/state.js'));
const { on, EVENTS } = await import(webModule('frame/events.js'));
const viewer = await import(webModule('reader/viewer.js'));
const overlays = await import(webModule('comments/overlays.js'));
const actions = await import(webModule('comments/actions.js'));
// The comments area's own wiring: each drawn page gets its layer of boxes.
on(EVENTS.pageRendered, ({ pageNumber, shell }) => overlays.renderAnnotationLayer(pageNumber, shell), { by: 'comments' });
// The boxes each page had once drawn (jsdom lays nothing out, so far pages are let go at once).
const boxesWhenDrawn = new Map();
on(EVENTS.pageRendered, ({ pageNumber, shell }) => boxesWhenDrawn.set(pageNumber, shell.querySelectorAll('.ann-box').length),
  { by: 'comments' });

const boxesOn = (n) => state.pageRenderState.get(n).shell.querySelectorAll('.ann-box').length;
const made = () => [...state.pageRenderState.values()].filter((rs) => rs.madeShell).length;
const until = async (cond, what) => {
  for (let i = 0; i < 200 && !cond(); i += 1) await new Promise((r) => { setTimeout(r, 10); });
  assert.ok(cond(), what);
};

test('comments read while page 1 is drawn reach the drawn pages and make no other shell', async () => {
  let release;
  drawGate = new Promise((r) => { release = r; });
  const loading = viewer.loadPdfFromPath('/papers/long.pdf');
  await until(() => state.numPages === PAGES && state.pageRenderState.size === PAGES, 'the document opened');
  const firstView = made();
  assert.ok(firstView < 20, `only the first view's shells are made (${firstView})`);

  await actions.fetchAnnotationsForCurrentPdf();
  assert.equal(state.annotations.length, 3);
  assert.equal(made(), firstView, 'reading the comments made no shell');

  release();
  await loading;
  await until(() => state.pageRenderState.get(1).canvas, 'page 1 drawn');
  await until(() => boxesOn(1) === 1, 'page 1 has its box');
  // A far page made after the read gets its box once it is drawn.
  await viewer.renderPageIfNeeded(250, { inView: true });
  assert.equal(boxesWhenDrawn.get(250), 1);
  assert.equal(boxesWhenDrawn.get(3), 0);

  // A later read (a turn marked comments sent) redraws the boxes of every drawn page.
  state.annotations = [];
  overlays.refreshAllPageAnnotationOverlays();
  assert.equal(boxesOn(1) + boxesOn(2), 0);
  await actions.fetchAnnotationsForCurrentPdf();
  assert.equal(boxesOn(1) + boxesOn(2), 2);
});
