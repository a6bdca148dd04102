// Start-up in the real WebKitGTK window: when the first frame with the booted page's toolbar
// is drawn (the moment bench/startup's probe reports), no library has been evaluated, not
// even the editor's for the empty code pane; the reader's and the editor's come in after it,
// KaTeX and the TeX engine only when something needs them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT, startProgram, waitForTitle } from './window_rig.mjs';

const DIST = path.join(REPO_ROOT, 'build/dist-web');
const GLOBALS = ['katex', 'pdfjsWorker', '__PDFJS__', '__CM6__', '__WASMTEX__'];

// The built page run from a live folder, with a few lines first that report the library
// globals through the window title: at the probe's moment, then once the page is idle.
function livePage() {
  const html = fs.readFileSync(path.join(DIST, 'index.html'), 'utf8');
  const css = /<style id="twvAppStyle">([\s\S]*?)<\/style>/.exec(html)[1].replace(/<\\\/style/g, '</style');
  const body = /<body>([\s\S]*)<\/body>/.exec(html)[1];
  const report = `
const seenLibs = () => ${JSON.stringify(GLOBALS)}.filter((g) => typeof globalThis[g] !== 'undefined');
const setTitle = (t) => window.__SHELL_API__.window.getCurrentWindow().setTitle(t).catch(() => {});
const check = () => {
  const bar = document.getElementById('mainToolbar');
  if (!(globalThis.__TWV_APP_BOOTED__ && bar && bar.getBoundingClientRect().height > 0)) { requestAnimationFrame(check); return; }
  requestAnimationFrame(() => setTimeout(async () => {
    const atPaint = seenLibs();
    await (globalThis.__TWV_LIBRARIES__ || {}).afterFirstPaint;
    const until = Date.now() + 30000;
    while (!(globalThis.__PDFJS__ && globalThis.__CM6__ && document.querySelector('#cmHost .cm-editor')) && Date.now() < until) {
      await new Promise((r) => setTimeout(r, 100));
    }
    setTitle('libs:' + JSON.stringify({ atPaint, later: seenLibs(), editor: !!document.querySelector('#cmHost .cm-editor') }));
  }, 0));
};
requestAnimationFrame(check);
`;
  return { css, body, js: `${report}\n${fs.readFileSync(path.join(DIST, 'app.embedded.js'), 'utf8')}` };
}

test('no library is evaluated before the first paint; pdf.js and the editor come after it', async () => {
  const app = startProgram({ live: livePage() });
  try {
    const { name } = await waitForTitle(/^libs:/, 60000);
    const seen = JSON.parse(name.slice('libs:'.length));
    assert.deepEqual(seen, { atPaint: [], later: ['pdfjsWorker', '__PDFJS__', '__CM6__'], editor: true });
  } finally {
    await app.stop();
  }
});
