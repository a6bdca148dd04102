// The writing-styles manager and its AI co-polish in the real page, against the test host
// with its own data folder and home folder, a real LaTeX project and a loopback stand-in
// of an OpenAI-compatible service. The tests run in order on one page: each leaves the
// library as the next expects. The manager's texts are given in Chinese, so the page runs in
// Chinese here; the last tests look at it in English.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeTempDir, writeFile, screenshot, REPO_ROOT } from './harness.mjs';
import { makeProject, openProject } from './editor_support.mjs';
import { startOpenAiMock } from '../servers/openai_mock.mjs';

const home = makeTempDir('ostri-styles-home-');
// The fake agent (tests/fakes) as the command template of an agent-engine polish.
const agentDir = makeTempDir('ostri-styles-agent-');
const agent = path.join(agentDir, 'bin', 'custom-agent');
fs.mkdirSync(path.dirname(agent));
fs.copyFileSync(path.join(REPO_ROOT, 'tests/fakes/fake-agent'), agent);
fs.chmodSync(agent, 0o755);
const dataDir = makeTempDir('ostri-styles-data-');
const claudeMd = path.join(home, '.claude/CLAUDE.md');
const importFile = writeFile(path.join(makeTempDir('ostri-styles-in-'), 'Lecture.md'), '# Lecture Notes\n\nNumber every definition.\n');
const exportFile = path.join(makeTempDir('ostri-styles-out-'), 'exported.md');
writeFile(claudeMd, '# My Claude rules\n\nAlways cite sources.\n');

let rig;
let page;
let mock;
let project;

before(async () => {
  mock = await startOpenAiMock();
  writeFile(path.join(dataDir, 'ai_config.json'), JSON.stringify({ provider: 'openai', openaiBaseUrl: mock.baseUrl, openaiModel: 'mock-model' }));
  project = makeProject();
  rig = await openProject(project, {
    dataDir,
    dialogAnswers: [importFile, exportFile, 'cancel'],
    beforeLoad: (context) => context.addInitScript(() => {
      if (!sessionStorage.getItem('lang-set')) {
        localStorage.setItem('twv_ui_lang', 'zh');
        sessionStorage.setItem('lang-set', '1');
      }
    }),
    env: {
      HOME: home, TWV_SKIP_EXTERNAL_SYNC: undefined, OPENAI_API_KEY: 'sk-mock-styles', FAKE_AGENT_DIR: agentDir,
      GEMINI_API_KEY: undefined, ANTHROPIC_API_KEY: undefined, DBUS_SESSION_BUS_ADDRESS: undefined,
      http_proxy: undefined, HTTP_PROXY: undefined, all_proxy: undefined, ALL_PROXY: undefined,
    },
  });
  page = rig.page;
  // The manager asks in the page's own dialog, never in the browser's.
  page.on('dialog', (d) => { browserDialogs.push(d.message()); d.accept(); });
});
const browserDialogs = [];

// Answers the page's own choice dialog with the button of that label.
async function answerInPage(label) {
  await page.locator('.choice-dialog .choice-actions button', { hasText: label }).click();
  await page.waitForFunction(() => !document.querySelector('.choice-dialog'));
}

after(async () => {
  if (rig) await rig.close();
  if (mock) await mock.close();
  for (const dir of [home, agentDir, dataDir, path.dirname(importFile), path.dirname(exportFile), project && project.dir]) {
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  }
});

const $ = (id) => page.locator(`#${id}`);
const text = (id) => $(id).textContent();
const value = (id) => $(id).inputValue();
const modalOpen = () => page.evaluate(() => document.getElementById('aiStyleModal').classList.contains('visible'));
const rowTitles = () => page.locator('#styleProfilesList .style-profile-title').allTextContents();
const selectedTitle = () => page.locator('#styleProfilesList .style-profile-item.selected .style-profile-title').textContent();

async function statusIs(want) {
  await page.waitForFunction((w) => document.getElementById('statusPill').textContent === w, want);
}
async function waitText(id, want) {
  await page.waitForFunction(([i, w]) => {
    const el = document.getElementById(i);
    return !!el && el.textContent === w;
  }, [id, want]);
}
async function waitMatch(id, source) {
  await page.waitForFunction(([i, s]) => new RegExp(s).test(document.getElementById(i).textContent), [id, source]);
}
async function waitJobIdle() {
  for (let i = 0; i < 200; i += 1) {
    const r = await rig.host.callTool('get_style_ai_assist_job', {});
    const job = r.structuredContent && r.structuredContent.job;
    if (!job || job.status !== 'running') return;
    await new Promise((res) => setTimeout(res, 50));
  }
  throw new Error('the style job did not end');
}
async function openManager() {
  await page.click('#btnAiHeadStyle');
  await page.waitForFunction(() => document.getElementById('aiStyleModal').classList.contains('visible'));
  await page.waitForTimeout(150);
}
const lastUserText = () => {
  const body = mock.requests[mock.requests.length - 1].body;
  const m = body.messages[body.messages.length - 1];
  return Array.isArray(m.content) ? m.content.map((c) => c.text || '').join('') : m.content;
};

test('an empty library opens on a new draft; the first save activates and syncs it', async () => {
  await page.waitForFunction(() => document.getElementById('btnAiHeadStyle').title.startsWith('编写个人写作风格'));
  assert.equal(await text('btnAiHeadStyle'), '✦ 写作风格');
  await openManager();
  assert.equal(await text('styleEditPathLabel'), '(未保存新草稿 .md)');
  assert.match(await text('styleProfilesList'), /^暂无已保存的风格档案。直接在右侧填写你的写作偏好/);
  assert.equal(await text('styleSyncStatusText'), '保存或勾选后自动同步');
  const skills = (await rig.host.callTool('list_writing_styles', {})).structuredContent.localSkills;
  assert.deepEqual(await page.locator('.style-skill-pill').allTextContents(), skills.map((s) => `+ 导入 ${s.id}`));

  await page.click('#btnStyleSave');
  await statusIs('请先填写写作风格内容后再保存');
  await $('styleEditTextarea').fill('  Prefer short sentences.  ');
  await page.click('#btnStyleSave');
  await statusIs('已保存并启用 Markdown 风格档案 ✓');
  assert.deepEqual(await rowTitles(), ['数学与学术写作准则']);
  assert.equal(await value('styleEditNameInput'), '数学与学术写作准则');
  assert.equal(await value('styleEditTextarea'), 'Prefer short sentences.\n');
  assert.equal(await text('styleEditPathLabel'), `${(await rig.host.callTool('list_writing_styles', {})).structuredContent.profiles[0].id}.md`);
  assert.equal(await page.locator('.style-profile-item input[type=checkbox]').isChecked(), true);
  assert.equal(await text('btnAiHeadStyle'), '✦ 写作风格 (1)');
  assert.equal(await page.locator('#btnAiHeadStyle.style-active').count(), 1);
  assert.match(await text('styleSyncStatusText'), /^✓ 已同步 \d+ 个 AI$/);
  assert.match(fs.readFileSync(claudeMd, 'utf8'), /Always cite sources\.[\s\S]*TWV-WRITING-STYLES:START[\s\S]*Prefer short sentences\./);

  await page.focus('#styleEditTextarea');
  await page.keyboard.press('Escape');
  assert.equal(await modalOpen(), false, 'Escape closes the dialog from inside its editor');
});

test('ticking, the sync switch and sync now, with their exact texts', async () => {
  await openManager();
  const box = page.locator('.style-profile-item input[type=checkbox]');
  await box.uncheck();
  await page.waitForFunction(() => document.getElementById('btnAiHeadStyle').textContent === '✦ 写作风格');
  assert.equal(await page.locator('#btnAiHeadStyle.style-active').count(), 0);
  assert.equal(await text('styleSyncStatusText'), '✓ 已清空（未勾选风格）');
  assert.doesNotMatch(fs.readFileSync(claudeMd, 'utf8'), /Prefer short sentences/);
  await box.check();
  await waitText('btnAiHeadStyle', '✦ 写作风格 (1)');
  assert.match(await $('btnAiHeadStyle').getAttribute('title'), /^已启用写作风格 \(1\)：数学与学术写作准则（/);

  await $('chkStyleSyncExternal').uncheck();
  await statusIs('已关闭外部 AI 同步并清理同步区块（软件内 AI 仍生效）');
  assert.equal(await text('styleSyncStatusText'), '已暂停外部同步');
  assert.doesNotMatch(fs.readFileSync(claudeMd, 'utf8'), /TWV-WRITING-STYLES/);
  await page.click('#btnStyleSyncNow');
  await statusIs('已启用并同步写作风格到本机所有 AI ✓');
  assert.equal(await $('chkStyleSyncExternal').isChecked(), true);
  assert.match(await text('styleSyncStatusText'), /^✓ 已同步 \d+ 个 AI$/);
  await page.click('#btnStyleSyncNow');
  await statusIs('已同步已勾选写作风格到 Antigravity / Claude / Codex / Gemini ✓');
});

test('import through the file dialog and from a local rule file; export; a cancelled import', async () => {
  await page.click('#btnStyleImport');
  await statusIs('已导入并启用 Markdown 风格档案 ✓');
  assert.equal(await selectedTitle(), 'Lecture Notes');
  assert.match(await value('styleEditTextarea'), /Number every definition\./);

  const pill = page.locator('.style-skill-pill', { hasText: 'claude' });
  const pillText = await pill.textContent();
  await pill.click();
  await statusIs(`已导入并启用风格：${pillText.replace('+ 导入 ', '')} ✓`);
  assert.match(await value('styleEditTextarea'), /Always cite sources\./);
  assert.doesNotMatch(await value('styleEditTextarea'), /TWV-WRITING-STYLES/);
  assert.equal(await page.locator('.style-skill-pill', { hasText: 'claude' }).count(), 0, 'an imported rule file is no longer offered');

  await page.click('#btnStyleExport');
  await statusIs(`已导出至 ${exportFile} ✓`);
  assert.equal(fs.readFileSync(exportFile, 'utf8').trim(), (await value('styleEditTextarea')).trim());

  const rows = await rowTitles();
  await page.click('#btnStyleImport');
  await page.waitForFunction(() => !document.getElementById('btnStyleImport').disabled);
  assert.deepEqual(await rowTitles(), rows);
  assert.equal(rows.length, 3);
});

test('co-polish: questions with chips, answers kept across sets, a polish, undo and the version choice', async () => {
  await page.locator('.style-profile-item', { hasText: '数学与学术写作准则' }).click();
  await page.waitForFunction(() => document.getElementById('styleEditTextarea').value === 'Prefer short sentences.\n');

  mock.reply({ content: JSON.stringify({ intro: 'Two things <b>first</b>', questions: [
    { question: 'Tone?', why: 'Sets the voice', options: ['formal', 'plain <i>x</i>'] },
    { question: '2、Length?', options: [] },
  ] }) });
  await page.click('#btnStyleAiClarify');
  await page.waitForSelector('#styleClarifyBox:not([hidden]) .style-clarify-item');
  await waitMatch('styleAiStatus', '^✓ AI 已提出澄清问题 \\(.+\\)，回答后点击');
  assert.equal(await text('styleClarifyIntro'), 'Two things <b>first</b>', 'AI text enters as text');
  assert.deepEqual(await page.locator('.style-clarify-q').allTextContents(), ['1. Tone?', '2、Length?']);
  const chips = page.locator('.style-clarify-chip');
  await chips.nth(0).click();
  await chips.nth(1).click();
  const answer = page.locator('.style-clarify-ans').first();
  assert.equal(await answer.inputValue(), 'formal；plain <i>x</i>');
  await chips.nth(0).click();
  assert.equal(await answer.inputValue(), 'plain <i>x</i>');

  // Asking more keeps the first answer; the second set's answer joins it.
  mock.reply({ content: JSON.stringify({ questions: [{ question: 'Headings?', options: ['yes'] }] }) });
  await page.click('#btnStyleAskMore');
  await page.waitForFunction(() => document.querySelector('.style-clarify-q')?.textContent === '1. Headings?');
  await page.locator('.style-clarify-ans').first().fill('numbered');

  mock.reply({ delayMs: 2000, content: '```markdown\n# Short Guide\n\n- Prefer short sentences.\n```' });
  await page.click('#btnStyleApplyAnswers');
  await page.waitForFunction(() => document.getElementById('styleAiStatus').textContent.startsWith('⏳'));
  assert.equal(await $('styleEditTextarea').evaluate((t) => t.readOnly), true, 'no typing is lost to a running polish');
  assert.equal(await $('btnStyleAiStop').isVisible(), true);
  assert.equal(await $('btnStyleAiClarify').isDisabled(), true);
  await statusIs('AI 已完成写作风格润色，确认无误后点击「保存 .md」生效 ✓');
  const sent = lastUserText();
  assert.match(sent, /Tone\?[\s\S]*plain <i>x<\/i>/);
  assert.match(sent, /Headings\?[\s\S]*numbered/);
  assert.equal(await value('styleEditTextarea'), '# Short Guide\n\n- Prefer short sentences.');
  assert.equal(await $('styleEditTextarea').evaluate((t) => t.readOnly), false);
  assert.equal(await $('styleClarifyBox').isVisible(), false);
  assert.equal(await text('btnStyleUndoAi'), '↩ 撤销润色');
  assert.match(await text('styleAiStatus'), /^✓ AI 已完成润色 \(.+\) — 请审阅微调/);

  mock.reply({ content: '# Short Guide\n\n- Prefer short sentences.\n- Define terms.' });
  await page.click('#btnStyleAiPolish');
  await waitText('btnStyleUndoAi', '↩ 撤销润色 (2)');

  // A polished saved style asks how to save.
  await page.click('#btnStyleSave');
  assert.equal(await $('styleSaveVersionBox').isVisible(), true);
  assert.equal(await text('styleSaveVersionPrompt'), '当前是在已有版本「数学与学术写作准则」基础上经 AI 修改，请选择保留老版本还是覆盖老版本：');
  assert.equal(await value('styleNewVerNameInput'), '数学与学术写作准则 (v2)');
  assert.equal(await $('styleSwitchActiveCheck').isChecked(), true);
  await screenshot(page, 'styles-manager-version-choice');

  // Two undos give back the saved text and drop the pending choice.
  await page.click('#btnStyleUndoAi');
  assert.equal(await text('btnStyleUndoAi'), '↩ 撤销润色');
  await page.click('#btnStyleUndoAi');
  await statusIs('已撤销上次 AI 润色，恢复原稿');
  assert.equal(await value('styleEditTextarea'), 'Prefer short sentences.\n');
  assert.equal(await $('styleSaveVersionBox').isVisible(), false);
  assert.equal(await $('btnStyleUndoAi').isVisible(), false);

  mock.reply({ content: '# 数学与学术写作准则\n\nShort sentences, defined terms.' });
  await page.click('#btnStyleAiPolish');
  await statusIs('AI 已完成写作风格润色，确认无误后点击「保存 .md」生效 ✓');
  await page.click('#btnStyleSave');
  await page.click('#btnStyleVerKeepOld');
  await statusIs('已保留老版本，并另存启用新版本「数学与学术写作准则 (v2)」 ✓');
  assert.equal(await selectedTitle(), '数学与学术写作准则 (v2)');
  assert.equal(await value('styleEditTextarea'), '# 数学与学术写作准则 (v2)\n\nShort sentences, defined terms.\n');
  const list = (await rig.host.callTool('list_writing_styles', {})).structuredContent;
  const byName = Object.fromEntries(list.profiles.map((p) => [p.name, p]));
  assert.equal(list.activeIds.includes(byName['数学与学术写作准则 (v2)'].id), true);
  assert.equal(list.activeIds.includes(byName['数学与学术写作准则'].id), false, 'the switch box moved the activation');
  assert.equal(byName['数学与学术写作准则 (v2)'].sourceDesc, 'Evolved from 数学与学术写作准则');
});

test('stop and a failing job put the draft back; an empty editor starts nothing', async () => {
  await page.click('#btnStyleNew');
  await $('styleEditTextarea').fill('Draft to keep');
  mock.reply({ delayMs: 2500, content: '# Never shown' });
  await page.click('#btnStyleAiPolish');
  await page.waitForFunction(() => !document.getElementById('btnStyleAiStop').hidden);
  await page.click('#btnStyleAiStop');
  await waitText('styleAiStatus', '已停止 AI 处理（原稿已保留）');
  assert.equal(await value('styleEditTextarea'), 'Draft to keep');
  assert.equal(await $('btnStyleAiStop').isVisible(), false);
  await waitJobIdle();
  await page.waitForTimeout(500);
  assert.equal(await value('styleEditTextarea'), 'Draft to keep', 'a stopped job that ends later changes nothing');

  mock.reply({ status: 500, content: 'boom' });
  await page.click('#btnStyleAiPolish');
  await waitMatch('styleAiStatus', '^⚠ ');
  assert.equal(await value('styleEditTextarea'), 'Draft to keep');

  const before = mock.requests.length;
  await $('styleEditTextarea').fill('   ');
  await page.click('#btnStyleAiClarify');
  await statusIs('请先在编辑框写下你的写作想法或初步准则（哪怕只有几句话）');
  assert.equal(mock.requests.length, before);

  await page.click('#btnStyleExport');
  await statusIs('当前没有可导出的 Markdown 内容');
});

test('a polish result stays with the style it started on', async () => {
  await page.locator('.style-profile-item', { hasText: 'Lecture Notes' }).click();
  await page.waitForFunction(() => /Number every definition/.test(document.getElementById('styleEditTextarea').value));
  mock.reply({ delayMs: 2500, content: '# Lecture Notes\n\nPolished lecture rules.' });
  await page.click('#btnStyleAiPolish');
  await page.locator('.style-profile-item', { hasText: 'My Claude rules' }).click();
  await statusIs('AI 已完成写作风格润色，确认无误后点击「保存 .md」生效 ✓');
  assert.equal(await text('styleEditPathLabel'), '(未保存新草稿 .md)', 'the result comes as a new draft');
  assert.equal(await value('styleEditTextarea'), '# Lecture Notes\n\nPolished lecture rules.');
  const lecture = (await rig.host.callTool('list_writing_styles', {})).structuredContent.profiles.find((p) => p.name === 'Lecture Notes');
  const stored = (await rig.host.callTool('read_writing_style', { id: lecture.id })).structuredContent.content;
  assert.match(stored, /Number every definition/);
  await page.click('#btnStyleDelete'); // a new draft is dropped, nothing deleted
  assert.equal(await page.locator('.style-profile-item').count(), 4);
  assert.notEqual(await text('styleEditPathLabel'), '(未保存新草稿 .md)');
});

test('on an agent engine the polish streams into the editor, and stop ends the agent and what it started', async () => {
  const config = path.join(dataDir, 'ai_config.json');
  const webSettings = fs.readFileSync(config, 'utf8');
  writeFile(config, JSON.stringify({ provider: 'custom_cli', customCliCmd: agent }));
  // Half a guide, a process of the agent's own, and no end.
  writeFile(path.join(agentDir, 'custom-agent.scenario'), 'out # Streamed guide\nout - First rule.\ngrandchild\nsleep 30\n');
  try {
    await page.click('#btnStyleNew');
    await $('styleEditTextarea').fill('Draft to keep');
    await page.click('#btnStyleAiPolish');
    await page.waitForFunction(() => document.getElementById('styleEditTextarea').value === '# Streamed guide\n- First rule.');
    assert.match(await text('styleAiStatus'), /^⏳ Streaming reply\.\.\. \(\d+s\)$/);
    const running = (await rig.host.callTool('get_style_ai_assist_job', {})).structuredContent.job;
    assert.equal(running.status, 'running');

    await page.click('#btnStyleAiStop');
    await waitText('styleAiStatus', '已停止 AI 处理（原稿已保留）');
    assert.equal(await value('styleEditTextarea'), 'Draft to keep');
    await waitJobIdle();
    const job = (await rig.host.callTool('get_style_ai_assist_job', {})).structuredContent.job;
    assert.equal(job.status, 'error');
    assert.equal(job.error, '已手动停止 AI 生成。');
    const grandchild = Number(fs.readFileSync(path.join(agentDir, 'custom-agent.1.grandchild'), 'utf8'));
    assert.throws(() => process.kill(grandchild, 0), /ESRCH/, 'the agent\'s own process ended with the stop');
    await page.waitForTimeout(500);
    assert.equal(await value('styleEditTextarea'), 'Draft to keep', 'nothing arrives after the stop');
  } finally {
    writeFile(config, webSettings);
  }
});

test('open in the source editor, then delete', async () => {
  await page.locator('.style-profile-item', { hasText: 'Lecture Notes' }).click();
  await page.waitForFunction(() => /Number every definition/.test(document.getElementById('styleEditTextarea').value));
  const id = (await text('styleEditPathLabel')).replace(/\.md$/, '');
  await page.click('#btnStyleOpenInCode');
  await statusIs(`已在代码栏打开 styles/${id}.md（保存时自动同步风格库）`);
  assert.equal(await modalOpen(), false);
  await page.waitForFunction((rel) => document.getElementById('codePaneFileLabel').textContent === rel, `styles/${id}.md`);
  assert.match(project.read(`styles/${id}.md`), /Number every definition/);

  await openManager();
  await page.locator('.style-profile-item', { hasText: 'Lecture Notes' }).click();
  await page.click('#btnStyleDelete');
  await answerInPage('删除');
  await statusIs('已删除该风格档案');
  assert.deepEqual((await rowTitles()).includes('Lecture Notes'), false);
  assert.equal((await rowTitles()).length, 3);
});

test('closing asks in the page\'s own dialog, and only when the text differs from the saved file', async () => {
  if (await modalOpen()) await page.keyboard.press('Escape');
  await openManager();
  await page.locator('.style-profile-item').first().click();
  const saved = await value('styleEditTextarea');
  // Typed and typed back: the text equals the saved file, so closing asks nothing.
  await $('styleEditTextarea').fill(`${saved}x`);
  await $('styleEditTextarea').fill(saved);
  await page.click('#btnCancelStyleModal');
  assert.equal(await modalOpen(), false, 'the unchanged style closed at once');
  await openManager();
  await $('styleEditTextarea').fill(`${saved}\nOne more rule.`);
  await page.click('#btnCloseStyleModal');
  await page.waitForSelector('.choice-dialog');
  assert.match(await page.locator('.choice-dialog .choice-message').textContent(), /尚未保存/);
  await answerInPage('继续编辑');
  assert.equal(await modalOpen(), true, 'keep editing leaves the dialog open');
  assert.match(await value('styleEditTextarea'), /One more rule\./);
  await page.click('#btnCloseStyleModal');
  await answerInPage('不保存并关闭');
  assert.equal(await modalOpen(), false);
  assert.deepEqual(browserDialogs, [], 'no browser confirm was raised');
});

test('in English the manager speaks English', async () => {
  await page.evaluate(() => localStorage.setItem('twv_ui_lang', 'en'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
  await openManager();
  await page.waitForFunction(() => /^(✓ Synced to \d+ AIs|Synced automatically after a save or a tick|✓ Cleared)/.test(document.getElementById('styleSyncStatusText').textContent));
  const shown = await page.evaluate(() => [...document.querySelectorAll('#aiStyleModal *')]
    .filter((el) => el.children.length === 0 && el.getClientRects().length && !el.closest('.style-profile-title, textarea, input'))
    .map((el) => el.textContent).join('\n'));
  assert.doesNotMatch(shown, /\p{Script=Han}/u, shown);
  assert.match(await $('btnAiHeadStyle').getAttribute('title'), /^(Active writing styles|Write your own writing style guide)/);
  await page.keyboard.press('Escape');
  await page.evaluate(() => localStorage.setItem('twv_ui_lang', 'zh'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
});

test('light and dark screenshots of the manager with questions open', async () => {
  for (const theme of ['light', 'dark']) {
    await page.evaluate((t) => localStorage.setItem('twv_theme_pref', t), theme);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.__TWV_APP_BOOTED__ === true);
    await openManager();
    mock.reply({ content: JSON.stringify({ intro: 'A few questions', questions: [
      { question: 'Which tone should proofs take?', why: 'Decides how formal the rules are', options: ['Formal', 'Conversational', 'Terse'] },
      { question: 'Number theorems by section?', options: ['Yes', 'No'] },
    ] }) });
    await page.click('#btnStyleAiClarify');
    await page.waitForSelector('#styleClarifyBox:not([hidden]) .style-clarify-item');
    await page.locator('.style-clarify-chip').first().click();
    const shot = await screenshot(page, `styles-manager-${theme}`);
    assert.ok(fs.statSync(shot).size > 10000);
    await page.keyboard.press('Escape');
  }
  assert.deepEqual(rig.consoleErrors, []);
});
