// Gemini CLI, the real program, through the back end's chat tools against a loopback
// Gemini API server (streamGenerateContent). Gemini CLI keeps no session here: every turn
// gets the conversation's recap.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';

import { startAgentRig } from './agent_rig.mjs';
import { assertAStopEndsItAll, assertTheExtraFoldersReachTheAgent } from './agent_cases.mjs';

const EDIT = "sed -i 's/The old sentence/The new sentence/' main.tex";
let rig;

before(async () => { rig = await startAgentRig('gemini'); });
after(async () => { await rig?.close(); });

function userTexts(body) {
  return (body?.contents || []).filter((c) => c.role === 'user').flatMap((c) => (c.parts || []).map((p) => p.text || ''));
}

// The project folder was never trusted: without --skip-trust Gemini CLI refuses it (55).
test('a turn in a folder never trusted runs the edit; the next turn carries the recap', async () => {
  const { tex, sent: first, job } = await rig.turn([{ shell: EDIT }, { text: 'I changed the sentence.' }], 'Please change the sentence.');
  assert.equal(job.status, 'done', job.error);
  assert.match(fs.readFileSync(tex, 'utf8'), /The new sentence/);
  assert.deepEqual(job.changedFiles, ['main.tex']);
  assert.match(JSON.stringify(await rig.snapshots(tex)), /before_ai/);
  assert.match(job.replyText, /I changed the sentence/);

  rig.mock.script({ text: 'Second answer.' });
  const second = await rig.send(tex, 'And now?', { threadId: first.threadId });
  const next = await rig.finish(second.threadId);
  assert.equal(next.job.status, 'done', next.job.error);
  const texts = userTexts(rig.mock.turnRequests().at(-1).body).join('\n');
  assert.ok(texts.includes('Recent conversation context'), 'the second turn gets the recap');
  assert.ok(texts.includes('Please change the sentence.'));
});

test('propose mode runs without --yolo: the command is not approved and the file stays', async () => {
  const { tex, job } = await rig.turn([{ shell: EDIT }, { text: 'Suggestion: say "new".' }], 'Suggest a change.', { reviewMode: 'suggest' });
  assert.match(fs.readFileSync(tex, 'utf8'), /The old sentence/);
  assert.equal(job.status, 'done', job.error);
});

test('a stop while a tool command runs ends it all: nothing is left running and nothing is written after', () => assertAStopEndsItAll(rig));

test('a 401 fails the turn with the cause, not Gemini CLI\'s banner lines', async () => {
  const { job } = await rig.turn([{ status: 401, message: 'API key not valid. Please pass a valid API key.' }], 'Hello?');
  assert.equal(job.status, 'error');
  assert.match(job.error, /API key not valid/);
  for (const banner of ['256-color', 'YOLO mode', 'Ripgrep']) assert.ok(!job.error.includes(banner), job.error);
});

test('the settings\' extra reference folders reach Gemini CLI as folders of its own', () => assertTheExtraFoldersReachTheAgent(rig));
