// The end of a chat turn: the chat announces one projectChanged, and each area that shows the
// project takes in its own part of it (comments, the workspace's lists, the editor's files,
// the reader's PDF), asking the back end itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom(`<!doctype html><html><body><div id="statusPill"></div><div id="viewerWrap"><div id="pagesColumn"></div></div>
<aside id="sidebar"><div id="panelFiles"></div></aside><div id="aiChatPane"><div id="aiChatMessages"></div></div>
</body></html>`);
const toolCalls = [];
let jobAnswer = null;
let historyAnswer = {};
installFakeShell({
  dispatch_tool: ({ name, arguments: args }) => {
    toolCalls.push(name);
    if (name === 'get_standalone_ai_job') return { structuredContent: jobAnswer };
    if (name === 'get_ai_chat_history') return { structuredContent: historyAnswer };
    if (name === 'refresh_workspace_folder') {
      return { structuredContent: { pdfs: [{ path: '/w/main.pdf', name: 'main.pdf' }], workspaceTexFiles: [{ relPath: 'main.tex' }, { relPath: 'new.tex' }] } };
    }
    return { structuredContent: {} };
  },
});
for (const area of ['reader', 'editor', 'comments', 'chat']) await import(webModule(`${area}/index.js`));
await import(webModule('workspace/open_close.js'));
const { state } = await import(webModule('frame/state.js'));
const { on, EVENTS } = await import(webModule('frame/events.js'));
const turns = await import(webModule('chat/turns.js'));

const announced = [];
on(EVENTS.projectChanged, (d) => announced.push(d));
const reloads = [];
on(EVENTS.documentClosing, (d) => reloads.push(d));
const settle = () => new Promise((r) => setTimeout(r, 30));

test('a finished turn is one projectChanged, and each area follows it', async () => {
  const cases = [
    // [name, changed files, the recompile's result in the job, the areas' tool calls, PDF reloaded]
    ['a turn that changed a file', ['main.tex'], true, ['list_annotations', 'refresh_workspace_folder', 'get_workspace_state'], true],
    ['a turn whose recompile failed', ['main.tex'], false, ['list_annotations', 'refresh_workspace_folder', 'get_workspace_state'], true],
    ['a turn that changed nothing', [], null, ['list_annotations', 'refresh_workspace_folder'], false],
  ];
  for (const [name, changedFiles, compileOk, calls, reloaded] of cases) {
    Object.assign(state, {
      path: '/w/main.pdf', workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, pdfs: [],
      activeAiThreadId: 't1', aiJobsByThread: { t1: { threadId: 't1', status: 'running' } },
    });
    state.editor.projectRoot = '/w';
    announced.length = 0;
    reloads.length = 0;
    jobAnswer = { jobsByThread: { t1: { threadId: 't1', status: 'done', changedFiles, compileOk, replyText: 'ok' } } };
    await turns.pollTick();
    await settle();
    assert.deepEqual(announced, [{ changedFiles, compileOk, threadId: 't1' }], name);
    const after = toolCalls.splice(0);
    for (const call of calls) assert.ok(after.includes(call), `${name}: ${call} in ${after}`);
    if (!reloaded) assert.ok(!after.includes('get_workspace_state'), `${name}: the editor asks nothing`);
    assert.deepEqual(state.pdfs.map((p) => p.path), ['/w/main.pdf'], name);
    assert.deepEqual(state.workspaceFolder.texFiles.map((f) => f.relPath), ['main.tex', 'new.tex'], name);
    assert.deepEqual(reloads.map((r) => [r.path, r.sameDocument]), reloaded ? [['/w/main.pdf', true]] : [], name);
  }
});

// A turn whose message could not be saved ends "error" and keeps its reply in the job: the
// reloaded conversation lacks it, so the pane shows the reply and the error in its place, and
// the files the turn wrote reach the other areas as on "done".
test('a turn whose message was not saved shows its reply and the failure', async () => {
  const { STOPPED_TEXT } = await import(webModule('frame/job_text.js'));
  const user = { role: 'user', text: 'fix it' };
  const notSaved = 'Could not save the reply in the conversation: File too large';
  const cases = [
    // [name, the conversation as reloaded, the ended job, the messages added, projectChanged]
    ['a reply not saved', [user],
      { status: 'error', error: notSaved, replyText: 'the reply', summaryShort: 'AI (G) edited main.tex & recompiled ✓', changedFiles: ['main.tex'], compileOk: true },
      [{ text: 'the reply', changedFiles: ['main.tex'] }, { isError: true, text: `⚠ ${notSaved}` }], true],
    ['a failure not saved', [user], { status: 'error', error: `boom\n\n${notSaved}` },
      [{ isError: true, text: `⚠ boom\n\n${notSaved}` }], false],
    ['a failure saved', [user, { role: 'assistant', isError: true, text: '⚠ boom' }], { status: 'error', error: 'boom' }, [], false],
    ['a stop', [user], { status: 'error', error: STOPPED_TEXT }, [], false],
  ];
  for (const [name, messages, ended, added, changed] of cases) {
    const job = { threadId: 't1', changedFiles: [], compileOk: null, replyText: '', summaryShort: '', ...ended };
    Object.assign(state, {
      path: '/w/main.pdf', workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, pdfs: [],
      activeAiThreadId: 't1', aiJobsByThread: { t1: { threadId: 't1', status: 'running' } },
    });
    announced.length = 0;
    jobAnswer = { jobsByThread: { t1: job } };
    historyAnswer = { threadId: 't1', messages, threads: [{ id: 't1', title: 'T' }], job: { ...job, jobsByThread: { t1: job } } };
    await turns.pollTick();
    await settle();
    const tail = state.aiChatMessages.slice(messages.length);
    assert.deepEqual(state.aiChatMessages.slice(0, messages.length), messages, name);
    assert.deepEqual(tail.map((m) => ({ ...(m.isError ? { isError: true } : { changedFiles: m.changedFiles }), text: m.text })), added, name);
    const shown = document.getElementById('aiChatMessages').textContent;
    for (const m of added) assert.ok(shown.includes(m.text), `${name}: ${m.text} not in ${shown}`);
    assert.deepEqual(announced.map((d) => d.changedFiles), changed ? [['main.tex']] : [], name);
    toolCalls.length = 0;
  }
  historyAnswer = {};
});
