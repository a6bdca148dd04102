// Opening LaTeX sources the ways an author does (start-up target, the open dialog, the
// Files tab's path box), also when their compile makes no PDF, and working on after a fatal
// compile error; a start-up target that names nothing. Real TeX through the test host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile, screenshot } from './harness.mjs';
import { editorText, typeAtEndOfLine, waitForEditorFile } from './editor_support.mjs';

// An unclosed \textbf: pdfLaTeX stops at the end of the file and makes no PDF.
const DRAFT_TEX = '\\documentclass{article}\n\\begin{document}\nHello \\textbf{unclosed\n\\end{document}\n';

function draftFolder() {
  const dir = makeTempDir('ostri-src-');
  writeFile(path.join(dir, 'draft.tex'), DRAFT_TEX);
  return { dir, tex: path.join(dir, 'draft.tex'), pdf: path.join(fs.realpathSync(dir), 'draft.pdf') };
}

async function openRig(opts) {
  const rig = await startApp(opts);
  await rig.page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  return rig;
}

// Opening a source may still be laying out the panes (the sidebar can fold while the editor
// opens), so the path box is brought into view until it stays there.
async function typePath(page, text) {
  for (let i = 0; i < 20 && !(await page.locator('#pathInput').isVisible()); i++) {
    if (await page.locator('#sidebar').evaluate((el) => el.classList.contains('collapsed'))) {
      await page.click('#btnSidebar', { timeout: 2000 }).catch(() => {});
    } else {
      await page.click('#tabFiles', { timeout: 2000 }).catch(() => {});
    }
    await page.waitForTimeout(100);
  }
  await page.fill('#pathInput', text);
  await page.click('#pathForm button[type="submit"]');
}

const ways = [
  { name: 'as the start-up target', start: (d) => ({ target: d.tex }), open: async () => {} },
  { name: 'from the open dialog (Ctrl+O)', start: (d) => ({ dialogAnswers: [d.tex] }), open: async (page) => page.keyboard.press('Control+o') },
  { name: 'typed into the path box', start: () => ({}), open: async (page, d) => typePath(page, d.tex) },
];

for (const way of ways) {
  test(`a source whose compile makes no PDF opens in the editor with its log, ${way.name}; the fix compiles`, async () => {
    const d = draftFolder();
    const rig = await openRig(way.start(d));
    const { page } = rig;
    try {
      await way.open(page, d);
      await waitForEditorFile(page, 'draft.tex');
      assert.match(await editorText(page), /\\textbf\{unclosed/);
      // The log drawer is open on the compile's problems, the reader says why it is empty.
      await page.waitForSelector('#compileLogDrawer.visible');
      assert.match(await page.locator('#compileLogBody').textContent(), /File ended while scanning use of \\textbf/);
      assert.match(await page.locator('#btnToggleLogs').textContent(), /^Logs \(✕ \d+\)$/);
      assert.equal(await page.locator('#pagesColumn h3').textContent(), 'No PDF yet');
      assert.equal(fs.existsSync(d.pdf), false);
      await screenshot(page, `sources-no-pdf-${ways.indexOf(way)}`);

      // The author closes the brace and compiles: the file holds the fix and the PDF shows.
      await typeAtEndOfLine(page, 'unclosed', ' text}');
      await page.keyboard.press('Control+s');
      await page.waitForFunction(() => /unclosed text/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''),
        null, { timeout: 30000 });
      assert.match(fs.readFileSync(d.tex, 'utf8'), /\\textbf\{unclosed text\}/);
      assert.ok(fs.existsSync(d.pdf));
      // The page box had nothing to show while there was no PDF; now it shows the page.
      await page.waitForFunction(() => document.getElementById('pageInput').value === '1');
      assert.match(await page.locator('#btnToggleLogs').textContent(), /^Logs( ✓| \(⚠ \d+\))$/);
      assert.equal(rig.host.readState().last_pdf, d.pdf);
      assert.deepEqual(rig.consoleErrors, []);
    } finally {
      await rig.close();
    }
  });
}

test('after a fatal compile error that removed the PDF, saving and compiling still work', async () => {
  // Two pages: pdfLaTeX has shipped the first when \input{missing} stops it, so it deletes main.pdf.
  const dir = makeTempDir('ostri-fatal-');
  const tex = writeFile(path.join(dir, 'main.tex'),
    '\\documentclass{article}\n\\begin{document}\nFirst page.\n\\newpage\nSecond page.\n\\end{document}\n');
  execFileSync('pdflatex', ['-synctex=1', '-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  const pdf = path.join(dir, 'main.pdf');
  const rig = await openRig({ target: pdf });
  const { page } = rig;
  try {
    await waitForEditorFile(page, 'main.tex');
    await page.waitForSelector('.page-shell .textLayer span');
    await typeAtEndOfLine(page, 'Second page.', '\n\\input{missing}');
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => /Compile failed/.test(document.getElementById('statusPill').textContent), null, { timeout: 30000 });
    assert.match(fs.readFileSync(tex, 'utf8'), /\\input\{missing\}/, 'the broken line was saved');
    assert.equal(fs.existsSync(pdf), false, 'pdfLaTeX removed the PDF');
    assert.match(await page.locator('#compileLogBody').textContent(), /missing\.tex' not found/);

    // The author removes the line and saves: the fix reaches the disk, the compile succeeds.
    const line = page.locator('#cmHost .cm-line', { hasText: '\\input{missing}' });
    await line.click();
    await page.keyboard.press('Home');
    await page.keyboard.press('Shift+End');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => /^Compiled \(/.test(document.getElementById('statusPill').textContent)
      || /PDF updated/.test(document.getElementById('statusPill').textContent), null, { timeout: 30000 });
    assert.doesNotMatch(fs.readFileSync(tex, 'utf8'), /missing/);
    assert.ok(fs.existsSync(pdf), 'the next compile made the PDF again');
    await page.waitForFunction(() => document.querySelectorAll('.page-shell').length === 2);
    assert.doesNotMatch(await page.locator('#statusPill').textContent(), /Invalid PDF path/);
  } finally {
    await rig.close();
  }
});

test('the path box opens a .tex with its PDF as a source, and a folder as a folder', async () => {
  const dir = makeTempDir('ostri-pathbox-');
  writeFile(path.join(dir, 'paper.tex'), '\\documentclass{article}\n\\begin{document}\nPangolin paper.\n\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', 'paper.tex'], { cwd: dir, stdio: 'ignore' });
  const folder = makeTempDir('ostri-pathbox-folder-');
  writeFile(path.join(folder, 'notes', 'a.tex'), '\\documentclass{article}\n\\begin{document}\nA.\n\\end{document}\n');
  const rig = await openRig({});
  const { page } = rig;
  try {
    await typePath(page, path.join(dir, 'paper.tex'));
    await page.waitForFunction(() => /Pangolin/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''),
      null, { timeout: 30000 });
    await waitForEditorFile(page, 'paper.tex');
    assert.doesNotMatch(await page.locator('#pagesColumn').textContent(), /Error loading PDF|Invalid PDF/);
    assert.equal(rig.host.readState().last_pdf, path.join(fs.realpathSync(dir), 'paper.pdf'), 'the PDF is the one remembered');

    await typePath(page, folder);
    await page.waitForFunction((name) => document.getElementById('statusPill').textContent.includes(name),
      path.basename(folder));
    assert.equal(rig.host.readState().last_workspace_folder, fs.realpathSync(folder));
    assert.match(await page.locator('#filesList').textContent(), /a\.tex/);

    // A source that does not exist says so.
    await typePath(page, path.join(dir, 'nosuch.tex'));
    await page.waitForFunction(() => document.getElementById('statusPill').textContent === 'Source file not found.');
  } finally {
    await rig.close();
  }
});

test('a start-up target that names nothing openable is reported in the status line', async () => {
  const dir = makeTempDir('ostri-target-');
  const cases = [
    [path.join(dir, 'gone.tex'), 'Start-up target not found: '],
    [writeFile(path.join(dir, 'notes.txt'), 'text'), 'Start-up target ignored (not a folder, .pdf or .tex file): '],
  ];
  for (const [target, words] of cases) {
    const rig = await openRig({ target });
    try {
      const want = words + path.join(fs.realpathSync(dir), path.basename(target));
      await rig.page.waitForFunction((w) => document.getElementById('statusPill').textContent === w, want);
      assert.equal(await rig.page.locator('#pagesColumn h3').textContent(), 'No PDF selected');
    } finally {
      await rig.close();
    }
  }
});
