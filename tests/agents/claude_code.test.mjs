// Claude Code, the real program, through the back end's chat tools against a loopback
// Anthropic Messages API server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startAgentRig, IS_ROOT } from './agent_rig.mjs';

const STOPPED = '已手动停止 AI 生成。';
const EDIT = "sed -i 's/The old sentence/The new sentence/' main.tex";
let rig;

before(async () => { rig = await startAgentRig('claude'); });
after(async () => { await rig?.close(); });

// The user texts of one Messages request, in order.
function userTexts(body) {
  return (body?.messages || []).filter((m) => m.role === 'user').flatMap((m) =>
    (typeof m.content === 'string' ? [m.content] : m.content.map((c) => (c.type === 'text' ? c.text : ''))));
}

test('a turn runs the edit, resumes its session next turn and counts each turn\'s own cost', async () => {
  const dir = rig.project();
  const tex = path.join(dir, 'main.tex');
  rig.mock.script({ shell: EDIT }, { text: 'I changed the sentence.' });
  const first = await rig.send(tex, 'Please change the sentence.');
  const { job, stages } = await rig.finish(first.threadId);
  assert.equal(job.status, 'done', job.error);
  assert.match(fs.readFileSync(tex, 'utf8'), /The new sentence/);
  assert.deepEqual(job.changedFiles, ['main.tex']);
  assert.match(JSON.stringify(await rig.snapshots(tex)), /before_ai/);
  if (IS_ROOT) {
    assert.ok(stages.some((s) => /permission mode auto/.test(s)), `the stage says why the mode changed: ${JSON.stringify(stages)}`);
  }
  const thread = await rig.thread(tex, first.threadId);
  assert.ok(thread.claudeSessionId);

  rig.mock.script({ text: 'Second answer.' });
  const second = await rig.send(tex, 'And now?', { threadId: first.threadId });
  const next = await rig.finish(second.threadId);
  assert.equal(next.job.status, 'done', next.job.error);
  const texts = userTexts(rig.mock.turnRequests().at(-1).body).join('\n');
  assert.ok(texts.includes('Please change the sentence.'), 'the resumed session carries the first turn');
  assert.equal((await rig.thread(tex, first.threadId)).claudeSessionId, thread.claudeSessionId);

  // Claude Code's cost is the session's running total; each turn keeps its own share.
  const replies = (await rig.thread(tex, first.threadId)).messages.filter((m) => m.role === 'assistant');
  const [a, b] = replies.map((m) => m.usage.costUsd);
  assert.ok(a > 0 && b > 0, JSON.stringify(replies.map((m) => m.usage)));
  assert.ok(b < a, `the second turn (one request) costs less than the first (two): ${a} ${b}`);
  const bucket = (await rig.usage()).buckets.find((x) => x.provider === 'claude_cli');
  assert.equal(bucket.calls, 2);
  assert.ok(Math.abs(bucket.costUsd - Number((a + b).toFixed(4))) < 0.0002, `${bucket.costUsd} vs ${a}+${b}`);
});

test('propose mode runs in plan mode: the command is not run and the file stays', async () => {
  const dir = rig.project();
  const tex = path.join(dir, 'main.tex');
  rig.mock.script({ shell: EDIT }, { text: 'Suggestion: say "new".' });
  const sent = await rig.send(tex, 'Suggest a change.', { reviewMode: 'suggest' });
  const { job } = await rig.finish(sent.threadId);
  assert.equal(job.status, 'done', job.error);
  assert.match(fs.readFileSync(tex, 'utf8'), /The old sentence/);
  assert.match(job.replyText, /Suggestion/);
});

test('a stop while a tool command runs ends it all: nothing is left running and nothing is written after', async () => {
  const { job, before, after, left } = await rig.stopWhileCommandRuns();
  assert.equal(job.status, 'error');
  assert.equal(job.error, STOPPED);
  assert.equal(after, before, 'nothing was written after the stop');
  assert.deepEqual(left, [], 'no process of the run is left');
});

test('a 401 is a failed turn with Claude Code\'s own message: no reply stored, no call counted, no session kept', async () => {
  const dir = rig.project();
  const tex = path.join(dir, 'main.tex');
  const callsBefore = (await rig.usage()).totals.calls;
  const refusal = { status: 401, message: 'invalid x-api-key' };
  rig.mock.script(refusal, refusal, refusal);
  const sent = await rig.send(tex, 'Hello?');
  const { job, stages } = await rig.finish(sent.threadId);
  assert.equal(job.status, 'error', `a refused key is no reply: ${job.replyText}`);
  assert.match(job.error, /API key/i);
  assert.ok(stages.includes('Claude Code retrying the API request (attempt 1 of 2)...'), JSON.stringify(stages));
  const thread = await rig.thread(tex, sent.threadId);
  assert.equal(thread.messages.at(-1).isError, true);
  assert.ok(!thread.claudeSessionId, 'the failed session is not resumed');
  assert.equal((await rig.usage()).totals.calls, callsBefore);
});

test('the settings\' extra reference folders reach Claude Code as folders of its own', async () => {
  const dir = rig.project();
  const tex = path.join(dir, 'main.tex');
  const refs = path.join(rig.root, 'references');
  fs.mkdirSync(refs, { recursive: true });
  const saved = await rig.saveSettings({ extraDirs: [refs] });
  assert.deepEqual(saved.extraDirs, [fs.realpathSync(refs)]);
  rig.mock.script({ text: 'ok' });
  const sent = await rig.send(tex, 'Look at the references.');
  const { job } = await rig.finish(sent.threadId);
  await rig.saveSettings({ extraDirs: [] });
  assert.equal(job.status, 'done', job.error);
  assert.ok(JSON.stringify(rig.mock.turnRequests().at(-1).body).includes(fs.realpathSync(refs)),
    'the agent tells the model about the extra folder');
});
