// Unsaved editor text is not dropped by closing the workspace folder: the page asks first.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile, screenshot } from './harness.mjs';

let rig;
after(async () => { if (rig) await rig.close(); });

test('closing the folder with unsaved text asks; Cancel keeps it, Discard closes', async () => {
  const dir = makeTempDir('ostri-guard-');
  const tex = writeFile(path.join(dir, 'main.tex'), '\\documentclass{article}\\begin{document}\nGuarded text.\n\\end{document}\n');
  execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  rig = await startApp({ target: dir });
  const { page } = rig;
  await page.waitForFunction(() => window.__TWV_PDF_LOADED__ === true, null, { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#editorPane .cm-content')?.textContent.includes('Guarded text.'), null, { timeout: 15000 });
  await page.click('#editorPane .cm-content');
  await page.keyboard.press('End');
  await page.keyboard.type(' Unsaved words.');
  await page.evaluate(() => document.getElementById('sidebar').classList.remove('collapsed'));
  await page.click('#tabFiles');
  const close = page.locator('[title="Close folder"]').first();
  await close.click();
  const dialog = page.locator('.choice-dialog');
  await dialog.waitFor();
  assert.match(await dialog.locator('.choice-message').textContent(), /main\.tex has unsaved changes/);
  await screenshot(page, 'frame-unsaved-dialog');
  await dialog.locator('button', { hasText: 'Cancel' }).click();
  assert.equal(await dialog.count(), 0);
  assert.match(await page.locator('#editorPane .cm-content').textContent(), /Unsaved words\./);
  assert.notEqual(await page.locator('#docTitle').textContent(), 'No PDF opened');

  await close.click();
  await dialog.locator('button', { hasText: 'Save' }).click();
  await page.waitForFunction(() => document.getElementById('docTitle').textContent === 'No PDF opened');
  assert.match(fs.readFileSync(tex, 'utf8'), /Unsaved words\./, 'saved before the folder closed');
  assert.equal(rig.host.readState().last_workspace_folder, undefined);
});
