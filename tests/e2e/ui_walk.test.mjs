// A walk through the page at the window's default size, in English and in Chinese, with a
// real project, a chat with a reply and a stopped turn, and comments: in every view no
// control of a bar or a dialog is clipped or covered, and no text shows in the other
// language (the author's own content aside).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { screenshot, SCREENSHOT_DIR } from './harness.mjs';
import { makeProject, openProject } from './editor_support.mjs';
import { startOpenAiMock } from '../servers/openai_mock.mjs';
import {
  clippedControls, otherLanguageTexts, TOOLBARS, DIALOGS, USER_CONTENT, ENGLISH_NAMES,
} from './ui_audit.mjs';

let rig;
let page;
let mock;
let project;

before(async () => {
  mock = await startOpenAiMock();
  project = makeProject();
  rig = await openProject(project, {
    env: { OPENAI_API_KEY: 'sk-walk' },
    beforeLoad: async (_ctx, host) => {
      await host.callTool('save_ai_settings', { provider: 'openai', openaiBaseUrl: mock.url, openaiModel: 'mock-model' });
    },
  });
  page = rig.page;
  await page.setViewportSize({ width: 1380, height: 880 });
  // Two comments, one with its source line, for the cards and the boxes.
  for (const [comment, sourceFile, sourceLine] of [['Check this formula', 'main.tex', 4], ['Typo here', '', 0],
    ['Long path', 'chapters/a-rather-long-chapter-file-name.tex', 1234]]) {
    await rig.host.callTool('save_annotation', {
      path: project.pdf, page: 1, comment, quote: 'Hello world', rect: { x: 0.2, y: 0.1, w: 0.3, h: 0.05 },
      kind: 'Region', includeScreenshot: false, sourceFile, sourceLine,
    });
  }
  // A turn answered, and a turn stopped while the provider holds it.
  mock.script({ text: 'A short **reply** about $x^2$.' });
  await page.fill('#aiChatInput', 'Explain the intro');
  await page.press('#aiChatInput', 'Enter');
  await page.waitForFunction(() => document.querySelectorAll('.ai-msg.assistant:not(.running)').length === 1, null, { timeout: 20000 });
  mock.script({ text: 'never shown', delayMs: 4000 });
  const asked = mock.requests.length;
  await page.fill('#aiChatInput', 'Take your time');
  await page.press('#aiChatInput', 'Enter');
  for (let i = 0; i < 200 && mock.requests.length === asked; i++) await new Promise((r) => setTimeout(r, 25));
  await page.click('#btnStopAiChat');
  await page.waitForSelector('.ai-msg.stopped', { timeout: 20000 });
});

after(async () => {
  if (rig) await rig.close();
  if (mock) await mock.close();
});

async function settle() {
  await page.waitForTimeout(250);
}

// What is wrong in the view shown: clipped controls of the bars and of an open dialog, and
// texts of the other language.
async function audit(lang, view, problems) {
  await settle();
  // Under an open dialog the bars are covered on purpose: then the dialog's own controls count.
  const dialogOpen = await page.evaluate(() => !!document.querySelector('.modal-backdrop.visible'));
  const clipped = await page.evaluate(clippedControls, dialogOpen ? DIALOGS : TOOLBARS);
  for (const c of clipped) problems.push(`${lang} ${view}: clipped ${c.id || c.text} in ${c.bar} (${c.visible}${c.coveredBy ? `, under ${c.coveredBy}` : ''})`);
  const texts = await page.evaluate(otherLanguageTexts, { lang, allowed: ENGLISH_NAMES, skip: USER_CONTENT });
  for (const t of texts) problems.push(`${lang} ${view}: "${t.text}" (${t.where})`);
}

async function walk(lang) {
  const problems = [];
  await page.evaluate((l) => { localStorage.setItem('twv_ui_lang', l); localStorage.setItem('twv_workspace_mode_v1_desktop', 'ai_auto'); }, lang);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  await page.waitForSelector('.page-shell .textLayer span');
  await page.waitForSelector('.ai-msg.stopped');
  if (await page.locator('#sidebar').evaluate((el) => el.classList.contains('collapsed'))) await page.click('#btnSidebar');
  await page.click('#tabComments');
  await page.waitForSelector('.ann-card');
  await page.click('#btnToggleLogs');
  await audit(lang, 'main', problems);
  // A card's source line number is never cut, however long the path before it.
  const cutLines = await page.$$eval('#commentsList .ann-card', (cards) => cards.filter((c) => {
    const line = c.querySelector('.ann-src-line');
    if (!line) return false;
    const r = line.getBoundingClientRect();
    return r.width < 1 || r.right > c.getBoundingClientRect().right - 1;
  }).map((c) => c.querySelector('.ann-src').textContent));
  for (const t of cutLines) problems.push(`${lang} main: the card's source "${t}" cuts its line number`);
  await screenshot(page, `walk-${lang}-main`);

  await page.click('#tabFiles');
  await audit(lang, 'files', problems);
  await page.click('#tabOutline');
  await audit(lang, 'outline', problems);
  await page.click('#tabComments');

  await page.click('#btnPdfFind');
  await page.fill('#pdfFindInput', 'Hello');
  await page.waitForFunction(() => /\d/.test(document.getElementById('pdfFindCount').textContent));
  await audit(lang, 'find', problems);
  await page.keyboard.press('Escape');

  // The floating tools and the editor's dialogs.
  const shell = await page.locator('.page-shell').first().boundingBox();
  await page.mouse.move(shell.x + shell.width * 0.55, shell.y + shell.height * 0.55);
  await page.mouse.down();
  await page.mouse.move(shell.x + shell.width * 0.75, shell.y + shell.height * 0.65, { steps: 6 });
  await page.mouse.up();
  await page.waitForSelector('#composerCard.visible');
  await page.waitForFunction(() => !/Locating|正在定位/.test(document.getElementById('composerSourceBadge').textContent));
  await audit(lang, 'composer', problems);
  await page.keyboard.press('Escape');
  await page.locator('.ann-box').last().click({ button: 'right' });
  await page.waitForSelector('#annContextMenu:not(.hidden)');
  await audit(lang, 'context menu', problems);
  await page.keyboard.press('Escape');
  await page.click('#btnTogglePdfDrawer');
  await audit(lang, 'pdf drawer', problems);
  await page.click('#btnTogglePdfDrawer');
  await page.click('#btnNewTexFile');
  await page.waitForSelector('#newTexModal.visible');
  await audit(lang, 'new file', problems);
  await page.keyboard.press('Escape');
  await page.click('#btnTexHistory');
  await page.waitForSelector('#historyModal.visible');
  await page.waitForFunction(() => !/Loading|正在加载/.test(document.getElementById('historyModalBody').textContent));
  await audit(lang, 'history', problems);
  await page.keyboard.press('Escape');

  await page.click('#btnAppSettings');
  for (const tab of ['tabSetWorkspace', 'tabSetAppearance', 'tabSetReading', 'tabSetAi']) {
    await page.click(`#${tab}`);
    await audit(lang, `settings ${tab}`, problems);
    await screenshot(page, `walk-${lang}-settings-${tab}`);
  }
  await page.click('#btnAiSettings');
  await page.waitForSelector('#aiSettingsModal.visible');
  await page.waitForFunction(() => document.getElementById('aiUsageSummaryGrid').children.length === 4);
  await audit(lang, 'ai settings', problems);
  await screenshot(page, `walk-${lang}-ai-settings`);
  await page.click('#btnCancelAiModal');

  await page.click('#btnAiHeadStyle');
  await page.waitForSelector('#aiStyleModal.visible');
  await audit(lang, 'styles', problems);
  await screenshot(page, `walk-${lang}-styles`);
  await page.keyboard.press('Escape');

  await page.click('#btnAppSettings');
  await page.click('#btnCollab');
  await page.waitForSelector('#collabModal.visible');
  for (const tab of ['collabTabRoom', 'collabTabJoin', 'collabTabSettings']) {
    await page.click(`#${tab}`);
    await audit(lang, `collab ${tab}`, problems);
  }
  await page.keyboard.press('Escape');

  for (const mode of ['ai_suggest', 'latex', 'read']) {
    await page.selectOption('#workspaceModeSelect', mode);
    await audit(lang, `mode ${mode}`, problems);
    await screenshot(page, `walk-${lang}-${mode}`);
  }
  await page.selectOption('#workspaceModeSelect', 'ai_auto');
  fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
  fs.writeFileSync(path.join(SCREENSHOT_DIR, `walk-${lang}-problems.json`), JSON.stringify(problems, null, 1));
  return problems;
}

test('at 1380×880 in English nothing clips and nothing shows in Chinese', async () => {
  assert.deepEqual(await walk('en'), []);
});

test('at 1380×880 in 简体中文 nothing clips and no interface word shows in English', async () => {
  assert.deepEqual(await walk('zh'), []);
});

test('the stopped turn is drawn as a stop in both languages, never as an error', async () => {
  for (const [lang, who, body] of [['en', 'Stopped', '⏹ AI generation stopped.'], ['zh', '已停止', '⏹ 已手动停止 AI 生成。']]) {
    await page.evaluate((l) => localStorage.setItem('twv_ui_lang', l), lang);
    await page.reload({ waitUntil: 'load' });
    await page.waitForSelector('.ai-msg.stopped');
    const card = page.locator('.ai-msg.stopped');
    assert.equal(await card.locator('.ai-msg-meta span').first().textContent(), who);
    assert.equal(await card.locator('.ai-msg-body').textContent(), body);
    assert.equal(await page.locator('.ai-msg.error').count(), 0, 'no error card');
  }
  assert.deepEqual(rig.consoleErrors.filter((e) => !/favicon/.test(e)), []);
});
