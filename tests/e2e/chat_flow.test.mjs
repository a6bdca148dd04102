// The chat pane in a real browser against the real host, its turns answered by a loopback
// OpenAI-compatible mock: conversations in the drawer, a turn followed to its end, stopping,
// editing and resending, a quote and a note on a reply, comments sent from the Comments tab,
// hostile reply text, and the look in both themes.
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

const jobDone = () => waitForTurnEnd(page);
const sendText = (text) => sendChatText(page, text);

before(async () => {
  mock = await startOpenAiMock();
  dir = makeTempDir('chat-');
  pdf = makeArticle(dir);
  fs.writeFileSync(path.join(dir, 'article.tex'), '\\documentclass{article}\n\\begin{document}\nHello\n\\end{document}\n');
  rig = await startApp({
    env: { OPENAI_API_KEY: 'sk-mock' },
    beforeLoad: async (_ctx, host) => {
      await host.callTool('save_ai_settings', { provider: 'openai', openaiBaseUrl: mock.url, openaiModel: 'mock-model' });
    },
  });
  page = rig.page;
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'article.pdf', 5);
  if (!(await page.isVisible('#aiChatPane'))) await page.click('#btnPaneAi');
  // Chat and reader side by side, so the drawer stands docked beside the messages.
  if (await page.$eval('#btnPaneCode', (b) => b.classList.contains('active'))) await page.click('#btnPaneCode');
  await page.waitForSelector('#aiChatPane .ai-chat-empty');
});

after(async () => {
  if (rig) await rig.close();
  if (mock) await mock.close();
});

test('the drawer lists the project conversations; create, rename and delete', async () => {
  if (!(await page.$eval('#aiThreadDrawer', (d) => !d.classList.contains('collapsed')))) await page.click('#btnToggleAiDrawer');
  await page.waitForSelector('#aiThreadList .ai-history-row');
  assert.match(await page.textContent('#aiProjectBadge'), /📁 /);
  const before = await page.$$eval('#aiThreadList .ai-history-row', (r) => r.length);
  await page.click('#btnAiHeadNew');
  await page.waitForFunction((n) => document.querySelectorAll('#aiThreadList .ai-history-row').length === n + 1, before);
  assert.equal(await page.textContent('#statusPill'), 'Started new AI conversation');
  // The page's own dialog asks for the title, never the browser's prompt.
  let browserDialogs = 0;
  const onBrowserDialog = (d) => { browserDialogs += 1; d.dismiss(); };
  page.on('dialog', onBrowserDialog);
  await page.click('#aiThreadList .ai-history-row.active .ai-history-btn:not(.del)');
  await page.fill('.text-dialog .choice-input', '  Renamed chat  ');
  await page.press('.text-dialog .choice-input', 'Enter');
  page.off('dialog', onBrowserDialog);
  assert.equal(browserDialogs, 0);
  await page.waitForFunction(() => document.querySelector('#aiThreadList .ai-history-row.active .ai-history-title').textContent === 'Renamed chat');
  assert.equal(await page.textContent('#aiChatHeadTitle'), 'Renamed chat');
  // An empty conversation goes without a question.
  let asked = false;
  const onDialog = (d) => { asked = true; d.dismiss(); };
  page.on('dialog', onDialog);
  await page.click('#aiThreadList .ai-history-row.active .ai-history-btn.del');
  await page.waitForFunction((n) => document.querySelectorAll('#aiThreadList .ai-history-row').length === n, before);
  page.off('dialog', onDialog);
  assert.equal(asked, false);
  const stored = JSON.parse(fs.readFileSync(path.join(dir, '.tavrin/chats/index.json'), 'utf8'));
  assert.ok(!JSON.stringify(stored).includes('Renamed chat'));
});

test('a message runs as a turn, is followed to its end and shows the rendered reply', async () => {
  mock.script({ text: 'The area is $\\pi r^2$.\n\n$$\\int_0^1 x\\,dx$$\n\n- **one**\n- two', delayMs: 600 });
  await sendText('What is the area?');
  await page.waitForSelector('.ai-msg.running');
  assert.equal(await page.isVisible('#btnStopAiChat'), true);
  await jobDone();
  const reply = page.locator('.ai-msg.assistant').last();
  assert.equal(await reply.locator('.katex').count() >= 2, true);
  assert.equal(await reply.locator('.ai-math-block').count(), 1);
  assert.equal(await reply.locator('li strong').textContent(), 'one');
  assert.ok(mock.lastPrompt().includes('What is the area?'));
  assert.equal(mock.requests.at(-1).auth, 'Bearer sk-mock');
  assert.equal(await page.inputValue('#aiChatInput'), '');
  assert.match(await page.textContent('#aiChatStatusLabel'), /^2 msg$/);
});

test('Stop ends the running turn before the slow reply arrives; the composer comes back', async () => {
  mock.script({ text: 'slow answer', delayMs: 4000 });
  const asked = mock.requests.length;
  await sendText('Take your time');
  await page.waitForSelector('#btnStopAiChat:not([hidden])');
  // Stop while the provider holds the request: a stop before the call would leave the
  // scripted slow reply queued for the next test's turn.
  for (let i = 0; i < 200 && mock.requests.length === asked; i++) await new Promise((r) => setTimeout(r, 25));
  assert.ok(mock.requests.length > asked, 'the turn reached the provider');
  const t0 = Date.now();
  await page.click('#btnStopAiChat');
  assert.equal(await page.textContent('#btnStopAiChat'), 'Stopping...');
  await jobDone();
  assert.ok(Date.now() - t0 < 3500, 'the turn ended on the stop, not on the reply');
  assert.equal(await page.isVisible('#btnStopAiChat'), false);
  assert.equal(await page.textContent('#btnStopAiChat'), '■ Stop');
  assert.ok(!(await page.locator('.ai-msg.assistant').last().textContent()).includes('slow answer'));
});

test('editing an earlier message cuts the conversation there and sends the new text', async () => {
  const count = await page.$$eval('.ai-msg', (m) => m.length);
  assert.ok(count >= 4);
  mock.script({ text: 'Answer to the edited question' });
  await page.locator('.ai-msg.user .ai-msg-edit-btn').first().click();
  await page.fill('.ai-msg-edit-input', 'What is the volume?');
  await page.click('.ai-msg-edit-actions .btn.primary');
  await page.waitForFunction(() => document.querySelector('.ai-msg.assistant:last-child')?.textContent.includes('Answer to the edited question'), null, { timeout: 20000 });
  await jobDone();
  const users = await page.$$eval('.ai-msg.user .ai-msg-body', (b) => b.map((x) => x.textContent));
  assert.deepEqual(users, ['What is the volume?']);
  assert.ok(mock.lastPrompt().includes('What is the volume?'));
});

async function selectInLastReply(fromText, toText) {
  await page.evaluate(([a, b]) => {
    const body = [...document.querySelectorAll('.ai-msg.assistant .ai-msg-body.ai-md')].at(-1);
    const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
    let start = null;
    let end = null;
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!start && n.textContent.includes(a)) start = [n, n.textContent.indexOf(a)];
      if (n.textContent.includes(b)) end = [n, n.textContent.indexOf(b) + b.length];
    }
    const r = document.createRange();
    r.setStart(start[0], start[1]);
    r.setEnd(end[0], end[1]);
    const sel = getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  }, [fromText, toText]);
  const box = await page.locator('.ai-msg.assistant .ai-msg-body').last().boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.up();
  await page.waitForSelector('#aiSelToolbar.visible');
}

test('a quote and a note on a reply go out with the next message; the note is then sent', async () => {
  mock.script({ text: 'Half of $x^2$ is the answer here.' });
  await sendText('Integrate x');
  await jobDone();
  // From inside the formula: the whole formula is quoted as its TeX.
  await selectInLastReply('Half', 'answer');
  await page.click('#btnAiSelQuote');
  await page.waitForSelector('.ai-quote-chip');
  assert.equal(await page.getAttribute('.ai-quote-chip', 'title'), 'Half of $x^2$ is the answer');
  await selectInLastReply('answer', 'here');
  await page.click('#btnAiSelNote');
  await page.waitForSelector('#aiNotePopover.visible');
  await page.fill('#aiNotePopoverInput', 'Why half?');
  await page.keyboard.press('Control+Enter');
  await page.waitForSelector('.ai-reply-note-card:not(.sent)');
  assert.equal(await page.textContent('.ai-rn-badge'), 'Note • pending');
  assert.equal(await page.textContent('#aiAttachNotesLabel'), 'AI notes (1)');
  await sendText('Please explain');
  await page.waitForSelector('.ai-reply-note-card.sent', { timeout: 20000 });
  await jobDone();
  const prompt = mock.lastPrompt();
  assert.ok(prompt.includes('> [Quoted from previous AI reply]:\n> Half of $x^2$ is the answer'), prompt);
  assert.ok(prompt.includes('[Note on AI reply]\nExcerpt:\n> answer here\nUser note: Why half?'), prompt);
  assert.ok(prompt.includes('Please explain'));
  assert.equal(await page.$$eval('.ai-quote-chip', (c) => c.length), 0);
});

test('hostile reply text renders as text and runs nothing', async () => {
  mock.script({ text: '<img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>\n\n'
    + '[click](javascript:window.__pwned=3) [file](x"onmouseover="window.__pwned=4".tex) $\\href{javascript:window.__pwned=5}{m}$' });
  await sendText('Say something odd');
  await jobDone();
  const reply = page.locator('.ai-msg.assistant').last();
  assert.equal(await reply.locator('img, script').count(), 0);
  const shown = await reply.textContent();
  assert.ok(shown.includes('<img src=x onerror=') && shown.includes('<script>'), shown);
  for (const a of await reply.locator('a').all()) await a.hover();
  await reply.locator('a').first().click().catch(() => {});
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(page.url().startsWith(rig.host.url), true, page.url());
});

test('comments sent from the Comments tab arrive in the prompt', async () => {
  await rig.host.callTool('save_annotation', {
    path: pdf, page: 1, kind: 'Region', comment: 'Tighten this sentence', quote: 'Hello world', rect: [0.1, 0.1, 0.5, 0.2],
  });
  await page.evaluate(() => document.getElementById('tabComments')?.click());
  await page.click('#btnPaneAi');
  await page.click('#btnPaneAi');
  // The comments list follows the store when the document is opened again.
  await openByPathBox(page, pdf);
  await waitForDocument(page, 'article.pdf', 5);
  await page.click('#tabComments');
  await page.waitForSelector('#btnSidebarSendAll:not([disabled])');
  mock.script({ text: 'Done with the comment.' });
  await page.click('#btnSidebarSendAll');
  await page.waitForFunction(() => document.querySelector('.ai-msg.assistant:last-child')?.textContent.includes('Done with the comment.'), null, { timeout: 20000 });
  assert.ok(mock.lastPrompt().includes('Tighten this sentence'), mock.lastPrompt());
  const chips = await page.evaluate(() => [...[...document.querySelectorAll('.ai-msg.user')].at(-1).querySelectorAll('.ai-ann-chip')].map((x) => x.textContent));
  assert.ok(chips.some((t) => t.includes('p.1')), JSON.stringify(chips));
});

test('the pane in both themes', async () => {
  await page.click('#tabComments');
  await useTheme(page, 'light');
  await screenshot(page, 'chat-light');
  const bgLight = await page.$eval('.ai-chat-messages', (e) => getComputedStyle(e).backgroundColor);
  await useTheme(page, 'dark');
  await screenshot(page, 'chat-dark');
  const bg = await page.$eval('.ai-chat-messages', (e) => getComputedStyle(e).backgroundColor);
  assert.notEqual(bg, bgLight);
  assert.deepEqual(rig.consoleErrors.filter((e) => !/favicon/.test(e)), []);
});
