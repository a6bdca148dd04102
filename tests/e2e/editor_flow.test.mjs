import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { screenshot } from './harness.mjs';
import {
  makeProject, openProject, editorText, typeAtEndOfLine, status, pdfPageText, waitForEditorFile, PART_TEX,
} from './editor_support.mjs';

const toolData = async (host, name, args) => (await host.callTool(name, args)).structuredContent;

test('Ctrl+S saves the file with a snapshot and compiles into the shown PDF', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page, host } = rig;
  try {
    const pdfBefore = fs.statSync(project.pdf).mtimeMs;
    await typeAtEndOfLine(page, 'Hello world', ' Quokka');
    await page.waitForFunction(() => document.querySelector('#texFileSelect option:checked').textContent.endsWith(' ●'));
    await page.keyboard.press('Control+s');
    await page.waitForFunction(() => /Quokka/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''), null, { timeout: 30000 });
    assert.match(project.read('main.tex'), /Zebrafish here\. Quokka\n/);
    assert.ok(fs.statSync(project.pdf).mtimeMs > pdfBefore, 'the PDF was rebuilt');
    const snaps = await toolData(host, 'list_tex_snapshots', { path: project.pdf, relPath: 'main.tex' });
    assert.ok(snaps.snapshots.length >= 1, 'a snapshot of the earlier text exists');
    assert.equal(await page.locator('#texFileSelect option:checked').textContent(), 'main.tex ★');
    assert.match(await page.locator('#btnToggleLogs').textContent(), /^Logs/);
    assert.deepEqual(rig.consoleErrors, []);
  } finally {
    await rig.close();
  }
});

test('an outside change shows the banner; the save is refused and Reload Disk takes the disk text', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await typeAtEndOfLine(page, 'Hello world', ' mine');
    fs.writeFileSync(path.join(project.dir, 'main.tex'), project.read('main.tex').replace('Zebrafish', 'Narwhal'));
    await page.keyboard.press('Control+Shift+s');
    await status(page, /^Conflict: file changed on disk$/);
    assert.ok(await page.locator('#diskChangeBanner.visible').isVisible());
    assert.match(project.read('main.tex'), /Narwhal here\.\n/, 'the disk text is untouched');
    await page.click('#btnReloadDiskTex');
    await page.waitForFunction(() => !document.querySelector('#diskChangeBanner.visible'));
    const text = await editorText(page);
    assert.match(text, /Narwhal here\.$/m);
    assert.doesNotMatch(text, /mine/);
  } finally {
    await rig.close();
  }
});

test('switching files keeps unsaved text that cannot be saved', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await typeAtEndOfLine(page, 'Hello world', ' KEEPME');
    fs.writeFileSync(path.join(project.dir, 'main.tex'), `${project.read('main.tex')}% outside\n`);
    await page.selectOption('#texFileSelect', 'sec/part.tex');
    await waitForEditorFile(page, 'sec/part.tex');
    assert.equal((await editorText(page)).trim(), PART_TEX.trim());
    assert.doesNotMatch(project.read('main.tex'), /KEEPME/);
    assert.equal(await page.locator('#texFileSelect option[value="main.tex"]').textContent(), 'main.tex ★ ●');
    await page.selectOption('#texFileSelect', 'main.tex');
    await waitForEditorFile(page, 'main.tex');
    assert.match(await editorText(page), /KEEPME/, 'the kept text is back');
    assert.ok(await page.locator('#diskChangeBanner.visible').isVisible());
  } finally {
    await rig.close();
  }
});

test('the log drawer lists an undefined macro with its file and line; a click flashes the line', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await typeAtEndOfLine(page, 'Hello world', ' \\undefinedmacro');
    await page.click('#btnCompile');
    await page.waitForSelector('#compileLogDrawer.visible .diag-item', { timeout: 30000 });
    const row = page.locator('#compileLogBody .diag-item').first();
    assert.equal(await row.locator('.diag-badge').textContent(), 'ERROR');
    assert.match(await row.locator('.diag-loc').textContent(), /^(\.\/)?main\.tex:4$/);
    assert.match(await row.textContent(), /Undefined control sequence/);
    assert.match(await page.locator('#btnToggleLogs').textContent(), /^Logs \(✕ \d+\)$/);
    await page.click('#cmHost .cm-line >> nth=0');
    await row.click();
    await page.waitForSelector('#cmHost .cm-line.cm-synctex-flash');
    assert.match(await page.locator('#cmHost .cm-synctex-flash').textContent(), /Hello world/);
    assert.ok(await page.locator('#cmHost .cm-lintRange-error, #cmHost .cm-lint-marker-error').count() > 0);
    await page.click('#tabLogRaw');
    assert.match(await page.locator('#compileLogBody pre.raw-log').textContent(), /undefinedmacro/);
  } finally {
    await rig.close();
  }
});

test('SyncTeX: a double-click on a PDF word opens its source line; the editor line scrolls the PDF', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await page.locator('.page-shell .textLayer span', { hasText: 'Okapis' }).first().dblclick();
    await waitForEditorFile(page, 'sec/part.tex');
    await page.waitForSelector('#cmHost .cm-synctex-flash');
    assert.match(await page.locator('#cmHost .cm-synctex-flash').textContent(), /Okapis/);
    await status(page, /^sec\/part\.tex:1/);

    await page.selectOption('#texFileSelect', 'main.tex');
    await waitForEditorFile(page, 'main.tex');
    await page.evaluate(() => { document.getElementById('viewerWrap').scrollTop = 0; });
    await page.locator('#cmHost .cm-line', { hasText: 'Hello world' }).click();
    await page.keyboard.press('Control+Alt+j');
    await status(page, /^Synced to p\. 1$/);
    await page.waitForSelector('.page-shell .jump-flash');
  } finally {
    await rig.close();
  }
});

test('the history dialog restores a snapshot', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await typeAtEndOfLine(page, 'Hello world', ' second');
    await page.keyboard.press('Control+Shift+s');
    await status(page, /^Saved main\.tex$/);
    await page.click('#btnTexHistory');
    assert.equal(await page.locator('#historyModalTitle').textContent(), 'Snapshots — main.tex');
    const card = page.locator('#historyModalBody .snap-item').first();
    await card.waitFor();
    assert.match(await card.textContent(), /main\.tex/);
    await card.locator('[data-action="restore"]').click();
    await status(page, /^Restored main\.tex$/);
    assert.ok(!(await page.locator('#historyModal.visible').count()));
    assert.doesNotMatch(project.read('main.tex'), /second/);
    assert.doesNotMatch(await editorText(page), /second/);
  } finally {
    await rig.close();
  }
});

test('proposals are accepted and rejected from their dialog', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page, host } = rig;
  try {
    const submit = (content, note) => host.callTool('submit_edit_proposal', {
      path: project.pdf, relPath: 'main.tex', content, author: 'Ada', note,
    });
    await submit(project.read('main.tex').replace('Zebrafish', 'Axolotl'), 'rename');
    await submit(project.read('main.tex').replace('Hello', 'Goodbye'), 'reject me');
    await page.evaluate(() => document.getElementById('btnProposals').click());
    const cards = page.locator('#proposalsModalBody .proposal-item');
    await cards.nth(1).waitFor();
    const rejectCard = cards.filter({ hasText: 'reject me' });
    await rejectCard.locator('[data-action="reject"]').click();
    await page.waitForFunction(() => [...document.querySelectorAll('#proposalsModalBody .proposal-item')]
      .some((c) => /reject me/.test(c.textContent) && /^rejected/.test(c.querySelector('.proposal-status').textContent)));
    const acceptCard = cards.filter({ hasText: 'rename' });
    assert.match(await acceptCard.locator('.diff-view .diff-add').textContent(), /Axolotl/);
    await acceptCard.locator('[data-action="accept"]').click();
    await page.waitForFunction(() => [...document.querySelectorAll('#proposalsModalBody .proposal-item')]
      .some((c) => /rename/.test(c.textContent) && /^accepted/.test(c.querySelector('.proposal-status').textContent)), null, { timeout: 30000 });
    assert.equal(await page.locator('#proposalsModalBody [data-action]').count(), 0, 'no buttons once reviewed');
    assert.match(project.read('main.tex'), /Axolotl/);
    assert.doesNotMatch(project.read('main.tex'), /Goodbye/);
    await page.waitForFunction(() => /Axolotl/.test(document.querySelector('#cmHost .cm-content').textContent));
    await page.waitForFunction(() => /Axolotl/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''), null, { timeout: 30000 });
  } finally {
    await rig.close();
  }
});

test('the new-file dialog creates a file and refuses an existing name', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await page.click('#btnNewTexFile');
    await page.fill('#newTexPathInput', '/chapters\\intro.tex');
    await page.keyboard.press('Enter');
    await waitForEditorFile(page, 'chapters/intro.tex');
    assert.equal(fs.readFileSync(path.join(project.dir, 'chapters/intro.tex'), 'utf8'), '% New LaTeX file\n');
    await page.click('#btnNewTexFile');
    await page.fill('#newTexPathInput', 'sec/part.tex');
    await page.keyboard.press('Enter');
    await status(page, /already exists/);
    assert.equal(project.read('sec/part.tex'), PART_TEX, 'the existing text is kept');
    assert.ok(await page.locator('#newTexModal.visible').isVisible());
  } finally {
    await rig.close();
  }
});

test('font preferences survive a reload; screenshots in both themes', async () => {
  const project = makeProject();
  const rig = await openProject(project);
  const { page } = rig;
  try {
    await page.locator('#cmHost .cm-line').first().click();
    await page.keyboard.press('Control+=');
    await page.keyboard.press('Control+=');
    await status(page, /^Font 16px$/);
    await page.waitForFunction(() => document.getElementById('cmHost').style.getPropertyValue('--editor-font-size') === '16px');
    await page.waitForTimeout(400); // the store waits 250 ms after the last change
    await rig.reload();
    await waitForEditorFile(page, 'main.tex');
    await page.waitForFunction(() => document.getElementById('cmHost').style.getPropertyValue('--editor-font-size') === '16px');
    const size = await page.locator('#cmHost .cm-content').evaluate((el) => getComputedStyle(el).fontSize);
    assert.equal(size, '16px');
    await screenshot(page, 'editor-light');
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
    await page.keyboard.press('Control+0');
    await status(page, /^Font 14px$/);
  } finally {
    await rig.close();
  }
});
