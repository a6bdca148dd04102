// Edit blocks of AI replies in a real browser against the real host, the turns answered by a
// loopback OpenAI-compatible mock: a suggestion's block shown as source and copied exactly,
// proposed for review and accepted from the proposals dialog; a direct-mode block that does
// not apply kept in the reply with its reason; a formula that asks for a huge size; and the
// look of an edit-block reply in both themes at the window's default size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, screenshot, makeTempDir } from './harness.mjs';
import { openByPathBox, waitForDocument } from './reader_support.mjs';
import { makeArticle } from '../fixtures/reader/make_pdfs.mjs';
import { startOpenAiMock } from '../servers/openai_mock.mjs';
import { waitForTurnEnd, sendChatText, useTheme } from './chat_support.mjs';

let rig;
let page;
let mock;
let pdf;
let dir;
let tex;

const TEX = '\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n';
const REPLACE = 'Greetings $y=x^2$ **world**, see \\cite{k}';
const SUGGESTION = 'Consider this change, where $a+b$ stays:\n\n'
  + `<<<FILE: article.tex>>>\n<<<SEARCH>>>\nHello\n<<<REPLACE>>>\n${REPLACE}\n<<<END>>>\n\nThat is all.`;

const jobDone = () => waitForTurnEnd(page);
const sendText = (text) => sendChatText(page, text);
const lastReply = () => page.locator('.ai-msg.assistant').last();

// The theme, once its colours' transitions have ended.
async function showTheme(theme) {
  await useTheme(page, theme);
  await page.waitForTimeout(400);
}

before(async () => {
  mock = await startOpenAiMock();
  dir = makeTempDir('chat-edits-');
  pdf = makeArticle(dir);
  tex = path.join(dir, 'article.tex');
  fs.writeFileSync(tex, TEX);
  rig = await startApp({
    env: { OPENAI_API_KEY: 'sk-mock' },
    beforeLoad: async (ctx, host) => {
      await ctx.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url });
      await host.callTool('save_ai_settings', { provider: 'openai', openaiBaseUrl: mock.url, openaiModel: 'mock-model' });
    },
  });
  page = rig.page;
  await page.setViewportSize({ width: 1380, height: 880 });  // the window's default size
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'article.pdf', 5);
});

after(async () => {
  if (rig) await rig.close();
  if (mock) await mock.close();
});

test('AI Suggest: the block shows as source, its REPLACE text copies exactly', async () => {
  await page.selectOption('#workspaceModeSelect', 'ai_suggest');
  await page.waitForSelector('#aiChatPane', { state: 'visible' });
  mock.script({ text: SUGGESTION });
  await sendText('Suggest a better first line');
  await jobDone();
  assert.ok(mock.lastPrompt().includes('Suggest a better first line'));
  const card = lastReply().locator('.ai-edit-block');
  assert.equal(await card.count(), 1);
  assert.equal(await card.locator('.ai-edit-file').textContent(), 'article.tex');
  const parts = await card.locator('.ai-edit-part').evaluateAll((ps) => ps.map((p) => [
    p.querySelector('.ai-code-head span').textContent, p.querySelector('pre code').textContent]));
  assert.deepEqual(parts, [['SEARCH', 'Hello'], ['REPLACE', REPLACE]]);
  assert.equal(await card.locator('.katex, strong').count(), 0, 'nothing inside the card is rendered');
  // The prose around it is still Markdown with mathematics, and no marker shows as prose.
  assert.equal(await lastReply().locator('.ai-msg-body > p .katex').count(), 1);
  assert.ok(!(await lastReply().locator('.ai-msg-body > p').allTextContents()).join(' ').includes('<<<'));

  const copy = card.locator('.ai-edit-part').nth(1).locator('.ai-code-copy');
  await copy.click();
  await page.waitForFunction((b) => b.textContent === 'Copied ✓', await copy.elementHandle());
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), REPLACE);
  assert.equal(fs.readFileSync(tex, 'utf8'), TEX, 'a suggestion writes nothing');
});

test('the look of an edit-block reply in both themes at the default window size', async () => {
  await lastReply().scrollIntoViewIfNeeded();
  await showTheme('light');
  await screenshot(page, 'chat-edit-block-light');
  const light = await page.$eval('.ai-edit-block', (e) => getComputedStyle(e).backgroundColor);
  await showTheme('dark');
  await screenshot(page, 'chat-edit-block-dark');
  const dark = await page.$eval('.ai-edit-block', (e) => getComputedStyle(e).backgroundColor);
  assert.notEqual(light, dark);
  // The card fits its message: nothing of it runs past the chat pane.
  const fit = await page.evaluate(() => {
    const card = document.querySelector('.ai-edit-block').getBoundingClientRect();
    const pane = document.getElementById('aiChatMessages').getBoundingClientRect();
    return card.left >= pane.left && card.right <= pane.right + 1;
  });
  assert.ok(fit);
  await showTheme('light');
});

test('"Propose for review" stores the edit as a proposal and the proposals dialog accepts it', async () => {
  await lastReply().locator('.ai-edit-propose').click();
  await page.waitForSelector('#proposalsModal.visible .proposal-item');
  const item = page.locator('#proposalsModal .proposal-item').first();
  assert.match(await item.textContent(), /article\.tex/);
  const added = await item.locator('.diff-add').allTextContents();
  const removed = await item.locator('.diff-del').allTextContents();
  assert.ok(added.some((l) => l.includes(REPLACE)), JSON.stringify(added));
  assert.ok(removed.some((l) => l.trim() === '-Hello'), JSON.stringify(removed));
  await item.locator('button', { hasText: 'Accept' }).click();
  await page.waitForFunction(() => document.querySelector('#proposalsModal .proposal-item')?.textContent.includes('accepted'));
  assert.equal(fs.readFileSync(tex, 'utf8'), TEX.replace('Hello', REPLACE));
  const snaps = (await rig.host.callTool('list_tex_snapshots', { path: pdf, relPath: 'article.tex' })).structuredContent.snapshots;
  assert.equal(snaps[0].reason, 'before_proposal');
  await page.click('#btnCloseProposalsModal');

  // The same block once more: it no longer matches, and says so rather than proposing.
  await lastReply().locator('.ai-edit-propose').click();
  await page.waitForFunction(() => document.getElementById('statusPill')?.textContent.includes('no longer matches article.tex'));
  assert.equal(await page.isVisible('#proposalsModal.visible'), false);
});

test('AI Edit: a block that does not match stays in the reply, named with its reason', async () => {
  await page.selectOption('#workspaceModeSelect', 'ai_auto');
  const before = fs.readFileSync(tex, 'utf8');
  mock.script({ text: 'Fixed it.\n\n<<<FILE: article.tex>>>\n<<<SEARCH>>>\nNot in the file\n<<<REPLACE>>>\n$z$\n<<<END>>>' });
  await sendText('Fix the first line');
  await jobDone();
  const reply = lastReply();
  assert.equal(await reply.evaluate((r) => r.classList.contains('error')), false, 'not an error: the reply is kept');
  assert.equal(await reply.locator('.ai-edit-block').count(), 1);
  assert.equal(await reply.locator('.ai-edit-part pre code').nth(0).textContent(), 'Not in the file');
  assert.match(await reply.textContent(), /Not applied: SEARCH snippet did not match in article\.tex/);
  assert.match(await reply.locator('.ai-msg-summary').textContent(), /1 edit\(s\) not applied/);
  assert.equal(fs.readFileSync(tex, 'utf8'), before);
});

test('a formula asking for a huge size does not widen the chat', async () => {
  mock.script({ text: 'A wide rule: $\\rule{99999em}{99999em}$ and $$\\kern99999em x$$' });
  await sendText('Draw a rule');
  await jobDone();
  const sizes = await page.evaluate(() => {
    const list = document.getElementById('aiChatMessages');
    const rule = [...document.querySelectorAll('.ai-msg.assistant .rule')].at(-1).getBoundingClientRect();
    return { over: list.scrollWidth - list.clientWidth, rule: Math.max(rule.width, rule.height), pane: list.clientWidth };
  });
  assert.ok(sizes.over <= 2, JSON.stringify(sizes));
  assert.ok(sizes.rule < 600, JSON.stringify(sizes));
  assert.deepEqual(rig.consoleErrors.filter((e) => !/favicon/.test(e)), []);
});

// The end of a turn that changed the source: the back end recompiled, and the reader and the
// editor take the project in again (the chat asks neither; they follow the turn's end).
test('AI Edit: a block that applies is shown again by the reader and the editor', async () => {
  await page.selectOption('#workspaceModeSelect', 'ai_auto');
  // The body's one line as the earlier tests left it.
  const line = fs.readFileSync(tex, 'utf8').split('\n')[2];
  mock.script({ text: `Done.\n\n<<<FILE: article.tex>>>\n<<<SEARCH>>>\n${line}\n<<<REPLACE>>>\nHi there\n<<<END>>>` });
  await sendText('Change the greeting');
  await jobDone();
  assert.match(fs.readFileSync(tex, 'utf8'), /Hi there/);
  // The recompiled PDF holds the one page of the new source, with its new text.
  await waitForDocument(page, 'article.pdf', 1);
  await page.waitForFunction(() => /Hi there/.test(document.querySelector('.page-shell .textLayer')?.textContent || ''), null, { timeout: 20000 });
  await page.waitForFunction(() => /Hi there/.test(document.querySelector('#editorPane .cm-content')?.textContent || ''), null, { timeout: 20000 });
});
