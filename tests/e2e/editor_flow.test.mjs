import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { screenshot, REPO_ROOT } from './harness.mjs';
import {
  makeProject, withProject, openProject, editorText, typeAtEndOfLine, status, waitForEditorFile, PART_TEX,
} from './editor_support.mjs';

async function waitForDisk(check, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('the file on disk did not change');
    await new Promise((r) => setTimeout(r, 100));
  }
}

const editorBackground = (page) => page.locator('#cmHost .cm-editor').evaluate((el) => getComputedStyle(el).backgroundColor);

const toolData = async (host, name, args) => (await host.callTool(name, args)).structuredContent;

test('Ctrl+S saves the file with a snapshot and compiles into the shown PDF', async () => {
  await withProject(async ({ page, host, project, rig }) => {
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
  });
});

test('the page stays responsive while a compile runs, and a second request does nothing', async () => {
  // Fake TeX programs that wait before running the real ones.
  const slow = path.join(REPO_ROOT, 'tests/fixtures/editor/slow_tex');
  await withProject(async ({ page, project }) => {
    await page.click('#btnCompile');
    await page.waitForFunction(() => {
      const b = document.getElementById('btnCompile');
      return b.disabled && b.textContent === 'Compiling...';
    });
    await typeAtEndOfLine(page, 'Hello world', ' typed-meanwhile');
    assert.match(await editorText(page), /typed-meanwhile/);
    await page.keyboard.press('Control+s');
    await page.waitForTimeout(300);
    assert.ok(await page.locator('#btnCompile').isDisabled(), 'the compile is still running');
    assert.doesNotMatch(project.read('main.tex'), /typed-meanwhile/, 'Ctrl+S during a compile does nothing');
    await page.waitForFunction(() => document.getElementById('btnCompile').textContent === '▶ Recompile', null, { timeout: 30000 });
    assert.ok(!(await page.locator('#btnCompile').isDisabled()));
    assert.match(await page.locator('#btnToggleLogs').textContent(), /^Logs (✓|\(⚠ \d+\))$/);
  }, { env: { PATH: `${slow}:${process.env.PATH}`, OSTRI_SLOW_TEX_SECONDS: '3' } });
});

test('an outside change shows the banner; the save is refused and Reload Disk takes the disk text', async () => {
  await withProject(async ({ page, project }) => {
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
  });
});

test('switching files keeps unsaved text that cannot be saved', async () => {
  await withProject(async ({ page, project }) => {
    await typeAtEndOfLine(page, 'Hello world', ' KEEPME');
    fs.writeFileSync(path.join(project.dir, 'main.tex'), `${project.read('main.tex')}% outside\n`);
    await page.selectOption('#texFileSelect', 'sec/part.tex');
    await waitForEditorFile(page, 'sec/part.tex');
    assert.equal((await editorText(page)).trim(), PART_TEX.trim());
    await page.locator('#cmHost .cm-line').first().click();
    await page.keyboard.press('Control+z');
    assert.equal((await editorText(page)).trim(), PART_TEX.trim(), 'undo never brings back the other file');
    assert.doesNotMatch(project.read('main.tex'), /KEEPME/);
    assert.equal(await page.locator('#texFileSelect option[value="main.tex"]').textContent(), 'main.tex ★ ●');
    await page.selectOption('#texFileSelect', 'main.tex');
    await waitForEditorFile(page, 'main.tex');
    assert.match(await editorText(page), /KEEPME/, 'the kept text is back');
    assert.ok(await page.locator('#diskChangeBanner.visible').isVisible());
  });
});

test('the log drawer lists an undefined macro with its file and line; a click flashes the line', async () => {
  await withProject(async ({ page }) => {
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
    await screenshot(page, 'editor-log-drawer');
    await page.click('#tabLogRaw');
    assert.match(await page.locator('#compileLogBody pre.raw-log').textContent(), /undefinedmacro/);
    // The error mended: a clean compile takes its marks away.
    await page.locator('#cmHost .cm-line', { hasText: 'undefinedmacro' }).first().click();
    await page.keyboard.press('End');
    for (let i = 0; i < ' \\undefinedmacro'.length; i += 1) await page.keyboard.press('Backspace');
    await page.click('#btnCompile');
    await page.waitForFunction(() => !document.querySelector('#cmHost .cm-lintRange-error, #cmHost .cm-lint-marker-error'),
      null, { timeout: 30000 });
  });
});

test('SyncTeX: a double-click on a PDF word opens its source line; the editor line scrolls the PDF', async () => {
  await withProject(async ({ page }) => {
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
    await page.waitForFunction(() => !document.querySelector('.page-shell .jump-flash'));
    await page.locator('#cmHost .cm-lineNumbers .cm-gutterElement', { hasText: /^4$/ }).dblclick();
    await page.waitForSelector('.page-shell .jump-flash');
  });
});

test('completion offers project labels and environments; Enter closes an environment', async () => {
  await withProject(async ({ page }) => {
    await typeAtEndOfLine(page, 'Hello world', ' see \\ref{');
    const list = page.locator('.cm-tooltip-autocomplete');
    await list.waitFor();
    assert.match(await list.textContent(), /sec:intro/);
    await page.locator('.cm-tooltip-autocomplete li[aria-selected]', { hasText: 'sec:intro' }).waitFor();
    await page.waitForTimeout(150); // the list ignores Enter for a moment after it opens
    await page.keyboard.press('Enter');
    assert.match(await editorText(page), /see \\ref\{sec:intro\}?/);
    await page.keyboard.press('Escape');
    await typeAtEndOfLine(page, 'Hello world', '');
    await page.keyboard.press('Enter');
    await page.keyboard.type('\\begin{proof}');
    await page.keyboard.press('Escape');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    await page.keyboard.type('x');
    const lines = (await editorText(page)).split('\n');
    const at = lines.indexOf('\\begin{proof}');
    assert.deepEqual(lines.slice(at, at + 3), ['\\begin{proof}', '  x', '\\end{proof}']);
  });
});

test('accepting \\eqref from the command list opens the label list in its braces', async () => {
  await withProject(async ({ page }) => {
    await typeAtEndOfLine(page, 'Hello world', ' see \\eqre');
    const item = page.locator('.cm-tooltip-autocomplete li[aria-selected]', { hasText: '\\eqref' });
    await item.waitFor();
    await page.waitForTimeout(150);
    await page.keyboard.press('Enter');
    // No key typed after accepting: the labels are offered by themselves.
    const list = page.locator('.cm-tooltip-autocomplete');
    await page.waitForFunction(() => /sec:intro/.test(document.querySelector('.cm-tooltip-autocomplete')?.textContent || ''));
    assert.match(await list.textContent(), /sec:intro/);
    await page.waitForTimeout(150);
    await page.keyboard.press('Enter');
    assert.match(await editorText(page), /see \\eqref\{sec:intro\}/);
  });
});

test('find and replace: Ctrl+Shift+H leaves it shut, Ctrl+H opens it with a count, Escape closes it', async () => {
  await withProject(async ({ page }) => {
    await page.locator('#cmHost .cm-line', { hasText: 'Hello world' }).click();
    await page.keyboard.press('Control+Shift+H');
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.cm-panel.cm-search').count(), 0, 'the bars key opens no panel');
    await page.keyboard.press('Control+Shift+H'); // the bars back
    await page.locator('#cmHost .cm-line', { hasText: 'Hello world' }).click();
    await page.keyboard.press('Control+H');
    await page.waitForSelector('.cm-panel.cm-search');
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.name), 'replace');
    // Typed, as the panel takes its query from the keys.
    await page.focus('.cm-search input[name="search"]');
    await page.keyboard.type('e');
    await page.waitForFunction(() => /^\d+ matches$/.test(document.querySelector('.cm-search-count')?.textContent || ''));
    await page.press('.cm-search input[name="search"]', 'Enter');
    await page.waitForFunction(() => /^\d+ of \d+$/.test(document.querySelector('.cm-search-count')?.textContent || ''));
    await page.keyboard.press('Control+A');
    await page.keyboard.type('Quagga');
    await page.waitForFunction(() => document.querySelector('.cm-search-count')?.textContent === 'No matches');
    await screenshot(page, 'editor-find-panel');
    await page.focus('.cm-search input[name="replace"]');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.cm-panel.cm-search'));
  });
});

test('the log drawer\'s top edge drags its height, within bounds, and selects none of its labels', async () => {
  await withProject(async ({ page }) => {
    await page.click('#btnToggleLogs');
    await page.waitForSelector('#compileLogDrawer.visible');
    const height = () => page.$eval('#compileLogDrawer', (d) => Math.round(d.getBoundingClientRect().height));
    assert.equal(await height(), 175);
    const edge = await page.locator('#compileLogResizer').boundingBox();
    const x = edge.x + edge.width / 2;
    const y = edge.y + edge.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 120, { steps: 6 });
    await page.mouse.up();
    assert.equal(await height(), 295);
    assert.equal(await page.evaluate(() => String(getSelection())), '', 'the drag selected nothing');
    // Down past its least height it stops there.
    const edge2 = await page.locator('#compileLogResizer').boundingBox();
    await page.mouse.move(x, edge2.y + 3);
    await page.mouse.down();
    await page.mouse.move(x, edge2.y + 600, { steps: 6 });
    await page.mouse.up();
    assert.equal(await height(), 90);
    // A drag across the head's labels selects no text either.
    const head = await page.locator('.log-drawer-head').boundingBox();
    await page.mouse.move(head.x + 4, head.y + head.height / 2);
    await page.mouse.down();
    await page.mouse.move(head.x + head.width - 40, head.y + head.height / 2, { steps: 6 });
    await page.mouse.up();
    assert.equal(await page.evaluate(() => String(getSelection())), '');
  });
});

test('the history dialog restores a snapshot', async () => {
  await withProject(async ({ page, project }) => {
    await typeAtEndOfLine(page, 'Hello world', ' second');
    await page.keyboard.press('Control+Shift+s');
    await waitForDisk(() => /second/.test(project.read('main.tex')));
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
  });
});

test('proposals are accepted and rejected from their dialog', async () => {
  await withProject(async ({ page, host, project }) => {
    const submit = (content, note) => host.callTool('submit_edit_proposal', {
      path: project.pdf, relPath: 'main.tex', proposedContent: content, author: 'Ada', note,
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
    assert.match(await acceptCard.locator('.proposal-status').textContent(), /^pending \(\+\d+ \/ -\d+\)$/);
    assert.ok(await acceptCard.locator('.diff-view .diff-line').count() > 0);
    await acceptCard.locator('[data-action="accept"]').click();
    await page.waitForFunction(() => [...document.querySelectorAll('#proposalsModalBody .proposal-item')]
      .some((c) => /rename/.test(c.textContent) && /^accepted/.test(c.querySelector('.proposal-status').textContent)), null, { timeout: 30000 });
    assert.equal(await page.locator('#proposalsModalBody [data-action]').count(), 0, 'no buttons once reviewed');
    assert.match(project.read('main.tex'), /Axolotl/);
    assert.doesNotMatch(project.read('main.tex'), /Goodbye/);
    await page.waitForFunction(() => /Axolotl/.test(document.querySelector('#cmHost .cm-content').textContent));
    await page.waitForFunction(() => /Axolotl/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''), null, { timeout: 30000 });
  });
});

test('the new-file dialog creates a file and refuses an existing name', async () => {
  await withProject(async ({ page, project }) => {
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
  });
});

test('font preferences survive a reload; screenshots in both themes', async () => {
  const project = makeProject();
  await withProject(async ({ page, rig }) => {
    const fontSize = () => page.locator('#cmHost .cm-content').evaluate((el) => parseFloat(getComputedStyle(el).fontSize));
    const before = await fontSize();
    await page.locator('#cmHost .cm-line').first().click();
    await page.keyboard.press('Control+=');
    await page.keyboard.press('Control+=');
    await status(page, new RegExp(`^Font ${before + 2}px$`));
    assert.equal(await fontSize(), before + 2);
    await page.waitForTimeout(400); // the store waits 250 ms after the last change
    await rig.reload();
    await waitForEditorFile(page, 'main.tex');
    await page.waitForFunction((px) => document.getElementById('cmHost').style.getPropertyValue('--editor-font-size') === px, `${before + 2}px`);
    assert.equal(await fontSize(), before + 2);
    await screenshot(page, 'editor-light');
    assert.equal(await editorBackground(page), 'rgb(255, 255, 255)');
    await page.locator('#cmHost .cm-line').first().click();
    await page.keyboard.press('Control+0');
    await status(page, /^Font 14px$/);
  }, { project });
  const dark = await openProject(project, { colorScheme: 'dark' });
  try {
    await dark.page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    await dark.page.waitForFunction(() => getComputedStyle(document.querySelector('#cmHost .cm-editor')).backgroundColor === 'rgb(27, 31, 39)');
    await screenshot(dark.page, 'editor-dark');
  } finally {
    await dark.close();
  }
});
