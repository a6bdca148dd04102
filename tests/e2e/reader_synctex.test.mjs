// Forward SyncTeX in a long document: the reader marks the box SyncTeX reports for the
// line (not the line below it) and shows it with some of the page above it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { withProject, makeProject, waitForEditorFile, status } from './editor_support.mjs';

const HEADING_LINE = 8;
const MAIN_TEX = [
  '\\documentclass{article}',
  '\\begin{document}',
  '\\newcount\\n \\n=0',
  '\\loop\\advance\\n by 1',
  'Filler page \\the\\n.',
  '\\newpage',
  '\\ifnum\\n<520\\repeat',
  '\\section{Target heading}',
  'Body text right below the heading, on the line after it.',
  '\\newpage',
  'A last page, so the target is not at the end of the document.',
  '\\end{document}',
  '',
].join('\n');

function pageHeightPts(pdf, n) {
  const out = execFileSync('pdfinfo', ['-f', String(n), '-l', String(n), pdf], { encoding: 'utf8' });
  return Number(/Page\s+\d+\s+size:\s+[\d.]+\s+x\s+([\d.]+)/.exec(out)[1]);
}

test('forward SyncTeX marks the reported box, with context above it', async () => {
  const project = makeProject({ 'main.tex': MAIN_TEX });
  await withProject(async ({ page, host }) => {
    const res = (await host.callTool('synctex_forward', { path: project.pdf, relPath: 'main.tex', line: HEADING_LINE, column: 1 })).structuredContent;
    assert.equal(res.found, true);
    assert.equal(res.page, 521);
    // SyncTeX's v is the box's bottom and H its height.
    const box = { top: res.v - res.height, bottom: res.v };
    await waitForEditorFile(page, 'main.tex');
    await page.locator('#cmHost .cm-line', { hasText: 'Target heading' }).click();
    await page.keyboard.press('Control+Alt+j');
    await status(page, /^Synced to p\. 521$/);
    const seen = await page.waitForFunction(() => {
      const shell = document.querySelector('.page-shell[data-page="521"]');
      const band = shell && shell.querySelector('.jump-flash');
      if (!band) return null;
      const s = shell.getBoundingClientRect();
      const b = band.getBoundingClientRect();
      return {
        viewTop: document.getElementById('viewerWrap').getBoundingClientRect().top - s.top,
        bandTop: b.top - s.top, bandBottom: b.bottom - s.top, shellHeight: s.height,
      };
    }).then((h) => h.jsonValue());
    const scale = seen.shellHeight / pageHeightPts(project.pdf, 521);
    const top = box.top * scale;
    const bottom = box.bottom * scale;
    assert.ok(seen.bandTop <= top && seen.bandTop >= top - 8, `band from ${seen.bandTop}, box from ${top}`);
    assert.ok(seen.bandBottom >= bottom && seen.bandBottom <= bottom + 4, `band to ${seen.bandBottom}, box to ${bottom}`);
    // Lines above the box stay in view: it is not flush with the viewer's top edge.
    const context = top - seen.viewTop;
    assert.ok(context >= 40 && context <= 80, `box ${context} px below the viewer's top`);
  }, { project });
});
