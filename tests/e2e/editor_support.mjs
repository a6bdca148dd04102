// Shared by the editor's browser tests: a LaTeX project compiled by real TeX, and the page
// opened on its PDF with the editor showing the main file.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, writeFile, startApp } from './harness.mjs';

export const MAIN_TEX = [
  '\\documentclass{article}',
  '\\begin{document}',
  '\\section{Intro}\\label{sec:intro}',
  'Hello world with Zebrafish here.',
  '',
  '\\input{sec/part}',
  '\\end{document}',
  '',
].join('\n');

export const PART_TEX = 'Second file text about Okapis.\n';

// Writes the files and builds the PDF with SyncTeX data, as the author's TeX run would.
export function makeProject(files = { 'main.tex': MAIN_TEX, 'sec/part.tex': PART_TEX }) {
  const dir = makeTempDir('ostri-editor-proj-');
  for (const [rel, text] of Object.entries(files)) writeFile(path.join(dir, rel), text);
  execFileSync('pdflatex', ['-synctex=1', '-interaction=nonstopmode', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  return { dir, pdf: path.join(dir, 'main.pdf'), read: (rel) => fs.readFileSync(path.join(dir, rel), 'utf8') };
}

export async function openProject(project, opts = {}) {
  const rig = await startApp({ target: project.pdf, ...opts });
  await waitForEditorFile(rig.page, 'main.tex');
  await rig.page.waitForSelector('.page-shell .textLayer span');
  return rig;
}

export async function waitForEditorFile(page, relPath) {
  await page.waitForFunction((rel) => {
    const label = document.getElementById('codePaneFileLabel');
    return label && label.textContent === rel && document.querySelector('#cmHost .cm-line');
  }, relPath);
}

export function editorText(page) {
  return page.evaluate(() => [...document.querySelectorAll('#cmHost .cm-line')].map((l) => l.textContent).join('\n'));
}

// Puts the cursor at the end of the line holding `needle` and types there, `delay` ms
// between keys.
export async function typeAtEndOfLine(page, needle, text, delay = 0) {
  const line = page.locator('#cmHost .cm-line', { hasText: needle }).first();
  await line.click();
  await page.keyboard.press('End');
  await page.keyboard.type(text, { delay });
}

export async function status(page, pattern) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('statusPill').textContent), pattern.source);
}

// A fresh project and page for one test, torn down whatever the test does.
export async function withProject(fn, { project = makeProject(), ...opts } = {}) {
  const rig = await openProject(project, opts);
  try {
    return await fn({ page: rig.page, host: rig.host, project, rig });
  } finally {
    await rig.close();
  }
}
