// A send whose message the back end could not write into the conversation: the page reloads
// the conversation on the send's answer and again at the turn's end, and the author's message
// is not in it; the job carries it (unsavedMessage), so the pane keeps showing it, once, with
// the failure when the turn's end could not write it either.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installFakeShell, webModule } from './frame_dom.mjs';

installDom(`<!doctype html><html><body><div id="statusPill"></div><div id="viewerWrap"><div id="pagesColumn"></div></div>
<aside id="sidebar"><div id="panelFiles"></div></aside><div id="aiChatPane"><div id="aiChatMessages"></div></div>
</body></html>`);
let sendAnswer = null;
let jobAnswer = null;
let historyAnswer = {};
installFakeShell({
  dispatch_tool: ({ name }) => {
    if (name === 'send_ai_chat') return { structuredContent: sendAnswer };
    if (name === 'get_standalone_ai_job') return { structuredContent: jobAnswer };
    if (name === 'get_ai_chat_history') return { structuredContent: historyAnswer };
    return { structuredContent: {} };
  },
});
for (const area of ['reader', 'editor', 'comments', 'chat']) await import(webModule(`${area}/index.js`));
await import(webModule('workspace/open_close.js'));
const { state } = await import(webModule('frame/state.js'));
const turns = await import(webModule('chat/turns.js'));
const settle = () => new Promise((r) => setTimeout(r, 30));

const earlier = { id: 'msg_1', role: 'user', text: 'earlier question' };
const mine = { id: 'msg_2', role: 'user', text: 'fix the proof of lemma 3', annotations: [], ts: 5 };
const reply = { id: 'msg_3', role: 'assistant', text: 'the reply' };
const bothLost = 'Could not save your message and the reply in the conversation: File too large';

const history = (messages, job) => ({ threadId: 't1', messages, threads: [{ id: 't1', title: 'T' }], job: { ...job, jobsByThread: { t1: job } } });
const shownTexts = () => state.aiChatMessages.map((m) => m.text);

test("the author's unsaved message stays in the pane while the turn runs and after it ends", async () => {
  const cases = [
    // [name, the conversation reloaded at the end, the ended job, the pane's messages then]
    ['the turn\'s end wrote it with the reply', [earlier, mine, reply], { status: 'done', replyText: 'the reply' },
      [earlier.text, mine.text, reply.text]],
    ['the turn\'s end could not write it either', [earlier],
      { status: 'error', error: bothLost, replyText: 'the reply', unsavedMessage: mine },
      [earlier.text, mine.text, 'the reply', `⚠ ${bothLost}`]],
  ];
  for (const [name, atEnd, ended, expected] of cases) {
    Object.assign(state, {
      path: '/w/main.pdf', workspaceFolder: { path: '/w', name: 'w', texFiles: [] }, pdfs: [], workspaceMode: 'ai_auto',
      activeAiThreadId: 't1', aiJobsByThread: {}, aiChatMessages: [earlier],
    });
    const running = { threadId: 't1', id: 'ai_1', status: 'running', stage: 'Sending message & context to AI...', unsavedMessage: mine };
    sendAnswer = { started: true, threadId: 't1', threads: [{ id: 't1', title: 'T' }], job: running };
    historyAnswer = history([earlier], running);
    const d = await turns.triggerStandaloneAiEdit([], mine.text);
    assert.equal(d.started, true, name);
    assert.deepEqual(shownTexts(), [earlier.text, mine.text], `${name}: while the turn runs`);
    assert.ok(document.getElementById('aiChatMessages').textContent.includes(mine.text), name);

    const job = { threadId: 't1', id: 'ai_1', changedFiles: [], compileOk: null, summaryShort: '', ...ended };
    jobAnswer = { jobsByThread: { t1: job } };
    historyAnswer = history(atEnd, job);
    await turns.pollTick();
    await settle();
    assert.deepEqual(shownTexts(), expected, `${name}: after the turn`);
    const shown = document.getElementById('aiChatMessages').textContent;
    for (const text of expected) assert.ok(shown.includes(text), `${name}: ${text} not in ${shown}`);
    assert.equal(shown.split(mine.text).length - 1, 1, `${name}: the author's message shown once`);
  }
  historyAnswer = {};
});
