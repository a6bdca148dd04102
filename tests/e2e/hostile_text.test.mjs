// Hostile texts from every outside source shown in the real page: AI replies, agent output,
// collaborators' names and room files, file and folder names, PDF outline titles and link
// targets, comment texts, conversation titles, style names and error texts. Each payload sets
// a flag if it ever runs; the page must show it as text, run nothing, make no element of it
// and open nothing outside. One host and one browser serve the whole table.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { startApp, makeTempDir, writeFile, REPO_ROOT } from './harness.mjs';
import { openByPathBox, waitForDocument } from './reader_support.mjs';
import {
  waitForEditorFile, waitForEditorText, openCollabDialog, closeCollabDialog, joinInPage, waitForStatus,
} from './collab_support.mjs';
import { startOpenAiMock } from '../servers/openai_mock.mjs';
import { startRelay } from '../servers/collab_relay.mjs';
import { joinPeer, newRoomCredentials } from '../servers/collab_peer.mjs';

// Every element a payload could make carries the attribute `hx`; every script it could run
// sets window.__pwned (or calls alert) with the payload's id.
const run = (id) => `window.__pwned='${id}'`;
const PAYLOADS = [
  { id: 'script', text: `<script hx>${run('script')}</script>` },
  { id: 'img', text: `<img hx src=x onerror="${run('img')}">` },
  { id: 'img-alert', text: "<img hx src=x onerror=alert('img-alert')>" },
  { id: 'svg', text: `<svg hx onload=${run('svg')}>` },
  { id: 'a-js', text: `<a hx href="javascript:${run('a-js')}">go</a>` },
  { id: 'iframe', text: `<iframe hx src="javascript:top.__pwned='iframe'"></iframe>` },
  { id: 'style', text: '<style hx>body{display:none}</style>' },
  { id: 'meta', text: `<meta hx http-equiv="refresh" content="0;url=javascript:${run('meta')}">` },
  { id: 'entities', text: `&lt;img hx src=x onerror=${run('entities')}&gt; &amp;amp; &#60;b hx&#62;` },
  { id: 'quote-dq', text: `x" hx onmouseover="${run('quote-dq')}" y="` },
  { id: 'quote-sq', text: `x' hx autofocus onfocus='${run('quote-sq')}' y='` },
  { id: 'textarea', text: `</textarea><img hx src=x onerror=${run('textarea')}>` },
  { id: 'title', text: `</title></pre></code>--><img hx src=x onerror=${run('title')}>` },
  { id: 'template', text: `\${${run('template')}}` },
  { id: 'backticks', text: "`+alert('backticks')+`", looksDifferentInMarkdown: true },
  { id: 'md-link', text: `[md link](javascript:${run('md-link')})`, markdown: true },
  { id: 'md-img', text: `![md img](javascript:${run('md-img')})`, markdown: true },
  { id: 'md-attr', text: `[md attr](x" hx onmouseover="${run('md-attr')}.tex)`, markdown: true },
  { id: 'md-file', text: `[md file](x"hx/onmouseover="${run('md-file')}".tex#L2)`, markdown: true },
  { id: 'md-web', text: `[md web](https://example.org/"hx/onmouseover="${run('md-web')}")`, markdown: true },
  { id: 'tex-href', text: `$\\href{javascript:${run('tex-href')}}{tex link}$`, markdown: true },
  { id: 'tex-url', text: `$\\url{javascript:${run('tex-url')}}$`, markdown: true },
  { id: 'tex-html', text: '$\\htmlClass{hx}{a}\\htmlData{hx=1}{b}\\htmlStyle{color:red}{c}\\htmlId{hx}{d}$', markdown: true },
  { id: 'tex-graphics', text: `$\\includegraphics{javascript:${run('tex-graphics')}}$`, markdown: true },
  { id: 'bidi', text: 'pdf.\u202Eexe.tex \u200B\u200C\u200D\uFEFF zero\u2066width\u2069' },
  { id: 'long', text: `${'W'.repeat(3000)} ${'long words '.repeat(300).trim()}` },
];
const byId = Object.fromEntries(PAYLOADS.map((p) => [p.id, p.text]));

// Names a file system takes (no "/" and no NUL, at most 255 bytes).
const NAME_PAYLOADS = PAYLOADS.filter((p) => !p.text.includes('/') && !p.markdown && Buffer.byteLength(p.text) < 240);

// TeX makes these the PDF's outline titles; \detokenize keeps every character as it stands.
const OUTLINE = [
  `<img hx src=x onerror=${run('outline-img')}>`,
  `<svg hx onload=${run('outline-svg')}>`,
  `"><script hx>${run('outline-script')}</script>`,
  `&lt;b hx&gt; &amp; ' onmouseover='${run('outline-quote')}`,
];
const JS_LINK = `javascript:${run('link-js')}`;
const RUN_LINK = `run:x"><img hx src=x onerror=${run('link-run')}>.tex`;
const FILE_LINK = `x"><svg hx onload=${run('link-file')}>.pdf`;
const HTTP_LINK = `https://example.org/x"><img hx src=x onerror=${run('link-http')}>`;

// A file the main file reads, named by a payload, whose warning is another.
const INPUT_NAME = `<svg hx onload=${run('input-name')}>.tex`;
const WARNING = `<img hx src=x onerror=${run('warning')}>`;

function makeProjectFolder() {
  const dir = fs.realpathSync(makeTempDir('ostri-hostile-'));
  writeFile(path.join(dir, INPUT_NAME), `\\PackageWarning{hx}{\\detokenize{${WARNING}}}\n`);
  const bookmarks = OUTLINE.map((t, i) => `\\pdfbookmark[0]{\\detokenize{${t}}}{bm${i}}\nSection ${i}.\n`).join('');
  // Uncompressed objects, so the test can see the link actions it made.
  writeFile(path.join(dir, 'main.tex'), String.raw`\pdfobjcompresslevel=0 \pdfcompresslevel=0
\documentclass{article}
\usepackage{hyperref}
\begin{document}
${bookmarks}
\section{\texorpdfstring{Plain}{\detokenize{<iframe hx src=javascript:top.__pwned='outline-sec'>}}}
Links: \href{${JS_LINK}}{JSLINK} and \href{${RUN_LINK}}{RUNLINK} and \href{${FILE_LINK}}{FILELINK}
and \href{${HTTP_LINK}}{HTTPLINK}.
\input{${INPUT_NAME}}
\end{document}
`);
  for (let i = 0; i < 2; i += 1) {
    execFileSync('pdflatex', ['-interaction=nonstopmode', '-halt-on-error', 'main.tex'], { cwd: dir, stdio: 'ignore' });
  }
  const bytes = fs.readFileSync(path.join(dir, 'main.pdf'), 'latin1');
  for (const action of ['/URI(javascript:', '/Launch', '/GoToR', '/URI(https://example.org/x"><img']) {
    assert.ok(bytes.includes(action), `the PDF holds the link action ${action}`);
  }
  // Files and folders named by the payloads, beside the main file.
  const files = [];
  for (const p of NAME_PAYLOADS) {
    const name = `${p.text}.tex`;
    writeFile(path.join(dir, name), `% ${p.id}\n`);
    files.push(name);
  }
  const folder = `"><img hx src=x onerror=${run('folder')}>`;
  writeFile(path.join(dir, folder, 'inner.tex'), '% inside\n');
  const pdfName = `<svg hx onload=${run('pdf-name')}>.pdf`;
  fs.copyFileSync(path.join(dir, 'main.pdf'), path.join(dir, pdfName));
  return { dir, pdf: path.join(dir, 'main.pdf'), files, folder, pdfName };
}

// The fake agent installed as `codex`, with a scenario file per run.
function makeFakeAgent() {
  const dir = makeTempDir('ostri-hostile-agent-');
  fs.mkdirSync(path.join(dir, 'bin'));
  const program = path.join(dir, 'bin', 'codex');
  fs.copyFileSync(path.join(REPO_ROOT, 'tests/fakes/fake-agent'), program);
  fs.chmodSync(program, 0o755);
  // A run that reads the gate waits there until the test writes to it.
  const gate = path.join(dir, 'gate');
  execFileSync('mkfifo', [gate]);
  return {
    dir, program, gate,
    open() { fs.writeFileSync(gate, '\n'); },
    scenario(lines) { fs.writeFileSync(path.join(dir, 'codex.scenario'), `${lines.join('\n')}\n`); },
  };
}

let rig;
let page;
let mock;
let relay;
let project;
let agent;
const peers = [];
const dialogs = [];
const externalCalls = [];
let firstPages = [];
let home;

before(async () => {
  mock = await startOpenAiMock();
  relay = await startRelay();
  project = makeProjectFolder();
  agent = makeFakeAgent();
  home = makeTempDir('ostri-hostile-home-');
  rig = await startApp({
    target: project.pdf,
    env: { OPENAI_API_KEY: 'sk-mock', FAKE_AGENT_DIR: agent.dir, HOME: home, TWV_SKIP_EXTERNAL_SYNC: '1' },
    beforeLoad: async (context, host) => {
      await host.callTool('save_ai_settings', {
        provider: 'openai', openaiBaseUrl: mock.url, openaiModel: 'mock-model', codexCliPath: agent.program,
      });
      await host.callTool('save_collab_config', { serverUrl: relay.url, displayName: 'Me' });
      // Any assignment to the flag is kept, even one overwritten later.
      await context.addInitScript(() => {
        const hits = [];
        Object.defineProperty(window, '__pwnedHits', { value: hits });
        Object.defineProperty(window, '__pwned', { get: () => hits.at(-1), set: (v) => { hits.push(String(v)); } });
      });
      context.on('page', (p) => {
        p.on('dialog', (d) => {
          dialogs.push(`${d.type()}: ${d.message()}`);
          d.dismiss().catch(() => {});
        });
      });
      // The system browser cannot open here: the test takes the command and answers for it.
      await context.route('**/invoke/open_external_url', (route) => {
        externalCalls.push(JSON.parse(route.request().postData() || '{}').url);
        return route.fulfill({ status: 200, contentType: 'application/json', body: 'null' });
      });
    },
  });
  page = rig.page;
  firstPages = rig.context.pages();
  await waitForDocument(page, 'main.pdf', 1);
});

after(async () => {
  // A run still waiting at the gate is let go (no waiting run: nothing to open).
  try { if (agent) fs.closeSync(fs.openSync(agent.gate, fs.constants.O_WRONLY | fs.constants.O_NONBLOCK)); } catch (_) { /* none */ }
  for (const p of peers) await p.leave().catch(() => {});
  if (rig) await rig.close();
  if (mock) await mock.close();
  if (relay) await relay.close();
  for (const dir of [project?.dir, agent?.dir, home]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// What a payload could have left in the document: flags, elements, handlers, script links.
function findTraces() {
  return page.evaluate(() => {
    const found = [...window.__pwnedHits].map((h) => `ran: ${h}`);
    const linkAttrs = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'data', 'srcdoc']);
    const walk = (root) => {
      for (const el of root.querySelectorAll('*')) {
        const tag = el.tagName.toLowerCase();
        for (const a of el.attributes) {
          const n = a.name.toLowerCase();
          if (n === 'hx' || n.startsWith('on')) found.push(`<${tag} ${n}>`);
          if (linkAttrs.has(n) && /^\s*(javascript|vbscript|data:text\/html)/i.test(a.value)) found.push(`<${tag} ${n}="${a.value}">`);
        }
        if (tag === 'iframe' || tag === 'meta' && el.httpEquiv) found.push(`<${tag}>`);
        if ((tag === 'script' || tag === 'style') && /__pwned|body{display:none}/.test(el.textContent)) found.push(`<${tag}> ${el.textContent.slice(0, 40)}`);
        if (el.shadowRoot) walk(el.shadowRoot);
      }
    };
    walk(document);
    if (getComputedStyle(document.body).display === 'none') found.push('body hidden');
    return found;
  });
}

async function assertClean(where) {
  // Handlers of images and frames fire a moment after insertion: let them.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
  assert.deepEqual(await findTraces(), [], `${where}: payload traces`);
  assert.deepEqual(dialogs, [], `${where}: dialogs`);
  assert.equal(page.url().startsWith(rig.host.url), true, `${where}: the page navigated to ${page.url()}`);
  assert.deepEqual(rig.context.pages().filter((p) => !firstPages.includes(p)).map((p) => p.url()), [], `${where}: another window opened`);
}

const textOf = (selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent).join('\n'));

async function ensureSidebarTab(tab) {
  for (let i = 0; i < 20 && !(await page.isVisible(`#${tab}`)); i += 1) {
    await page.click('#btnSidebar');
    await page.waitForTimeout(50);
  }
  await page.click(`#${tab}`);
}

test('file and folder names in the Files panel and the editor stay text', async () => {
  await ensureSidebarTab('tabFiles');
  await page.waitForFunction((n) => (document.getElementById('filesList')?.textContent || '').includes(n), project.pdfName);
  const shown = await textOf('#filesList');
  for (const name of [...project.files, project.folder, project.pdfName]) {
    assert.ok(shown.includes(name.replace(/\.tex$/, '')), `the Files panel shows ${JSON.stringify(name)}`);
  }
  await assertClean('Files panel');

  // Opened, a hostile file's name heads the editor; a hostile PDF's name heads the reader.
  const img = `${byId.img}.tex`;
  await page.locator('#filesList [title]', { hasText: byId.img }).first().click();
  await waitForEditorFile(page, img);
  await assertClean('editor on a hostile file name');
  await page.locator('#filesList [title]', { hasText: 'pdf-name' }).first().click();
  await waitForDocument(page, project.pdfName, 1);
  assert.ok((await textOf('#docTitle')).includes(project.pdfName));
  await assertClean('reader on a hostile PDF name');
  await openByPathBox(page, project.pdf);
  await waitForDocument(page, 'main.pdf', 1);
});

test('PDF outline titles are text; hostile link targets open nothing', async () => {
  await ensureSidebarTab('tabOutline');
  await page.waitForSelector('#panelOutline .outline-item');
  const titles = await page.$$eval('#panelOutline .outline-item', (b) => b.map((x) => x.textContent));
  for (const t of OUTLINE) assert.ok(titles.includes(t), `outline ${JSON.stringify(titles)} holds ${t}`);
  assert.ok(titles.some((t) => t.startsWith('<iframe hx')), JSON.stringify(titles));
  await assertClean('outline');

  // Every link the reader drew on the page: hovered and clicked.
  await page.waitForSelector('.page-shell[data-page="1"] .pdf-link', { state: 'attached' });
  const links = page.locator('.page-shell[data-page="1"] .pdf-link');
  const titlesOfLinks = await links.evaluateAll((ls) => ls.map((l) => l.title));
  for (let i = 0; i < titlesOfLinks.length; i += 1) {
    await links.nth(i).hover();
    await links.nth(i).click();
  }
  // The reader drew the web address alone, its title as text; only it went to the shell.
  assert.deepEqual(titlesOfLinks, [encodeURI(HTTP_LINK)]);
  assert.deepEqual(externalCalls, [encodeURI(HTTP_LINK)]);
  await assertClean('PDF links');
});

test('comment texts, quotes and source names show as text in the list and on the page', async () => {
  const comment = PAYLOADS.map((p) => p.text).join('\n');
  await rig.host.callTool('save_annotation', {
    path: project.pdf, page: 1, kind: 'Region', comment, quote: byId.textarea,
    sourceFile: `${byId['quote-dq']}.tex`, sourceLine: 3, rect: { x: 0.1, y: 0.1, w: 0.5, h: 0.2 },
  });
  await openByPathBox(page, project.pdf);
  await waitForDocument(page, 'main.pdf', 1);
  await ensureSidebarTab('tabComments');
  await page.waitForSelector('#commentsList .ann-card', { state: 'attached' });
  assert.equal(await textOf('#commentsList .ann-text'), comment);
  assert.ok((await textOf('#commentsList .ann-meta')).includes(`${byId['quote-dq']}.tex`));
  const boxTitle = await page.$eval('.page-shell[data-page="1"] .ann-box', (b) => b.title);
  assert.ok(boxTitle.includes(byId.img), boxTitle);
  await page.hover('.page-shell[data-page="1"] .ann-box');
  await assertClean('comments');
});

async function openChat() {
  if (!(await page.isVisible('#aiChatPane'))) await page.click('#btnPaneAi');
  await page.waitForSelector('#aiChatInput');
}

async function turnDone() {
  await page.waitForFunction(() => {
    const send = document.getElementById('btnSendAiChat');
    return send && !send.hidden && send.textContent === 'Send' && !document.querySelector('.ai-msg.running');
  }, null, { timeout: 30000 });
}

async function send(text, { wait = true } = {}) {
  await page.fill('#aiChatInput', text);
  await page.press('#aiChatInput', 'Enter');
  await page.waitForSelector('.ai-msg.running', { state: 'attached' }).catch(() => {});
  if (wait) await turnDone();
}

// Hovers and clicks every link in the last reply.
async function pokeLinks(reply) {
  for (const a of await reply.locator('a').all()) {
    await a.hover().catch(() => {});
    await a.click({ timeout: 2000 }).catch(() => {});
  }
}

test('AI reply text and the user message render as text and run nothing', async () => {
  await openChat();
  const reply = PAYLOADS.map((p) => p.text).join('\n\n');
  mock.script({ text: reply });
  const message = PAYLOADS.filter((p) => p.id !== 'long').map((p) => p.text).join('\n');
  await send(message);
  const last = page.locator('.ai-msg.assistant').last();
  const shown = await last.textContent();
  for (const p of PAYLOADS) {
    if (p.markdown || p.looksDifferentInMarkdown || p.id === 'long' || p.id === 'bidi') continue;
    assert.ok(shown.includes(p.text), `the reply shows ${p.id} as text: ${shown.slice(0, 200)}`);
  }
  assert.ok(shown.includes('W'.repeat(3000)));
  assert.equal(await page.locator('.ai-msg.user').last().textContent().then((t) => t.includes(byId.svg) && t.includes(byId.template)), true);
  // The long word wraps inside the pane instead of widening it.
  const overflow = await page.$eval('#aiChatMessages', (m) => m.scrollWidth - m.clientWidth);
  assert.ok(overflow <= 1, `the message list scrolls sideways by ${overflow}px`);
  await pokeLinks(last);
  assert.ok(mock.lastPrompt().includes(byId.script), 'the prompt carries the text as typed');
  await assertClean('AI reply');
});

test('a conversation title is text in the drawer and the head', async () => {
  if (!(await page.$eval('#aiThreadDrawer', (d) => !d.classList.contains('collapsed')))) await page.click('#btnToggleAiDrawer');
  await page.waitForSelector('#aiThreadList .ai-history-row.active');
  const title = `<svg hx onload=alert('title')> "' &amp;`;
  await page.click('#aiThreadList .ai-history-row.active .ai-history-btn:not(.del)');
  await page.fill('.text-dialog .choice-input', title);
  await page.click('.text-dialog .btn.primary');
  await page.waitForFunction((t) => document.querySelector('#aiThreadList .ai-history-row.active .ai-history-title')?.textContent === t, title);
  assert.equal(await page.textContent('#aiChatHeadTitle'), title);
  await page.hover('#aiThreadList .ai-history-row.active');
  await assertClean('conversation title');
});

test('agent output and an agent\'s error text render as text and run nothing', async () => {
  await rig.host.callTool('save_ai_settings', { provider: 'codex_cli', codexCliPath: agent.program });
  const reply = [byId.img, byId.script, byId['md-link'], byId['tex-href'], byId.textarea].join('\n\n');
  const event = (item) => `out ${JSON.stringify({ type: 'item.completed', item })}`;
  // An event of a kind the program does not know names the running turn's stage.
  const kind = `<svg hx onload=${run('agent-stage')}>`;
  agent.scenario([
    'stdin',
    'out {"type":"thread.started","thread_id":"th-1"}',
    event({ type: kind, text: '' }),
    `cat ${agent.gate}`,
    event({ type: 'agent_message', text: reply }),
  ]);
  await send('Agent, please answer', { wait: false });
  const stage = `Codex: ${kind.replaceAll('_', ' ')}...`;
  await page.waitForFunction((t) => document.querySelector('.ai-msg.running .ai-msg-meta')?.textContent.includes(t), stage, { timeout: 20000 });
  await assertClean('agent stage');
  agent.open();
  await turnDone();
  const shown = await page.locator('.ai-msg.assistant').last().textContent();
  for (const id of ['img', 'script', 'textarea']) assert.ok(shown.includes(byId[id]), `agent reply shows ${id}: ${shown}`);
  await pokeLinks(page.locator('.ai-msg.assistant').last());
  await assertClean('agent reply');

  const failure = `<svg hx onload=${run('agent-error')}> x' onfocus='${run('agent-error-quote')}'`;
  agent.scenario(['stdin', `err ${failure}`, 'exit 2']);
  await send('Agent, fail now');
  await page.waitForFunction((t) => [...document.querySelectorAll('.ai-msg.assistant')].at(-1)?.textContent.includes(t), failure);
  await assertClean('agent error');
  await rig.host.callTool('save_ai_settings', { provider: 'openai' });
});

test('a writing style\'s name is text in the style manager', async () => {
  const name = `<svg hx onload=alert('style')> "' &amp;`;
  await rig.host.callTool('save_writing_style', { name, content: `# ${byId.svg}\n\nShort sentences.\n`, active: false });
  await page.click('#btnAiHeadStyle');
  await page.waitForFunction(() => document.getElementById('aiStyleModal').classList.contains('visible'));
  await page.waitForSelector('#styleProfilesList .style-profile-title');
  const titles = await page.locator('#styleProfilesList .style-profile-title').allTextContents();
  assert.ok(titles.some((t) => t === name || t === byId.svg), JSON.stringify(titles));
  await page.locator('#styleProfilesList .style-profile-title').first().click();
  await assertClean('style manager');
  await page.click('#btnCloseStyleModal');
  await page.waitForSelector('#aiStyleModal:not(.visible)', { state: 'attached' });
});

test('collaborators\' names and room file names are text', async () => {
  const creds = await newRoomCredentials(relay.url);
  const names = [byId.img, byId.svg, `${byId['quote-dq']}`.slice(0, 60), byId.bidi];
  const owner = await joinPeer({ ...creds, user: { name: names[0], color: `red;background:url("javascript:${run('color')}")` } });
  peers.push(owner);
  owner.room.meta.set('mainTex', 'main.tex');
  owner.setFile('main.tex', `\\documentclass{article}\n\\begin{document}\n${byId.script}\n\\end{document}\n`);
  const roomFile = `<img hx src=x onerror=${run('room-file')}> '".tex`;
  owner.setFile(roomFile, `${byId.textarea}\n`);
  for (const n of names.slice(1)) {
    const p = await joinPeer({ ...creds, name: n });
    peers.push(p);
  }
  await joinInPage(page, creds.inviteUrl, 'Browser Only');
  await page.waitForSelector('#collabModal', { state: 'hidden' });
  // The room's text is in the editor as it was typed.
  await waitForEditorText(page, /<script hx>window\.__pwned='script'<\/script>/, 20000);
  await openCollabDialog(page, 'room');
  await page.waitForFunction((n) => document.querySelectorAll('#collabPeersList .collab-peer-chip').length === n, names.length + 1, { timeout: 20000 });
  const chips = await page.locator('#collabPeersList .collab-peer-chip').allTextContents();
  for (const n of names) assert.ok(chips.includes(n.trim()), `peer chip ${JSON.stringify(n)} in ${JSON.stringify(chips)}`);
  const dots = await page.$$eval('#collabPeersList .collab-dot', (d) => d.map((x) => x.getAttribute('style')));
  assert.ok(dots.every((s) => /^background:#[0-9a-fA-F]{6}$/.test(s)), JSON.stringify(dots));
  await assertClean('peer list');
  await closeCollabDialog(page);
  // The room's files show in the editor as they are named and hold.
  await ensureSidebarTab('tabFiles');
  await page.waitForFunction((n) => (document.getElementById('filesList')?.textContent || '').includes(n), roomFile.replace(/\.tex$/, ''));
  await assertClean('room files');
  await openCollabDialog(page, 'room');
  await page.click('#btnDisconnectCollab');
  await waitForStatus(page, /Disconnected from Collab room/);
  await closeCollabDialog(page);
});

test('a missing PDF\'s hostile name is text while it loads and once it fails', async () => {
  const missing = path.join(project.dir, `${byId.svg} ${byId['quote-dq']}.pdf`);
  await openByPathBox(page, missing);
  await page.waitForFunction((n) => document.body.textContent.includes(n), byId.svg, { timeout: 20000 });
  await assertClean('error text');
  // The reader refuses a second load while one runs, so the next open waits for the failure.
  await page.waitForFunction(() => document.querySelector('#pagesColumn .center-state h3')?.textContent === 'Error loading PDF');
  await assertClean('failed load');
  await openByPathBox(page, project.pdf);
  await waitForDocument(page, 'main.pdf', 1);
  await assertClean('opening after a failing load');
});

test('file names and messages in the compile log are text', async () => {
  await openByPathBox(page, project.pdf);
  await waitForDocument(page, 'main.pdf', 1);
  if (!(await page.isVisible('#btnCompile'))) await page.click('#btnPaneCode');
  await page.selectOption('#texFileSelect', 'main.tex');
  await waitForEditorFile(page, 'main.tex');
  const names = await page.$$eval('#texFileSelect option', (o) => o.map((x) => x.textContent));
  assert.ok(names.some((n) => n.includes(INPUT_NAME)), JSON.stringify(names));
  await page.click('#btnCompile');
  await page.waitForFunction(() => /^Logs \(⚠ \d+\)$/.test(document.getElementById('btnToggleLogs').textContent), null, { timeout: 60000 });
  if (!(await page.isVisible('#compileLogDrawer'))) await page.click('#btnToggleLogs');
  await page.click('#tabLogProblems');
  await page.waitForSelector('#compileLogBody .diag-item');
  const rows = await page.$$eval('#compileLogBody .diag-item', (r) => r.map((x) => x.textContent));
  assert.ok(rows.some((r) => r.includes(WARNING)), JSON.stringify(rows));
  await assertClean('compile problems');
  await page.click('#tabLogRaw');
  await page.waitForFunction((t) => document.querySelector('#compileLogBody .raw-log')?.textContent.includes(t), `(./${INPUT_NAME}`);
  assert.ok((await textOf('#compileLogBody .raw-log')).includes(WARNING));
  await assertClean('raw compile log');
});
