// Codex CLI, the real program, through the back end's chat tools against a loopback
// Responses API server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { startAgentRig } from './agent_rig.mjs';
import { assertAStopEndsItAll, assertTheExtraFoldersReachTheAgent } from './agent_cases.mjs';
import { responsesUserTexts } from '../servers/responses_wire.mjs';

let rig;

before(async () => { rig = await startAgentRig('codex'); });
after(async () => { await rig?.close(); });

const EDIT = "sed -i 's/The old sentence/The new sentence/' main.tex";

test('a turn runs the edit, snapshots the old text, resumes its thread next turn and counts each turn once', async () => {
  const { tex, sent: first, job } = await rig.turn([{ shell: EDIT }, { text: 'I changed the sentence.' }], 'Please change the sentence.');
  assert.equal(job.status, 'done', job.error);
  assert.match(fs.readFileSync(tex, 'utf8'), /The new sentence/);
  assert.deepEqual(job.changedFiles, ['main.tex']);
  const snaps = JSON.stringify(await rig.snapshots(tex));
  assert.match(snaps, /before_ai/, 'the agent\'s change is kept after a snapshot of the old text');
  const thread = await rig.thread(tex, first.threadId);
  assert.ok(thread.codexThreadId, 'the thread id Codex announced is kept for the next turn');
  assert.equal(thread.messages.at(-1).text, 'I changed the sentence.');

  rig.mock.script({ text: 'Second answer.' });
  const second = await rig.send(tex, 'And now?', { threadId: first.threadId });
  const next = await rig.finish(second.threadId);
  assert.equal(next.job.status, 'done', next.job.error);
  const resumed = rig.mock.turnRequests().at(-1);
  const texts = responsesUserTexts(resumed.body).join('\n');
  assert.ok(texts.includes('Please change the sentence.'), 'the resumed thread carries the first turn');
  assert.ok(!texts.includes('Recent conversation context'), 'a resumed thread gets no recap');
  assert.equal((await rig.thread(tex, first.threadId)).codexThreadId, thread.codexThreadId);

  // Codex reports the thread's running total; each turn is counted with its own share.
  const messages = (await rig.thread(tex, first.threadId)).messages.filter((m) => m.role === 'assistant');
  const firstTurnInput = 2 * 120;  // two model requests of 120 input tokens
  assert.equal(messages[0].usage.inputTokens, firstTurnInput);
  assert.equal(messages[1].usage.inputTokens, 120, 'the second turn stores its own share, not the thread total');
  const bucket = (await rig.usage()).buckets.find((b) => b.provider === 'codex_cli');
  assert.equal(bucket.calls, 2);
  assert.equal(bucket.inputTokens, firstTurnInput + 120);
});

test('propose mode runs in Codex\'s read-only sandbox, which refuses the write', async () => {
  const { tex, job } = await rig.turn([{ shell: EDIT }, { text: 'Suggestion: say "new" instead of "old".' }], 'Suggest a change.', { reviewMode: 'suggest' });
  assert.equal(job.status, 'done', job.error);
  assert.equal(fs.readFileSync(tex, 'utf8').includes('The old sentence'), true);
  const toolResult = JSON.stringify(rig.mock.turnRequests().at(-1).body.input.filter((i) => i.type === 'function_call_output'));
  assert.match(toolResult, /Read-only file system|Operation not permitted|Permission denied/, 'the sandbox itself refused the write');
  assert.match(job.replyText, /Suggestion/);
});

test('a stop while a tool command runs ends it all: nothing is left running and nothing is written after', () => assertAStopEndsItAll(rig));

test('a 401 fails the turn with the provider\'s message, shows the reconnects as stages and counts no call', async () => {
  const callsBefore = (await rig.usage()).totals.calls;
  const refusal = { status: 401, message: 'Incorrect API key provided: sk-te***dex.' };
  const { tex, sent, job, stages } = await rig.turn([refusal, refusal, refusal, refusal], 'Hello?');
  assert.equal(job.status, 'error');
  assert.match(job.error, /Incorrect API key provided/);
  assert.ok(stages.includes('Codex reconnecting (attempt 1 of 2)...'), `the retry shows as a stage: ${JSON.stringify(stages)}`);
  const messages = (await rig.thread(tex, sent.threadId)).messages;
  assert.equal(messages.at(-1).isError, true);
  assert.equal((await rig.usage()).totals.calls, callsBefore);
});

test('the settings\' extra reference folders reach Codex as folders of its own', () => assertTheExtraFoldersReachTheAgent(rig));
