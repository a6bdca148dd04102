// Codex CLI, the real program, through the back end's chat tools against a loopback
// Responses API server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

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

// A one-pixel PNG.
function png() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.from([0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0]);
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(Buffer.from([0, 255, 0, 0]))), chunk('IEND', Buffer.alloc(0))]);
}

test('a comment\'s screenshot on a new thread reaches Codex as its one image, and "-" stays the prompt', async () => {
  const dir = rig.project({ 'main.pdf': '%PDF-1.4\n' });
  const pdf = fs.realpathSync(path.join(dir, 'main.pdf'));
  const shot = path.join(rig.host.dataDir, 'annotations', 'shot.png');
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  fs.writeFileSync(shot, png());
  const comment = { id: 'ann_1', page: 1, quote: 'old', comment: 'Look here', status: 'pending', imagePath: shot };
  fs.writeFileSync(path.join(rig.host.dataDir, 'annotations.json'), JSON.stringify({ [pdf]: [comment] }));
  rig.mock.script({ text: 'I see it.' });
  const sent = await rig.send(pdf, 'What is in the picture?', { ids: ['ann_1'] });
  const { job } = await rig.finish(sent.threadId);
  assert.equal(job.status, 'done', job.error);
  const user = rig.mock.turnRequests().at(-1).body.input.filter((m) => m.role === 'user').flatMap((m) => m.content);
  assert.equal(user.filter((c) => c.type === 'input_image').length, 1);
  assert.ok(!JSON.stringify(user).includes('could not read the local image'), JSON.stringify(user).slice(0, 400));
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
