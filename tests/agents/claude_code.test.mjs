// Claude Code, the real program, through the back end's chat tools against a loopback
// Anthropic Messages API server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { startAgentRig, IS_ROOT } from './agent_rig.mjs';
import { REPO_ROOT } from '../e2e/harness.mjs';
import { assertAStopEndsItAll, assertTheExtraFoldersReachTheAgent } from './agent_cases.mjs';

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
  const { tex, sent: first, job, stages } = await rig.turn([{ shell: EDIT }, { text: 'I changed the sentence.' }], 'Please change the sentence.');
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
  const { tex, job } = await rig.turn([{ shell: EDIT }, { text: 'Suggestion: say "new".' }], 'Suggest a change.', { reviewMode: 'suggest' });
  assert.equal(job.status, 'done', job.error);
  assert.match(fs.readFileSync(tex, 'utf8'), /The old sentence/);
  assert.match(job.replyText, /Suggestion/);
});

test('a stop while a tool command runs ends it all: nothing is left running and nothing is written after', () => assertAStopEndsItAll(rig));

test('a 401 is a failed turn with Claude Code\'s own message: no reply stored, no call counted, no session kept', async () => {
  const callsBefore = (await rig.usage()).totals.calls;
  const refusal = { status: 401, message: 'invalid x-api-key' };
  const { tex, sent, job, stages } = await rig.turn([refusal, refusal, refusal], 'Hello?');
  assert.equal(job.status, 'error', `a refused key is no reply: ${job.replyText}`);
  assert.match(job.error, /API key/i);
  assert.ok(stages.includes('Claude Code retrying the API request (attempt 1 of 2)...'), JSON.stringify(stages));
  const thread = await rig.thread(tex, sent.threadId);
  assert.equal(thread.messages.at(-1).isError, true);
  assert.ok(!thread.claudeSessionId, 'the failed session is not resumed');
  assert.equal((await rig.usage()).totals.calls, callsBefore);
});

test('the settings\' extra reference folders reach Claude Code as folders of its own', () => assertTheExtraFoldersReachTheAgent(rig));

// Claude Code opens its sign-in page through $BROWSER, as a child of the login. The fake
// browser visits the login's loopback callback with a made-up code (the login then ends by
// itself, its code refused) and stays open, as the author's browser does.
test('the browser a sign-in opened stays once the login is over; the login itself is gone', async () => {
  fs.mkdirSync(path.join(REPO_ROOT, 'build', 'agent-tests'), { recursive: true });
  const dir = fs.mkdtempSync(path.join(REPO_ROOT, 'build', 'agent-tests', 'browser-'));
  const log = path.join(dir, 'browser.log');
  const signIn = await startAgentRig('claude', {
    extraEnv: { BROWSER: path.join(REPO_ROOT, 'tests', 'fakes', 'browser'), OSTRI_FAKE_BROWSER_LOG: log },
  });
  let browser = 0;
  try {
    const launch = (await signIn.host.callTool('launch_external_cli_login', { kind: 'claude_cli' })).structuredContent;
    assert.equal(launch.directBrowser, true, JSON.stringify(launch));
    const deadline = Date.now() + 60000;
    while (!browser || signIn.leftovers().some((p) => p.pid !== browser)) {
      if (Date.now() > deadline) throw new Error(`the login did not end: ${JSON.stringify(signIn.leftovers())}`);
      if (!browser && fs.existsSync(log)) browser = JSON.parse(fs.readFileSync(log, 'utf8').split('\n')[0] || '{}').pid || 0;
      await new Promise((r) => setTimeout(r, 50));
    }
    await new Promise((r) => setTimeout(r, 500));  // well past the grace after which it would be killed
    assert.deepEqual(signIn.leftovers().map((p) => p.pid), [browser], 'the browser is still open');
  } finally {
    if (browser) try { process.kill(browser, 'SIGKILL'); } catch (_) { /* already gone */ }
    await signIn.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
