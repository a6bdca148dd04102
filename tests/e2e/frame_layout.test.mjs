// Pane layout, workspace modes and languages in the real page served by the test host.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, screenshot } from './harness.mjs';

let rig;
let page;

before(async () => {
  rig = await startApp();
  page = rig.page;
});
after(async () => { if (rig) await rig.close(); });

async function freshPage(storage = {}) {
  await page.evaluate((s) => {
    localStorage.clear();
    for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v);
  }, storage);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  await page.waitForTimeout(150);
}

const widths = () => page.evaluate(() => Object.fromEntries(['aiChatPane', 'editorPane', 'pdfPane'].map((id) => {
  const el = document.getElementById(id);
  return [id, el.hidden ? 0 : el.getBoundingClientRect().width];
})));
const order = () => page.evaluate(() => [...document.querySelectorAll('#viewModeGroup [data-pane-btn]')].map((b) => b.dataset.paneBtn));
const status = () => page.locator('#statusPill').textContent();

beforeEach(async () => { await freshPage(); });

test('first start: three panes in 27:36:37, nothing stored, no console errors', async () => {
  const w = await widths();
  const total = w.aiChatPane + w.editorPane + w.pdfPane;
  const share = (x) => Math.round((x / total) * 100);
  assert.deepEqual([share(w.aiChatPane), share(w.editorPane), share(w.pdfPane)], [27, 36, 37]);
  assert.deepEqual(await page.evaluate(() => Object.keys(localStorage)), []);
  assert.deepEqual(rig.consoleErrors, []);
  await screenshot(page, 'frame-first-start');
});

test('a split resizer keeps its panes within their bounds and stores the layout on release', async () => {
  const r = await page.locator('#paneResizer2').boundingBox();
  const before = await widths();
  const C = Math.max(460, before.editorPane + before.pdfPane);
  const M = Math.min(220, C * 0.25);
  await page.mouse.move(r.x + 2, r.y + 100);
  await page.mouse.down();
  await page.mouse.move(r.x - 2000, r.y + 100, { steps: 4 });
  await page.mouse.up();
  const after1 = await widths();
  // The sheet keeps every pane at least 220px wide; the drag's own floor is M.
  assert.ok(after1.editorPane >= Math.max(M, 220) - 2, `code pane ${after1.editorPane}`);
  assert.ok(after1.editorPane < before.editorPane);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('twv_workspace_layout_v1_desktop')));
  assert.ok(stored.weights.code < 0.36 && stored.weights.pdf > 0.37);
  const sum = stored.weights.code + stored.weights.pdf;
  assert.ok(Math.abs(sum - 0.73) < 1e-6, 'the pair keeps its combined weight');
});

test('hiding and showing panes, and the last one stays', async () => {
  await page.click('#btnPaneAi');
  await page.click('#btnPaneCode');
  let w = await widths();
  assert.deepEqual([w.aiChatPane, w.editorPane > 0, w.pdfPane > 1000], [0, false, true]);
  await page.click('#btnPanePdf');
  assert.equal(await status(), 'At least one pane must remain open');
  w = await widths();
  assert.ok(w.pdfPane > 0);
  await page.click('#btnPaneCode');
  w = await widths();
  assert.ok(w.editorPane > 0 && w.pdfPane > 0);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('twv_workspace_layout_v1_desktop'))).visible, { ai: false, code: true, pdf: true });
});

test('dragging the PDF button left of the AI button reorders the panes; the click after it does nothing', async () => {
  const pdf = await page.locator('#btnPanePdf').boundingBox();
  const ai = await page.locator('#btnPaneAi').boundingBox();
  await page.mouse.move(pdf.x + pdf.width / 2, pdf.y + pdf.height / 2);
  await page.mouse.down();
  await page.mouse.move(ai.x + 3, ai.y + ai.height / 2, { steps: 6 });
  await page.mouse.up();
  assert.deepEqual(await order(), ['pdf', 'ai', 'code']);
  assert.equal(await status(), 'Pane order updated');
  const w = await widths();
  const boxes = await page.evaluate(() => ['aiChatPane', 'editorPane', 'pdfPane'].map((id) => document.getElementById(id).getBoundingClientRect().left));
  assert.ok(boxes[2] < boxes[0] && boxes[0] < boxes[1], 'the panes follow the buttons');
  assert.ok(w.pdfPane > 0, 'the drag did not toggle the pane');
  // Within 350 ms of the drop a click does nothing; later a press that moves less than 5 px is a click.
  const code = await page.locator('#btnPaneCode').boundingBox();
  await page.mouse.click(code.x + 10, code.y + 5);
  assert.ok((await widths()).editorPane > 0);
  await page.waitForTimeout(400);
  await page.mouse.move(code.x + 10, code.y + 5);
  await page.mouse.down();
  await page.mouse.move(code.x + 13, code.y + 5);
  await page.mouse.up();
  assert.equal((await widths()).editorPane, 0);
});

test('the four modes: panes, pane buttons, PDF controls and the stored mode', async () => {
  const cases = [
    ['read', [false, false, true], false, 'topBarPdfSlot'],
    ['latex', [false, true, true], true, 'pdfPaneToolbar'],
    ['ai_suggest', [true, true, true], true, 'pdfPaneToolbar'],
    ['ai_auto', [true, true, true], true, 'pdfPaneToolbar'],
  ];
  for (const [mode, panes, groupShown, dock] of cases) {
    await page.selectOption('#workspaceModeSelect', mode);
    await page.waitForTimeout(50);
    const w = await widths();
    assert.deepEqual([w.aiChatPane > 0, w.editorPane > 0, w.pdfPane > 0], panes, mode);
    assert.equal(await page.locator('#viewModeGroup').isVisible(), groupShown, mode);
    assert.equal(await page.evaluate(() => localStorage.getItem('twv_workspace_mode_v1_desktop')), mode);
    const where = await page.evaluate(() => document.getElementById('pdfControlsCluster').parentElement.id);
    if (await page.locator('#pdfPaneToolbar').count()) assert.equal(where, dock, mode);
    await screenshot(page, `frame-mode-${mode}`);
  }
  assert.ok(await page.locator('#sidebar').evaluate((s) => s.classList.contains('collapsed')), 'read collapsed the sidebar');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  assert.equal(await page.inputValue('#workspaceModeSelect'), 'ai_auto');
});

test('Ctrl+\\ in read mode moves to LaTeX Edit and shows the code pane', async () => {
  await page.selectOption('#workspaceModeSelect', 'read');
  await page.locator('body').click({ position: { x: 700, y: 500 } });
  await page.keyboard.press('Control+\\');
  await page.waitForTimeout(50);
  assert.equal(await page.inputValue('#workspaceModeSelect'), 'latex');
  assert.ok((await widths()).editorPane > 0);
});

test('the sidebar resizer clamps, double-click resets, and a stored width outside the range is ignored', async () => {
  await page.evaluate(() => document.getElementById('sidebar').classList.remove('collapsed'));
  const r = await page.locator('#sidebarResizer').boundingBox();
  await page.mouse.move(r.x + 2, r.y + 200);
  await page.mouse.down();
  await page.mouse.move(r.x + 900, r.y + 200, { steps: 3 });
  await page.mouse.up();
  const sidebarWidth = () => page.locator('#sidebar').evaluate((s) => s.getBoundingClientRect().width);
  assert.equal(await sidebarWidth(), 560);
  assert.equal(await page.evaluate(() => localStorage.getItem('twv_sidebar_width_v1')), '560');
  await page.dblclick('#sidebarResizer');
  assert.equal(await sidebarWidth(), 268);
  await freshPage({ twv_sidebar_width_v1: '100' });
  await page.evaluate(() => document.getElementById('sidebar').classList.remove('collapsed'));
  assert.equal(await sidebarWidth(), 268);
});

test('中文 and back restores every label', async () => {
  const labels = () => page.evaluate(() => [...document.querySelectorAll('button, option, label, span, div.doc-title, input')]
    .map((e) => [e.id, e.textContent.trim(), e.getAttribute('title'), e.getAttribute('placeholder')]));
  // The labels as they stand after start-up in English, once the areas that draw after the
  // start-up payload (the chat's empty card) have drawn.
  await page.evaluate(() => new Promise((resolve) => {
    let timer;
    const observer = new MutationObserver(() => { clearTimeout(timer); timer = setTimeout(done, 300); });
    function done() { observer.disconnect(); resolve(); }
    observer.observe(document.body, { subtree: true, childList: true });
    timer = setTimeout(done, 300);
    setTimeout(done, 5000);
  }));
  const english = await labels();
  await page.click('#btnAppSettings');
  await page.selectOption('#appLangSelect', 'zh');
  assert.equal(await status(), '界面语言已切换为简体中文');
  assert.equal(await page.locator('#tabSetAppearance').textContent(), '🎨 外观与字体');
  assert.equal((await page.locator('#btnPaneAi').textContent()).trim(), 'AI 对话');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'zh-CN');
  await screenshot(page, 'frame-settings-zh');
  await page.selectOption('#appLangSelect', 'en');
  assert.equal(await status(), 'UI language switched to English');
  // The comments area writes its own English counts over these labels whenever it redraws,
  // not when the language changes, so they are left out of the comparison.
  const ownedElsewhere = new Set(['statusPill', 'btnSidebarSendAll', 'btnSendComments', 'tabComments']);
  const kept = (list) => list.filter((l) => !ownedElsewhere.has(l[0]));
  assert.deepEqual(kept(await labels()), kept(english));
  await page.selectOption('#appLangSelect', 'zh');
  await page.reload({ waitUntil: 'load' });
  // The boot flag is set before start-up applies the stored language, so wait for the label.
  await page.waitForFunction(() => document.getElementById('btnRestartApp').textContent.trim() !== '\u27F3 Restart',
    null, { timeout: 10000 }).catch(() => {});
  assert.equal((await page.locator('#btnRestartApp').textContent()).trim(), '↻ 重启', 'the language is remembered');
});
