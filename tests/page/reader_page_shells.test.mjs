// A long document's page shells are made when first needed: what other areas do on every
// page (the comment boxes redrawn when the document's comments arrive) makes none for the
// pages not drawn, and still reaches the drawn ones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { installDom, installFakeShell, webModule, REPO_ROOT } from './frame_dom.mjs';

const pane = fs.readFileSync(`${REPO_ROOT}/web/src/reader/pane.html`, 'utf8');
installDom(`<!doctype html><html><body><div id="statusPill"></div><section id="pdfPane">${pane}</section></body></html>`);
installFakeShell({});
const { state } = await import(webModule('frame/state.js'));
const viewer = await import(webModule('reader/viewer.js'));
const overlays = await import(webModule('comments/overlays.js'));

test('the comment boxes redrawn on every page make no shell for a page not drawn, and reach the drawn one', () => {
  Object.assign(state, { numPages: 300, basePageWidth: 600, basePageHeight: 800, scale: 1 });
  viewer.buildPageShells({ firstView: true, viewHeight: 800 });
  const made = () => [...state.pageRenderState.values()].filter((rs) => rs.madeShell).length;
  const first = made();
  assert.ok(first > 0 && first < 10, `shells made for the first view: ${first}`);

  // Page 1 drawn: it has its canvas and its empty comment layer.
  const one = state.pageRenderState.get(1);
  one.canvas = document.createElement('canvas');
  overlays.renderAnnotationLayer(1, one.shell);
  const rect = { x: 0.1, y: 0.1, w: 0.2, h: 0.1 };
  state.annotations = [{ id: 'a', page: 1, rect, comment: 'near' }, { id: 'b', page: 250, rect, comment: 'far' }];
  overlays.refreshAllPageAnnotationOverlays();

  assert.equal(made(), first, 'shells made by redrawing the comment boxes');
  assert.equal(one.shell.querySelectorAll('.ann-layer .ann-box').length, 1);
});
